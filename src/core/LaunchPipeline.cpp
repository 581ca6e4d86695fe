// SPDX-License-Identifier: MIT
// AppState::launch: from Play to a running game, with a status for every step.
#include "AppState.h"

#include "core/GameJava.h"
#include "core/GameProcess.h"
#include "core/LaunchLock.h"
#include "core/LaunchReport.h"
#include "core/OfflineStore.h"
#include "core/Revalidation.h"
#include "core/StartupFailure.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/FileDigests.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Transfer.h"
#include "installation/IndexedRuntime.h"
#include "installation/InstallationManager.h"
#include "installation/JavaRuntime.h"
#include "installation/VersionPatch.h"
#include "platform/Allocator.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <optional>

namespace hm {

namespace {

// The launch lock as held: made at once where no lock file was there (the usual case, without a sync to disk),
// else taken through QLockFile, which tells a stale file from a held one.
struct HeldLaunches {
    std::unique_ptr<LaunchLock> made;
    std::unique_ptr<QLockFile> taken;
};

// Held from emptying the natives directory until the game has started, so that launches in other launcher
// processes (or in this one) never refill it under a game that is starting. A lock file without a readable
// owner (a launch killed between creating and filling it) is stale; one that another live launch, or another
// host, holds is waited for until the timeout; `waiting` hears once, at once, whom it waits for.
QCoro::Task<HeldLaunches> lockLaunches(const std::filesystem::path& launcherDirectory,
                                       std::chrono::milliseconds timeout,
                                       std::function<void(qint64 pid, QString host)> waiting) {
    const QString path = QString::fromStdString((launcherDirectory / "launch.lock").string());
    LaunchLock::Outcome outcome = LaunchLock::Outcome::denied;
    if (auto made = LaunchLock::tryCreate(path, &outcome))
        co_return HeldLaunches{std::move(made), nullptr};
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
        if (waited.elapsed() >= timeout.count()) {
            // Whose lock it is, and what to do: a lock from another host cannot be told stale from here.
            const std::string file = path.toStdString();
            const bool here = host.isEmpty() || host == QSysInfo::machineHostName();
            const std::string owner =
                "process " + std::to_string(pid) + (here ? " on this computer" : " on " + host.toStdString());
            const std::string remedy = here ? "Wait for that launch to finish, or end it."
                                            : "If no launcher runs there, remove " + file + " and try again.";
            throw CError::filesystemError("Another launch holds the launcher directory: " + file + " is held by " +
                                          owner + ". " + remedy)
                .withCause("The launcher directory is locked by " + owner + " (" + file + "). " + remedy);
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return HeldLaunches{nullptr, std::move(lock)};
}

QCoro::Task<void> nothingToDo() {
    co_return;
}

template <typename T> QCoro::Task<T> keptValue(T value) {
    co_return value;
}

// The ARM patch adapts the documents to Apple silicon; elsewhere the vendor's documents are played as they are.
QCoro::Task<std::optional<VersionPatch>> armPatch(QUrl serviceBase, std::string id, CancelToken token,
                                                  DocumentStore store) {
    if (!currentPlatform().isAppleSilicon())
        co_return std::nullopt;
    co_return co_await fetchVersionPatch(std::move(serviceBase), std::move(id), std::move(token), std::move(store));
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

// Connections to the version document's host opened ahead of the requests that follow the documents: most of the
// host's 64, since the libraries, the jar, the index and the pieces of the large files all start at once (measured
// at 20 ms: 16 left the later pieces of the large files a connection's round trip behind).
constexpr int connectionsAhead = 48;

// Whether the document at the URL is kept with the digest the manifest names (its record; the bytes are checked
// when it is read).
bool keptAsNamed(const DocumentStore& documents, const QUrl& url, const std::string& sha1) {
    const auto kept = documents.validators(url);
    return kept && !sha1.empty() && kept->sha1 == sha1;
}

// The version's documents: the patch and the version document as the vendor wrote it (offline: as kept, patched
// already), or nothing when the version is older than the supported range.
struct VersionDocuments {
    std::optional<OfflineStore::Version> kept;
    std::optional<VersionPatch> patch;
    VersionPackage document;
    // What the later steps revalidate (the runtime's description, the replacements), asked at once with the
    // patch; held while the launch runs.
    std::shared_ptr<RequestsAhead> askedAhead;
};

QCoro::Task<std::optional<VersionDocuments>> fetchVersionDocuments(const QUrl& serviceBase,
                                                                   const VersionManifest::VersionMetadata& metadata,
                                                                   const InstallationManager& manager, bool offline,
                                                                   const JavaChoice& javaChoice,
                                                                   const CancelToken& token) {
    VersionDocuments documents;
    if (!offline)
        documents.askedAhead =
            revalidateAhead({manager.baseDirectory(), serviceBase, std::nullopt, metadata.id, javaChoice.platform,
                             !javaChoice.ownJava.empty(), javaChoice.runtimeIndex});
    if (offline) {
        documents.kept = co_await keptVersion(manager.baseDirectory(), serviceBase, metadata.id);
        documents.document = documents.kept->package;
        if (documents.kept->removeIcon) {
            documents.patch.emplace();
            documents.patch->removeIcon = true;
        }
    } else {
        // Over plain HTTP a connection carries one request at a time: the version document's host serves what
        // follows it (the asset index, the client jar, libraries) at once, each on a connection of its own, so
        // those connections are opened while the documents are on their way. Not when the very document is kept
        // here: a launch of what was installed asks that host for nothing.
        if (const QUrl document(QString::fromStdString(metadata.url));
            document.scheme() == "http" && !keptAsNamed(manager.documents(), document, metadata.sha1))
            HttpClient::shared().preconnect(document, connectionsAhead);
        // The patch and the version document are fetched at once; the patch applies to the verified document.
        DownloadGroup fetches(token);
        // (Both are the patching step's: the first failure stops the other.)
        auto patching = fetches.add(armPatch(serviceBase, metadata.id, fetches.token(), manager.documents()));
        auto fetchingDocument =
            fetches.add(fetchSource(Source::of(metadata), true, fetches.token(), true, manager.documents()));
        const auto fetchedPatch = co_await fetches.settle(patching);
        std::optional<QByteArray> bytes = co_await fetches.settle(fetchingDocument);
        fetches.rethrow();
        documents.patch = *fetchedPatch;
        // The version gate reads the verified bytes before the full decode: documents older than 1.13 lack
        // fields the decoder requires.
        try {
            documents.document =
                co_await packageFromDocument(std::move(*bytes), std::nullopt, VersionGate::refuseUnsupported, token);
        } catch (const UnsupportedVersionError&) {
            co_return std::nullopt;
        }
    }
    if (documents.document.minimumLauncherVersion < oldestSupportedLauncherVersion)
        co_return std::nullopt;
    co_return documents;
}

// The version's documents, as fetchVersionDocuments gives them. When the service has gone away since start-up,
// goOffline(cause) takes the launcher offline and the launch goes on with what the version's last online launch
// kept, as an offline one does (offline then says so).
template <typename GoOffline>
QCoro::Task<std::optional<VersionDocuments>>
fetchVersionDocumentsOrKept(const QUrl& serviceBase, const VersionManifest::VersionMetadata& metadata,
                            const InstallationManager& manager, bool& offline, const JavaChoice& javaChoice,
                            const CancelToken& token, GoOffline& goOffline) {
    std::exception_ptr unreachable;
    try {
        co_return co_await fetchVersionDocuments(serviceBase, metadata, manager, offline, javaChoice, token);
    } catch (...) {
        if (offline || !isUnreachable(std::current_exception()))
            throw;
        unreachable = std::current_exception();
    }
    co_await goOffline(unreachable);
    offline = true;
    co_return co_await fetchVersionDocuments(serviceBase, metadata, manager, offline, javaChoice, token);
}

// The patching step: the patch's replacements fetched to learn their digests, and written where the patched
// document puts them, so that a first install fetches none of them twice. The patched document goes to `patched`
// as well (the libraries' batch waits there for the replaced files), or the failure does.
QCoro::Task<VersionPackage> patchInPlace(InstallationManager& manager, VersionPackage document, VersionPatch patch,
                                         CancelToken token, std::shared_ptr<QPromise<VersionPackage>> patched) {
    try {
        auto fetched = std::make_shared<FetchedFiles>();
        VersionPackage package =
            co_await applyPatch(std::move(document), std::move(patch), std::move(token), fetched, manager.documents());
        co_await manager.placeFetchedFiles(package, std::move(*fetched));
        patched->addResult(package);
        patched->finish();
        co_return package;
    } catch (...) {
        patched->setException(std::current_exception());
        patched->finish();
        throw;
    }
}

// The downloads that start at once, before any of them is reported.
struct StartedDownloads {
    QCoro::Task<void> assets;
    QCoro::Task<GameJava> java;
    // None while the patch replaces the client jar: it starts once the patched document names its source.
    std::optional<QCoro::Task<Location>> jar;
    QCoro::Task<VersionPackage> patching;
    QCoro::Task<std::vector<LibraryMetadata>> libraries;
};

// Everything downloads at once (nothing needs another), so that the wire is never idle between them; each is
// reported once those before it are done, its batch lines with it. The runtime's description and the asset index
// go first, while the patch's replacements are fetched to learn their digests: on a distant server those round
// trips would otherwise come one after another. The libraries the patch leaves as they are start with them; the
// replaced ones once the patch has learnt their sources.
StartedDownloads startDownloads(DownloadGroup& downloads, InstallationManager& manager,
                                const VersionDocuments& documents, JavaChoice javaChoice,
                                const LaunchReporter& reporter) {
    const auto& [kept, patch, document, askedAhead] = documents;
    // The asset index first, on the connection the version document warmed: the objects wait for it. Offline,
    // the objects were verified against the kept index already.
    const int assetStep = int(LaunchStep::assetDownload), javaStep = int(LaunchStep::javaDownload),
              patchStep = int(LaunchStep::patching), libraryStep = int(LaunchStep::libraryDownload);
    auto assets = kept ? downloads.add(nothingToDo(), assetStep)
                       : downloads.add(manager.downloadAssets(
                                           document, patch, reporter.filesOf(&LaunchDownloads::assets),
                                           downloads.token(assetStep), reporter.linesOf(LaunchStep::assetDownload)),
                                       assetStep);
    // The runtime (the largest file) starts as soon as its description is in, before the thousands of asset
    // objects are queued, so that it does not run alone at the end.
    if (kept) {
        javaChoice.keptBundle = kept->java;
        javaChoice.keptIndexed = kept->indexedRuntime;
    }
    auto java = downloads.add(provideJava(manager, std::move(javaChoice), document, downloads.token(javaStep),
                                          reporter.runtimeFiles(runtimeMajorVersion(document)),
                                          reporter.linesOf(LaunchStep::javaDownload)),
                              javaStep);
    // The client jar comes from the document unless the patch replaces it.
    std::optional<QCoro::Task<Location>> jar;
    if (kept || !patch || !patch->clientJarURL)
        jar.emplace(downloads.add(manager.downloadClientJar(document, downloads.token(javaStep),
                                                            reporter.filesOf(&LaunchDownloads::clientJar)),
                                  javaStep));
    const bool patching = patch && !kept;
    auto patched = std::make_shared<QPromise<VersionPackage>>();
    patched->start();
    auto patchingTask =
        patching
            ? downloads.add(patchInPlace(manager, document, *patch, downloads.token(patchStep), patched), patchStep)
            : downloads.add(keptValue(document), patchStep);
    auto libraries =
        patching ? downloads.add(manager.downloadLibraries(patchedShape(document, *patch), patched->future(),
                                                           reporter.filesOf(&LaunchDownloads::libraries),
                                                           downloads.token(libraryStep),
                                                           reporter.linesOf(LaunchStep::libraryDownload)),
                                 libraryStep)
                 : downloads.add(manager.downloadLibraries(document, reporter.filesOf(&LaunchDownloads::libraries),
                                                           downloads.token(libraryStep),
                                                           reporter.linesOf(LaunchStep::libraryDownload)),
                                 libraryStep);
    return {std::move(assets), std::move(java), std::move(jar), std::move(patchingTask), std::move(libraries)};
}

// Over plain HTTP the asset index heads the requests that follow the version document: the objects wait for it,
// and behind the libraries' and the jar's requests it would wait for a connection as well. (Its fetch takes this
// answer; a kept index with the expected digest asks nothing. Over HTTP/2 it takes a stream at once: measured,
// asking it ahead there made a small install 35 ms slower.)
void askIndexAhead(std::optional<RequestsAhead>& ahead, const VersionDocuments& documents,
                   const InstallationManager& manager) {
    if (documents.kept || !documents.document.assetIndex.url.starts_with("http:"))
        return;
    ahead.emplace("asset index", [source = Source::of(documents.document.assetIndex),
                                  store = manager.documents()](const RequestsAhead::Ask& ask) {
        try {
            if (auto request = documentSourceRequest(source, store))
                ask(std::move(*request));
        } catch (const std::exception&) {
            // (A URL that does not parse fails in the fetch itself, as ever.)
        }
    });
}

// The game, started with its java in the launcher directory; the reporter follows it to its end.
QCoro::Task<void> startGame(const InstallationManager& manager, const VersionPackage& package,
                            const SignInResult& credentials, const Location& clientJar, const GameJava& java,
                            std::uint8_t memory, const CancelToken& token, const LaunchReporter& reporter) {
    const std::vector<std::string> arguments =
        manager.launchArguments(package, {credentials.id, credentials.name, credentials.token}, clientJar, memory);
    // Nothing starts once the launch is cancelled.
    token.throwIfCancelled();
    QProcess* process = createGameProcess(java.executable, arguments, manager.baseDirectory(), reporter.log());
    reporter.watch(process);
    reporter.begin(LaunchStep::launchingGame);
    const QPointer<QProcess> game(process);
    co_await startGameProcess(process);
    reporter.running(game);
}

} // namespace

QCoro::Task<void> AppState::launch(VersionManifest::VersionTypeMetadataPair pair, LaunchOptions options) {
    // What the launch needs of this object, read before its first wait.
    const VersionType version = pair.version;
    const VersionManifest::VersionMetadata metadata = pair.metadata;
    const QUrl serviceBase = m_service.launcherServiceBaseURL;
    const JavaChoice javaChoice{currentPlatform(),        serviceBase,  javaRuntimeIndexURL(),
                                m_javaPath.toStdString(), std::nullopt, std::nullopt};
    // Its own token, cancelled with every launch (cancelLaunch()) or alone (cancelLaunch(version)).
    const CancelToken token = m_launchToken.child();
    // One budget for every server's request to wait during the launch, whichever of its downloads is asked.
    token.setWaitBudget(serverWaitBound());
    m_versionTokens[version.keyText()] = token;
    const std::chrono::milliseconds lockTimeout = m_launchLockTimeout;
    // Offline, the documents are the ones the last online launch of this version kept.
    bool offline = m_initializationStatus.offline;
    QPointer<AppState> self(this);
    // The setting is read clamped; a one-off amount is held to the same range.
    const auto memory =
        static_cast<std::uint8_t>(clampMemoryAllocation(options.memoryGigabytes.value_or(m_selectedMemoryAllocation)));
    // Reports made after this object is gone are dropped (and its destructor has cancelled the token, so the
    // next step stops the launch).
    const LaunchReporter reporter(*this, version, ++m_launches, metadata.id);
    reporter.listen(token);
    // However the launch ends, what its downloads left in the heap goes back to the system.
    struct ReleaseMemoryAtEnd {
        ~ReleaseMemoryAtEnd() { platform::releaseFreeMemory(); }
    } releaseMemoryAtEnd;

    reporter.say("Running " + metadata.id);
    reporter.begin(LaunchStep::none);
    if (!m_credentials) {
        logLine(launchText::notLoggedIn);
        reporter.refused(launchText::notLoggedIn);
        co_return;
    }
    const SignInResult credentials = *m_credentials;

    // The step whose download failed, when one did: it may have failed before its turn to be shown.
    std::optional<int> failedAt;
    try {
        reporter.begin(LaunchStep::initializing);
        auto creating = onPool([] { return InstallationManager(); });
        InstallationManager manager = co_await creating;
        reporter.logTo(manager.baseDirectory());
        // A warm start: the files the last online launch of this version verified are hashed at once, beside the
        // requests that revalidate its documents; a download's check then takes the digest of its file where the
        // file is unchanged since, and compares it with what the answers name, as ever.
        std::optional<FileDigests::Ahead> hashingAhead;
        if (!offline)
            hashingAhead.emplace(metadata.id, [base = manager.baseDirectory(), serviceBase, id = metadata.id] {
                return keptFilesToVerify(base, serviceBase, id);
            });

        reporter.say("Patching");
        reporter.begin(LaunchStep::patching);
        auto goOffline = [&](std::exception_ptr unreachable) -> QCoro::Task<void> {
            logLine("Launch of " + metadata.id + ": " + failureCause(unreachable));
            if (self)
                co_await self->enterOffline(unreachable);
        };
        auto fetchingDocuments =
            fetchVersionDocumentsOrKept(serviceBase, metadata, manager, offline, javaChoice, token, goOffline);
        std::optional<VersionDocuments> documents = co_await fetchingDocuments;
        if (!documents) {
            reporter.refused(launchText::unsupportedVersion);
            co_return;
        }
        const std::optional<OfflineStore::Version>& kept = documents->kept;
        const std::optional<VersionPatch>& patch = documents->patch;

        std::optional<RequestsAhead> indexAhead;
        askIndexAhead(indexAhead, *documents, manager);
        DownloadGroup downloads(token);
        StartedDownloads started = startDownloads(downloads, manager, *documents, javaChoice, reporter);
        // Each download is its step's: a failure stops the later steps' downloads only, so that the earliest
        // failing step's failure is the launch's, whichever came first.
        const int patchStep = int(LaunchStep::patching), javaStep = int(LaunchStep::javaDownload),
                  assetStep = int(LaunchStep::assetDownload), libraryStep = int(LaunchStep::libraryDownload);
        std::optional<VersionPackage> patched = co_await downloads.settle(started.patching, patchStep);
        if (!downloads.ok()) {
            if (started.jar)
                co_await downloads.settle(*started.jar, javaStep);
            co_await downloads.settle(started.java, javaStep);
            co_await downloads.settle(started.assets, assetStep);
            co_await downloads.settle(started.libraries, libraryStep);
            failedAt = downloads.failedStage();
            downloads.rethrow();
        }
        const VersionPackage package = std::move(*patched);

        reporter.say("Starting Java Download");
        reporter.begin(LaunchStep::javaDownload);
        reporter.javaFraction(0.1);
        if (!started.jar)
            started.jar.emplace(downloads.add(manager.downloadClientJar(package, downloads.token(javaStep),
                                                                        reporter.filesOf(&LaunchDownloads::clientJar)),
                                              javaStep));
        const std::optional<Location> clientJar = co_await downloads.settle(*started.jar, javaStep);
        if (downloads.ok())
            reporter.javaFraction(0.4);
        const std::optional<GameJava> gameJava = co_await downloads.settle(started.java, javaStep);
        if (downloads.ok()) {
            reporter.javaFraction(1.0);
            reporter.say("Starting Asset Download");
            reporter.begin(LaunchStep::assetDownload);
        }
        co_await downloads.settle(started.assets, assetStep);
        if (downloads.ok()) {
            reporter.say("Starting Library Download");
            reporter.begin(LaunchStep::libraryDownload);
        }
        co_await downloads.settle(started.libraries, libraryStep);
        failedAt = downloads.failedStage();
        downloads.rethrow();

        reporter.begin(LaunchStep::installingNatives);
        token.throwIfCancelled();
        const auto launchLock =
            co_await lockLaunches(manager.baseDirectory(), lockTimeout, [&](qint64 pid, QString host) {
                reporter.waitingForLock(pid, std::move(host), lockTimeout.count() / 1000);
            });
        co_await manager.installNatives();
        if (!kept)
            co_await keepOffline([store = OfflineStore(manager.baseDirectory(), serviceBase),
                                  record = OfflineStore::Version{package, patch && patch->removeIcon, gameJava->bundle,
                                                                 gameJava->indexed}] { store.keepVersion(record); });
        // Install only: everything is in place, the game is not started.
        if (!options.startGame) {
            reporter.installed();
            co_return;
        }

        co_await startGame(manager, package, credentials, *clientJar, *gameJava, memory, token, reporter);
    } catch (const Cancelled&) {
        reporter.cancelled();
    } catch (...) {
        reporter.failed(std::current_exception(), failedAt ? LaunchStep(*failedAt) : LaunchStep::none);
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
    if (status.kind == LaunchStatus::Kind::Running && status.process) {
        // A stop the player asked for is not a bad end, whatever code the game ends with.
        status.process->setProperty(LaunchReporter::stopRequestedProperty, true);
        status.process->terminate();
    }
}

} // namespace hm
