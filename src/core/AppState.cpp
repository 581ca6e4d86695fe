// SPDX-License-Identifier: MIT
#include "AppState.h"

#include "core/Preferences.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "installation/InstallationManager.h"
#include "platform/Allocator.h"

#include <qcoro/qcorofuture.h>

namespace hm {

namespace {

std::vector<VersionType> defaultFavorites() {
    return {VersionType::release()};
}

std::vector<VersionType> readFavorites(const QVariant& stored) {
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
    const int value = stored.toInt(&ok);
    return stored.isValid() && ok ? value : 3;
}

// The start-up status once preflight has let the launcher run: the manifest, or why it could not be had.
QCoro::Task<InitStatus> manifestStatus(QUrl manifestURL) {
    try {
        co_return InitStatus::success(co_await VersionManifest::fetch(manifestURL));
    } catch (const std::exception& e) {
        logLine("Failed to load the version manifest: " + failureCause(e));
        co_return InitStatus::failed({genericDescription(e), std::nullopt}, std::current_exception());
    }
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
    return {Kind::success, std::make_shared<const VersionManifest>(std::move(manifest)), {}, {}};
}

InitStatus InitStatus::failed(PreflightResponse response, std::exception_ptr error) {
    return {Kind::failure, nullptr, std::move(response), std::move(error)};
}

QString LaunchStatus::exitText() const {
    if (crashed)
        return launchText::gameCrashed();
    return exitCode ? launchText::gameExited(*exitCode) : QString();
}

AppState::AppState(std::shared_ptr<SecureStore> secureStore, LauncherService service, QObject* parent)
    : QObject(parent), m_secureStore(std::move(secureStore)), m_service(std::move(service)) {
    platform::tuneAllocator();
    // Every property's own signal also reports through changed().
    for (const auto signal :
         {&AppState::initializationStatusChanged, &AppState::launchStatusChanged, &AppState::launcherDirectoryChanged,
          &AppState::minecraftDirectoryChanged, &AppState::javaDownloadChanged, &AppState::libraryDownloadChanged,
          &AppState::assetDownloadChanged, &AppState::azureRefreshTokenChanged, &AppState::favoriteVersionsChanged,
          &AppState::selectedMemoryAllocationChanged, &AppState::credentialsChanged, &AppState::alertChanged,
          &AppState::refreshTokenRestoredChanged})
        connect(this, signal, this, &AppState::changed);
    auto& preferences = Preferences::shared();
    m_favoriteVersions = readFavorites(preferences.value(favoritesKey));
    m_selectedMemoryAllocation = readMemory(preferences.value(memoryKey));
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
    }
}

// The refresh token: restored from the secure store once, and written one change after another.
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
    ++m_tokenChanges;
    // Before the restore has answered, the field says nothing of the store: write even an equal text.
    if (token == m_azureRefreshToken && m_refreshTokenRestored)
        return;
    if (token != m_azureRefreshToken) {
        m_azureRefreshToken = token;
        emit azureRefreshTokenChanged();
    }
    detached(storeRefreshToken(token), "Storing the refresh token");
}

QCoro::Task<bool> AppState::storeRefreshToken(QString token) {
    const QFuture<void> previous = m_lastTokenWrite;
    auto written = std::make_shared<QPromise<void>>();
    written->start();
    m_lastTokenWrite = written->future();
    if (previous.isValid())
        co_await previous;
    const bool stored = co_await m_secureStore->write(refreshTokenKey, token);
    if (!stored)
        logLine("Could not save the refresh token in the secure store");
    written->finish();
    co_return stored;
}

void AppState::setFavoriteVersions(const std::vector<VersionType>& versions) {
    QByteArray text;
    try {
        text = encodeVersionTypes(versions);
    } catch (const std::exception&) {
        // An id that cannot be written (not UTF-8) leaves an empty list rather than a broken entry.
        text = "[]";
    }
    Preferences::shared().setValue(favoritesKey, QString::fromUtf8(text));
}

void AppState::setSelectedMemoryAllocation(int gigabytes) {
    Preferences::shared().setValue(memoryKey, gigabytes);
}

