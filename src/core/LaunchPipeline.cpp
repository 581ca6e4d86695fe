// SPDX-License-Identifier: MIT
// AppState::launch: from Play to a running game, with a status for every step.
#include "AppState.h"

#include "GameExit.h"
#include "core/GameJava.h"
#include "core/GameProcess.h"
#include "core/OfflineStore.h"
#include "core/StartupFailure.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Transfer.h"
#include "installation/InstallationManager.h"
#include "installation/JavaRuntime.h"
#include "installation/VersionPatch.h"
#include "platform/Allocator.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace hm {

namespace {

// Set on a game process whose end the player asked for.
constexpr const char* stopRequestedProperty = "hearthmarkStopRequested";

// Held from emptying the natives directory until the game has started, so that launches in other launcher
// processes (or in this one) never refill it under a game that is starting. A lock file without a readable
// owner (a launch killed between creating and filling it) is stale; one that another live launch, or another
// host, holds is waited for until the timeout; `waiting` hears once, at once, whom it waits for.
QCoro::Task<std::unique_ptr<QLockFile>> lockLaunches(const std::filesystem::path& launcherDirectory,
                                                     std::chrono::milliseconds timeout,
                                                     std::function<void(qint64 pid, QString host)> waiting) {
    const QString path = QString::fromStdString((launcherDirectory / "launch.lock").string());
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0); // only a lock whose owner is gone is stale
    QElapsedTimer waited;
    waited.start();
    while (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::PermissionError || lock->error() == QLockFile::UnknownError)
            throw CError::filesystemError("Cannot lock the launcher directory");
        qint64 pid = 0;
        QString host, application;
        // A moment's grace, so that a lock another launch has only just created is not taken for stale.
        const auto age = QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
        if (!lock->getLockInfo(&pid, &host, &application) && std::abs(age) > 1000) {
            lock->removeStaleLockFile();
            continue;
        }
        if (waiting) {
            waiting(pid, host);
            waiting = {};
        }
        if (waited.elapsed() >= timeout.count())
            throw CError::filesystemError("Another launch holds the launcher directory");
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return lock;
}

// The downloads of a launch run at once and are reported one after another, each with the step it belongs to. A
// failure stops the downloads of the steps after its own, while those of its step and before go on: the launch
// fails with the failure of the earliest step, whichever came first, and `failedAt` names that step. Every task
// added must be settled before the group goes: they read the launch's own data.
class DownloadGroup {
public:
    DownloadGroup(const CancelToken& launch, LaunchStep& failedAt) : m_launch(launch), m_failedAt(failedAt) {}

    // The token the step's downloads run with.
    const CancelToken& token(LaunchStep step) {
        const auto [at, made] = m_tokens.try_emplace(step, m_launch.child());
        if (made && m_failure && step > m_failedStep)
            at->second.cancel();
        return at->second;
    }

    template <typename T> QCoro::Task<T> add(LaunchStep step, QCoro::Task<T> task) {
        return stoppingLater(std::move(task), step, this);
    }

    // Waits for the task; its result, or nothing when it failed or was stopped.
    template <typename T> QCoro::Task<std::optional<T>> settle(QCoro::Task<T>& task, LaunchStep step) {
        try {
            co_return co_await task;
        } catch (...) {
            keep(std::current_exception(), step);
        }
        co_return std::nullopt;
    }
    QCoro::Task<void> settle(QCoro::Task<void>& task, LaunchStep step) {
        try {
            co_await task;
        } catch (...) {
            keep(std::current_exception(), step);
        }
    }

    bool ok() const { return !m_failure && !m_stopped; }
    // After every task is settled: the launch's failure, or Cancelled when it was only stopped.
    void rethrow() const {
        if (m_failure) {
            m_failedAt = m_failedStep;
            std::rethrow_exception(m_failure);
        }
        if (m_stopped)
            std::rethrow_exception(m_stopped);
    }

private:
    template <typename T>
    static QCoro::Task<T> stoppingLater(QCoro::Task<T> task, LaunchStep step, DownloadGroup* group) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                co_return co_await task;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            group->stopAfter(step);
            throw;
        }
    }
    void stopAfter(LaunchStep step) {
        for (auto& [later, token] : m_tokens)
            if (later > step)
                token.cancel();
    }
    void keep(std::exception_ptr error, LaunchStep step) {
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            if (!m_stopped)
                m_stopped = error;
        } catch (...) {
            if (!m_failure || step < m_failedStep) {
                m_failure = error;
                m_failedStep = step;
            }
        }
    }

    CancelToken m_launch;
    LaunchStep& m_failedAt;
    std::map<LaunchStep, CancelToken> m_tokens;
    std::exception_ptr m_failure;
    LaunchStep m_failedStep = LaunchStep::none;
    std::exception_ptr m_stopped;
};

