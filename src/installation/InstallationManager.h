// SPDX-License-Identifier: MIT
// Installs and prepares one game version: owns the launcher directory (everything downloaded) and the game
// directory (saves, options, logs), creates the fixed tree below them, and carries what one installation step
// hands to the next.
#pragma once

#include "installation/DownloadManager.h"
#include "installation/LaunchCommand.h"
#include "installation/Libraries.h"

#include "foundation/DocumentStore.h"
#include "foundation/HttpClient.h"
#include "foundation/Location.h"
#include "foundation/Platform.h"
#include "metadata/VersionPackage.h"

#include <QFuture>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace hm {

struct IndexedRuntime;
struct JavaVersionInfo;
struct VersionPatch;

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
    // The platform whose libraries, natives and arguments it resolves: the process's unless set.
    const Platform& platform() const { return m_platform; }
    void setPlatform(Platform platform) { m_platform = std::move(platform); }
    const std::filesystem::path& gameDirectory() const { return m_gameDirectory; }

    const std::optional<Location>& javaBundle() const { return m_javaBundle; }
    void setJavaBundle(std::optional<Location> bundle) { m_javaBundle = std::move(bundle); }
    const std::vector<LibraryMetadata>& libraryMetadata() const { return m_libraryMetadata; }
    void setLibraryMetadata(std::vector<LibraryMetadata> metadata) { m_libraryMetadata = std::move(metadata); }

    Location location(const std::filesystem::path& relative) const { return {m_baseDirectory, relative}; }
    // The documents kept below this launcher directory.
    DocumentStore documents() const { return DocumentStore(m_baseDirectory); }
    Location librariesDirectory() const { return location("libraries"); }
    // The natives of the version last resolved (natives/<id>), so that launches of different versions never
    // share one; "natives" itself before any resolution.
    Location nativesDirectory() const {
        return m_nativesVersion.empty() ? location("natives") : location("natives") / m_nativesVersion;
    }
    // Where the ARM patch's replacement files live: apart from the vendor's files, which may have the same
    // path with other bytes.
    Location patchedLibrariesDirectory() const { return location("patched-libraries"); }
    Location assetsDirectory() const { return location("assets"); }
    Location assetIndexesDirectory() const { return location("assets/indexes"); }
    Location assetObjectsDirectory() const { return location("assets/objects"); }

    // The client jar at versions/<id>/<id>.jar, verified; returns its location. Its bytes are told to `progress`.
    QCoro::Task<Location> downloadClientJar(const VersionPackage& package, CancelToken token = {},
                                            DownloadManager::ProgressHandler progress = {});
    // versions/<id>/<id>.jar
    Location clientJarLocation(const VersionPackage& package) const;
    // The platform's native archive a library declares (natives.osx, .linux or .windows, with ${arch} the
    // platform's bitness), if any; a decodingError when its classifier is missing.
    std::optional<LibraryMetadata> nativeLibraryMetadata(const VersionPackage::Library& library) const;
    // The class-path files of the libraries the rules allow here, in document order; stored as
    // libraryMetadata on success.
    std::vector<LibraryMetadata> resolveLibraries(const VersionPackage& package);
    // Resolves and downloads the libraries as the batch "Libraries"; its lines go to `lines` when given.
    QCoro::Task<std::vector<LibraryMetadata>> downloadLibraries(const VersionPackage& package,
                                                                DownloadManager::ProgressHandler progress,
                                                                CancelToken token = {},
                                                                std::shared_ptr<HeldLines> lines = {});
    // The same while the patch is applied: `shape` is the document as the patch shapes it (patchedShape). The
    // libraries the patch leaves as they are start at once; the replaced ones are counted in the batch from the
    // start and fetched (or found in place) once `patched` holds the patched document, whose libraries are the
    // ones resolved and returned. A failed `patched` stops the batch with Cancelled: the failure is the patch's.
    QCoro::Task<std::vector<LibraryMetadata>> downloadLibraries(VersionPackage shape, QFuture<VersionPackage> patched,
                                                                DownloadManager::ProgressHandler progress,
                                                                CancelToken token = {},
                                                                std::shared_ptr<HeldLines> lines = {});
    // Writes the patch's replacement files fetched already (`fetched`, by URL) where the client jar and the
    // libraries of the patched document go, so that their downloads find them in place. A file already there with
    // the same bytes is left as it is.
    QCoro::Task<void> placeFetchedFiles(const VersionPackage& package, std::map<std::string, QByteArray> fetched);
    // Fills a fresh folder with the native archives of libraryMetadata and swaps it in as the natives
    // directory in one step (a game of the same version that is starting keeps a complete folder).
    QCoro::Task<void> installNatives();

    // Fetches the asset index (kept at assets/indexes/<id>.json) and installs every object as the batch
    // "Asset Collection", whose lines go to `lines` when given; icons are left out when the patch asks for it.
    QCoro::Task<void> downloadAssets(const VersionPackage& package, const std::optional<VersionPatch>& patch,
                                     DownloadManager::ProgressHandler progress, CancelToken token = {},
                                     std::shared_ptr<HeldLines> lines = {});

    // Downloads the runtime the service describes for the version and unpacks it into runtimes/java-<v>.bundle
    // unless an intact bundle of the same archive is there; sets javaBundle and returns the bundle. The archive's
    // bytes are told to `progress`.
    QCoro::Task<Location> installJava(QUrl serviceBase, const VersionPackage& package, CancelToken token = {},
                                      DownloadManager::ProgressHandler progress = {});
    // The same for a runtime descriptor fetched already; its line goes to `lines` when given.
    QCoro::Task<Location> installJava(JavaVersionInfo info, CancelToken token = {},
                                      DownloadManager::ProgressHandler progress = {},
                                      std::shared_ptr<HeldLines> lines = {});

    // Brings the runtime's tree below runtimes/<component>/<platform key>/ up to date with its manifest (fetched
    // and verified by its digest): folders made, every file verified, the missing or damaged ones fetched as one
    // download batch and verified before they are placed, executable bits set, links
    // made last; a manifest whose tree would leave the folder is refused before anything is written. Sets
    // javaBundle to the runtime's folder and returns it.
    QCoro::Task<Location> installIndexedRuntime(IndexedRuntime runtime, CancelToken token = {},
                                                DownloadManager::ProgressHandler progress = {},
                                                std::shared_ptr<HeldLines> lines = {});

    // The complete argument list for the Java executable.
    std::vector<std::string> launchArguments(const VersionPackage& package, const LaunchCredentials& credentials,
                                             const Location& clientJar, std::uint8_t memoryGigabytes) const;
    std::map<std::string, std::string> argumentSubstitutions(const VersionPackage& package,
                                                             const std::string& classPath,
                                                             const LaunchCredentials& credentials) const;

    // The user's application-support folder, or empty when the system reports none.
    static std::filesystem::path applicationSupportDirectory();
    // The launcher directory when none is given ("quillhaven" there, absolute); nothing without that folder.
    static std::optional<std::filesystem::path> defaultLauncherDirectory();

private:
    // The class-path files of the libraries the rules allow here, in document order; with `replaced`, whether
    // each is a file the patch replaced.
    std::vector<LibraryMetadata> resolve(const VersionPackage& package, std::vector<bool>* replaced = nullptr) const;

    std::filesystem::path m_baseDirectory;
    std::filesystem::path m_gameDirectory;
    std::optional<Location> m_javaBundle;
    std::vector<LibraryMetadata> m_libraryMetadata;
    std::string m_nativesVersion;
    Platform m_platform = currentPlatform();
};

} // namespace hm
