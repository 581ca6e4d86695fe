// AppState::launch: from Play to a running game, with a status for every step.
#include "AppState.h"

#include "GameExit.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "installation/InstallationManager.h"
#include "installation/VersionPatch.h"

#include <QLockFile>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace hm {

namespace {

constexpr const char* gateText = "Unfortunately, This utility does not work with versions prior to 1.13";

// Held from emptying the natives directory until the game has started, so that launches in other launcher
// processes (or in this one) never refill it under a game that is starting.
QCoro::Task<std::unique_ptr<QLockFile>> lockLaunches(const std::filesystem::path& launcherDirectory) {
    auto lock = std::make_unique<QLockFile>(QString::fromStdString((launcherDirectory / "launch.lock").string()));
    lock->setStaleLockTime(0); // only a lock whose owner is gone is stale
    while (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::PermissionError || lock->error() == QLockFile::UnknownError)
            throw CError::filesystemError("Cannot lock the launcher directory");
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return lock;
}

// Starts the process; true once it runs, false when it cannot start.
QCoro::Task<bool> startProcess(QProcess* process) {
    auto outcome = std::make_shared<QPromise<bool>>();
    outcome->start();
    QFuture<bool> started = outcome->future();
    auto settle = [outcome](bool value) {
        if (outcome->future().isFinished())
            return;
        outcome->addResult(value);
        outcome->finish();
    };
    QObject::connect(process, &QProcess::started, process, [settle] { settle(true); });
    QObject::connect(process, &QProcess::errorOccurred, process, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(false);
    });
    process->start();
    co_return co_await started;
}

} // namespace

QCoro::Task<void> AppState::launch(VersionManifest::VersionTypeMetadataPair pair) {
    QPointer<AppState> self(this);
    const VersionType version = pair.version;
    const VersionManifest::VersionMetadata metadata = pair.metadata;
    const QUrl serviceBase = m_service.launcherServiceBaseURL;
    auto status = [&](const char* step) { setLaunchStatus(LaunchStatus::starting(version, step)); };
    // Each progress handler holds AppState weakly: a fraction arriving after it is gone is dropped.
    auto progressInto = [self](double AppState::*field, void (AppState::*signal)()) {
        return [self, field, signal](double fraction) {
            if (self)
                self->setProgress(field, signal, fraction);
        };
    };

    logLine("Running " + metadata.id);
    setLaunchStatus(LaunchStatus::starting(version, QString()));
    if (!m_credentials) {
        logLine("Not logged in");
        setLaunchStatus(LaunchStatus::failed(version, "Not logged in"));
        co_return;
    }
    const SignInResult credentials = *m_credentials;

    try {
        status("Initializing");
        auto creating = onPool([] { return InstallationManager(); });
        InstallationManager manager = co_await creating;

        logLine("Patching");
        status("Patching for ARM");
        const std::optional<VersionPatch> patch = co_await fetchVersionPatch(serviceBase, metadata.id);
        // The version gate reads the verified bytes before the full decode: documents older than 1.13 lack
        // fields the decoder requires. (faults-b: UnsupportedVersionError, one catch below.)
        VersionPackage package;
        try {
            package = co_await fetchPackage(metadata, patch, VersionGate::refuseUnsupported);
        } catch (const UnsupportedVersionError&) {
            if (self)
                setLaunchStatus(LaunchStatus::failed(version, gateText));
            co_return;
        }
        if (!self)
            co_return;
        if (package.minimumLauncherVersion < oldestSupportedLauncherVersion) {
            setLaunchStatus(LaunchStatus::failed(version, gateText));
            co_return;
        }

        logLine("Starting Java Download");
        status("Starting Java Download");
        setProgress(&AppState::m_javaDownload, &AppState::javaDownloadChanged, 0.1);
        const Location clientJar = co_await manager.downloadClientJar(package);
        if (!self)
            co_return;
        setProgress(&AppState::m_javaDownload, &AppState::javaDownloadChanged, 0.4);
        co_await manager.installJava(serviceBase, package);
        if (!self)
            co_return;
        setProgress(&AppState::m_javaDownload, &AppState::javaDownloadChanged, 1.0);

        logLine("Starting Asset Download");
        status("Starting Asset Download");
        co_await manager.downloadAssets(package, patch,
                                        progressInto(&AppState::m_assetDownload, &AppState::assetDownloadChanged));
        if (!self)
            co_return;

        logLine("Starting Library Download");
        status("Starting Library Download");
        co_await manager.downloadLibraries(
            package, progressInto(&AppState::m_libraryDownload, &AppState::libraryDownloadChanged));
        if (!self)
            co_return;

        status("Installing Natives");
        const auto launchLock = co_await lockLaunches(manager.baseDirectory());
        co_await manager.installNatives();
        if (!self)
            co_return;

        // The store may hold anything an outside editor put there; the heap option needs 1 to 255.
        const auto memory = static_cast<std::uint8_t>(std::clamp(m_selectedMemoryAllocation, 1, 255));
        const std::vector<std::string> arguments =
            manager.launchArguments(package, {credentials.id, credentials.name, credentials.token}, clientJar, memory);

        // No parent: quitting the launcher must not kill the game. The process object deletes itself when the
        // game ends.
        auto* process = new QProcess;
        process->setProgram(
            QString::fromStdString((manager.javaBundle()->absolute() / "Contents/Home/bin/java").string()));
        QStringList processArguments;
        for (const auto& argument : arguments)
            processArguments << QString::fromStdString(argument);
        process->setArguments(processArguments);
        process->setWorkingDirectory(QString::fromStdString(manager.baseDirectory().string()));
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        connect(process, &QProcess::finished, process, &logGameExit); // faults-b: a bad exit leaves a line
        connect(process, &QProcess::finished, this, [this] { setLaunchStatus(LaunchStatus::idle()); });

        status("Launching game");
        const QPointer<QProcess> game(process);
        const bool started = co_await startProcess(process);
        if (!self)
            co_return;
        if (!started) {
            const QString reason = process->errorString();
            process->deleteLater();
            throw CError::unknownError("The game could not be started: " + reason.toStdString())
                .withDetail("program " + process->program().toStdString());
        }
        // A game that ended before this resumed has already set the status to idle.
        if (game && game->state() != QProcess::NotRunning)
            setLaunchStatus(LaunchStatus::running(version, process));
        resetProgress();
    } catch (...) {
        if (!self)
            co_return;
        resetProgress();
        // faults-b: the fixed text for the status, the cause for the log and the detail line.
        const std::string cause = failureCause(std::current_exception());
        logLine("Launch of " + metadata.id + " failed: " + cause);
        setLaunchStatus(LaunchStatus::failed(version,
                                             QString::fromStdString(launchFailureText(std::current_exception())),
                                             QString::fromStdString(cause)));
    }
}

void AppState::cancelLaunch() {
    m_launchToken.cancel();
}

void AppState::stopGame() {
    if (m_launchStatus.kind == LaunchStatus::Kind::running && m_launchStatus.process)
        m_launchStatus.process->terminate();
}

} // namespace hm