// The ARM patch adapts the documents to Apple silicon; elsewhere the vendor's documents are played as they are.
QCoro::Task<std::optional<VersionPatch>> armPatch(QUrl serviceBase, std::string id, CancelToken token) {
    if (!currentPlatform().isAppleSilicon())
        co_return std::nullopt;
    co_return co_await fetchVersionPatch(std::move(serviceBase), std::move(id), std::move(token));
}

QCoro::Task<void> nothingToDo() {
    co_return;
}

template <typename T> QCoro::Task<T> keptValue(T value) {
    co_return value;
}

// Offline: what the last online launch of the version kept, once every file it names is intact here.
QCoro::Task<OfflineStore::Version> keptVersion(std::filesystem::path launcherDirectory, QUrl service, std::string id) {
    auto reading =
        onPool([launcherDirectory, service, id] { return OfflineStore(launcherDirectory, service).version(id); });
    std::optional<OfflineStore::Version> kept = co_await reading;
    if (!kept)
        throw CError::unknownError(id + " has not been installed here yet and needs the network")
            .withDetail("no documents kept for " + id + " below " + (launcherDirectory / "offline").string())
            .withCause(id + " has not been installed here yet and needs the network.")
            .withHint("Connect to the network and press Play to install it.");
    const MissingFiles missing = co_await findMissingFiles(launcherDirectory, *kept);
    if (missing.count == 1)
        throw CError::unknownError("1 file is missing and needs the network")
            .withDetail("missing: " + missing.example)
            .withCause("1 file is missing and needs the network.")
            .withHint("Missing or damaged: " + missing.example + ".");
    if (missing.count > 1)
        throw CError::unknownError(std::to_string(missing.count) + " files are missing and need the network")
            .withDetail("missing, among others: " + missing.example)
            .withCause(std::to_string(missing.count) + " files are missing and need the network.")
            .withHint("Missing or damaged, among others: " + missing.example + ".");
    co_return std::move(*kept);
}

} // namespace

