// SPDX-License-Identifier: MIT
#include "IndexedRuntime.h"

#include "InstallationManager.h"

#include "BuildConfig.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "metadata/VersionPackage.h"

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace hm {

namespace {

// Used by the pool steps of installIndexedRuntime: the message stays generic, while the detail and
// the cause name the step and the path. That path is the tree's folder, not the single item that
// failed.
CError runtimeFileError(const std::string& what, const std::filesystem::path& path, const std::exception& e) {
    return CError::filesystemError(genericDescription(e))
        .withDetail(what + " " + path.string())
        .withCause(cause::file(what, path.string(), e));
}

// Every folder on the way from the runtime's folder to `relative` (and `relative` itself when `last`) is a real
// folder: a file or link found there is removed first, so that nothing is ever written through a link.
void makeRealFolders(const std::filesystem::path& root, const std::filesystem::path& relative, bool last) {
    // Walks down one segment at a time: for "bin/server/x" without `last` it checks bin, then
    // bin/server, and leaves x alone. The root itself is not checked here.
    std::filesystem::path at = root;
    // Without `last` the path must have at least one segment, since std::prev of an empty path's
    // end is undefined.
    const auto end = last ? relative.end() : std::prev(relative.end());
    for (auto part = relative.begin(); part != end; ++part) {
        at /= *part;
        std::error_code error;
        // symlink_status does not follow links, so a link to a folder is not taken for a folder. A
        // missing entry gives not_found and falls through to be created.
        const auto status = std::filesystem::symlink_status(at, error);
        if (std::filesystem::is_directory(status))
            continue;
        if (std::filesystem::exists(status) || std::filesystem::is_symlink(status))
            std::filesystem::remove(at);
        // Makes a single level, which is enough because the pass before has ensured the parent.
        std::filesystem::create_directory(at);
    }
}

// The folders of the manifest, as real folders; run before any file is fetched into the tree.
void prepareFolders(const std::filesystem::path& root, const RuntimeManifest& manifest) {
    // Has to come first: makeRealFolders starts just below the root and could not create a folder
    // in a missing one.
    std::filesystem::create_directories(root);
    for (const auto& item : manifest.items) {
        // Each item brings its own parents, so the manifest may list a file before the folder that
        // holds it.
        makeRealFolders(root, item.path, item.type == RuntimeManifest::Item::Type::directory);
        // A file is a regular file: a link in its place (which might lead anywhere) goes.
        std::error_code error;
        if (item.type == RuntimeManifest::Item::Type::file &&
            std::filesystem::is_symlink(std::filesystem::symlink_status(root / item.path, error)))
            std::filesystem::remove(root / item.path);
    }
}

// Atomic because finishTree runs on pool threads, where two installs in one process could overlap;
// the process id in the name tells processes apart.
std::atomic<unsigned> linksMade{0};

// Executable bits on the files that need them, and the links, last, each put in place in one step.
void finishTree(const std::filesystem::path& root, const RuntimeManifest& manifest) {
    for (const auto& item : manifest.items) {
        const auto path = root / item.path;
        if (item.type == RuntimeManifest::Item::Type::file && item.executable) {
            // chmod follows links, so lstat first makes sure the path itself is a regular file.
            // Otherwise the mode of a link's target would be changed.
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                throw PlatformError("The runtime file " + path.string() + " is not a regular file");
            // Bits are only added: 0100644 becomes 0100755, and the mask 07777 drops the file type
            // to leave 0755 for chmod. A file that has all three bits already costs no chmod call.
            const mode_t wanted = info.st_mode | S_IXUSR | S_IXGRP | S_IXOTH;
            if (wanted != info.st_mode && ::chmod(path.c_str(), wanted & 07777) != 0)
                throw PlatformError("Cannot make " + path.string() + " executable");
        }
        if (item.type != RuntimeManifest::Item::Type::link)
            continue;
        std::error_code error;
        // Compares the link's stored text, not what it resolves to. A link that is right already
        // stays untouched, so a repeated run changes nothing here.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) &&
            std::filesystem::read_symlink(path, error) == item.target)
            continue;
        // A name of this process's own, so that two launches making the same link never meet.
        const auto fresh = path.parent_path() / ("." + path.filename().string() + ".link-" +
                                                 std::to_string(::getpid()) + "-" + std::to_string(++linksMade));
        // A process that died before its rename may have left this name behind, and process ids
        // come round again; create_symlink fails on an existing name.
        std::filesystem::remove(fresh, error);
        std::filesystem::create_symlink(item.target, fresh);
        // rename cannot put a link over a folder, so a real folder in its place goes first. An old
        // file or link needs no such step, as rename replaces it.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
            files::removeTree(path);
        std::filesystem::rename(fresh, path);
    }
}

} // namespace

