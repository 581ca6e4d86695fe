// SPDX-License-Identifier: MIT
// The command line's progress display on standard error: on a terminal one live line per phase (bar, percentage,
// counts, bytes, rate, time left; redrawn at most ten times a second; a stall is shown), elsewhere plain lines
// only. Each phase ends with one line saying what it did.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

namespace hm::cli {

// One phase as it runs.
struct ProgressPhase {
    std::string name;
    QElapsedTimer started;
    QElapsedTimer lastChange;
    double fraction = 0;
    std::optional<std::uint64_t> items, totalItems, bytes, totalBytes;
    bool stallReported = false;
};

class Progress : public QObject {
public:
    enum class Mode { live, plain, quiet };

    Progress(Mode mode, bool color, QObject* parent = nullptr);
    ~Progress() override;

    // Ends the running phase, if any, and starts the next.
    void begin(std::string phase);
    // The running phase's fraction (0 to 1), when it has no counts.
    void setFraction(double fraction);
    // The running phase's items and bytes.
    void setCounts(std::uint64_t items, std::uint64_t totalItems, std::uint64_t bytes, std::uint64_t totalBytes);
    // Ends the running phase with its closing line.
    void end();
    // A status line of its own (the live line is cleared first and redrawn after).
    void say(const std::string& line);

    std::uint64_t totalItems() const { return m_allItems; }
    std::uint64_t totalBytes() const { return m_allBytes; }

private:
    void tick();
    void changed();
    bool isStalled() const;
    std::string liveLine() const;
    std::string closingLine() const;
    void clearLive();
    std::string paint(const std::string& text, const char* code) const;

    Mode m_mode;
    bool m_color;
    std::optional<ProgressPhase> m_phase;
    QTimer m_timer;
    bool m_dirty = false;
    bool m_liveShown = false;
    std::uint64_t m_allItems = 0;
    std::uint64_t m_allBytes = 0;
};

} // namespace hm::cli
