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

#include <utility>

namespace hm {

namespace {

// Whether a file is read here to find the files it names (an asset index, a runtime manifest): such a file is
// checked by its digest whatever the check of the others.
enum class Read { toList, no };
// A kept record is read as strictly as the answer it came from: no larger than a document may be.
constexpr std::uint64_t recordCeiling = static_cast<std::uint64_t>(documentSizeCeiling);
constexpr std::uint64_t playerCeiling = 64 << 10;

// Counts the runtime's files that the kept manifest names and that are missing or damaged (the manifest itself
// when it is gone).
template <typename Check>
void checkIndexedRuntime(const std::filesystem::path& base, const IndexedRuntime& runtime, Check& check) {
    const auto manifestPath = keptRuntimeManifest(base, runtime);
    if (!check(runtime.entry.manifest.sha1, 0, manifestPath.lexically_relative(base), Read::toList))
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
            check(item.raw.sha1, item.raw.size, folder / item.path, Read::no);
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

OfflineStore::OfflineStore(std::filesystem::path launcherDirectory, const QUrl& service)
    : m_base(std::move(launcherDirectory)), m_service(folderName(service)), m_folder(m_base / "offline" / m_service) {}

std::optional<QByteArray> OfflineStore::read(const std::filesystem::path& relative, std::uint64_t maxBytes) const {
    if (!files::isRealFolderBelow(m_base, ("offline" / m_service / relative).parent_path()))
        return std::nullopt;
    return files::tryRead(m_folder / relative, maxBytes);
}

void OfflineStore::write(const std::filesystem::path& relative, const QByteArray& bytes) const {
    files::writeKept(m_base, "offline" / m_service / relative, bytes);
}

void OfflineStore::remove(const std::filesystem::path& relative) const {
    // Nothing is removed through a link either.
    if (!files::isRealFolderBelow(m_base, ("offline" / m_service / relative).parent_path()))
        return;
    std::error_code ignored;
    std::filesystem::remove(m_folder / relative, ignored);
}

std::optional<OfflineStore> OfflineStore::atDefaultLocation(const QUrl& service) {
    const auto launcherDirectory = InstallationManager::defaultLauncherDirectory();
    if (!launcherDirectory)
        return std::nullopt;
    return OfflineStore(*launcherDirectory, service);
}

std::string OfflineStore::folderName(const QUrl& service) {
    const QString address = service.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments).toString();
    std::string readable;
    for (const QChar c : service.host().toLower())
        readable += c.unicode() < 128 && (c.isLetterOrNumber() || c == '.' || c == '-') ? char(c.unicode()) : '_';
    if (service.port() > 0)
        readable += "_" + std::to_string(service.port());
    return (readable.empty() ? std::string("service") : readable) + "-" + sha1Hex(address.toUtf8()).substr(0, 12);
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
    if (!files::isRealFolderBelow(m_base, "offline" / m_service / "versions"))
        return ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_folder / "versions", error), end; !error && it != end;
         it.increment(error))
        if (std::filesystem::exists(it->path() / "package.json"))
            ids.insert(it->path().filename().string());
    return ids;
}

namespace {

// Calls check(sha1, size, relative path, read) for every file a launch of the version verifies (size 0 where no
// document gives one), the asset index before its objects; the objects are named only when check finds the index
// intact.
template <typename Check>
void forEachVerifiedFile(const std::filesystem::path& base, const OfflineStore::Version& version, Check check) {
    const VersionPackage& package = version.package;
    check(package.downloads.client.sha1, package.downloads.client.size,
          std::filesystem::path("versions") / package.id / (package.id + ".jar"), Read::no);
    if (const auto& java = version.java)
        check(java->sha1, java->size, "runtimes/java-" + std::to_string(java->version) + ".zip", Read::no);
    if (const auto& runtime = version.indexedRuntime)
        checkIndexedRuntime(base, *runtime, check);

    InstallationManager manager(base, std::nullopt);
    for (const auto& library : manager.resolveLibraries(package))
        check(library.downloadRequest.source.sha1, library.downloadRequest.source.size, library.localURL.relative,
              Read::no);

    const std::filesystem::path indexPath = std::filesystem::path("assets/indexes") / (package.assetIndex.id + ".json");
    if (!isSafePathSegment(package.assetIndex.id + ".json") ||
        !check(package.assetIndex.sha1, package.assetIndex.size, indexPath, Read::toList))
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
        check(object.hash, object.size,
              std::filesystem::path("assets/objects") / object.hash.substr(0, 2) / object.hash, Read::no);
    }
}

} // namespace

