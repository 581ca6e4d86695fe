// SPDX-License-Identifier: MIT
// The catalogue of every published game version (the vendor's version manifest, format 2), its lookup by
// version type and the rows of the version list.
#pragma once

#include "VersionType.h"
#include "foundation/DocumentStore.h"
#include "foundation/HttpClient.h"
#include "foundation/Json.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace hm {

struct VersionManifest {
    struct Latest {
        std::string release;
        std::string snapshot;
        bool operator==(const Latest&) const = default;
    };

    // One catalogue entry; its url and sha1 locate and verify the version document.
    struct VersionMetadata {
        std::string id;
        std::string type;
        Timestamp time;
        Timestamp releaseTime;
        std::string url;
        std::string sha1;
        bool operator==(const VersionMetadata&) const = default;
    };

    // One row of the version list.
    struct VersionTypeMetadataPair {
        VersionType version;
        VersionMetadata metadata;
        bool operator==(const VersionTypeMetadataPair&) const = default;
    };

    Latest latest;
    std::vector<VersionMetadata> versions;

    bool operator==(const VersionManifest&) const = default;

    // Fetches and decodes the manifest at the URL; the status is not examined. An undecodable body is a
    // decodingError "Failed to decode Version Manifest", with the decoder's description on standard output.
    static QCoro::Task<VersionManifest> fetch(QUrl url, DocumentStore store = {});
    // The decoding half of fetch, for a response fetched by the caller from the URL.
    static QCoro::Task<VersionManifest> decodeResponse(HttpResponse response, QUrl url);
    static VersionManifest decode(const QByteArray& bytes);

    // The first entry with the id the version type names; unknownError when there is none.
    const VersionMetadata& metadata(const VersionType& type) const;
    // The latest release and snapshot on top, then every other entry in document order.
    std::vector<VersionTypeMetadataPair> versionTypeMetadataPairs() const;
};

} // namespace hm
