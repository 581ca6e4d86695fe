#include "Assets.h"

#include "InstallationManager.h"
#include "VersionPatch.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Transfer.h"
#include "foundation/Json.h"

#include <qcoro/qcorofuture.h>

namespace hm {

namespace {

bool isHexDigest(const std::string& hash) {
    return hash.size() == 40 &&
           std::all_of(hash.begin(), hash.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

AssetsIndex AssetsIndex::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        AssetsIndex index;
        root["objects"].forEachMember([&](const std::string& name, const JsonValue& entry) {
            Metadata metadata{entry["hash"].string(), entry["size"].uint64(), {}};
            // A missing or unreadable "url" falls back to the asset server.
            const auto url = entry.raw().find("url");
            metadata.url = url != entry.raw().end() && url->is_string()
                               ? url->get<std::string>()
                               : std::string(assetServerBaseURL) + metadata.hash.substr(0, 2) + "/" + metadata.hash;
            index.objects.emplace(name, std::move(metadata));
        });
        return index;
    });
}

std::map<std::string, AssetsIndex::Metadata>
filterAssetObjects(const std::map<std::string, AssetsIndex::Metadata>& objects,
                   const std::optional<VersionPatch>& patch) {
    if (!patch || !patch->removeIcon)
        return objects;
    std::map<std::string, AssetsIndex::Metadata> kept;
    for (const auto& [name, metadata] : objects)
        if (name.find("icon") == std::string::npos)
            kept.emplace(name, metadata);
    return kept;
}

QCoro::Task<void> InstallationManager::downloadAssets(const VersionPackage& package,
                                                      const std::optional<VersionPatch>& patch,
                                                      DownloadManager::ProgressHandler progress) {
    const auto removeIcons = patch;
    const VersionPackage::AssetIndex record = package.assetIndex;
    if (!isSafePathSegment(record.id + ".json"))
        throw CError::filesystemError("Refusing an asset index id that is not a plain name: " + record.id);
    const QByteArray bytes = co_await fetchData(record, true);

    auto storing = onPool([path = (assetIndexesDirectory() / (record.id + ".json")).absolute(), bytes] {
        try {
            files::write(path, bytes);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e)).withDetail("writing " + path.string());
        }
        try {
            return AssetsIndex::decode(bytes);
        } catch (const DecodeError& e) {
            throw CError::decodingError(e.what()).withDetail("asset index " + path.string());
        }
    });
    const AssetsIndex index = co_await storing;

    std::vector<DownloadManager::DownloadRequest> requests;
    const Location objects = assetObjectsDirectory();
    for (const auto& [name, metadata] : filterAssetObjects(index.objects, removeIcons)) {
        if (!isHexDigest(metadata.hash))
            throw CError::filesystemError("Refusing asset \"" + name + "\" whose hash is not 40 hex digits");
        requests.push_back(
            {{metadata.url, metadata.hash, metadata.size}, objects / metadata.hash.substr(0, 2) / metadata.hash});
    }
    DownloadManager batch(std::move(requests), "Asset Collection");
    co_await batch.download(std::move(progress));
}

} // namespace hm
