// SPDX-License-Identifier: MIT
#include "VersionManifest.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

namespace hm {

namespace {

VersionManifest::VersionMetadata decodeEntry(const JsonValue& value) {
    return {
        .id = value["id"].string(),
        .type = value["type"].string(),
        .time = value["time"].timestamp(),
        .releaseTime = value["releaseTime"].timestamp(),
        .url = value["url"].string(),
        .sha1 = value["sha1"].string(),
    };
}

} // namespace

VersionManifest VersionManifest::decode(const QByteArray& bytes) {
    try {
        return decodeJson(bytes, false, [](const JsonValue& root) {
            const JsonValue latest = root["latest"];
            return VersionManifest{
                .latest = {latest["release"].string(), latest["snapshot"].string()},
                .versions = root["versions"].array(decodeEntry),
            };
        });
    } catch (const DecodeError& e) {
        logLine(e.what());
        throw CError::decodingError("Failed to decode Version Manifest")
            .withDetail(e.what())
            .withCause(cause::document("The version manifest", e));
    }
}

QCoro::Task<VersionManifest> VersionManifest::fetch(QUrl url, DocumentStore store) {
    HttpResponse response =
        co_await fetchDocument(url, {}, std::move(store), [](const QByteArray& kept) { decode(kept); });
    co_return co_await decodeResponse(std::move(response), std::move(url));
}

QCoro::Task<VersionManifest> VersionManifest::decodeResponse(HttpResponse response, QUrl url) {
    auto decoding = onPool([body = response.body] { return decode(body); });
    try {
        co_return co_await decoding;
    } catch (CError& e) {
        e.addDetail("GET " + urlForDetail(url.toString().toStdString()) + " answered HTTP status " +
                    std::to_string(response.status));
        // A failed answer is the likelier cause than its body.
        if (response.status < 200 || response.status > 299)
            e.setCause(cause::httpStatus(url.toString().toStdString(), response.status));
        else if (const std::string named = "The version manifest"; e.cause().starts_with(named))
            e.setCause(named + " from " + urlForDetail(url.toString().toStdString()) + e.cause().substr(named.size()));
        throw;
    }
}

const VersionManifest::VersionMetadata& VersionManifest::metadata(const VersionType& type) const {
    const std::string& target = type.kind() == VersionType::Kind::release    ? latest.release
                                : type.kind() == VersionType::Kind::snapshot ? latest.snapshot
                                                                             : type.id();
    for (const auto& entry : versions)
        if (entry.id == target)
            return entry;
    throw CError::unknownError("No version in the manifest for " + type.keyText());
}

std::vector<VersionManifest::VersionTypeMetadataPair> VersionManifest::versionTypeMetadataPairs() const {
    std::vector<VersionTypeMetadataPair> rows;
    rows.reserve(versions.size());
    for (const auto& symbolic : {VersionType::release(), VersionType::snapshot()}) {
        try {
            rows.push_back({symbolic, metadata(symbolic)});
        } catch (const CError&) {
            // A latest id that the manifest does not list simply has no row.
        }
    }
    for (const auto& entry : versions)
        if (entry.id != latest.snapshot && entry.id != latest.release)
            rows.push_back({VersionType::custom(entry.id), entry});
    return rows;
}

} // namespace hm