// Lies next to the tree's folder, not in it: the tree is runtimes/component/platformKey, the
// record platformKey.manifest.json beside it. installIndexedRuntime builds the same layout for the
// tree, so change both together.
std::filesystem::path keptRuntimeManifest(const std::filesystem::path& launcherDirectory,
                                          const IndexedRuntime& runtime) {
    return launcherDirectory / "runtimes" / runtime.component / (runtime.platformKey + ".manifest.json");
}

// A variable holding only blanks counts as unset. Strict parsing leaves a malformed address
// invalid instead of repairing it, and checkIndexAddress then reports it.
QUrl javaRuntimeIndexURL() {
    const QString fromEnvironment = qEnvironmentVariable("HEARTHMARK_JAVA_RUNTIME_INDEX").trimmed();
    return QUrl(fromEnvironment.isEmpty() ? QString::fromUtf8(build::defaultJavaRuntimeIndexURL) : fromEnvironment,
                QUrl::StrictMode);
}

// A package that names no Java gets this component, and major version 8 from runtimeMajorVersion;
// the two fallbacks belong together.
std::string runtimeComponent(const VersionPackage& package) {
    return package.javaVersion ? package.javaVersion->component : "jre-legacy";
}

std::int64_t runtimeMajorVersion(const VersionPackage& package) {
    return package.javaVersion ? package.javaVersion->majorVersion : 8;
}

namespace {

void checkIndexAddress(const QUrl& indexURL) {
    if (!indexURL.isValid() || (indexURL.scheme() != "https" && indexURL.scheme() != "http"))
        throw CError::unknownError("The Java runtime index address is not an http or https URL: " +
                                   indexURL.toString().toStdString())
            .withHint("Set HEARTHMARK_JAVA_RUNTIME_INDEX to the runtime index's address.");
}

} // namespace

// Works on bytes already at hand, without network access, so it checks the address itself. An
// undecodable index is a decodingError; a missing platform or component is an unknownError whose
// hint names the version, "Java 8" for a package without one.
IndexedRuntime findIndexedRuntimeIn(const QByteArray& bytes, const QUrl& indexURL, const VersionPackage& package,
                                    Platform platform) {
    checkIndexAddress(indexURL);
    const std::string component = runtimeComponent(package);
    const std::string key = platform.runtimeIndexKey();
    const std::string address = indexURL.toString().toStdString();
    RuntimeIndex index;
    try {
        index = RuntimeIndex::decode(bytes);
    } catch (const DecodeError& e) {
        throw CError::decodingError(e.shortDescription())
            .withDetail("GET " + urlForDetail(address) + ": " + e.what())
            .withCause(cause::document("The Java runtime index at " + urlForDetail(address), e));
    }
    const auto entry = index.find(key, component);
    if (!entry)
        throw CError::unknownError("No Java runtime " + component + " for " + key + " in the runtime index at " +
                                   urlForDetail(address))
            .withHint("Name a Java " + std::to_string(runtimeMajorVersion(package)) +
                      " or later of your own in the settings (hearthmark-cli settings java PATH).");
    return IndexedRuntime{component, key, *entry};
}

// `package` is a reference read again after the fetch, so the caller must keep it alive until the
// task ends.
QCoro::Task<IndexedRuntime> findIndexedRuntime(QUrl indexURL, const VersionPackage& package, Platform platform,
                                               CancelToken token, DocumentStore store) {
    // Checked before the request, so that a bad setting yields the hint about the variable and not
    // a network failure.
    checkIndexAddress(indexURL);
    const std::string address = indexURL.toString().toStdString();
    const HttpResponse response = co_await fetchDocument(indexURL, std::move(token), std::move(store));
    // Only 200 to 299 passes; the body of an error page is never decoded as an index.
    if (response.status < 200 || response.status > 299)
        throw CError::networkError("HTTP Status Code: " + std::to_string(response.status))
            .withDetail("GET " + urlForDetail(address))
            .withCause(cause::httpStatus(address, response.status));
    co_return findIndexedRuntimeIn(response.body, indexURL, package, platform);
}

