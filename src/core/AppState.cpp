// SPDX-License-Identifier: MIT
#include "AppState.h"

#include "core/OfflineStore.h"
#include "core/Preferences.h"
#include "core/StartupFailure.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Secrets.h"
#include "foundation/Transfer.h"
#include "installation/InstallationManager.h"
#include "platform/Allocator.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace hm {

namespace {

// Holds the launcher's state for the window: the start-up result, launches, download progress,
// credentials, preferences and the refresh token. Start-up asks the service for its verdict, then
// for the manifest, and turns to what earlier starts kept on disk when the service cannot be
// reached; the directories come last. Favourites and memory are written only to the preferences,
// whose change signal then updates the fields. Writes of the refresh token form a queue, so that
// they reach the secure store in the order they were made.
std::vector<VersionType> defaultFavorites() {
    return {VersionType::release()};
}

std::vector<VersionType> readFavorites(const QVariant& stored) {
    // No stored value and an unreadable one both give the default; a list that decodes is taken as
    // it is.
    if (!stored.isValid())
        return defaultFavorites();
    try {
        return decodeVersionTypes(stored.toString().toUtf8());
    } catch (const DecodeError&) {
        return defaultFavorites();
    }
}

int readMemory(const QVariant& stored) {
    bool ok = false;
    const long long value = stored.toString().trimmed().toLongLong(&ok);
    // A number outside the limits is pulled to the nearest one. A number too large even for long
    // long fails to parse and so gives the default, not the maximum.
    return stored.isValid() && ok ? AppState::clampMemoryAllocation(value) : AppState::defaultMemoryAllocation;
}

// One read of the version manifest: the manifest and the body it came from, or the failure and the answer's
// status when there was an answer.
struct ManifestAttempt {
    // fetchManifest sets either this or error, never both, since the manifest is assigned last in
    // its try block. Body and status may stand beside an error when an answer came but did not
    // decode.
    std::optional<VersionManifest> manifest;
    QByteArray body;
    std::exception_ptr error;
    std::optional<long> status;
};

// A kept manifest stands for the answer only when it reads.
void checkKeptManifest(const QByteArray& kept) {
    VersionManifest::decode(kept);
}

// With the kept copy as readKeptDocument took it (a store that keeps nothing: none).
QCoro::Task<ManifestAttempt> fetchManifest(QUrl url, CancelToken token, DocumentStore store,
                                           std::optional<KeptDocument> kept = std::nullopt) {
    ManifestAttempt attempt;
    try {
        HttpResponse response = co_await fetchKeptDocument(url, std::move(kept), std::move(token), std::move(store));
        attempt.status = response.status;
        attempt.body = response.body;
        attempt.manifest = co_await VersionManifest::decodeResponse(std::move(response), url);
    } catch (...) {
        attempt.error = std::current_exception();
    }
    co_return attempt;
}

// What an offline start needs from the store.
struct KeptState {
    std::optional<PreflightResponse> block;
    std::optional<VersionManifest> manifest;
    std::optional<OfflineStore::Player> player;
    std::set<std::string> versions;
};

QCoro::Task<KeptState> readKeptState(OfflineStore store) {
    // File reading and decoding run on the pool, and the closure has its own copy of the store, so
    // nothing here refers to AppState.
    auto reading = onPool([store] {
        KeptState kept;
        kept.block = store.block();
        if (const auto body = store.manifest()) {
            try {
                kept.manifest = VersionManifest::decode(*body);
            } catch (const std::exception&) {
                // A kept manifest that no longer reads is as good as none.
            }
        }
        kept.player = store.player();
        kept.versions = store.versionIds();
        return kept;
    });
    co_return co_await reading;
}

// The launcher and game directories, created; nothing when they cannot be. The manager is not kept: each launch
// makes its own.
QCoro::Task<std::optional<std::pair<std::filesystem::path, std::filesystem::path>>> createLauncherDirectories() {
    auto creating = onPool([] {
        const InstallationManager manager;
        return std::pair(manager.baseDirectory(), manager.gameDirectory());
    });
    try {
        co_return co_await creating;
    } catch (...) {
        logLine("Failed to create InstallationManager");
        co_return std::nullopt;
    }
}

} // namespace

