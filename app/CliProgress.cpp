// SPDX-License-Identifier: MIT
#include "CliProgress.h"

#include "CliText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace hm::cli {

namespace {

// A batch in which no file has finished for this long shows as stalled.
constexpr qint64 stallMilliseconds = 10000;

std::string seconds(qint64 milliseconds) {
    char buffer[32];
    if (milliseconds < 60000)
        std::snprintf(buffer, sizeof buffer, "%.1f s", double(milliseconds) / 1000);
    else
        std::snprintf(buffer, sizeof buffer, "%lld min %02lld s", milliseconds / 60000, milliseconds / 1000 % 60);
    return buffer;
}

size_t terminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return 80;
}

// Cuts a line of single-column characters (ASCII and the bar's blocks) and colour sequences to the width.
std::string fitted(const std::string& line, size_t width) {
    std::string out;
    size_t columns = 0;
    for (size_t at = 0; at < line.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(line[at]);
        if (byte == 0x1B) {
            const size_t end = line.find('m', at);
            out.append(line, at, end - at + 1);
            at = end;
            continue;
        }
        if ((byte & 0xC0) != 0x80 && columns++ == width)
            break;
        out += line[at];
    }
    return out;
}

} // namespace

Progress::Progress(Mode mode, bool color, QObject* parent) : QObject(parent), m_mode(mode), m_color(color) {
    m_timer.setInterval(mode == Mode::live ? 100 : 1000);
    connect(&m_timer, &QTimer::timeout, this, &Progress::tick);
}

Progress::~Progress() {
    clearLive();
}

std::string Progress::paint(const std::string& text, const char* code) const {
    return m_color ? "\x1b[" + std::string(code) + "m" + text + "\x1b[0m" : text;
}

void Progress::begin(std::string phase, WhenIntact whenIntact) {
    end();
    m_phase.emplace();
    m_phase->name = std::move(phase);
    m_phase->whenIntact = whenIntact;
    m_phase->started.start();
    m_phase->lastChange.start();
    if (m_mode != Mode::quiet)
        m_timer.start();
    m_dirty = true;
    tick();
}

void Progress::setFraction(double fraction) {
    if (!m_phase || fraction == m_phase->fraction)
        return;
    m_phase->fraction = fraction;
    changed();
}

void Progress::rename(std::string phase) {
    if (!m_phase || m_phase->name == phase)
        return;
    m_phase->name = std::move(phase);
    m_dirty = true;
}

void Progress::setCounts(const FileCounts& counts) {
    if (!m_phase)
        return;
    // Bytes arriving count as progress too; only a batch where nothing moves is stalled.
    const bool moved = !m_phase->counts || counts.itemsDone != m_phase->counts->itemsDone ||
                       counts.bytesReceived != m_phase->counts->bytesReceived;
    m_phase->counts = counts;
    m_phase->fraction = counts.fraction();
    if (moved)
        changed();
}

void Progress::changed() {
    m_phase->lastChange.restart();
    m_phase->stallReported = false;
    m_dirty = true;
}

void Progress::end() {
    if (!m_phase)
        return;
    m_timer.stop();
    if (m_phase->counts)
        m_totals += *m_phase->counts;
    if (m_mode != Mode::quiet) {
        clearLive();
        writeLine(closingLine());
    }
    m_phase.reset();
}

void Progress::say(const std::string& line) {
    if (m_mode == Mode::quiet)
        return;
    clearLive();
    writeLine(line);
    m_dirty = true;
    tick();
}

void Progress::clearLive() {
    if (m_liveShown) {
        std::cerr << "\r\x1b[K" << std::flush;
        m_liveShown = false;
    }
}

void Progress::tick() {
    if (!m_phase || m_mode == Mode::quiet)
        return;
    const bool stalled = isStalled();
    if (m_mode == Mode::plain) {
        if (stalled && !m_phase->stallReported) {
            writeLine(m_phase->name + ": waiting, nothing received for " + seconds(m_phase->lastChange.elapsed()));
            m_phase->stallReported = true;
        }
        return;
    }
    if (!m_dirty && !stalled && m_liveShown && m_phase->started.elapsed() % 1000 >= 100)
        return; // nothing new; the elapsed time is redrawn once a second
    std::cerr << "\r" << fitted(liveLine(), terminalWidth() - 1) << (m_color ? "\x1b[0m" : "") << "\x1b[K"
              << std::flush;
    m_liveShown = true;
    m_dirty = false;
}

bool Progress::isStalled() const {
    // Only a batch tells progress as it goes; the other phases report at their steps.
    return m_phase && m_phase->counts && m_phase->counts->itemsDone < m_phase->counts->itemsTotal &&
           m_phase->lastChange.elapsed() >= stallMilliseconds;
}

