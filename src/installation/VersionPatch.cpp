#include "VersionPatch.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "metadata/Rule.h"

namespace hm {

namespace {

std::vector<std::string> nameComponents(const std::string& name) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(':', start);
        if (end == std::string::npos)
            end = name.size();
        if (end > start)
            components.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

VersionPatch VersionPatch::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        VersionPatch patch;
        patch.id = root["id"].string();
        patch.clientJarURL = root.optionalString("clientJarURL");
        patch.removeIcon = root["removeIcon"].boolean();
        root["libraries"].forEachMember([&](const std::string& name, const JsonValue& entry) {
            patch.libraries.emplace(name,
                                    LibraryPatch{entry["newLibraryVersion"].string(), entry["artifactURL"].string(),
                                                 entry.optionalString("macOSNativeURL")});
        });
        return patch;
    });
}

QUrl versionPatchURL(const QUrl& serviceBase, const std::string& versionId) {
    const QByteArray segment = QUrl::toPercentEncoding(QString::fromStdString(versionId));
    return QUrl(serviceBase.toString(QUrl::FullyEncoded) + "/patch/" + QString::fromLatin1(segment) + ".json",
                QUrl::StrictMode);
}

QCoro::Task<std::optional<VersionPatch>> fetchVersionPatch(QUrl serviceBase, std::string versionId) {
    const QUrl url = versionPatchURL(serviceBase, versionId);
    if (!url.isValid() || versionId.empty())
        throw CError::encodingError("Failed to create patch URL for version " + versionId);
    const HttpResponse response = co_await fetchData(url);
    if (response.status == 404)
        co_return std::nullopt;
    const std::string where = "GET " + urlForDetail(url.toString().toStdString());
    if (response.status != 200)
        throw CError::networkError("HTTP Status Code: " + std::to_string(response.status)).withDetail(where);
    try {
        co_return VersionPatch::decode(response.body);
    } catch (const DecodeError& e) {
        throw CError::decodingError(e.what()).withDetail(where);
    }
}

QCoro::Task<VersionPackage> applyPatch(VersionPackage package, VersionPatch patch) {
    VersionPackage result = package;
    result.time = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    if (patch.clientJarURL)
        co_await replaceSource(result.downloads.client, *patch.clientJarURL);

    result.libraries.clear();
    for (const auto& library : package.libraries) {
        if (library.rules && !RuleProcessor::evaluate(library.rules, RuleProcessor::currentFeatures))
            continue;
        const auto components = nameComponents(library.name);
        const auto entry = components.size() >= 3 ? patch.libraries.find(components[1]) : patch.libraries.end();
        if (entry == patch.libraries.end()) {
            result.libraries.push_back(library);
            continue;
        }
        const auto& replacement = entry->second;
        const std::string& oldVersion = components[2];
        auto patched = library;
        patched.name = components[0] + ":" + components[1] + ":" + replacement.newLibraryVersion;
        if (auto& artifact = patched.downloads.artifact) {
            co_await replaceSource(*artifact, replacement.artifactURL);
            replaceAll(artifact->path, oldVersion, replacement.newLibraryVersion);
        }
        if (replacement.macOSNativeURL && patched.natives && patched.natives->osx && patched.downloads.classifiers) {
            auto& classifiers = *patched.downloads.classifiers;
            if (const auto native = classifiers.find(*patched.natives->osx); native != classifiers.end()) {
                co_await replaceSource(native->second, *replacement.macOSNativeURL);
                replaceAll(native->second.path, oldVersion, replacement.newLibraryVersion);
            }
        }
        result.libraries.push_back(std::move(patched));
    }
    co_return result;
}

QCoro::Task<VersionPackage> fetchPackage(VersionManifest::VersionMetadata metadata, std::optional<VersionPatch> patch,
                                         VersionGate gate) {
    const QByteArray bytes = co_await fetchData(metadata, true);
    if (gate == VersionGate::refuseUnsupported) {
        const auto level = VersionPackage::peekMinimumLauncherVersion(bytes);
        if (level && *level < oldestSupportedLauncherVersion)
            throw UnsupportedVersionError();
    }
    auto decoding = onPool([bytes] { return VersionPackage::decode(bytes); });
    VersionPackage package = co_await decoding;
    if (!patch)
        co_return package;
    co_return co_await applyPatch(std::move(package), std::move(*patch));
}

} // namespace hm