InitStatus InitStatus::success(VersionManifest manifest) {
    InitStatus status;
    status.kind = Kind::Success;
    status.manifest = std::make_shared<const VersionManifest>(std::move(manifest));
    return status;
}

InitStatus InitStatus::failed(PreflightResponse response, std::exception_ptr error) {
    InitStatus status;
    status.kind = Kind::Failure;
    status.failure = std::move(response);
    status.error = std::move(error);
    return status;
}

InitStatus InitStatus::offlineWith(VersionManifest kept, std::exception_ptr error) {
    InitStatus status = success(std::move(kept));
    status.offline = true;
    status.error = std::move(error);
    return status;
}

FailureText LaunchStatus::failure() const {
    if (error)
        return describeFailure(error);
    return {redactSecrets(text.toStdString()), {}, redactSecrets(text.toStdString())};
}

QString LaunchStatus::exitText() const {
    // A crash takes precedence over the exit code, and with neither there is no text.
    if (crashed)
        return launchText::gameCrashed();
    return exitCode ? launchText::gameExited(*exitCode) : QString();
}

FileCounts LaunchStatus::counts() const {
    if (kind != Kind::Starting)
        return {};
    switch (step) {
    case LaunchStep::javaDownload: {
        FileCounts java = downloads.clientJar;
        java += downloads.runtime;
        return java;
    }
    case LaunchStep::assetDownload:
        return downloads.assets;
    case LaunchStep::libraryDownload:
        return downloads.libraries;
    default:
        return {};
    }
}

namespace {

// A batch's fraction once it has moved; 0 before.
double batchFraction(const FileCounts& counts) {
    return counts.started() ? counts.fraction() : 0;
}

} // namespace

double LaunchStatus::fraction() const {
    if (kind != Kind::Starting)
        return -1;
    switch (step) {
    case LaunchStep::javaDownload:
        return downloads.java;
    case LaunchStep::assetDownload:
        return batchFraction(downloads.assets);
    case LaunchStep::libraryDownload:
        return batchFraction(downloads.libraries);
    default:
        return -1;
    }
}

ServiceChoice AppState::chooseService() {
    const QString stored = Preferences::shared().value(serviceKey).toString();
    ServiceChoice choice;
    choice.source = LauncherService::configuredSource(stored);
    switch (choice.source) {
    case ServiceSource::option:
    case ServiceSource::environment:
    case ServiceSource::build:
        break;
    case ServiceSource::stored:
        choice.text = stored.trimmed();
        break;
    case ServiceSource::none:
        return choice;
    }
    const auto base = LauncherService::configuredBaseURL(stored);
    if (const auto* url = std::get_if<QUrl>(&base)) {
        choice.service = LauncherService(*url);
        choice.text = url->toString();
    } else {
        choice.problem = std::get<QString>(base);
    }
    return choice;
}

AppState::AppState(std::shared_ptr<SecureStore> secureStore, ServiceChoice choice, QObject* parent)
    : AppState(std::move(secureStore), choice.service, parent) {
    m_serviceTyped = choice.text;
    m_serviceProblem = choice.problem;
    if (choice.source == ServiceSource::option)
        m_serviceFixedBy = QStringLiteral("--service-url");
    else if (choice.source == ServiceSource::environment)
        m_serviceFixedBy = QStringLiteral("HEARTHMARK_SERVICE_URL");
}

