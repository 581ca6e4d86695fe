// SPDX-License-Identifier: MIT
#include "LaunchReport.h"

#include "core/GameExit.h"
#include "core/GameLog.h"
#include "foundation/CError.h"
#include "foundation/Log.h"

#include <QSysInfo>
#include <QVariant>

namespace hm {

struct LaunchReporter::Shared {
    Shared(AppState& state, VersionType version) : state(&state), version(std::move(version)) {}
    QPointer<AppState> state;
    VersionType version;
    quint64 launch = 0;
    std::string versionId;
    QPointer<GameLog> log;
    LaunchStep step = LaunchStep::none;
    LaunchDownloads downloads;
    std::shared_ptr<HeldLines> javaLines = std::make_shared<HeldLines>();
    std::shared_ptr<HeldLines> assetLines = std::make_shared<HeldLines>();
    std::shared_ptr<HeldLines> libraryLines = std::make_shared<HeldLines>();
};

LaunchReporter::LaunchReporter(AppState& state, VersionType version, quint64 launch, const std::string& versionId)
    : d(std::make_shared<Shared>(state, std::move(version))) {
    d->launch = launch;
    d->versionId = versionId;
    // The launch's log lives as long as its reports.
    d->log = new GameLog(QString::fromStdString(versionId), &state);
}

void LaunchReporter::say(const std::string& line) const {
    logLine(line);
    if (d->log)
        d->log->appendLine(QString::fromStdString(line));
}

GameLog* LaunchReporter::log() const {
    return d->log;
}

void LaunchReporter::logTo(const std::filesystem::path& launcherDirectory) const {
    if (d->log)
        d->log->openFile(launcherDirectory);
}

void LaunchReporter::listen(const CancelToken& token) const {
    // Told on the thread that waits; said and shown on the main thread.
    token.setListener([reporter = *this](const std::string& note) {
        const QPointer<AppState> state = reporter.d->state;
        if (!state)
            return;
        QMetaObject::invokeMethod(state, [reporter, note] {
            if (!note.empty())
                reporter.say(note);
            reporter.update([&](LaunchStatus& status) {
                if (status.kind == LaunchStatus::Kind::Starting)
                    status.note = QString::fromStdString(note);
            });
        });
    });
}

void LaunchReporter::waitingForLock(qint64 pid, QString host, qint64 seconds) const {
    if (host == QSysInfo::machineHostName())
        host.clear();
    const QString note = launchText::waitingForLock(pid, host, seconds);
    say(note.toStdString());
    update([&](LaunchStatus& status) { status.note = note; });
}

void LaunchReporter::report(LaunchStatus status) const {
    status.launch = d->launch;
    status.log = d->log;
    if (d->state)
        d->state->setLaunchStatus(std::move(status));
}

void LaunchReporter::update(const std::function<void(LaunchStatus&)>& change) const {
    if (d->state)
        d->state->updateLaunch(d->version, d->launch, change);
}

void LaunchReporter::begin(LaunchStep step) const {
    d->step = step;
    if (const auto lines = linesOf(step))
        lines->release();
    LaunchStatus status = LaunchStatus::starting(d->version, step);
    status.downloads = d->downloads;
    report(std::move(status));
}

std::shared_ptr<HeldLines> LaunchReporter::linesOf(LaunchStep step) const {
    switch (step) {
    case LaunchStep::javaDownload:
        return d->javaLines;
    case LaunchStep::assetDownload:
        return d->assetLines;
    case LaunchStep::libraryDownload:
        return d->libraryLines;
    default:
        return nullptr;
    }
}

void LaunchReporter::downloadsChanged() const {
    update([&](LaunchStatus& status) {
        if (status.kind == LaunchStatus::Kind::Starting)
            status.downloads = d->downloads;
    });
}

DownloadManager::ProgressHandler LaunchReporter::filesOf(FileCounts LaunchDownloads::*download) const {
    return [reporter = *this, download](const FileCounts& counts) {
        reporter.d->downloads.*download = counts;
        reporter.downloadsChanged();
    };
}

DownloadManager::ProgressHandler LaunchReporter::runtimeFiles(std::int64_t javaMajor) const {
    return [reporter = *this, name = "Java " + std::to_string(javaMajor) + " runtime"](const FileCounts& counts) {
        reporter.d->downloads.runtime = counts;
        reporter.d->downloads.runtimeName = name;
        reporter.downloadsChanged();
    };
}

void LaunchReporter::javaFraction(double fraction) const {
    d->downloads.java = fraction;
    downloadsChanged();
}

void LaunchReporter::refused(const QString& text) const {
    if (d->log)
        d->log->appendLine(text);
    report(LaunchStatus::failed(d->version, text));
    if (d->log)
        d->log->finish();
}

void LaunchReporter::failed(std::exception_ptr error, LaunchStep at) const {
    for (int next = int(d->step) + 1; next <= int(at); ++next) {
        if (LaunchStep(next) != LaunchStep::installingNatives)
            say(launchStepText(LaunchStep(next)).toStdString());
        begin(LaunchStep(next));
    }
    // The fixed text for the status, every detail for the diagnostic line; the player's log of the launch says
    // what happened, in the words the row shows.
    const FailureText failure = describeFailure(error);
    logLine("Launch of " + d->versionId + " failed: " + failure.detail);
    if (d->log)
        d->log->appendLine(QString::fromStdString("Launch of " + d->versionId + " failed: " + failure.headline));
    report(LaunchStatus::failed(d->version, QString::fromStdString(launchFailureText(error)), error));
    if (d->log)
        d->log->finish();
}

void LaunchReporter::cancelled() const {
    LaunchStatus idle;
    idle.version = d->version;
    report(std::move(idle));
    if (d->log) {
        d->log->appendLine(QStringLiteral("The launch was cancelled"));
        d->log->finish();
    }
}

void LaunchReporter::installed() const {
    LaunchStatus idle;
    idle.version = d->version;
    report(std::move(idle));
    if (d->log)
        d->log->finish();
}

void LaunchReporter::running(const QPointer<QProcess>& game) const {
    // A game that ended before this was called has already set the status to idle.
    if (game && game->state() != QProcess::NotRunning)
        report(LaunchStatus::running(d->version, game));
}

void LaunchReporter::watch(QProcess* process) const {
    if (!d->state)
        return;
    QObject::connect(process, &QProcess::finished, process, &logGameExit); // a bad exit leaves a line
    QObject::connect(process, &QProcess::finished, d->state,
                     [reporter = *this, process](int exitCode, QProcess::ExitStatus exitStatus) {
                         const bool stopped = process->property(stopRequestedProperty).toBool();
                         reporter.update([&](LaunchStatus& status) {
                             QPointer<GameLog> kept = status.log;
                             status = LaunchStatus::idle();
                             status.version = reporter.d->version;
                             status.launch = reporter.d->launch;
                             status.log = kept;
                             if (!stopped && exitStatus == QProcess::CrashExit)
                                 status.crashed = true;
                             else if (!stopped && exitCode != 0)
                                 status.exitCode = exitCode;
                             if (status.log && !status.exitText().isEmpty())
                                 status.log->appendLine(status.exitText());
                         });
                     });
}

} // namespace hm