std::string Progress::liveLine() const {
    const ProgressPhase& phase = *m_phase;
    constexpr int barWidth = 20;
    const double fraction = std::clamp(phase.fraction, 0.0, 1.0);
    const int filled = static_cast<int>(std::floor(fraction * barWidth));
    std::string bar;
    for (int i = 0; i < barWidth; ++i)
        bar += i < filled ? "\u2588" : "\u2591";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));

    std::string name = phase.name;
    name.resize(std::max<size_t>(name.size(), 12), ' ');
    std::string line = name + " " + paint(bar, "32") + " " + percent;
    const qint64 elapsed = phase.started.elapsed();
    const FileCounts counts = phase.counts.value_or(FileCounts{});
    if (counts.itemsTotal)
        line += "  " + groupedNumber(counts.itemsDone) + "/" + groupedNumber(counts.itemsTotal);
    if (counts.bytesExpected)
        line += "  " + byteSize(counts.bytesReceived) + " of " + byteSize(counts.bytesExpected);
    // A time left that would read "0.0 s" while files are still to come says that the phase waits instead.
    const std::string waiting = "  " + paint("waiting", "33");
    if (isStalled()) {
        line += "  " + paint("waiting, nothing received for " + seconds(phase.lastChange.elapsed()), "33");
    } else if (counts.bytesExpected && counts.bytesReceived > 0 && elapsed > 200) {
        const double rate = double(counts.bytesReceived) / (double(elapsed) / 1000);
        line += "  " + byteSize(static_cast<std::uint64_t>(rate)) + "/s";
        const double left = double(counts.bytesExpected - std::min(counts.bytesReceived, counts.bytesExpected)) / rate;
        line += left < 0.05 ? waiting : "  " + seconds(static_cast<qint64>(left * 1000)) + " left";
    } else if (fraction > 0 && fraction < 1 && elapsed > 200) {
        const qint64 left = static_cast<qint64>(double(elapsed) * (1 - fraction) / fraction);
        line += left < 50 ? waiting : "  " + seconds(left) + " left";
    } else {
        line += "  " + seconds(elapsed);
    }
    return line;
}

std::string Progress::closingLine() const {
    const ProgressPhase& phase = *m_phase;
    std::string line = phase.name + ": ";
    if (!phase.counts || !phase.counts->itemsTotal)
        return line + "done, " + seconds(phase.started.elapsed());
    const FileCounts& counts = *phase.counts;
    if (counts.itemsPresent == counts.itemsTotal)
        return line + (phase.whenIntact == WhenIntact::upToDate ? std::string("up to date")
                                                                : groupedNumber(counts.itemsPresent) + " of " +
                                                                      groupedNumber(counts.itemsTotal) + " present");
    line += groupedNumber(counts.itemsDone) + " of " + groupedNumber(counts.itemsTotal) + " files, " +
            groupedNumber(counts.itemsDone - counts.itemsPresent) + " fetched (" + byteSize(counts.bytesFetched) + ")";
    if (counts.itemsPresent)
        line += ", " + groupedNumber(counts.itemsPresent) + " present";
    return line + ", " + seconds(phase.started.elapsed());
}

void LaunchPhases::show(const LaunchStatus& launch) {
    if (launch.kind != LaunchStatus::Kind::Starting)
        return;
    if (launch.step != m_step) {
        m_step = launch.step;
        switch (launch.step) {
        case LaunchStep::patching:
            m_progress.begin("version");
            break;
        case LaunchStep::javaDownload:
            m_progress.begin("Java runtime", WhenIntact::upToDate);
            break;
        case LaunchStep::assetDownload:
            m_progress.begin("assets");
            break;
        case LaunchStep::libraryDownload:
            m_progress.begin("libraries");
            break;
        case LaunchStep::installingNatives:
            m_progress.begin("natives");
            break;
        case LaunchStep::launchingGame:
            m_progress.end();
            break;
        case LaunchStep::none:
        case LaunchStep::initializing:
            break;
        }
    }
    if (launch.note != m_note) {
        m_note = launch.note;
        if (!m_note.isEmpty())
            m_progress.say(escapeForTerminal(m_note.toStdString(), 500));
    }
    if (const FileCounts counts = launch.counts(); !counts.empty()) {
        if (launch.step == LaunchStep::javaDownload && !launch.downloads.runtimeName.empty())
            m_progress.rename(escapeForTerminal(launch.downloads.runtimeName)); // "Java 17 runtime"
        m_progress.setCounts(counts);
    } else if (launch.fraction() > 0) {
        m_progress.setFraction(launch.fraction());
    }
}

} // namespace hm::cli