AppState::AppState(std::shared_ptr<SecureStore> secureStore, LauncherService service, QObject* parent)
    : QObject(parent), m_secureStore(std::move(secureStore)), m_service(std::move(service)) {
    platform::tuneAllocator();
    // Every property's own signal also reports through changed().
    for (const auto signal :
         {&AppState::initializationStatusChanged, &AppState::launchStatusChanged, &AppState::launcherDirectoryChanged,
          &AppState::minecraftDirectoryChanged, &AppState::javaDownloadChanged, &AppState::libraryDownloadChanged,
          &AppState::assetDownloadChanged, &AppState::azureRefreshTokenChanged, &AppState::favoriteVersionsChanged,
          &AppState::selectedMemoryAllocationChanged, &AppState::javaPathChanged, &AppState::credentialsChanged,
          &AppState::alertChanged, &AppState::refreshTokenRestoredChanged, &AppState::signInNoticeChanged,
          &AppState::serviceChanged})
        connect(this, signal, this, &AppState::changed);
    auto& preferences = Preferences::shared();
    m_favoriteVersions = readFavorites(preferences.value(favoritesKey));
    m_selectedMemoryAllocation = readMemory(preferences.value(memoryKey));
    m_javaPath = preferences.value(javaKey).toString();
    connect(&preferences, &Preferences::valueChanged, this, &AppState::reloadPreference);
    m_tokenRestored.start();
    detached(restoreRefreshToken(), "Reading the stored refresh token");
}

AppState::~AppState() {
    m_launchToken.cancel();
}

void AppState::reloadPreference(const QString& key) {
    auto& preferences = Preferences::shared();
    if (key == favoritesKey) {
        m_favoriteVersions = readFavorites(preferences.value(favoritesKey));
        emit favoriteVersionsChanged();
    } else if (key == memoryKey) {
        m_selectedMemoryAllocation = readMemory(preferences.value(memoryKey));
        emit selectedMemoryAllocationChanged();
    } else if (key == javaKey) {
        m_javaPath = preferences.value(javaKey).toString();
        emit javaPathChanged();
    }
}

namespace {

// Where a service is, for telling whether a refresh token is its own.
QString serviceOrigin(const QUrl& base) {
    return base.isEmpty() ? QString()
                          : base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                          QUrl::RemoveUserInfo | QUrl::StripTrailingSlash)
                                .toString()
                                .toLower();
}

} // namespace

// The refresh token: restored from the secure store once, and written one change after another. A token that
// another service issued (the address given by --service-url or the environment, say) stays in the store but is
// not taken: it would be sent to a service that did not issue it.
QCoro::Task<void> AppState::restoreRefreshToken() {
    QPointer<AppState> self(this);
    auto& preferences = Preferences::shared();
    const QVariant plain = preferences.value(refreshTokenKey);
    std::optional<QString> restored;
    if (plain.isValid()) {
        // An older launcher kept the token in the plain store: move it into the secure one. The write goes first
        // in the queue of token writes, so a token set meanwhile is stored after it.
        const QString token = plain.toString();
        const bool moved = token.isEmpty() || co_await storeRefreshToken(token);
        if (!self)
            co_return;
        if (moved)
            preferences.remove(refreshTokenKey);
        else
            logLine("Could not move the stored refresh token into the secure store");
        if (!token.isEmpty())
            restored = token;
    } else {
        restored = co_await m_secureStore->read(refreshTokenKey);
        if (!self)
            co_return;
    }
    if (restored)
        rememberSecret(*restored);
    const QString issuer = preferences.value(refreshTokenServiceKey).toString();
    // (With no service, nothing can be sent: the token is read for what keeps or removes it.)
    if (restored && !restored->isEmpty() && !issuer.isEmpty() && m_service.isConfigured() &&
        issuer != serviceOrigin(m_service.launcherServiceBaseURL)) {
        logLine("The saved sign-in belongs to the launcher service at " + issuer.toStdString() +
                ", not to this one: it is kept, and not sent here");
        restored.reset();
    }
    // A token set while the store was answering is newer than the one it had.
    if (restored && m_tokenChanges == 0 && *restored != m_azureRefreshToken) {
        m_azureRefreshToken = *restored;
        emit azureRefreshTokenChanged();
    }
    m_refreshTokenRestored = true;
    emit refreshTokenRestoredChanged();
    m_tokenRestored.finish();
}

