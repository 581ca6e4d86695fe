// SPDX-License-Identifier: MIT
// AppState's properties and actions for the views: plain views of its fields for the views to bind to.
#include "AppState.h"

#include "OfflineStore.h"
#include "StartupFailure.h"
#include "foundation/Async.h"
#include "foundation/Secrets.h"

#include <algorithm>

namespace hm {

QString AppState::preflightMessage() const {
    if (m_initializationStatus.kind != InitStatus::Kind::Failure)
        return {};
    // A version list that could not be read leads with what happened; the state keeps the generic sentence.
    if (m_initializationStatus.error)
        return QString::fromStdString(describeFailure(m_initializationStatus.error).headline);
    // Again on reading: the message may have come before the stored token was known.
    return redactSecrets(QString::fromStdString(m_initializationStatus.failure.message));
}

QString AppState::preflightUrl() const {
    if (m_initializationStatus.kind != InitStatus::Kind::Failure || !m_initializationStatus.failure.url)
        return {};
    return QString::fromStdString(*m_initializationStatus.failure.url);
}

QString AppState::preflightLink() const {
    if (m_initializationStatus.kind != InitStatus::Kind::Failure)
        return {};
    const auto link = m_initializationStatus.failure.link();
    return link ? QString::fromUtf8(link->toEncoded()) : QString();
}

QString AppState::startupCause() const {
    if (!m_initializationStatus.error)
        return {};
    const FailureText failure = describeFailure(m_initializationStatus.error);
    // Offline, the line says so already: beneath it goes what happened.
    return QString::fromStdString(m_initializationStatus.offline ? failure.headline : failure.cause);
}

QString AppState::offlineMessage() const {
    return m_initializationStatus.offline ? QString::fromUtf8(offlineText) : QString();
}

bool AppState::hasCredentials() const {
    return m_credentials.has_value();
}

QString AppState::playerName() const {
    return m_credentials ? QString::fromStdString(m_credentials->name) : QString();
}

bool AppState::hasRefreshToken() const {
    return !m_azureRefreshToken.isEmpty();
}

void AppState::startInitialize() {
    detached(initialize(), "Starting up");
}

void AppState::tryAgain() {
    detached(retry(), "Starting up again");
}

void AppState::connectService(const QString& address) {
    detached(connectToService(address), "Connecting to the launcher service");
}

QString AppState::serviceAddress() const {
    return m_service.isConfigured() ? m_service.launcherServiceBaseURL.toString() : QString();
}

QString AppState::serviceRule() {
    return QString::fromUtf8(serviceAddressRule);
}

void AppState::signOut() {
    setAzureRefreshToken(QString());
    setCredentials(std::nullopt);
    // The kept player goes too: the next offline start shows no one signed in.
    if (auto store = OfflineStore::atDefaultLocation(m_service.launcherServiceBaseURL))
        detached(keepOffline([store = *store] { store.keepPlayer(std::nullopt); }), "Forgetting the kept player");
}

void AppState::toggleFavorite(const QString& versionKey) {
    if (const auto version = VersionType::fromKeyText(versionKey.toStdString()))
        toggleFavorite(*version);
}

void AppState::toggleFavorite(const VersionType& version) {
    // What the star shows decides: a version starred elsewhere meanwhile is not taken away by a star that
    // showed it off.
    const bool shownFavorite =
        std::find(m_favoriteVersions.begin(), m_favoriteVersions.end(), version) != m_favoriteVersions.end();
    updateFavoriteVersions([&](std::vector<VersionType>& favorites) {
        const bool stored = std::find(favorites.begin(), favorites.end(), version) != favorites.end();
        if (shownFavorite)
            std::erase(favorites, version);
        else if (!stored)
            favorites.push_back(version);
    });
}

void AppState::setDirectoriesForTest(std::filesystem::path launcher, std::filesystem::path minecraft) {
    m_launcherDirectory = std::move(launcher);
    emit launcherDirectoryChanged();
    m_minecraftDirectory = std::move(minecraft);
    emit minecraftDirectoryChanged();
}

} // namespace hm
