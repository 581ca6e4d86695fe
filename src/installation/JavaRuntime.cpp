// SPDX-License-Identifier: MIT
#include "JavaRuntime.h"

#include "BundleManifest.h"
#include "InstallationManager.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"
#include "foundation/Zip.h"
#include "metadata/VersionPackage.h"

#include <qcoro/qcorofuture.h>

namespace hm {

JavaVersionInfo JavaVersionInfo::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        return JavaVersionInfo{root["version"].int64(), root["url"].string(), root["size"].uint64(),
                               root["sha1"].string()};
    });
}

namespace {

// Written last into a freshly unpacked bundle: its manifest, which names the archive it came from.
constexpr const char* unpackedMarker = ".hearthmark-unpacked";

// What a real runtime stays far below; an archive past either is refused before anything is written.
constexpr ZipLimits runtimeLimits{50'000, 1ULL << 30};

// True when the bundle was unpacked from this archive and still holds exactly what it held then: every file with
// its digest and permission bits (a cleared exec bit or one changed byte would break every launch).
bool bundleIsIntact(const std::filesystem::path& bundle, const std::string& sha1) {
    const auto stored = files::tryRead(bundle / unpackedMarker);
    if (!stored)
        return false;
    try {
        const BundleManifest manifest = BundleManifest::decode(*stored);
        return manifest.archiveSha1 == sha1 && manifest.matches(bundle, unpackedMarker);
    } catch (const DecodeError&) {
        return false;
    }
}

// Leaves at the bundle location the archive's tree. An intact bundle of this archive is kept as it is (a running
// game may use it); otherwise the archive is unpacked into a fresh folder beside it, recorded in its manifest, and
// the folder then replaces the old bundle in one step, so that concurrent launches never see a half-unpacked or
// half-removed runtime, nor a bundle without its manifest.
void installBundle(const std::filesystem::path& archive, const std::filesystem::path& bundle, const std::string& sha1) {
    if (bundleIsIntact(bundle, sha1))
        return;
    std::filesystem::create_directories(bundle.parent_path());
    // A launch killed while unpacking leaves its folder; one that is filling a folder now is not that old.
    files::removeStaleSiblings(bundle, std::chrono::minutes(10));
    const auto fresh = files::makeSiblingFolder(bundle);
    try {
        extractZip(archive, fresh, runtimeLimits);
        files::write(fresh / unpackedMarker, BundleManifest::record(fresh, sha1, unpackedMarker).encode());
        files::replaceFolder(fresh, bundle);
    } catch (...) {
        files::removeTree(fresh);
        throw;
    }
}

} // namespace

QUrl javaVersionInfoURL(const QUrl& serviceBase, std::int64_t majorVersion) {
    return QUrl(serviceBase.toString(QUrl::FullyEncoded) + "/java/" + QString::number(majorVersion) + ".json",
                QUrl::StrictMode);
}

QCoro::Task<JavaVersionInfo> fetchJavaVersionInfo(QUrl serviceBase, const VersionPackage& package, CancelToken token,
                                                  DocumentStore store) {
    const std::int64_t major = package.javaVersion ? package.javaVersion->majorVersion : 8;
    const QUrl url = javaVersionInfoURL(serviceBase, major);
    if (!url.isValid())
        throw CError::unknownError("Unable to find build URL for Java version " + std::to_string(major));
    const HttpResponse response = co_await fetchDocument(url, std::move(token), std::move(store),
                                                         [](const QByteArray& kept) { JavaVersionInfo::decode(kept); });
    try {
        co_return JavaVersionInfo::decode(response.body);
    } catch (const DecodeError& e) {
        throw CError::unknownError("Unable to find Java version " + std::to_string(major))
            .withDetail("GET " + urlForDetail(url.toString().toStdString()) + " answered HTTP status " +
                        std::to_string(response.status) + "; " + e.what())
            .withCause(response.status < 200 || response.status > 299
                           ? cause::httpStatus(url.toString().toStdString(), response.status)
                           : cause::document(
                                 "The Java runtime description from " + urlForDetail(url.toString().toStdString()), e));
    }
}

QCoro::Task<Location> InstallationManager::installJava(QUrl serviceBase, const VersionPackage& package,
                                                       CancelToken token, DownloadManager::ProgressHandler progress) {
    JavaVersionInfo info = co_await fetchJavaVersionInfo(serviceBase, package, token, documents());
    co_return co_await installJava(std::move(info), std::move(token), std::move(progress));
}

QCoro::Task<Location> InstallationManager::installJava(JavaVersionInfo info, CancelToken token,
                                                       DownloadManager::ProgressHandler progress,
                                                       std::shared_ptr<HeldLines> lines) {
    const std::string name = "java-" + std::to_string(info.version);
    const Location archive = location("runtimes") / (name + ".zip");
    const Location bundle = location("runtimes") / (name + ".bundle");

    // One item, counted by its bytes for front ends; it logs no batch lines of its own.
    DownloadManager files({{Source::of(info), archive}}, std::nullopt, DownloadManager::Failure::asThrown);
    co_await files.download(std::move(progress), token);
    if (lines)
        lines->write("Finished downloading the java runtime");
    else
        logLine("Finished downloading the java runtime");

    auto unpacking = onPool([archive = archive.absolute(), bundle = bundle.absolute(), sha1 = info.sha1] {
        try {
            installBundle(archive, bundle, sha1);
        } catch (const std::exception& e) {
            throw CError::filesystemError("Failed to unzip Java runtime bundle: " + genericDescription(e))
                .withDetail("unpacking " + archive.string() + " into " + bundle.string())
                .withCause(cause::file("unpack", archive.string(), e));
        }
    });
    co_await unpacking;
    m_javaBundle = bundle;
    co_return bundle;
}

} // namespace hm
