// SPDX-License-Identifier: MIT
// The client jar, the libraries of the class path and the native archives of the natives directory.
#include "Libraries.h"

#include "InstallationManager.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/FileDigests.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "metadata/Rule.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace hm {

namespace {

LibraryMetadata entryFor(const InstallationManager& manager,
                         const VersionPackage::Library::Download::Artifact& artifact, bool isNative) {
    const Location destination =
        (artifact.replaced ? manager.patchedLibrariesDirectory() : manager.librariesDirectory())
            .appending(artifact.path);
    return {destination, isNative, {Source::of(artifact), destination}};
}

} // namespace

QCoro::Task<Location> InstallationManager::downloadClientJar(const VersionPackage& package, CancelToken token,
                                                             DownloadManager::ProgressHandler progress) {
    if (!isSafePathSegment(package.id))
        throw CError::filesystemError("Refusing a version id that is not a plain name: " + package.id);
    const Location jar = clientJarLocation(package);
    // One item, counted by its bytes for front ends; it logs no batch lines of its own.
    DownloadManager file({{Source::of(package.downloads.client), jar}}, std::nullopt,
                         DownloadManager::Failure::asThrown);
    co_await file.download(std::move(progress), std::move(token));
    co_return jar;
}

Location InstallationManager::clientJarLocation(const VersionPackage& package) const {
    return location("versions") / package.id / (package.id + ".jar");
}

std::optional<LibraryMetadata>
InstallationManager::nativeLibraryMetadata(const VersionPackage::Library& library) const {
    if (!library.natives)
        return std::nullopt;
    const auto& natives = *library.natives;
    const bool mac = m_platform.osName == "osx";
    const std::optional<std::string>& declared = mac                            ? natives.osx
                                                 : m_platform.osName == "linux" ? natives.linux
                                                                                : natives.windows;
    if (!declared)
        return std::nullopt;
    std::string key = *declared;
    // The Apple-silicon launcher takes its key verbatim; elsewhere ${arch} is the platform's bitness.
    if (!m_platform.isAppleSilicon())
        for (size_t at = key.find("${arch}"); at != std::string::npos; at = key.find("${arch}", at))
            key.replace(at, 7, m_platform.bitness);
    if (const auto& classifiers = library.downloads.classifiers)
        if (const auto native = classifiers->find(key); native != classifiers->end())
            return entryFor(*this, native->second, true);
    throw CError::decodingError("There's a natives entry for " + (mac ? std::string("macOS") : m_platform.osName) +
                                " = " + key + ", but there's no corresponding download");
}

std::vector<LibraryMetadata> InstallationManager::resolve(const VersionPackage& package,
                                                          std::vector<bool>* replaced) const {
    std::vector<LibraryMetadata> resolved;
    for (const auto& library : package.libraries) {
        if (library.rules && !RuleProcessor::evaluate(library.rules, RuleProcessor::currentFeatures, m_platform))
            continue;
        if (library.downloads.artifact)
            resolved.push_back(entryFor(*this, *library.downloads.artifact, false));
        if (auto native = nativeLibraryMetadata(library))
            resolved.push_back(std::move(*native));
    }
    // A replaced file lives in the patched libraries' folder, and only such a file does.
    const std::string patchedFolder = patchedLibrariesDirectory().relative + "/";
    if (replaced)
        for (const auto& library : resolved)
            replaced->push_back(library.localURL.relative.starts_with(patchedFolder));
    return resolved;
}

std::vector<LibraryMetadata> InstallationManager::resolveLibraries(const VersionPackage& package) {
    auto resolved = resolve(package);
    m_libraryMetadata = resolved;
    m_nativesVersion = isSafePathSegment(package.id) ? package.id : std::string();
    return resolved;
}

namespace {

std::vector<DownloadManager::DownloadRequest> requestsOf(const std::vector<LibraryMetadata>& libraries,
                                                         const std::vector<bool>* replaced = nullptr,
                                                         bool ofReplaced = false) {
    std::vector<DownloadManager::DownloadRequest> requests;
    requests.reserve(libraries.size());
    for (size_t at = 0; at < libraries.size(); ++at)
        if (!replaced || (*replaced)[at] == ofReplaced)
            requests.push_back(libraries[at].downloadRequest);
    return requests;
}

} // namespace