void AppState::setAzureRefreshToken(const QString& token) {
    rememberSecret(token);
    // Counted before the early return and for equal texts too. If the player signs out while the
    // store is still being read, the count is 1 and the restored token does not overwrite the
    // empty field.
    ++m_tokenChanges;
    // Before the restore has answered, the field says nothing of the store: write even an equal text.
    if (token == m_azureRefreshToken && m_refreshTokenRestored)
        return;
    // The signal goes out only for a real change, although the write below also happens for an
    // equal text before the restore is done.
    if (token != m_azureRefreshToken) {
        m_azureRefreshToken = token;
        emit azureRefreshTokenChanged();
    }
    detached(storeChangedRefreshToken(token), "Storing the refresh token");
}

QCoro::Task<void> AppState::storeChangedRefreshToken(QString token) {
    QPointer<AppState> self(this);
    // The token is the service's in use now, whichever is in use once it is written.
    const bool stored = co_await storeRefreshToken(token, serviceOrigin(m_service.launcherServiceBaseURL));
    // Told in the window too: otherwise the player finds out only at the next start.
    if (stored || !self)
        co_return;
    if (token.isEmpty())
        presentAlert(QStringLiteral("Sign-in not removed"),
                     QStringLiteral("The saved sign-in could not be removed from the system's secure store "
                                    "(keyring)."));
    else
        presentAlert(QStringLiteral("Sign-in not saved"),
                     QStringLiteral("The sign-in could not be saved in the system's secure store (keyring), so you "
                                    "will have to sign in again the next time Hearthmark starts."));
}

QCoro::Task<bool> AppState::storeRefreshToken(QString token, QString issuer) {
    const QFuture<void> previous = m_lastTokenWrite;
    auto written = std::make_shared<QPromise<void>>();
    written->start();
    m_lastTokenWrite = written->future();
    if (previous.isValid())
        co_await previous;
    const bool stored = co_await m_secureStore->write(refreshTokenKey, token);
    if (!stored)
        logLine("Could not save the refresh token in the secure store");
    // Which service the stored token is for; an older token moved from the plain store keeps no record (its service
    // is not known), and is taken by the first service that asks.
    if (stored && token.isEmpty())
        Preferences::shared().remove(refreshTokenServiceKey);
    else if (stored && !issuer.isEmpty())
        Preferences::shared().setValue(refreshTokenServiceKey, issuer);
    written->finish();
    co_return stored;
}

namespace {

QString favoritesText(const std::vector<VersionType>& versions) {
    QByteArray text;
    try {
        text = encodeVersionTypes(versions);
    } catch (const std::exception&) {
        // An id that cannot be written (not UTF-8) leaves an empty list rather than a broken entry.
        text = "[]";
    }
    return QString::fromUtf8(text);
}

} // namespace

void AppState::setFavoriteVersions(const std::vector<VersionType>& versions) {
    Preferences::shared().setValue(favoritesKey, favoritesText(versions));
}

void AppState::updateFavoriteVersions(const std::function<void(std::vector<VersionType>&)>& change) {
    Preferences::shared().update(favoritesKey, [&](const QVariant& stored) {
        std::vector<VersionType> favorites = readFavorites(stored);
        change(favorites);
        return QVariant(favoritesText(favorites));
    });
}

int AppState::clampMemoryAllocation(long long gigabytes) {
    // Clamping happens in long long, before the narrowing, so 5000000000 becomes the maximum and
    // not a wrapped int.
    return static_cast<int>(std::clamp<long long>(gigabytes, minimumMemoryAllocation, maximumMemoryAllocation));
}

