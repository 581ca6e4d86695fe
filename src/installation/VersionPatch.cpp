// SPDX-License-Identifier: MIT
#include "VersionPatch.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/DocumentStore.h"
#include "foundation/Downloadable.h"
#include "foundation/Json.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "foundation/Zip.h"
#include "metadata/Rule.h"

#include <functional>

namespace hm {

namespace {

// A record of the patched document that takes its file from another URL, and how to write that file's source
// into it.
struct Replacement {
    std::string url;
    // Writes through a reference to the record, so the record must stay where it is until this has
    // been called.
    std::function<void(const Source&)> assign;
};

template <DownloadableAllModifiable Record> Replacement replacing(Record& record, std::string url) {
    return {std::move(url), [&record](const Source& source) {
                record.url = source.url;
                record.size = source.size;
                record.sha1 = source.sha1;
            }};
}

// The replacement's source. The patch names no digest, so the file is fetched to learn its digest and size, and
// must be an intact zip archive (every entry's checksum holds) for a damaged transfer not to be installed. The
// file is kept with the answer's validators: while the server answers 304 to them, the kept copy stands for it,
// once its bytes agree with the digest kept beside them and pass the same archive check. A kept copy that does
// not is forgotten and the file fetched once without validators. The body comes along.
struct Learnt {
    Source source;
    // Null after a 304 answer; applyPatch tells by this whether there are bytes to hand on.
    QByteArray body;
};

// Throws the networkError of a file that is not an intact archive.
void checkReplacement(const std::string& url, const QByteArray& body) {
    try {
        checkZipArchive(body.constData(), static_cast<size_t>(body.size()));
    } catch (const PlatformError& e) {
        throw CError::networkError("The file at " + urlForDetail(url) + " is damaged: it is not an intact archive")
            .withDetail(e.what())
            .withCause("The file at " + urlForDetail(url) + " is damaged: it is not an intact archive.");
    }
}

QCoro::Task<Learnt> learnSource(std::string url, CancelToken token, DocumentStore store) {
    const QUrl key(QString::fromStdString(url), QUrl::StrictMode);
    auto reading = onPool([store, key, url]() -> std::optional<KeptDocument> {
        auto kept = store.document(key);
        if (kept) {
            try {
                checkReplacement(url, kept->bytes);
                return kept;
            } catch (const CError&) {
            }
        }
        // Validators without their file, or with a file that does not agree with them: nothing to trust.
        if (store.validators(key))
            store.forget(key);
        return std::nullopt;
    });
    const std::optional<KeptDocument> kept = co_await reading;
    const bool revalidating = kept && kept->validators.canRevalidate();
    HttpResponse response = co_await fetchReplacement(
        url, revalidating ? kept->validators.conditionalHeaders() : std::vector<std::string>{}, token);
    if (response.status == 304)
        co_return Learnt{Source{std::move(url), kept->validators.sha1, kept->validators.size}, kept->bytes};
    auto checking = onPool([store, key, url, response = std::move(response)] {
        checkReplacement(url, response.body);
        const auto size = static_cast<std::uint64_t>(response.body.size());
        KeptValidators learnt{
            {}, sha1Hex(response.body), size, response.header("etag"), response.header("last-modified")};
        if (learnt.canRevalidate())
            store.keep(key, &response.body, learnt);
        return Learnt{Source{url, learnt.sha1, size}, response.body};
    });
    co_return co_await checking;
}

// Splits at colons and drops empty parts: "org.lwjgl:lwjgl:3.2.2" gives three components, "a::b"
// gives two, and an empty name gives none.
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
    // An empty text is found at every position, so the loop below would never end.
    if (from.empty())
        return;
    // Goes on behind the inserted text, because the new version may contain the old one: replacing
    // 3.2 with 3.2.1 would otherwise match its own result again and again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The library's macOS native archive when the patch replaces it.
VersionPackage::Library::Download::Artifact* replacedNative(VersionPackage::Library& library,
                                                            const VersionPatch::LibraryPatch& replacement) {
    // The result points into the given library and is valid only while that library stays in
    // place, so applyPatch asks again once the library has its final position. Null means that the
    // native archive keeps its vendor source.
    if (!replacement.macOSNativeURL || !library.natives || !library.natives->osx || !library.downloads.classifiers)
        return nullptr;
    auto& classifiers = *library.downloads.classifiers;
    const auto native = classifiers.find(*library.natives->osx);
    return native == classifiers.end() ? nullptr : &native->second;
}

} // namespace

VersionPatch VersionPatch::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        VersionPatch patch;
        patch.id = root["id"].string();
        patch.clientJarURL = root.optionalString("clientJarURL");
        patch.removeIcon = root["removeIcon"].boolean();
        // Each member name is compared with the middle component of a library name, as in
        // "group:name:version".
        root["libraries"].forEachMember([&](const std::string& name, const JsonValue& entry) {
            patch.libraries.emplace(name,
                                    LibraryPatch{entry["newLibraryVersion"].string(), entry["artifactURL"].string(),
                                                 entry.optionalString("macOSNativeURL")});
        });
        return patch;
    });
}

QUrl versionPatchURL(const QUrl& serviceBase, const std::string& versionId) {
    // Encoding keeps the id within one path segment: "a b" becomes a%20b, and a slash in it does
    // not start a new segment.
    const QByteArray segment = QUrl::toPercentEncoding(QString::fromStdString(versionId));
    return QUrl(serviceBase.toString(QUrl::FullyEncoded) + "/patch/" + QString::fromLatin1(segment) + ".json",
                QUrl::StrictMode);
}

