// SPDX-License-Identifier: MIT
#include "InstallationManager.h"

#include "foundation/CError.h"

#include <QStandardPaths>

namespace hm {

std::filesystem::path InstallationManager::applicationSupportDirectory() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return folder.isEmpty() ? std::filesystem::path() : std::filesystem::path(folder.toStdString());
}

std::optional<std::filesystem::path> InstallationManager::defaultLauncherDirectory() {
    const std::filesystem::path support = applicationSupportDirectory();
    if (support.empty())
        return std::nullopt;
    return std::filesystem::absolute(support / "quillhaven");
}

InstallationManager::InstallationManager(std::optional<std::filesystem::path> launcherDirectory,
                                         std::optional<std::filesystem::path> gameDirectory) {
    const std::filesystem::path support = applicationSupportDirectory();
    if (support.empty())
        throw CError::filesystemError("No Application Support directory found for current user");
    m_baseDirectory = std::filesystem::absolute(launcherDirectory.value_or(*defaultLauncherDirectory()));
    m_gameDirectory = gameDirectory.value_or(support / "minecraft");
    createDirectories();
}

void InstallationManager::createDirectories() const {
    for (const auto& directory :
         {m_baseDirectory, m_baseDirectory / "libraries", m_baseDirectory / "natives", m_baseDirectory / "assets",
          m_baseDirectory / "assets/indexes", m_baseDirectory / "assets/objects", m_gameDirectory})
        std::filesystem::create_directories(directory);
}

} // namespace hm