// The order matters: manifest, its check, folders, files, then bits and links. The manager must
// outlive the task, which uses its members up to the last step.
QCoro::Task<Location> InstallationManager::installIndexedRuntime(IndexedRuntime runtime, CancelToken token,
                                                                 DownloadManager::ProgressHandler progress,
                                                                 std::shared_ptr<HeldLines> lines) {
    // Both names become path segments below, so they are checked before any path is built from
    // them.
    if (!isSafePathSegment(runtime.component) || !isSafePathSegment(runtime.platformKey))
        throw CError::filesystemError("Refusing a Java runtime component that is not a plain name: " +
                                      runtime.component);
    const Location folder = location("runtimes") / runtime.component / runtime.platformKey;
    const std::string manifestURL = runtime.entry.manifest.url;
    // The manifest is named by its digest: the copy kept beside the tree serves every later launch, offline too.
    const std::filesystem::path keptManifest = keptRuntimeManifest(m_baseDirectory, runtime);
    // The copy counts only when its SHA-1 equals the index entry's. A missing or damaged copy, or
    // one from before the index changed, gives nothing and the manifest is fetched.
    auto readingKept = onPool([keptManifest, sha1 = runtime.entry.manifest.sha1]() -> std::optional<QByteArray> {
        auto bytes = files::tryRead(keptManifest);
        if (bytes && sha1Hex(*bytes) == sha1)
            return bytes;
        return std::nullopt;
    });
    std::optional<QByteArray> kept = co_await readingKept;
    const QByteArray bytes =
        kept ? *kept : co_await fetchSource(runtime.entry.manifest, true, token, true, documents());
    RuntimeManifest manifest;
    try {
        manifest = RuntimeManifest::decode(bytes);
    } catch (const DecodeError& e) {
        throw CError::decodingError(e.shortDescription())
            .withDetail("GET " + urlForDetail(manifestURL) + ": " + e.what())
            .withCause(cause::document("The Java runtime manifest from " + urlForDetail(manifestURL), e));
    }
    // Comes before the first write to the tree, because the later steps join the manifest's paths
    // to the root as they stand.
    if (const auto problem = manifest.treeProblem())
        throw CError::filesystemError("Refusing the Java runtime " + runtime.component + ": " + *problem)
            .withDetail("manifest " + urlForDetail(manifestURL))
            .withCause("The Java runtime's manifest from " + urlForDetail(manifestURL) + " is refused: " + *problem +
                       ".");

    // Copies the manifest, which is still needed for the requests and for finishTree.
    auto preparing = onPool([root = folder.absolute(), manifest] {
        try {
            prepareFolders(root, manifest);
        } catch (const std::exception& e) {
            throw runtimeFileError("prepare", root, e);
        }
    });
    // Must end before the batch starts: a file fetched earlier could be written through a link not
    // yet removed.
    co_await preparing;

    // Every file through the one batch: an intact one is only verified, a missing or damaged one fetched and
    // verified before it is placed.
    std::vector<DownloadManager::DownloadRequest> requests;
    for (const auto& item : manifest.items)
        if (item.type == RuntimeManifest::Item::Type::file)
            requests.push_back({item.raw, folder.appending(item.path)});
    // With asThrown a failure keeps its own kind and description instead of becoming a
    // networkError. Any failure also skips the steps below.
    DownloadManager files(std::move(requests), std::nullopt, DownloadManager::Failure::asThrown);
    co_await files.download(std::move(progress), token);
    if (lines)
        lines->write("Finished downloading the java runtime");
    else
        logLine("Finished downloading the java runtime");

    // The last use of the manifest, so it is moved. This step gets no token: a cancel arriving now
    // does not interrupt it.
    auto finishing = onPool([root = folder.absolute(), manifest = std::move(manifest)] {
        try {
            finishTree(root, manifest);
        } catch (const std::exception& e) {
            throw runtimeFileError("finish", root, e);
        }
    });
    co_await finishing;
    // Written after the tree is finished, and only when the manifest was fetched; an intact copy
    // is not rewritten.
    if (!kept) {
        auto keeping = onPool([keptManifest, bytes] { files::write(keptManifest, bytes); });
        co_await keeping;
    }
    // Set last, so a failed or cancelled install leaves the former value in place.
    m_javaBundle = folder;
    co_return folder;
}

} // namespace hm
