// SPDX-License-Identifier: MIT
#include "OfflineStore.h"

#include "foundation/Async.h"
#include "foundation/FileDigests.h"
#include "foundation/Files.h"
#include "foundation/Location.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "installation/Assets.h"
#include "installation/VersionPatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorofuture.h>

#include <system_error>

namespace hm {

namespace {

// A kept record is read as strictly as the answer it came from: no larger than a document may be.
constexpr std::uint64_t recordCeiling = static_cast<std::uint64_t>(documentSizeCeiling);
constexpr std::uint64_t playerCeiling = 64 << 10;

// Counts the runtime's files that the kept manifest names and that are missing or damaged (the manifest itself
// when it is gone).
template <typename Check>
void checkIndexedRuntime(const std::filesystem::path& base, const IndexedRuntime& runtime, Check& check) {
    const auto manifestPath = keptRuntimeManifest(base, runtime);
    if (!check(runtime.entry.manifest.sha1, manifestPath.lexically_relative(base)))
        return;
    RuntimeManifest manifest;
    try {
        manifest = RuntimeManifest::decode(*files::tryRead(manifestPath));
    } catch (const std::exception&) {
        return;
    }
    const auto folder = std::filesystem::path("runtimes") / runtime.component / runtime.platformKey;
    for (const auto& item : manifest.items)
        if (item.type == RuntimeManifest::Item::Type::file)
            check(item.raw.sha1, folder / item.path);
}

std::optional<QJsonObject> parseObject(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Every artifact of the document (class-path files and native archives), for marking and reading the ones the
// patch replaced: that mark is not part of the document's written form.
template <typename Visit> void forEachArtifact(VersionPackage& package, Visit visit) {
    for (auto& library : package.libraries) {
        if (library.downloads.artifact)
            visit(*library.downloads.artifact);
        if (library.downloads.classifiers)
            for (auto& [key, artifact] : *library.downloads.classifiers)
                visit(artifact);
    }
}

} // namespace

OfflineStore::OfflineStore(std::filesystem::path launcherDirectory)
    : m_base(std::move(launcherDirectory)), m_folder(m_base / "offline") {}

std::optional<QByteArray> OfflineStore::read(const std::filesystem::path& relative, std::uint64_t maxBytes) const {
    if (!files::isRealFolderBelow(m_base, ("offline" / relative).parent_path()))
        return std::nullopt;
    return files::tryRead(m_folder / relative, maxBytes);
}

void OfflineStore::write(const std::filesystem::path& relative, const QByteArray& bytes) const {
    files::writeKept(m_base, "offline" / relative, bytes);
}

void OfflineStore::remove(const std::filesystem::path& relative) const {
    // Nothing is removed through a link either.
    if (!files::isRealFolderBelow(m_base, ("offline" / relative).parent_path()))
        return;
    std::error_code ignored;
    std::filesystem::remove(m_folder / relative, ignored);
}

std::optional<OfflineStore> OfflineStore::atDefaultLocation() {
    const auto launcherDirectory = InstallationManager::defaultLauncherDirectory();
    if (!launcherDirectory)
        return std::nullopt;
    return OfflineStore(*launcherDirectory);
}

void OfflineStore::keepManifest(const QByteArray& body) const {
    write("manifest.json", body);
}

std::optional<QByteArray> OfflineStore::manifest() const {
    return read("manifest.json", recordCeiling);
}

void OfflineStore::keepBlock(const std::optional<PreflightResponse>& answer) const {
    if (!answer) {
        remove("preflight.json");
        return;
    }
    QJsonObject object{{"message", text(answer->message)}};
    if (answer->url)
        object.insert("url", text(*answer->url));
    write("preflight.json", compact(object));
}

std::optional<PreflightResponse> OfflineStore::block() const {
    const auto bytes = read("preflight.json", recordCeiling);
    if (!bytes)
        return std::nullopt;
    try {
        return PreflightResponse::decode(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void OfflineStore::keepPlayer(const std::optional<Player>& player) const {
    if (!player) {
        remove("player.json");
        return;
    }
    write("player.json", compact({{"id", text(player->id)}, {"name", text(player->name)}}));
}

std::optional<OfflineStore::Player> OfflineStore::player() const {
    const auto object = parseObject(read("player.json", playerCeiling));
    if (!object || !(*object)["id"].isString() || !(*object)["name"].isString())
        return std::nullopt;
    Player player{(*object)["id"].toString().toStdString(), (*object)["name"].toString().toStdString()};
    // The bounds a sign-in puts on the player.
    if (SignInResult{player.id, player.name, {}, {}}.boundsProblem())
        return std::nullopt;
    return player;
}

void OfflineStore::keepVersion(const Version& version) const {
    if (!isSafePathSegment(version.package.id))
        return;
    const std::filesystem::path folder = std::filesystem::path("versions") / version.package.id;
    write(folder / "package.json", VersionPackage::encode(version.package));
    QJsonObject launch{{"removeIcon", version.removeIcon}};
    if (const auto& java = version.java)
        launch["java"] = QJsonObject{{"version", qint64(java->version)},
                                     {"url", text(java->url)},
                                     {"size", qint64(java->size)},
                                     {"sha1", text(java->sha1)}};
    if (const auto& runtime = version.indexedRuntime)
        launch["runtime"] =
            QJsonObject{{"component", text(runtime->component)},     {"platform", text(runtime->platformKey)},
                        {"name", text(runtime->entry.versionName)},  {"released", text(runtime->entry.released)},
                        {"url", text(runtime->entry.manifest.url)},  {"size", qint64(runtime->entry.manifest.size)},
                        {"sha1", text(runtime->entry.manifest.sha1)}};
    QJsonArray replaced;
    VersionPackage package = version.package;
    forEachArtifact(package, [&](const auto& artifact) {
        if (artifact.replaced)
            replaced.append(text(artifact.path));
    });
    launch["replaced"] = replaced;
    write(folder / "launch.json", compact(launch));
}

std::optional<OfflineStore::Version> OfflineStore::version(const std::string& id) const {
    if (!isSafePathSegment(id))
        return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path("versions") / id;
    const auto package = read(folder / "package.json", recordCeiling);
    const auto launch = parseObject(read(folder / "launch.json", recordCeiling));
    if (!package || !launch)
        return std::nullopt;
    try {
        Version version;
        version.package = VersionPackage::decode(*package);
        version.removeIcon = (*launch)["removeIcon"].toBool();
        const QJsonArray replaced = (*launch)["replaced"].toArray();
        forEachArtifact(version.package,
                        [&](auto& artifact) { artifact.replaced = replaced.contains(text(artifact.path)); });
        if ((*launch)["java"].isObject())
            version.java = JavaVersionInfo::decode(QJsonDocument((*launch)["java"].toObject()).toJson());
        if (const QJsonValue runtime = (*launch)["runtime"]; runtime.isObject()) {
            const QJsonObject object = runtime.toObject();
            auto field = [&](const char* key) { return object[key].toString().toStdString(); };
            version.indexedRuntime =
                IndexedRuntime{field("component"), field("platform"),
                               RuntimeIndex::Entry{{field("url"), field("sha1"),
                                                    static_cast<std::uint64_t>(object["size"].toInteger())},
                                                   field("name"),
                                                   field("released")}};
        }
        return version;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::set<std::string> OfflineStore::versionIds() const {
    std::set<std::string> ids;
    if (!files::isRealFolderBelow(m_base, "offline/versions"))
        return ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_folder / "versions", error), end; !error && it != end;
         it.increment(error))
        if (std::filesystem::exists(it->path() / "package.json"))
            ids.insert(it->path().filename().string());
    return ids;
}

namespace {

// Calls check(sha1, relative path) for every file a launch of the version verifies, the asset index before its
// objects; the objects are named only when check finds the index intact.
template <typename Check>
void forEachVerifiedFile(const std::filesystem::path& base, const OfflineStore::Version& version, Check check) {
    const VersionPackage& package = version.package;
    check(package.downloads.client.sha1, std::filesystem::path("versions") / package.id / (package.id + ".jar"));
    if (const auto& java = version.java)
        check(java->sha1, "runtimes/java-" + std::to_string(java->version) + ".zip");
    if (const auto& runtime = version.indexedRuntime)
        checkIndexedRuntime(base, *runtime, check);

    InstallationManager manager(base, std::nullopt);
    for (const auto& library : manager.resolveLibraries(package))
        check(library.downloadRequest.source.sha1, library.localURL.relative);

    const std::filesystem::path indexPath = std::filesystem::path("assets/indexes") / (package.assetIndex.id + ".json");
    if (!isSafePathSegment(package.assetIndex.id + ".json") || !check(package.assetIndex.sha1, indexPath))
        return;
    const auto index = files::tryRead(base / indexPath);
    if (!index)
        return;
    std::optional<VersionPatch> patch;
    if (version.removeIcon) {
        patch.emplace();
        patch->removeIcon = true;
    }
    for (const auto& [name, object] : filterAssetObjects(AssetsIndex::decode(*index).objects, patch)) {
        if (object.hash.size() != 40 || !isSafePathSegment(object.hash))
            continue;
        check(object.hash, std::filesystem::path("assets/objects") / object.hash.substr(0, 2) / object.hash);
    }
}

} // namespace

std::vector<std::filesystem::path> filesToVerify(const std::filesystem::path& launcherDirectory,
                                                 const OfflineStore::Version& version) {
    std::vector<std::filesystem::path> paths;
    forEachVerifiedFile(launcherDirectory, version, [&](const std::string&, const std::filesystem::path& relative) {
        paths.push_back(launcherDirectory / relative);
        return true;
    });
    return paths;
}

std::vector<std::filesystem::path> keptFilesToVerify(std::optional<std::filesystem::path> launcherDirectory,
                                                     const std::string& versionId) {
    if (!launcherDirectory) {
        const auto store = OfflineStore::atDefaultLocation();
        if (!store)
            return {};
        launcherDirectory = store->launcherDirectory();
    }
    const auto kept = OfflineStore(*launcherDirectory).version(versionId);
    return kept ? filesToVerify(*launcherDirectory, *kept) : std::vector<std::filesystem::path>{};
}

QCoro::Task<MissingFiles> findMissingFiles(std::filesystem::path launcherDirectory, OfflineStore::Version version) {
    auto checking = onPool([base = std::move(launcherDirectory), version = std::move(version)] {
        MissingFiles missing;
        forEachVerifiedFile(base, version, [&](const std::string& sha1, const std::filesystem::path& relative) {
            if (FileDigests::sha1Of(base / relative) == sha1)
                return true;
            if (missing.count++ == 0)
                missing.example = relative.generic_string();
            return false;
        });
        return missing;
    });
    co_return co_await checking;
}

} // namespace hm