void AppState::setCredentials(std::optional<SignInResult> credentials) {
    m_credentials = std::move(credentials);
    emit credentialsChanged();
}

void AppState::setAlertPresented(bool presented) {
    if (presented == m_alertPresented)
        return;
    m_alertPresented = presented;
    emit alertChanged();
}

void AppState::presentAlert(QString title, std::optional<QString> message) {
    m_alertTitle = std::move(title);
    m_alertMessage = std::move(message);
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
    m_initializationStatus = std::move(status);
    emit initializationStatusChanged();
}

const LaunchStatus& AppState::launchStatus() const {
    static const LaunchStatus none;
    const auto found = m_launchStatuses.find(m_latestLaunch);
    return found == m_launchStatuses.end() ? none : found->second;
}

const LaunchStatus& AppState::launchStatus(const VersionType& version) const {
    static const LaunchStatus none;
    const auto found = m_launchStatuses.find(version.keyText());
    return found == m_launchStatuses.end() ? none : found->second;
}

void AppState::setLaunchStatus(LaunchStatus status) {
    if (!status.version) {
        // The initial idle: the most recent launch's version goes back to idle.
        const auto found = m_launchStatuses.find(m_latestLaunch);
        if (found == m_launchStatuses.end())
            return;
        status.version = found->second.version;
    }
    const VersionType version = *status.version;
    m_latestLaunch = version.keyText();
    LaunchStatus& stored = m_launchStatuses[m_latestLaunch];
    // A log outlives the reports of its launch; a new launch's log replaces the old one.
    if (stored.log && stored.log != status.log && stored.launch != status.launch)
        stored.log->deleteLater();
    // Progress alone is no change of status for those who follow the statuses.
    const bool transition = stored.kind != status.kind || stored.version != status.version ||
                            stored.text != status.text || stored.step != status.step || stored.note != status.note ||
                            stored.exitCode != status.exitCode || stored.crashed != status.crashed ||
                            stored.launch != status.launch || stored.process != status.process;
    stored = std::move(status);
    emit versionLaunchStatusChanged(version);
    if (transition)
        emit launchStatusChanged();
}

void AppState::updateLaunch(const VersionType& version, quint64 launch,
                            const std::function<void(LaunchStatus&)>& change) {
    const auto found = m_launchStatuses.find(version.keyText());
    if (found == m_launchStatuses.end() || found->second.launch != launch)
        return;
    LaunchStatus status = found->second;
    change(status);
    setLaunchStatus(std::move(status));
}

void AppState::setDownloadProgress(Download download, double fraction) {
    double* field = nullptr;
    void (AppState::*signal)() = nullptr;
    switch (download) {
    case Download::java:
        field = &m_javaDownload;
        signal = &AppState::javaDownloadChanged;
        break;
    case Download::library:
        field = &m_libraryDownload;
        signal = &AppState::libraryDownloadChanged;
        break;
    case Download::asset:
        field = &m_assetDownload;
        signal = &AppState::assetDownloadChanged;
        break;
    }
    if (*field == fraction)
        return;
    *field = fraction;
    emit(this->*signal)();
}

void AppState::resetProgress() {
    setDownloadProgress(Download::java, 0);
    setDownloadProgress(Download::library, 0);
    setDownloadProgress(Download::asset, 0);
}

QCoro::Task<void> AppState::initialize() {
    if (m_initializationStatus.kind != InitStatus::Kind::idle)
        co_return;
    const LauncherService service = m_service;
    QPointer<AppState> self(this);

    const PreflightStatus verdict = co_await preflight(service);
    if (!verdict.isSuccess()) {
        if (self)
            setInitializationStatus(InitStatus::failed(*verdict.failure));
        co_return;
    }
    InitStatus status = co_await manifestStatus(service.manifestURL);
    if (!self)
        co_return;
    setInitializationStatus(std::move(status));

    const auto directories = co_await createLauncherDirectories();
    if (!self || !directories)
        co_return;
    m_launcherDirectory = directories->first;
    emit launcherDirectoryChanged();
    m_minecraftDirectory = directories->second;
    emit minecraftDirectoryChanged();
}

} // namespace hm