std::vector<std::filesystem::path> filesToVerify(const std::filesystem::path& launcherDirectory,
                                                 const OfflineStore::Version& version) {
    std::vector<std::filesystem::path> paths;
    forEachVerifiedFile(launcherDirectory, version,
                        [&](const std::string&, std::uint64_t, const std::filesystem::path& relative, Read) {
                            paths.push_back(launcherDirectory / relative);
                            return true;
                        });
    return paths;
}

std::vector<std::filesystem::path> keptFilesToVerify(std::optional<std::filesystem::path> launcherDirectory,
                                                     const QUrl& service, const std::string& versionId) {
    std::vector<std::filesystem::path> paths;
    keptFilesToVerify(std::move(launcherDirectory), service, versionId, [&](std::vector<std::filesystem::path> batch) {
        paths.insert(paths.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    });
    return paths;
}

void keptFilesToVerify(std::optional<std::filesystem::path> launcherDirectory, const QUrl& service,
                       const std::string& versionId,
                       const std::function<void(std::vector<std::filesystem::path>)>& tell) {
    if (!launcherDirectory) {
        const auto store = OfflineStore::atDefaultLocation(service);
        if (!store)
            return;
        launcherDirectory = store->launcherDirectory();
    }
    const auto kept = OfflineStore(*launcherDirectory, service).version(versionId);
    if (!kept)
        return;
    std::vector<std::filesystem::path> paths;
    forEachVerifiedFile(*launcherDirectory, *kept,
                        [&](const std::string&, std::uint64_t, const std::filesystem::path& relative, Read read) {
                            paths.push_back(*launcherDirectory / relative);
                            // The index is read next: what it names comes in the second batch.
                            if (read == Read::toList)
                                tell(std::exchange(paths, {}));
                            return true;
                        });
    if (!paths.empty())
        tell(std::move(paths));
}

MissingFiles missingFiles(const std::filesystem::path& base, const OfflineStore::Version& version, FileCheck how) {
    MissingFiles missing;
    forEachVerifiedFile(
        base, version,
        [&](const std::string& sha1, std::uint64_t size, const std::filesystem::path& relative, Read read) {
            std::error_code error;
            const bool intact = how == FileCheck::digest || read == Read::toList
                                    ? FileDigests::sha1Of(base / relative) == sha1
                                    : std::filesystem::is_regular_file(base / relative, error) &&
                                          (size == 0 || std::filesystem::file_size(base / relative, error) == size);
            if (intact)
                return true;
            if (missing.count++ == 0)
                missing.example = relative.generic_string();
            return false;
        });
    return missing;
}

QCoro::Task<MissingFiles> findMissingFiles(std::filesystem::path launcherDirectory, OfflineStore::Version version,
                                           FileCheck check) {
    auto checking = onPool([base = std::move(launcherDirectory), version = std::move(version), check] {
        return missingFiles(base, version, check);
    });
    co_return co_await checking;
}

std::map<std::string, std::size_t> missingFilesOfKeptVersions(const std::filesystem::path& launcherDirectory,
                                                              const QUrl& service,
                                                              const std::optional<std::string>& only) {
    const OfflineStore store(launcherDirectory, service);
    std::map<std::string, std::size_t> missing;
    for (const std::string& id : only ? std::set<std::string>{*only} : store.versionIds())
        if (const auto version = store.version(id)) {
            try {
                missing[id] = missingFiles(launcherDirectory, *version, FileCheck::size).count;
            } catch (const std::exception&) {
                // A record whose files cannot be looked at says nothing.
            }
        }
    return missing;
}

std::string installMark(std::optional<std::size_t> missing) {
    if (!missing)
        return {};
    if (*missing == 0)
        return "Installed";
    return "Partly installed: " + std::to_string(*missing) + (*missing == 1 ? " file missing" : " files missing");
}

} // namespace hm