void AppState::setSelectedMemoryAllocation(int gigabytes) {
    Preferences::shared().setValue(memoryKey, clampMemoryAllocation(gigabytes));
}

void AppState::setJavaPath(const QString& path) {
    if (path.isEmpty())
        Preferences::shared().remove(javaKey);
    else
        Preferences::shared().setValue(javaKey, path);
}

QString AppState::platformName() {
    return QString::fromStdString(currentPlatform().profile);
}

QString AppState::automaticJava() {
    const Platform& platform = currentPlatform();
    if (platform.isAppleSilicon())
        return QStringLiteral("the launcher service's Java runtime");
    return QStringLiteral("the game vendor's Java runtime for ") + QString::fromStdString(platform.runtimeIndexKey());
}

void AppState::setCredentials(std::optional<SignInResult> credentials) {
    if (credentials) {
        rememberSecret(QString::fromStdString(credentials->token));
        rememberSecret(QString::fromStdString(credentials->refresh));
        setSignInNotice(QString());
    }
    m_credentials = std::move(credentials);
    m_credentialsOffline = false;
    // The player (never a token) is kept for offline starts.
    if (m_credentials && !m_credentials->name.empty() && !m_credentials->id.empty()) {
        if (auto store = OfflineStore::atDefaultLocation(m_service.launcherServiceBaseURL))
            detached(
                keepOffline([store = *store, player = OfflineStore::Player{m_credentials->id, m_credentials->name}] {
                    store.keepPlayer(player);
                }),
                "Keeping the player");
    }
    emit credentialsChanged();
}

void AppState::setStartupNote(const QString& note) {
    if (note == m_startupNote)
        return;
    m_startupNote = note;
    emit startupNoteChanged();
}

void AppState::setSignInNotice(const QString& notice) {
    // Redacted before the comparison, because the stored text is a redacted one; a raw notice with
    // a secret in it would look new each time.
    const QString shown = redactSecrets(notice);
    if (shown == m_signInNotice)
        return;
    m_signInNotice = shown;
    emit signInNoticeChanged();
}

void AppState::setAlertPresented(bool presented) {
    if (presented == m_alertPresented)
        return;
    m_alertPresented = presented;
    emit alertChanged();
}

// Replaces an alert that is still showing, and emits even when the text is the same, so a repeated
// problem is presented again.
void AppState::presentAlert(QString title, std::optional<QString> message) {
    m_alertTitle = redactSecrets(title);
    m_alertMessage = message ? std::optional(redactSecrets(*message)) : std::nullopt;
    m_alertPresented = true;
    emit alertChanged();
}

QString AppState::launcherDirectoryText() const {
    return m_launcherDirectory ? QString::fromStdString(m_launcherDirectory->string()) : QString();
}

QString AppState::minecraftDirectoryText() const {
    return m_minecraftDirectory ? QString::fromStdString(m_minecraftDirectory->string()) : QString();
}

void AppState::setInitializationStatus(InitStatus status) {
    status.failure.message = redactSecrets(status.failure.message);
    m_initializationStatus = std::move(status);
    emit initializationStatusChanged();
}

const LaunchStatus& AppState::launchStatus() const {
    // Stands in when no launch is known, so that a reference can be returned in that case too.
    static const LaunchStatus none;
    const auto found = m_launchStatuses.find(m_latestLaunch);
    return found == m_launchStatuses.end() ? none : found->second;
}

const LaunchStatus& AppState::launchStatus(const VersionType& version) const {
    static const LaunchStatus none;
    const auto found = m_launchStatuses.find(version.keyText());
    return found == m_launchStatuses.end() ? none : found->second;
}

double AppState::javaDownload() const {
    const LaunchStatus& latest = launchStatus();
    return latest.kind == LaunchStatus::Kind::Starting ? latest.downloads.java : 0;
}

double AppState::libraryDownload() const {
    const LaunchStatus& latest = launchStatus();
    return latest.kind == LaunchStatus::Kind::Starting ? batchFraction(latest.downloads.libraries) : 0;
}

