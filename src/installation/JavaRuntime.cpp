// SPDX-License-Identifier: MIT
#include "JavaRuntime.h"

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

// Written last into a freshly unpacked bundle: the SHA-1 of the archive it came from.
constexpr const char* unpackedMarker = ".hearthmark-unpacked";

// What a real runtime stays far below; an archive past either is refused before anything is written.
constexpr ZipLimits runtimeLimits{50'000, 1ULL << 30};

// Leaves at the bundle location the archive's tree. A bundle whose marker names this archive and whose tree
// still matches it is kept as it is (a running game may use it); otherwise the archive is unpacked into a
// fresh folder beside it, which then replaces the old bundle in one step, so that concurrent launches never
// see a half-unpacked or half-removed runtime.
void installBundle(const std::filesystem::path& archive, const std::filesystem::path& bundle, const std::string& sha1) {
    if (files::tryRead(bundle / unpackedMarker) == QByteArray::fromStdString(sha1) &&
        treeMatchesArchive(archive, bundle, unpackedMarker))
        return;
    std::filesystem::create_directories(bundle.parent_path());
    // A launch killed while unpacking leaves its folder; one that is filling a folder now is not that old.
    files::removeStaleSiblings(bundle, std::chrono::minutes(10));
    const auto fresh = files::makeSiblingFolder(bundle);
    try {
        extractZip(archive, fresh, runtimeLimits);
        files::write(fresh / unpackedMarker, QByteArray::fromStdString(sha1));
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

QCoro::Task<JavaVersionInfo> fetchJavaVersionInfo(QUrl serviceBase, const VersionPackage& package, CancelToken token) {
    const std::int64_t major = package.javaVersion ? package.javaVersion->majorVersion : 8;
    const QUrl url = javaVersionInfoURL(serviceBase, major);
    if (!url.isValid())
        throw CError::unknownError("Unable to find build URL for Java version " + std::to_string(major));
    const HttpResponse response = co_await fetchDocument(url, std::move(token));
    try {
        co_return JavaVersionInfo::decode(response.body);
    } catch (const DecodeError& e) {
        throw CError::unknownError("Unable to find Java version " + std::to_string(major))
            .withDetail("GET " + urlForDetail(url.toString().toStdString()) + " answered HTTP status " +
                        std::to_string(response.status) + "; " + e.what());
    }
}

QCoro::Task<Location> InstallationManager::installJava(QUrl serviceBase, const VersionPackage& package,
                                                       CancelToken token, DownloadManager::ProgressHandler progress) {
    JavaVersionInfo info = co_await fetchJavaVersionInfo(serviceBase, package, token);
    co_return co_await installJava(std::move(info), std::move(token), std::move(progress));
}

QCoro::Task<Location> InstallationManager::installJava(JavaVersionInfo info, CancelToken token,
                                                       DownloadManager::ProgressHandler progress) {
    const std::string name = "java-" + std::to_string(info.version);
    const Location archive = location("runtimes") / (name + ".zip");
    const Location bundle = location("runtimes") / (name + ".bundle");

    // One item, counted by its bytes for front ends; it logs no batch lines of its own.
    DownloadManager files({{Source::of(info), archive}}, std::nullopt, DownloadManager::Failure::asThrown);
    files.setLabel("Java " + std::to_string(info.version) + " runtime");
    co_await files.download(std::move(progress), token);
    logLine("Finished downloading the java runtime");

    auto unpacking = onPool([archive = archive.absolute(), bundle = bundle.absolute(), sha1 = info.sha1] {
        try {
            installBundle(archive, bundle, sha1);
        } catch (const std::exception& e) {
            throw CError::filesystemError("Failed to unzip Java runtime bundle: " + genericDescription(e))
                .withDetail("unpacking " + archive.string() + " into " + bundle.string());
        }
    });
    co_await unpacking;
    m_javaBundle = bundle;
    co_return bundle;
}

} // namespace hm
