// SPDX-License-Identifier: MIT
// The command line's progress display on standard error: on a terminal one live line per phase (bar, percentage,
// counts, bytes, rate, time left; redrawn at most ten times a second; a stall is shown), elsewhere plain lines
// only. Each phase ends with one line saying what it did.
#pragma once

#include "core/AppState.h"
#include "foundation/FileCounts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

namespace hm::cli {

// How a phase whose files were all intact already ends: "up to date" (one thing made of a few files, like the
// Java runtime) or "N of N present".
enum class WhenIntact { upToDate, countFiles };

// One phase as it runs.
struct ProgressPhase {
    std::string name;
    WhenIntact whenIntact = WhenIntact::countFiles;
    QElapsedTimer started;
    QElapsedTimer lastChange;
    double fraction = 0;
    std::optional<FileCounts> counts;
    bool stallReported = false;
};

class Progress : public QObject {
public:
    enum class Mode { live, plain, quiet };

    Progress(Mode mode, bool color, QObject* parent = nullptr);
    ~Progress() override;

    // Ends the running phase, if any, and starts the next.
    void begin(std::string phase, WhenIntact whenIntact = WhenIntact::countFiles);
    // Names the running phase anew (once it is known which runtime it installs).
    void rename(std::string phase);
    // The running phase's fraction (0 to 1), when it has no counts.
    void setFraction(double fraction);
    // The running phase's items and bytes.
    void setCounts(const FileCounts& counts);
    // Ends the running phase with its closing line.
    void end();
    // A status line of its own (the live line is cleared first and redrawn after).
    void say(const std::string& line);

    // The files of every phase ended so far.
    const FileCounts& totals() const { return m_totals; }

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
    FileCounts m_totals;
};

// Shows one launch's report as phases: its steps begin and end them, its counts (or its fraction) fill them, and
// what it waits for is said on a line of its own.
class LaunchPhases {
public:
    explicit LaunchPhases(Progress& progress) : m_progress(progress) {}
    void show(const LaunchStatus& launch);

private:
    Progress& m_progress;
    std::optional<LaunchStep> m_step;
    QString m_note;
};

} // namespace hm::cli