QCoro::Task<std::optional<VersionPatch>> fetchVersionPatch(QUrl serviceBase, std::string versionId, CancelToken token,
                                                           DocumentStore store) {
    const QUrl url = versionPatchURL(serviceBase, versionId);
    if (!url.isValid() || versionId.empty())
        throw CError::encodingError("Failed to create patch URL for version " + versionId);
    const HttpResponse response = co_await fetchDocument(url, std::move(token), std::move(store),
                                                         [](const QByteArray& kept) { VersionPatch::decode(kept); });
    if (response.status == 404)
        co_return std::nullopt;
    const std::string where = "GET " + urlForDetail(url.toString().toStdString());
    if (response.status != 200)
        throw CError::networkError("HTTP Status Code: " + std::to_string(response.status))
            .withDetail(where)
            .withCause(cause::httpStatus(url.toString().toStdString(), response.status));
    try {
        co_return VersionPatch::decode(response.body);
    } catch (const DecodeError& e) {
        throw CError::decodingError(e.shortDescription())
            .withDetail(where + ": " + e.what())
            .withCause(cause::document("The ARM patch from " + urlForDetail(url.toString().toStdString()), e));
    }
}

namespace {

// The patched document's shape and the records whose files come from elsewhere.
struct Reshaped {
    VersionPackage package;
    std::vector<std::pair<size_t, const VersionPatch::LibraryPatch*>> libraries; // index in package.libraries
};

Reshaped reshape(const VersionPackage& package, const VersionPatch& patch) {
    Reshaped reshaped{package, {}};
    VersionPackage& result = reshaped.package;
    result.libraries.clear();
    for (const auto& library : package.libraries) {
        // The patch adapts the documents to Apple silicon: the libraries it keeps are that platform's, wherever
        // the document is patched (an export is the same document on every platform).
        if (library.rules &&
            !RuleProcessor::evaluate(library.rules, RuleProcessor::currentFeatures, Platform::appleSilicon()))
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
            replaceAll(artifact->path, oldVersion, replacement.newLibraryVersion);
            artifact->replaced = true;
        }
        if (auto* native = replacedNative(patched, replacement)) {
            replaceAll(native->path, oldVersion, replacement.newLibraryVersion);
            native->replaced = true;
        }
        reshaped.libraries.emplace_back(result.libraries.size(), &replacement);
        result.libraries.push_back(std::move(patched));
    }
    return reshaped;
}

} // namespace

VersionPackage patchedShape(const VersionPackage& package, const VersionPatch& patch) {
    return reshape(package, patch).package;
}

QCoro::Task<VersionPackage> applyPatch(VersionPackage package, VersionPatch patch, CancelToken token,
                                       std::shared_ptr<FetchedFiles> fetched, DocumentStore store) {
    // First the document's new shape (names and paths), then the new sources, once no record moves any more.
    Reshaped reshaped = reshape(package, patch);
    VersionPackage& result = reshaped.package;
    result.time = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());

    std::vector<Replacement> replacements;
    if (patch.clientJarURL)
        replacements.push_back(replacing(result.downloads.client, *patch.clientJarURL));
    for (const auto& [index, replacement] : reshaped.libraries) {
        auto& library = result.libraries[index];
        if (auto& artifact = library.downloads.artifact)
            replacements.push_back(replacing(*artifact, replacement->artifactURL));
        if (auto* native = replacedNative(library, *replacement))
            replacements.push_back(replacing(*native, *replacement->macOSNativeURL));
    }
    auto fetch = [store](const Replacement& replacement, CancelToken itemToken) {
        return learnSource(replacement.url, std::move(itemToken), store);
    };
    auto record = [fetched](const Replacement& replacement, Learnt learnt) {
        replacement.assign(learnt.source);
        if (fetched && !learnt.body.isNull())
            (*fetched)[learnt.source.url] = std::move(learnt.body);
    };
    co_await whenAllStopOnFirstError(replacements, std::move(token), fetch, record);
    co_return result;
}

QCoro::Task<VersionPackage> fetchPackage(VersionManifest::VersionMetadata metadata, std::optional<VersionPatch> patch,
                                         VersionGate gate, CancelToken token, DocumentStore store) {
    QByteArray bytes = co_await fetchData(metadata, true, token, store);
    co_return co_await packageFromDocument(std::move(bytes), std::move(patch), gate, std::move(token),
                                           std::move(store));
}

QCoro::Task<VersionPackage> packageFromDocument(QByteArray bytes, std::optional<VersionPatch> patch, VersionGate gate,
                                                CancelToken token, DocumentStore store) {
    // The gate reads the document as the decode does: on the pool, since a document can be large.
    auto decoding = onPool([bytes = std::move(bytes), gate]() mutable {
        if (gate == VersionGate::refuseUnsupported) {
            const auto level = VersionPackage::peekMinimumLauncherVersion(bytes);
            if (level && *level < oldestSupportedLauncherVersion)
                throw UnsupportedVersionError();
        }
        return VersionPackage::decode(std::move(bytes));
    });
    VersionPackage package = co_await decoding;
    if (!patch)
        co_return package;
    co_return co_await applyPatch(std::move(package), std::move(*patch), std::move(token), nullptr, std::move(store));
}

} // namespace hm