QCoro::Task<std::vector<LibraryMetadata>>
InstallationManager::downloadLibraries(const VersionPackage& package, DownloadManager::ProgressHandler progress,
                                       CancelToken token, std::shared_ptr<HeldLines> lines) {
    auto resolved = resolveLibraries(package);
    DownloadManager batch(requestsOf(resolved), "Libraries");
    batch.setLines(std::move(lines));
    co_await batch.download(std::move(progress), std::move(token));
    co_return resolved;
}

QCoro::Task<std::vector<LibraryMetadata>>
InstallationManager::downloadLibraries(VersionPackage shape, QFuture<VersionPackage> patched,
                                       DownloadManager::ProgressHandler progress, CancelToken token,
                                       std::shared_ptr<HeldLines> lines) {
    std::vector<bool> replaced;
    const auto shaped = resolve(shape, &replaced);
    DownloadManager batch(requestsOf(shaped, &replaced, false), "Libraries");
    batch.setLines(std::move(lines));
    std::vector<LibraryMetadata> resolved;
    batch.setLater(std::count(replaced.begin(), replaced.end(), true),
                   [this, patched, &resolved]() -> QCoro::Task<std::vector<DownloadManager::DownloadRequest>> {
                       std::optional<VersionPackage> package;
                       try {
                           package = co_await patched;
                       } catch (...) {
                           // The patching step's failure is that step's own.
                           throw Cancelled();
                       }
                       std::vector<bool> replacedNow;
                       resolved = resolve(*package, &replacedNow);
                       co_return requestsOf(resolved, &replacedNow, true);
                   });
    co_await batch.download(std::move(progress), std::move(token));
    m_libraryMetadata = resolved;
    m_nativesVersion = isSafePathSegment(shape.id) ? shape.id : std::string();
    co_return resolved;
}

QCoro::Task<void> InstallationManager::placeFetchedFiles(const VersionPackage& package,
                                                         std::map<std::string, QByteArray> fetched) {
    struct Placed {
        Location destination;
        QByteArray bytes;
        std::string sha1; // of the bytes, as the patch step learnt it
    };
    std::vector<Placed> placed;
    auto place = [&](const Source& source, const Location& destination) {
        if (const auto body = fetched.find(source.url); body != fetched.end())
            placed.push_back({destination, body->second, source.sha1});
    };
    if (isSafePathSegment(package.id))
        place(Source::of(package.downloads.client), clientJarLocation(package));
    // Where the libraries go, as their download resolves them.
    for (const auto& library : resolveLibraries(package))
        place(library.downloadRequest.source, library.localURL);
    if (placed.empty())
        co_return;
    auto writing = onPool([placed = std::move(placed)] {
        for (const auto& [destination, bytes, sha1] : placed) {
            const auto path = destination.absolute();
            // An intact file stays (a warm start hashed it ahead); one that differs from what the patch step
            // verified gives way to it.
            if (std::filesystem::exists(path) && FileDigests::sha1Of(path) == (sha1.empty() ? sha1Hex(bytes) : sha1))
                continue;
            try {
                files::clearForFile(destination.base, destination.relative);
                std::filesystem::create_directories(path.parent_path());
                files::write(path, bytes);
            } catch (const std::exception& e) {
                throw CError::filesystemError(genericDescription(e))
                    .withDetail("writing " + path.string())
                    .withCause(cause::file("write", path.string(), e));
            }
        }
    });
    co_await writing;
}

QCoro::Task<void> InstallationManager::installNatives() {
    std::vector<std::filesystem::path> archives;
    for (const auto& library : m_libraryMetadata)
        if (library.isNative)
            archives.push_back(library.localURL.absolute());
    auto installing = onPool([natives = nativesDirectory().absolute(), archives = std::move(archives)] {
        std::filesystem::create_directories(natives.parent_path());
        files::removeStaleSiblings(natives, std::chrono::minutes(10));
        const auto fresh = files::makeSiblingFolder(natives);
        try {
            for (const auto& archive : archives)
                std::filesystem::copy_file(archive, fresh / archive.filename());
            files::replaceFolder(fresh, natives);
        } catch (...) {
            files::removeTree(fresh);
            throw;
        }
    });
    co_await installing;
}

} // namespace hm
