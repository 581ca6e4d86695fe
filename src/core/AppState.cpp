#include "AppState.h"

#include "core/Preferences.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "installation/InstallationManager.h"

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

} // namespace

InitStatus InitStatus::success(VersionManifest manifest) {
    return {Kind::success, std::make_shared<const VersionManifest>(std::move(manifest)), {}};
}

InitStatus InitStatus::failed(PreflightResponse response) {
    return {Kind::failure, nullptr, std::move(response)};
}

AppState::AppState(std::shared_ptr<SecureStore> secureStore, LauncherService service, QObject* parent)
    : QObject(parent), m_secureStore(std::move(secureStore)), m_service(std::move(service)) {
    auto& preferences = Preferences::shared();
    m_favoriteVersions = readFavorites(preferences.value(favoritesKey));
    m_selectedMemoryAllocation = readMemory(preferences.value(memoryKey));
    connect(&preferences, &Preferences::valueChanged, this, &AppState::reloadPreference);
    m_tokenRestored.start();
    restoreRefreshToken();
}

AppState::~AppState() = default;

void AppState::reloadPreference(const QString& key) {
    auto& preferences = Preferences::shared();
    if (key == favoritesKey) {
        m_favoriteVersions = readFavorites(preferences.value(favoritesKey));
        emit favoriteVersionsChanged();
        emit changed();
    } else if (key == memoryKey) {
        m_selectedMemoryAllocation = readMemory(preferences.value(memoryKey));
        emit selectedMemoryAllocationChanged();
        emit changed();
    }
}

QCoro::Task<void> AppState::restoreRefreshToken() {
    QPointer<AppState> self(this);
    auto& preferences = Preferences::shared();
    const QVariant plain = preferences.value(refreshTokenKey);
    if (plain.isValid()) {
        // An older launcher kept the token in the plain store: move it into the secure one.
        const QString token = plain.toString();
        const bool moved = token.isEmpty() || co_await m_secureStore->write(refreshTokenKey, token);
        if (!self)
            co_return;
        if (moved)
            preferences.remove(refreshTokenKey);
        else
            logLine("Could not move the stored refresh token into the secure store");
        if (!token.isEmpty()) {
            m_azureRefreshToken = token;
            emit azureRefreshTokenChanged();
            emit changed();
        }
    } else if (const auto stored = co_await m_secureStore->read(refreshTokenKey); self && stored) {
        m_azureRefreshToken = *stored;
        emit azureRefreshTokenChanged();
        emit changed();
    }
    if (self)
        m_tokenRestored.finish();
}

void AppState::setAzureRefreshToken(const QString& token) {
    if (token == m_azureRefreshToken)
        return;
    m_azureRefreshToken = token;
    emit azureRefreshTokenChanged();
    emit changed();
    storeRefreshToken(token);
}

QCoro::Task<void> AppState::storeRefreshToken(QString token) {
    const QFuture<void> previous = m_lastTokenWrite;
    auto written = std::make_shared<QPromise<void>>();
    written->start();
    m_lastTokenWrite = written->future();
    if (previous.isValid())
        co_await previous;
    if (!co_await m_secureStore->write(refreshTokenKey, token))
        logLine("Could not save the refresh token in the secure store");
    written->finish();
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
    emit changed();
}

void AppState::setAlertPresented(bool presented) {
    if (presented == m_alertPresented)
        return;
    m_alertPresented = presented;
    emit alertChanged();
    emit changed();
}

void AppState::presentAlert(QString title, std::optional<QString> message) {
    m_alertTitle = std::move(title);
    m_alertMessage = std::move(message);
    m_alertPresented = true;
    emit alertChanged();
    emit changed();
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
    emit changed();
}

void AppState::setLaunchStatus(LaunchStatus status) {
    m_launchStatus = std::move(status);
    emit launchStatusChanged();
    emit changed();
}

void AppState::setProgress(double AppState::*field, void (AppState::*signal)(), double value) {
    if (this->*field == value)
        return;
    this->*field = value;
    emit(this->*signal)();
    emit changed();
}

void AppState::resetProgress() {
    setProgress(&AppState::m_javaDownload, &AppState::javaDownloadChanged, 0);
    setProgress(&AppState::m_libraryDownload, &AppState::libraryDownloadChanged, 0);
    setProgress(&AppState::m_assetDownload, &AppState::assetDownloadChanged, 0);
}

QCoro::Task<void> AppState::initialize() {
    if (m_initializationStatus.kind != InitStatus::Kind::idle)
        co_return;
    QPointer<AppState> self(this);

    const PreflightStatus verdict = co_await preflight(m_service);
    if (!self)
        co_return;
    if (!verdict.isSuccess()) {
        setInitializationStatus(InitStatus::failed(*verdict.failure));
        co_return;
    }

    try {
        VersionManifest manifest = co_await VersionManifest::fetch(m_service.manifestURL);
        if (!self)
            co_return;
        setInitializationStatus(InitStatus::success(std::move(manifest)));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        logLine("Failed to load the version manifest: " + failureCause(e));
        setInitializationStatus(InitStatus::failed({genericDescription(e), std::nullopt}));
    }

    // The directories are learnt from a manager that is not kept; each launch makes its own.
    auto creating = onPool([] {
        const InstallationManager manager;
        return std::pair(manager.baseDirectory(), manager.gameDirectory());
    });
    try {
        const auto [base, game] = co_await creating;
        if (!self)
            co_return;
        m_launcherDirectory = base;
        emit launcherDirectoryChanged();
        m_minecraftDirectory = game;
        emit minecraftDirectoryChanged();
        emit changed();
    } catch (...) {
        logLine("Failed to create InstallationManager");
    }
}

} // namespace hm
