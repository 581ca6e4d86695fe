// Installs and prepares one game version: owns the launcher directory (everything downloaded) and the game
// directory (saves, options, logs), creates the fixed tree below them, and carries what one installation step
// hands to the next.
#pragma once

#include "installation/DownloadManager.h"

#include "foundation/Location.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace hm {

// One file of the class path and the request that brings it to disk.
struct LibraryMetadata {
    Location localURL;
    bool isNative = false;
    DownloadManager::DownloadRequest downloadRequest;
    bool operator==(const LibraryMetadata&) const = default;
};

class InstallationManager {
public:
    // Uses "quillhaven" and "minecraft" in the application-support folder for directories not given, and
    // creates the tree. Throws CError::filesystemError when there is no such folder, and the platform's error
    // when a directory cannot be created.
    explicit InstallationManager(std::optional<std::filesystem::path> launcherDirectory = std::nullopt,
                                 std::optional<std::filesystem::path> gameDirectory = std::nullopt);

    // The launcher directory, its libraries, natives and assets folders, indexes and objects in assets, then
    // the game directory. Existing directories are fine.
    void createDirectories() const;

    const std::filesystem::path& baseDirectory() const { return m_baseDirectory; }
    const std::filesystem::path& gameDirectory() const { return m_gameDirectory; }

    const std::optional<Location>& javaBundle() const { return m_javaBundle; }
    void setJavaBundle(std::optional<Location> bundle) { m_javaBundle = std::move(bundle); }
    const std::vector<LibraryMetadata>& libraryMetadata() const { return m_libraryMetadata; }
    void setLibraryMetadata(std::vector<LibraryMetadata> metadata) { m_libraryMetadata = std::move(metadata); }

    Location location(const std::filesystem::path& relative) const { return {m_baseDirectory, relative}; }
    Location librariesDirectory() const { return location("libraries"); }
    Location nativesDirectory() const { return location("natives"); }
    Location assetsDirectory() const { return location("assets"); }
    Location assetIndexesDirectory() const { return location("assets/indexes"); }
    Location assetObjectsDirectory() const { return location("assets/objects"); }

    // The user's application-support folder, or empty when the system reports none.
    static std::filesystem::path applicationSupportDirectory();

private:
    std::filesystem::path m_baseDirectory;
    std::filesystem::path m_gameDirectory;
    std::optional<Location> m_javaBundle;
    std::vector<LibraryMetadata> m_libraryMetadata;
};

} // namespace hm