double AppState::assetDownload() const {
    const LaunchStatus& latest = launchStatus();
    return latest.kind == LaunchStatus::Kind::Starting ? batchFraction(latest.downloads.assets) : 0;
}

void AppState::setLaunchStatus(LaunchStatus status) {
    status.text = redactSecrets(status.text);
    if (!status.version) {
        // The initial idle: the most recent launch's version goes back to idle.
        const auto found = m_launchStatuses.find(m_latestLaunch);
        if (found == m_launchStatuses.end())
            return;
        status.version = found->second.version;
    }
    const VersionType version = *status.version;
    // The three fractions are the most recent launch's: they follow its report.
    const double java = javaDownload(), libraries = libraryDownload(), assets = assetDownload();
    m_latestLaunch = version.keyText();
    LaunchStatus& stored = m_launchStatuses[m_latestLaunch];
    // A log outlives the reports of its launch; a new launch's log replaces the old one, which goes once its
    // game has ended too.
    if (stored.log && stored.log != status.log && stored.launch != status.launch)
        stored.log->release();
    // Progress alone is no change of status for those who follow the statuses.
    const bool transition = stored.kind != status.kind || stored.version != status.version ||
                            stored.text != status.text || stored.step != status.step || stored.note != status.note ||
                            stored.exitCode != status.exitCode || stored.crashed != status.crashed ||
                            stored.launch != status.launch || stored.process != status.process;
    stored = std::move(status);
    emit versionLaunchStatusChanged(version);
    if (transition)
        emit launchStatusChanged();
    if (javaDownload() != java)
        emit javaDownloadChanged();
    if (libraryDownload() != libraries)
        emit libraryDownloadChanged();
    if (assetDownload() != assets)
        emit assetDownloadChanged();
}

void AppState::updateLaunch(const VersionType& version, quint64 launch,
                            const std::function<void(LaunchStatus&)>& change) {
    const auto found = m_launchStatuses.find(version.keyText());
    // A late report from an earlier launch of the same version is dropped: when launch 5 is
    // stored, one from launch 4 changes nothing.
    if (found == m_launchStatuses.end() || found->second.launch != launch)
        return;
    // The change is made on a copy, since setLaunchStatus compares old with new; editing the
    // stored status in place would hide the transition.
    LaunchStatus status = found->second;
    change(status);
    setLaunchStatus(std::move(status));
}

QCoro::Task<void> AppState::initialize() {
    // Without a service the start view asks for one; connectToService starts up then.
    if (m_initializationStatus.kind != InitStatus::Kind::Idle || !m_service.isConfigured())
        co_return;
    co_await startUp();
}

void AppState::setServiceProblem(const QString& typed, const QString& problem) {
    m_serviceTyped = typed;
    m_serviceProblem = redactSecrets(problem);
    m_connecting = false;
    emit serviceChanged();
}

QCoro::Task<void> AppState::connectToService(QString address) {
    if (m_connecting)
        co_return;
    const QString typed = address.trimmed();
    const auto parsed = parseServiceAddress(typed);
    if (const auto* problem = std::get_if<QString>(&parsed)) {
        setServiceProblem(typed, *problem);
        co_return;
    }
    const QUrl url = std::get<QUrl>(parsed);
    const bool same = m_service.isConfigured() && m_service.launcherServiceBaseURL == url;
    if (same && m_initializationStatus.kind == InitStatus::Kind::Success && !m_initializationStatus.offline) {
        setServiceProblem(typed, {});
        co_return;
    }
    QPointer<AppState> self(this);
    m_connecting = true;
    m_serviceTyped = typed;
    m_serviceProblem.clear();
    emit serviceChanged();
    // Something must answer there with a version list before the address replaces the one in use.
    const LauncherService candidate(url);
    const ManifestAttempt attempt = co_await fetchManifest(candidate.manifestURL, {}, DocumentStore());
    if (!self)
        co_return;
    if (!attempt.manifest) {
        logLine("No version list at the launcher service address entered: " + failureCause(attempt.error));
        setServiceProblem(typed,
                          QString::fromStdString(
                              describeFailure(describeStartupFailure(attempt.error, candidate.launcherServiceBaseURL,
                                                                     attempt.status, candidate.manifestURL)
                                                  .error)
                                  .headline));
        co_return;
    }
    Preferences::shared().setValue(serviceKey, url.toString());
    if (m_service.isConfigured() && !same)
        signOut();
    if (m_credentialsOffline)
        setCredentials(std::nullopt);
    m_service = candidate;
    ++m_serviceChanges;
    m_serviceFixedBy.clear();
    setServiceProblem(url.toString(), {});
    setInitializationStatus(InitStatus());
    co_await startUp();
}

