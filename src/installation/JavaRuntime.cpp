#include "JavaRuntime.h"

#include "InstallationManager.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"
#include "foundation/Zip.h"
#include "foundation/Json.h"
#include "metadata/VersionPackage.h"

#include <qcoro/qcorofuture.h>

namespace hm {

JavaVersionInfo JavaVersionInfo::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        return JavaVersionInfo{root["version"].int64(), root["url"].string(), root["size"].uint64(),
                               root["sha1"].string()};
    });
}

QUrl javaVersionInfoURL(const QUrl& serviceBase, std::int64_t majorVersion) {
    return QUrl(serviceBase.toString(QUrl::FullyEncoded) + "/java/" + QString::number(majorVersion) + ".json",
                QUrl::StrictMode);
}

QCoro::Task<JavaVersionInfo> fetchJavaVersionInfo(QUrl serviceBase, const VersionPackage& package) {
    const std::int64_t major = package.javaVersion ? package.javaVersion->majorVersion : 8;
    const QUrl url = javaVersionInfoURL(serviceBase, major);
    if (!url.isValid())
        throw CError::unknownError("Unable to find build URL for Java version " + std::to_string(major));
    const HttpResponse response = co_await fetchData(url);
    try {
        co_return JavaVersionInfo::decode(response.body);
    } catch (const DecodeError& e) {
        throw CError::unknownError("Unable to find Java version " + std::to_string(major))
            .withDetail("GET " + urlForDetail(url.toString().toStdString()) + " answered HTTP status " +
                        std::to_string(response.status) + "; " + e.what());
    }
}

QCoro::Task<Location> InstallationManager::installJava(QUrl serviceBase, const VersionPackage& package) {
    const JavaVersionInfo info = co_await fetchJavaVersionInfo(serviceBase, package);
    const std::string name = "java-" + std::to_string(info.version);
    const Location archive = location("runtimes") / (name + ".zip");
    const Location bundle = location("runtimes") / (name + ".bundle");

    co_await download(info, archive);
    logLine("Finished downloading the java runtime");

    auto unpacking = onPool([archive = archive.absolute(), bundle = bundle.absolute()] {
        std::filesystem::remove_all(bundle);
        try {
            extractZip(archive, bundle);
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