QCoro::Task<void> AppState::launch(VersionManifest::VersionTypeMetadataPair pair, LaunchOptions options) {
    // What the launch needs of this object, read before its first wait.
    const VersionType version = pair.version;
    const VersionManifest::VersionMetadata metadata = pair.metadata;
    const QUrl serviceBase = m_service.launcherServiceBaseURL;
    const Platform platform = currentPlatform();
    const std::filesystem::path ownJava = m_javaPath.toStdString();
    // Its own token, cancelled with every launch (cancelLaunch()) or alone (cancelLaunch(version)).
    const CancelToken token = m_launchToken.child();
    m_versionTokens[version.keyText()] = token;
    const quint64 launchId = ++m_launches;
    const std::chrono::milliseconds lockTimeout = m_launchLockTimeout;
    // Offline, the documents are the ones the last online launch of this version kept.
    bool offline = m_initializationStatus.offline;
    // The setting is read clamped; a one-off amount is held to the same range.
    const auto memory =
        static_cast<std::uint8_t>(clampMemoryAllocation(options.memoryGigabytes.value_or(m_selectedMemoryAllocation)));
    // The launch's log lives as long as its reports; it belongs to this object.
    const QPointer<GameLog> log = new GameLog(QString::fromStdString(metadata.id), this);

    // Reports hold this object weakly: one arriving after it is gone is dropped (and its destructor has
    // cancelled the token, so the next step stops the launch).
    QPointer<AppState> self(this);
    auto say = [log](const std::string& line) {
        logLine(line);
        if (log)
            log->appendLine(QString::fromStdString(line));
    };
    // A server that asks the launch to wait is said, and shown as the launch's note until the wait is over.
    token.setListener([self, version, launchId, say](const std::string& note) {
        if (!self)
            return;
        QMetaObject::invokeMethod(self, [self, version, launchId, say, note] {
            if (!note.empty())
                say(note);
            if (self)
                self->updateLaunch(version, launchId, [&](LaunchStatus& status) {
                    if (status.kind == LaunchStatus::Kind::starting)
                        status.note = QString::fromStdString(note);
                });
        });
    });
    auto report = [self, launchId, log](LaunchStatus status) {
        status.launch = launchId;
        status.log = log;
        if (self)
            self->setLaunchStatus(std::move(status));
    };
    // The progress of the step shown, from the downloads that run beside each other.
    struct Progress {
        LaunchStep step = LaunchStep::none;
        double java = 0;
        std::map<std::string, DownloadManager::BatchProgress> javaBatches; // the client jar and the runtime
        std::optional<DownloadManager::BatchProgress> assets, libraries;
    };
    const auto shown = std::make_shared<Progress>();
    auto countsOf = [](const DownloadManager::BatchProgress& batch) {
        return LaunchCounts{batch.finishedItems, batch.presentItems, batch.totalItems, batch.finishedBytes,
                            batch.fetchedBytes,  batch.totalBytes,   batch.name};
    };
    auto stepProgress = [shown, countsOf](LaunchStatus& status) {
        status.counts = {};
        status.fraction = -1;
        switch (shown->step) {
        case LaunchStep::javaDownload:
            status.fraction = shown->java;
            for (const auto& [name, batch] : shown->javaBatches) {
                const LaunchCounts counts = countsOf(batch);
                status.counts.itemsDone += counts.itemsDone, status.counts.itemsPresent += counts.itemsPresent;
                status.counts.itemsTotal += counts.itemsTotal, status.counts.bytesReceived += counts.bytesReceived;
                status.counts.bytesFetched += counts.bytesFetched;
                status.counts.bytesExpected += counts.bytesExpected;
                if (status.counts.batch.empty() || name != "client jar")
                    status.counts.batch = name;
            }
            break;
        case LaunchStep::assetDownload:
        case LaunchStep::libraryDownload: {
            const auto& batch = shown->step == LaunchStep::assetDownload ? shown->assets : shown->libraries;
            status.fraction = batch && batch->started ? batch->fraction() : 0;
            if (batch)
                status.counts = countsOf(*batch);
            break;
        }
        default:
            break;
        }
    };
    auto step = [report, version, shown, stepProgress](LaunchStep next) {
        shown->step = next;
        LaunchStatus status = LaunchStatus::starting(version, next);
        stepProgress(status);
        report(std::move(status));
    };
    // A change of progress reaches the report when it is of the step shown, and the three fractions of AppState
    // when this is the most recent launch.
    auto refresh = [self, version, launchId, stepProgress] {
        if (self)
            self->updateLaunch(version, launchId, [&](LaunchStatus& status) {
                if (status.kind == LaunchStatus::Kind::starting)
                    stepProgress(status);
            });
    };
    auto isLatest = [self, launchId] { return self && self->launchStatus().launch == launchId; };
    auto progress = [self, isLatest](Download download, double fraction) {
        if (isLatest())
            self->setDownloadProgress(download, fraction);
    };
    auto javaFraction = [shown, progress, refresh](double fraction) {
        shown->java = fraction;
        progress(Download::java, fraction);
        refresh();
    };
    auto javaFiles = [shown, refresh](const DownloadManager::BatchProgress& batch) {
        shown->javaBatches[batch.name] = batch;
        if (shown->step == LaunchStep::javaDownload)
            refresh();
    };
    auto batchFiles = [shown, progress, refresh](Download download) {
        return [shown, progress, refresh, download](const DownloadManager::BatchProgress& batch) {
            const bool assets = download == Download::asset;
            (assets ? shown->assets : shown->libraries) = batch;
            if (batch.started)
                progress(download, batch.fraction());
            if (shown->step == (assets ? LaunchStep::assetDownload : LaunchStep::libraryDownload))
                refresh();
        };
    };
    auto resetProgress = [self, isLatest] {
        if (isLatest())
            self->resetProgress();
    };

    // However the launch ends, what its downloads left in the heap goes back to the system.
    struct ReleaseMemoryAtEnd {
        ~ReleaseMemoryAtEnd() { platform::releaseFreeMemory(); }
    } releaseMemoryAtEnd;

    say("Running " + metadata.id);
    step(LaunchStep::none);
    if (!m_credentials) {
        say(launchText::notLoggedIn);
        report(LaunchStatus::failed(version, launchText::notLoggedIn));
        log->finish();
        co_return;
    }
    const SignInResult credentials = *m_credentials;

    // The step whose download failed, when one did: it may have failed before its turn to be shown.
    LaunchStep failedAt = LaunchStep::none;
    try {
        step(LaunchStep::initializing);
        auto creating = onPool([] { return InstallationManager(); });
        InstallationManager manager = co_await creating;
        if (log)
            log->openFile(manager.baseDirectory());

        say("Patching");
        step(LaunchStep::patching);
        std::optional<OfflineStore::Version> kept;
        std::optional<VersionPatch> patch;
        // The document as the vendor wrote it (offline: as kept, patched already). The patch changes only where
        // the client jar and the libraries come from, so the runtime and the assets need nothing more.
        VersionPackage document;
        bool supported = true;
        if (!offline) {
            // The patch and the version document are fetched at once; the patch applies to the verified
            // document.
            DownloadGroup documents(token, failedAt);
            const CancelToken& fetching = documents.token(LaunchStep::patching);
            auto patching = documents.add(LaunchStep::patching, armPatch(serviceBase, metadata.id, fetching));
            auto fetchingDocument =
                documents.add(LaunchStep::patching, fetchSource(Source::of(metadata), true, fetching));
            const auto fetchedPatch = co_await documents.settle(patching, LaunchStep::patching);
            std::optional<QByteArray> bytes = co_await documents.settle(fetchingDocument, LaunchStep::patching);
            std::exception_ptr unreachable;
            try {
                documents.rethrow();
            } catch (...) {
                if (!isUnreachable(std::current_exception()))
                    throw;
                unreachable = std::current_exception();
            }
            if (unreachable) {
                // The service went away since start-up: the launcher goes offline, and this launch goes on with
                // what the version's last online launch kept, as an offline one does.
                logLine("Launch of " + metadata.id + ": " + failureCause(unreachable));
                if (self)
                    co_await self->enterOffline(unreachable);
                offline = true;
            } else {
                patch = *fetchedPatch;
                // The version gate reads the verified bytes before the full decode: documents older than 1.13
                // lack fields the decoder requires.
                try {
                    document = co_await packageFromDocument(std::move(*bytes), std::nullopt,
                                                            VersionGate::refuseUnsupported, token);
                } catch (const UnsupportedVersionError&) {
                    supported = false;
                }
            }
        }
        if (offline) {
            kept = co_await keptVersion(manager.baseDirectory(), serviceBase, metadata.id);
            document = kept->package;
            if (kept->removeIcon) {
                patch.emplace();
                patch->removeIcon = true;
            }
        }
        if (!supported || document.minimumLauncherVersion < oldestSupportedLauncherVersion) {
            if (log)
                log->appendLine(launchText::unsupportedVersion);
            report(LaunchStatus::failed(version, launchText::unsupportedVersion));
            if (log)
                log->finish();
            co_return;
        }

        // Everything downloads at once (nothing needs another), so that the wire is never idle between them;
        // each is reported once those before it are done. The runtime's description and the asset index go
        // first, while the patch's replacements are fetched to learn their digests: on a distant server those
        // round trips would otherwise come one after another.
        DownloadGroup downloads(token, failedAt);
        // Their batch lines are written when their steps are reported, as if each had run on its own.
        const auto javaLines = std::make_shared<HeldLines>(), assetLines = std::make_shared<HeldLines>(),
                   libraryLines = std::make_shared<HeldLines>();
        // The asset index first, on the connection the version document warmed: the objects wait for it.
        // Offline, the objects were verified against the kept index already.
        auto assets =
            kept ? downloads.add(LaunchStep::assetDownload, nothingToDo())
                 : downloads.add(LaunchStep::assetDownload,
                                 manager.downloadAssets(document, patch, batchFiles(Download::asset),
                                                        downloads.token(LaunchStep::assetDownload), assetLines));
        // The runtime (the largest file) starts as soon as its description is in, before the thousands of asset
        // objects are queued, so that it does not run alone at the end.
        JavaChoice javaChoice{platform, serviceBase, javaRuntimeIndexURL(), ownJava, std::nullopt, std::nullopt};
        if (kept) {
            javaChoice.keptBundle = kept->java;
            javaChoice.keptIndexed = kept->indexedRuntime;
        }
        auto java = downloads.add(LaunchStep::javaDownload,
                                  provideJava(manager, std::move(javaChoice), document,
                                              downloads.token(LaunchStep::javaDownload), javaFiles, javaLines));
        // The client jar comes from the document unless the patch replaces it.
        const bool jarReplaced = !kept && patch && patch->clientJarURL;
        std::optional<QCoro::Task<Location>> jar;
        if (!jarReplaced)
            jar.emplace(downloads.add(
                LaunchStep::javaDownload,
                manager.downloadClientJar(document, downloads.token(LaunchStep::javaDownload), javaFiles)));
        // The replacements' bodies are written in place, so that a first install fetches none of them twice.
        const auto fetched = std::make_shared<FetchedFiles>();
        auto patching =
            patch && !kept ? downloads.add(LaunchStep::patching,
                                           applyPatch(document, *patch, downloads.token(LaunchStep::patching), fetched))
                           : downloads.add(LaunchStep::patching, keptValue(document));
        std::optional<VersionPackage> patched = co_await downloads.settle(patching, LaunchStep::patching);
        if (patched) {
            auto placing =
                downloads.add(LaunchStep::patching, manager.placeFetchedFiles(*patched, std::move(*fetched)));
            co_await downloads.settle(placing, LaunchStep::patching);
        }
        if (!downloads.ok()) {
            if (jar)
                co_await downloads.settle(*jar, LaunchStep::javaDownload);
            co_await downloads.settle(java, LaunchStep::javaDownload);
            co_await downloads.settle(assets, LaunchStep::assetDownload);
            downloads.rethrow();
        }
        const VersionPackage package = std::move(*patched);

        say("Starting Java Download");
        step(LaunchStep::javaDownload);
        javaLines->release();
        javaFraction(0.1);
        if (!jar)
            jar.emplace(downloads.add(
                LaunchStep::javaDownload,
                manager.downloadClientJar(package, downloads.token(LaunchStep::javaDownload), javaFiles)));
        auto libraries =
            downloads.add(LaunchStep::libraryDownload,
                          manager.downloadLibraries(package, batchFiles(Download::library),
                                                    downloads.token(LaunchStep::libraryDownload), libraryLines));
        const std::optional<Location> clientJar = co_await downloads.settle(*jar, LaunchStep::javaDownload);
        if (downloads.ok())
            javaFraction(0.4);
        const std::optional<GameJava> gameJava = co_await downloads.settle(java, LaunchStep::javaDownload);
        if (downloads.ok())
            javaFraction(1.0);
        if (downloads.ok()) {
            say("Starting Asset Download");
            step(LaunchStep::assetDownload);
            assetLines->release();
        }
        co_await downloads.settle(assets, LaunchStep::assetDownload);
        if (downloads.ok()) {
            say("Starting Library Download");
            step(LaunchStep::libraryDownload);
            libraryLines->release();
        }
        co_await downloads.settle(libraries, LaunchStep::libraryDownload);
        downloads.rethrow();

        step(LaunchStep::installingNatives);
        token.throwIfCancelled();
        // Another launch holding the directory is said at once, with how long this one waits for it.
        auto waiting = [self, version, launchId, say, lockTimeout](qint64 pid, QString host) {
            if (host == QSysInfo::machineHostName())
                host.clear();
            const QString note = launchText::waitingForLock(pid, host, lockTimeout.count() / 1000);
            say(note.toStdString());
            if (self)
                self->updateLaunch(version, launchId, [&](LaunchStatus& status) { status.note = note; });
        };
        const auto launchLock = co_await lockLaunches(manager.baseDirectory(), lockTimeout, waiting);
        co_await manager.installNatives();
        if (!kept)
            co_await keepOffline([store = OfflineStore(manager.baseDirectory(), serviceBase),
                                  record = OfflineStore::Version{package, patch && patch->removeIcon, gameJava->bundle,
                                                                 gameJava->indexed}] { store.keepVersion(record); });

        // Install only: everything is in place, the game is not started.
        if (!options.startGame) {
            resetProgress();
            LaunchStatus idle;
            idle.version = version;
            report(std::move(idle));
            if (log)
                log->finish();
            co_return;
        }
        const std::vector<std::string> arguments =
            manager.launchArguments(package, {credentials.id, credentials.name, credentials.token}, *clientJar, memory);
        // Nothing starts once the launch is cancelled; past this check this object is alive until the next wait.
        token.throwIfCancelled();
        QProcess* process = createGameProcess(gameJava->executable, arguments, manager.baseDirectory(), log);
        connect(process, &QProcess::finished, process, &logGameExit); // a bad exit leaves a line
        // The game's end returns its own version's row to idle, saying how a bad end went; a newer launch of the
        // version keeps its report.
        connect(process, &QProcess::finished, this,
                [this, version, launchId, process](int exitCode, QProcess::ExitStatus exitStatus) {
                    const bool stopped = process->property(stopRequestedProperty).toBool();
                    updateLaunch(version, launchId, [&](LaunchStatus& status) {
                        QPointer<GameLog> kept = status.log;
                        status = LaunchStatus::idle();
                        status.version = version;
                        status.launch = launchId;
                        status.log = kept;
                        if (!stopped && exitStatus == QProcess::CrashExit)
                            status.crashed = true;
                        else if (!stopped && exitCode != 0)
                            status.exitCode = exitCode;
                        if (status.log && !status.exitText().isEmpty())
                            status.log->appendLine(status.exitText());
                    });
                });

        step(LaunchStep::launchingGame);
        const QPointer<QProcess> game(process);
        co_await startGameProcess(process);
        // A game that ended before this resumed has already set the status to idle.
        if (game && game->state() != QProcess::NotRunning)
            report(LaunchStatus::running(version, process));
        resetProgress();
    } catch (const Cancelled&) {
        resetProgress();
        LaunchStatus idle;
        idle.version = version;
        report(std::move(idle));
        if (log) {
            log->appendLine(QStringLiteral("The launch was cancelled"));
            log->finish();
        }
    } catch (...) {
        // A step that failed ahead of its turn: the steps up to it are shown first, as if each had run on its own.
        for (int next = int(shown->step) + 1; next <= int(failedAt); ++next) {
            if (LaunchStep(next) != LaunchStep::installingNatives)
                say(launchStepText(LaunchStep(next)).toStdString());
            step(LaunchStep(next));
        }
        resetProgress();
        const std::exception_ptr error = std::current_exception();
        // The fixed text for the status, every detail for the diagnostic line; the player's log of the launch
        // says what happened, in the words the row shows.
        const FailureText failure = describeFailure(error);
        logLine("Launch of " + metadata.id + " failed: " + failure.detail);
        if (log)
            log->appendLine(QString::fromStdString("Launch of " + metadata.id + " failed: " + failure.headline));
        report(LaunchStatus::failed(version, QString::fromStdString(launchFailureText(error)), error));
        if (log)
            log->finish();
    }
}

void AppState::cancelLaunch() {
    m_launchToken.cancel();
    m_launchToken = CancelToken();
    m_versionTokens.clear();
}

void AppState::cancelLaunch(const VersionType& version) {
    const auto found = m_versionTokens.find(version.keyText());
    if (found != m_versionTokens.end())
        found->second.cancel();
}

void AppState::stopGame() {
    if (const LaunchStatus& status = launchStatus(); status.version)
        stopGame(*status.version);
}

void AppState::stopGame(const VersionType& version) {
    const LaunchStatus& status = launchStatus(version);
    if (status.kind == LaunchStatus::Kind::running && status.process) {
        // A stop the player asked for is not a bad end, whatever code the game ends with.
        status.process->setProperty(stopRequestedProperty, true);
        status.process->terminate();
    }
}

} // namespace hm
