// SPDX-License-Identifier: MIT
// What the launcher keeps so that it can run while its service cannot be reached: the last version manifest it
// read, the last preflight answer that blocked it, the signed-in player's name and id (never a token), and per
// version the documents its last online launch used. All of it lives in "offline" below the launcher directory,
// in a folder of the service it came from: what one service said is never shown for another address.
// Every operation touches the disk: run them on the pool.
#pragma once

#include "account/LauncherService.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "installation/IndexedRuntime.h"
#include "installation/InstallationManager.h"
#include "installation/JavaRuntime.h"
#include "metadata/VersionPackage.h"

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorofuture.h>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hm {

class OfflineStore {
public:
    // The player as the store keeps them: no token.
    struct Player {
        std::string id;
        std::string name;
        bool operator==(const Player&) const = default;
    };
    // What an offline launch of one version needs instead of the service and the vendor's documents.
    struct Version {
        VersionPackage package; // patched
        bool removeIcon = false;
        // The runtime it ran on: the service's bundle, or the vendor's runtime; neither for the player's own Java.
        std::optional<JavaVersionInfo> java;
        std::optional<IndexedRuntime> indexedRuntime;
    };

    // The store of what the service at that base address said.
    OfflineStore(std::filesystem::path launcherDirectory, const QUrl& service);
    const std::filesystem::path& launcherDirectory() const { return m_base; }
    // Below the default launcher directory; nothing when the system names no application-support folder.
    static std::optional<OfflineStore> atDefaultLocation(const QUrl& service);
    // The folder name of a service's store: its host and port, readable, and a digest of the whole address.
    static std::string folderName(const QUrl& service);

    void keepManifest(const QByteArray& body) const;
    std::optional<QByteArray> manifest() const;

    // Nothing clears the kept answer: the service let this launcher version run.
    void keepBlock(const std::optional<PreflightResponse>& answer) const;
    std::optional<PreflightResponse> block() const;

    void keepPlayer(const std::optional<Player>& player) const;
    std::optional<Player> player() const;

    void keepVersion(const Version& version) const;
    // Nothing when the version was never launched online here, or its record cannot be read.
    std::optional<Version> version(const std::string& id) const;
    // The ids of the versions kept.
    std::set<std::string> versionIds() const;

private:
    // The kept file, when "offline" and the folders below it on the way are real folders (not links that may
    // lead out of the launcher directory) and it holds at most maxBytes.
    std::optional<QByteArray> read(const std::filesystem::path& relative, std::uint64_t maxBytes) const;
    // Writes a kept file; refused through a link (see files::writeKept).
    void write(const std::filesystem::path& relative, const QByteArray& bytes) const;
    void remove(const std::filesystem::path& relative) const;

    std::filesystem::path m_base;    // the launcher directory
    std::filesystem::path m_service; // the service's folder in offline/
    std::filesystem::path m_folder;  // offline/<service> in it
};

// Runs a write to the store on the pool; a failure only costs the offline mode, so it is logged, not thrown.
template <typename Work> QCoro::Task<void> keepOffline(Work work) {
    auto writing = onPool(std::move(work));
    try {
        co_await writing;
    } catch (const std::exception& e) {
        logLine("Could not keep what offline mode needs: " + genericDescription(e));
    }
}

// The files a launch of the version verifies (client jar, runtime archive or the runtime's files, libraries and
// natives, asset index and objects) that are missing or do not match their digest; with FileCheck::size, those
// missing or of another size than the documents give (a quick look for a list, without reading every file).
struct MissingFiles {
    std::size_t count = 0;
    std::string example; // one of them, relative to the launcher directory
};
enum class FileCheck { digest, size };
QCoro::Task<MissingFiles> findMissingFiles(std::filesystem::path launcherDirectory, OfflineStore::Version version,
                                           FileCheck check = FileCheck::digest);
MissingFiles missingFiles(const std::filesystem::path& launcherDirectory, const OfflineStore::Version& version,
                          FileCheck check);
// Those files, where they lie (the asset objects only when the asset index there reads); on the pool.
std::vector<std::filesystem::path> filesToVerify(const std::filesystem::path& launcherDirectory,
                                                 const OfflineStore::Version& version);
// The files the last online launch of the version (by id) verified, as it kept them; below the default launcher
// directory when none is given, nothing when nothing was kept. On the pool.
std::vector<std::filesystem::path> keptFilesToVerify(std::optional<std::filesystem::path> launcherDirectory,
                                                     const QUrl& service, const std::string& versionId);
// The same told in two batches, for hashing ahead: the files the documents name (the largest), then, once the
// asset index is read, the asset objects.
void keptFilesToVerify(std::optional<std::filesystem::path> launcherDirectory, const QUrl& service,
                       const std::string& versionId,
                       const std::function<void(std::vector<std::filesystem::path>)>& tell);

// What of each kept version (or of `only`) is missing on disk, by presence and size: for the list's mark. A
// version the store keeps nothing of is not in the map.
std::map<std::string, std::size_t> missingFilesOfKeptVersions(const std::filesystem::path& launcherDirectory,
                                                              const QUrl& service,
                                                              const std::optional<std::string>& only = {});
// The mark of a version: "Installed" when a launch would need nothing from the network, "Partly installed: N
// files missing" otherwise, nothing when not known.
std::string installMark(std::optional<std::size_t> missing);

} // namespace hm
