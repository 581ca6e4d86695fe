// SPDX-License-Identifier: MIT
// The report of one launch as it runs: it owns the launch's record in AppState (its step, the counts of its
// downloads, how it ended), the lines its batches hold until their steps are shown, and the launch's log. The
// launch says what happens; the reporter turns that into the record. Copies share one report. It holds AppState
// weakly: a report made after AppState is gone is dropped.
#pragma once

#include "core/AppState.h"
#include "installation/DownloadManager.h"

#include <QPointer>
#include <QProcess>

#include <memory>
#include <string>

namespace hm {

class GameLog;

class LaunchReporter {
public:
    // Starts the launch's record: its log is made here, and belongs to the state.
    LaunchReporter(AppState& state, VersionType version, quint64 launch, const std::string& versionId);

    // One line for the launcher's log and the launch's own.
    void say(const std::string& line) const;
    GameLog* log() const;
    // The launch's log from now on also goes to a file below the launcher directory.
    void logTo(const std::filesystem::path& launcherDirectory) const;
    // What the work under the token waits for (a server's "asked to wait") is said and shown as the note.
    void listen(const CancelToken& token) const;
    // Another launch holds the launcher directory: said at once, and shown as the note.
    void waitingForLock(qint64 pid, QString host, qint64 seconds) const;

    // The step begins: the record shows it, and the lines its batches held are written.
    void begin(LaunchStep step) const;
    // The lines of a download step's batches, held until that step begins.
    std::shared_ptr<HeldLines> linesOf(LaunchStep step) const;
    // The files of one download (&LaunchDownloads::assets, say), and the Java step's own fraction.
    DownloadManager::ProgressHandler filesOf(FileCounts LaunchDownloads::*download) const;
    // The runtime's files, named "Java <major> runtime" once any are reported.
    DownloadManager::ProgressHandler runtimeFiles(std::int64_t javaMajor) const;
    void javaFraction(double fraction) const;

    // The ends of a launch. Each finishes the log, except running, whose game writes on.
    void refused(const QString& text) const; // failed with a fixed text, before anything was installed
    // A step failed: its launch failure text, and the error for what the player reads. A step that failed ahead
    // of its turn (`at`, later than the step shown) has the steps up to it shown first.
    void failed(std::exception_ptr error, LaunchStep at = LaunchStep::none) const;
    void cancelled() const;                             // idle, saying so in the log
    void installed() const;                             // install only: idle once everything is in place
    void running(const QPointer<QProcess>& game) const; // the game has started (unless it has ended already)
    // Returns the version's row to idle when the game ends, saying how a bad end went; a newer launch of the
    // version keeps its own report.
    void watch(QProcess* process) const;

    // Set on a game process whose end the player asked for: not a bad end, whatever its code.
    static constexpr const char* stopRequestedProperty = "hearthmarkStopRequested";

private:
    struct Shared;
    void report(LaunchStatus status) const;
    // Changes the record, unless a newer launch of the version has replaced it.
    void update(const std::function<void(LaunchStatus&)>& change) const;
    void downloadsChanged() const;
    std::shared_ptr<Shared> d;
};

} // namespace hm
