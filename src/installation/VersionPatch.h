// SPDX-License-Identifier: MIT
// The launcher service's ARM compatibility patch for a version document (replacement libraries, native archives
// and client jar, and whether icon assets are left out), and the retrieval of a verified, patched document.
#pragma once

#include "foundation/DocumentStore.h"
#include "foundation/HttpClient.h"
#include "metadata/VersionManifest.h"
#include "metadata/VersionPackage.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace hm {

struct VersionPatch {
    struct LibraryPatch {
        std::string newLibraryVersion;
        std::string artifactURL;
        std::optional<std::string> macOSNativeURL;
        bool operator==(const LibraryPatch&) const = default;
    };

    std::string id;
    std::optional<std::string> clientJarURL;
    bool removeIcon = false;
    std::map<std::string, LibraryPatch> libraries; // keyed by artifact name

    bool operator==(const VersionPatch&) const = default;

    // Throws DecodeError.
    static VersionPatch decode(const QByteArray& bytes);
};

// serviceBase + "/patch/" + id + ".json", the id as one percent-encoded path segment.
QUrl versionPatchURL(const QUrl& serviceBase, const std::string& versionId);

// The patch for a version, or nothing when the service answers 404; kept in `store`.
QCoro::Task<std::optional<VersionPatch>> fetchVersionPatch(QUrl serviceBase, std::string versionId,
                                                           CancelToken token = {}, DocumentStore store = {});

// The bodies of replaced files fetched to learn their digests, by URL: an install writes them in place instead
// of fetching them again.
using FetchedFiles = std::map<std::string, QByteArray>;

// The document in the shape the patch gives it, before any replaced file is fetched: the libraries it keeps (Apple
// silicon's), replaced records renamed, moved and marked `replaced`, their sources still the vendor's (applyPatch
// learns the new ones). The records it leaves as they are hold their final sources already.
VersionPackage patchedShape(const VersionPackage& package, const VersionPatch& patch);

// The document with the patch applied; the input is not changed. Each replaced file is fetched once, all at
// once, to learn its digest and size; the first failure fails the patch. With `fetched`, the bodies received
// are handed over there (a digest kept in `store` from an earlier fetch costs no body, and adds none).
QCoro::Task<VersionPackage> applyPatch(VersionPackage package, VersionPatch patch, CancelToken token = {},
                                       std::shared_ptr<FetchedFiles> fetched = nullptr, DocumentStore store = {});

// The oldest document format the launcher runs: "minimumLauncherVersion" 21, the format of 1.13.
constexpr std::uint64_t oldestSupportedLauncherVersion = 21;

// A version older than the launcher supports; its text is the launch status shown for it.
class UnsupportedVersionError : public std::runtime_error {
public:
    UnsupportedVersionError() : std::runtime_error(text) {}
    static constexpr const char* text = "Unfortunately, This utility does not work with versions prior to 1.13";
};

enum class VersionGate { none, refuseUnsupported };

// The entry's version document: fetched, verified against the entry's digest, decoded and, with a patch,
// patched. With the gate, a document whose verified bytes name a "minimumLauncherVersion" below the oldest
// supported one throws UnsupportedVersionError before it is decoded (older formats lack required fields). The
// documents are kept in `store`.
QCoro::Task<VersionPackage> fetchPackage(VersionManifest::VersionMetadata metadata, std::optional<VersionPatch> patch,
                                         VersionGate gate = VersionGate::none, CancelToken token = {},
                                         DocumentStore store = {});
// The same from the document's verified bytes, fetched by the caller.
QCoro::Task<VersionPackage> packageFromDocument(QByteArray bytes, std::optional<VersionPatch> patch,
                                                VersionGate gate = VersionGate::none, CancelToken token = {},
                                                DocumentStore store = {});

} // namespace hm