QCoro::Task<void> AppState::retry() {
    // The count is needed beside canRetry(): startUp() publishes its status before it creates the
    // directories, so a retry can look allowed while that run is still going.
    if (m_startUps > 0 || !canRetry())
        co_return;
    // Back online, the kept player gives way to the real sign-in or refresh.
    if (m_credentialsOffline)
        setCredentials(std::nullopt);
    setInitializationStatus(InitStatus());
    co_await startUp();
}

bool AppState::canRetry() const {
    // While start-up runs the status is idle, so no second run starts.
    if (!m_service.isConfigured())
        return false;
    return m_initializationStatus.offline ||
           (m_initializationStatus.kind == InitStatus::Kind::Failure && m_initializationStatus.error);
}

bool AppState::playableOffline(const std::string& versionId) const {
    // The set is filled by an offline start and not emptied later, so the offline flag decides
    // whether it counts.
    return m_initializationStatus.offline && m_offlineVersions.contains(versionId);
}

QCoro::Task<void> AppState::startUp() {
    const LauncherService service = m_service;
    const quint64 serviceChanges = m_serviceChanges;
    QPointer<AppState> self(this);
    // What start-up keeps goes below the launcher directory it prepares.
    const std::optional<std::filesystem::path> launcherDirectory = InstallationManager::defaultLauncherDirectory();
    const std::optional<OfflineStore> store =
        launcherDirectory ? std::optional(OfflineStore(*launcherDirectory, service.launcherServiceBaseURL))
                          : std::nullopt;
    const DocumentStore documents(launcherDirectory);
    ++m_startUps;
    // Every way out of the sequence ends this run, also one after this object is gone.
    struct Running {
        QPointer<AppState> state;
        ~Running() {
            if (state)
                --state->m_startUps;
        }
    } running{self};
    // A server that asks start-up to wait is shown beside "Loading..." until the wait is over.
    // One budget for every server's request to wait, the preflight's and the manifest's together.
    const CancelToken token;
    token.setWaitBudget(serverWaitBound());
    token.setListener([self](const std::string& note) {
        if (self)
            QMetaObject::invokeMethod(self, [self, note] {
                if (self)
                    self->setStartupNote(QString::fromStdString(note));
            });
    });

    // The manifest is asked for beside the preflight, so that start-up waits for one round trip, not two; its
    // answer is read (and kept, or its kept copy forgotten) only once the preflight lets start-up go on: while
    // it does not, the request asked ahead is dropped. Its kept copy is read meanwhile.
    auto readingManifest = readKeptDocument(service.manifestURL, documents, checkKeptManifest);
    std::optional<RequestsAhead> askingManifest;
    askingManifest.emplace("start-up " + service.manifestURL.toString().toStdString(),
                           [documents, url = service.manifestURL](const RequestsAhead::Ask& ask) {
                               ask(documentRevalidation(documents, url));
                           });
    const PreflightStatus verdict = co_await preflight(service, token);
    if (!verdict.isSuccess()) {
        askingManifest.reset();
        co_await readingManifest;
        // A launcher version the service blocked stays blocked while it cannot be asked.
        if (store)
            co_await keepOffline([store = *store, answer = *verdict.failure] { store.keepBlock(answer); });
        if (self && serviceChanges == m_serviceChanges)
            setInitializationStatus(InitStatus::failed(*verdict.failure));
        co_return;
    }
    ManifestAttempt attempt = co_await fetchManifest(service.manifestURL, token, documents, co_await readingManifest);
    askingManifest.reset();
    if (!self)
        co_return;
    InitStatus status;
    if (attempt.manifest) {
        status = InitStatus::success(std::move(*attempt.manifest));
        if (store)
            co_await keepOffline([store = *store, body = attempt.body] {
                store.keepManifest(body);
                store.keepBlock(std::nullopt);
            });
    } else {
        logLine("Failed to load the version manifest: " + failureCause(attempt.error));
        StartupFailure failure =
            describeStartupFailure(attempt.error, service.launcherServiceBaseURL, attempt.status, service.manifestURL);
        std::optional<KeptState> kept;
        if (failure.unreachable && store) {
            kept = co_await readKeptState(*store);
            if (!self)
                co_return;
        }
        if (kept && kept->block) {
            logLine("Offline: the launcher service blocked this version when it was last asked");
            status = InitStatus::failed(*kept->block);
        } else if (kept && kept->manifest) {
            logLine("Offline: using the version manifest kept from an earlier start");
            status = InitStatus::offlineWith(std::move(*kept->manifest), failure.error);
            m_offlineVersions = std::move(kept->versions);
            if (!m_credentials && kept->player)
                useKeptPlayer(kept->player->id, kept->player->name);
        } else {
            status = InitStatus::failed({genericDescription(attempt.error), std::nullopt}, failure.error);
        }
    }
    // Another address replaced this one meanwhile: its own start-up tells.
    if (!self || serviceChanges != m_serviceChanges)
        co_return;
    setInitializationStatus(std::move(status));
    if (m_initializationStatus.kind == InitStatus::Kind::Failure && !m_initializationStatus.error)
        co_return; // blocked: no directories, as when the service says so itself
    if (m_launcherDirectory)
        co_return; // a second run of start-up: they are known

    const auto directories = co_await createLauncherDirectories();
    if (!self || !directories)
        co_return;
    m_launcherDirectory = directories->first;
    emit launcherDirectoryChanged();
    m_minecraftDirectory = directories->second;
    emit minecraftDirectoryChanged();
}

QCoro::Task<void> AppState::enterOffline(std::exception_ptr error) {
    if (m_initializationStatus.kind != InitStatus::Kind::Success || m_initializationStatus.offline)
        co_return;
    QPointer<AppState> self(this);
    const std::optional<OfflineStore> store = OfflineStore::atDefaultLocation(m_service.launcherServiceBaseURL);
    std::optional<KeptState> kept;
    if (store)
        kept = co_await readKeptState(*store);
    if (!self || m_initializationStatus.offline)
        co_return;
    const StartupFailure failure = describeStartupFailure(error, m_service.launcherServiceBaseURL, std::nullopt);
    logLine(std::string("Offline: ") + describeFailure(failure.error).headline);
    InitStatus status = m_initializationStatus;
    status.offline = true;
    status.error = failure.error;
    if (kept) {
        m_offlineVersions = std::move(kept->versions);
        // A refresh that found the service gone: the kept player plays, as after an offline start.
        if (!m_credentials && kept->player)
            useKeptPlayer(kept->player->id, kept->player->name);
    }
    setInitializationStatus(std::move(status));
}

void AppState::useKeptPlayer(const std::string& id, const std::string& name) {
    m_credentials = SignInResult{id, name, "offline", ""};
    m_credentialsOffline = true;
    emit credentialsChanged();
}

} // namespace hm
