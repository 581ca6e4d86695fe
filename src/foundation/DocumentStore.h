// SPDX-License-Identifier: MIT
// The documents the launcher keeps from its fetches (version manifest, version documents, ARM patches, Java
// runtime descriptors, asset indexes), each with the validators its server sent, so that the next fetch asks
// only whether it changed and a launcher without a network can still read it.
//
// Layout, below the launcher directory (<application support>/quillhaven):
//   documents/<key>.document    the document's bytes exactly as the server sent them
//   documents/<key>.validators  JSON: {"url", "sha1", "size", "etag", "lastModified"}: the URL fetched (fully
//                               encoded), digest and size of the bytes, and the answer's ETag and Last-Modified
//                               headers (empty when it sent none)
// <key> is the SHA-1 of the URL text. A patch's replacement file is kept the same way: its bytes, and the digest
// and size it was found to have, for a 304 to stand for only once the bytes agree with them.
// A pair whose bytes do not match their validators counts as absent. Validators are read as strictly as an answer
// (a digest, a size a fetch could take, header values a server could send). Nothing is read, written or removed
// through a documents/ that is a link (it may lead out of the launcher directory), and a folder where a kept file
// belongs is cleared.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hm {

struct KeptValidators {
    std::string url;
    std::string sha1;
    std::uint64_t size = 0;
    std::string etag;
    std::string lastModified;

    bool canRevalidate() const { return !etag.empty() || !lastModified.empty(); }
    // The headers of a conditional GET that a 304 answers when the kept copy still holds.
    std::vector<std::string> conditionalHeaders() const;
};

struct KeptDocument {
    QByteArray bytes;
    KeptValidators validators;
};

// The store below one launcher directory: a value, built from the directory of the operation that uses it. Safe
// to use from any thread. A store without a directory keeps nothing and finds nothing.
class DocumentStore {
public:
    DocumentStore() = default;
    explicit DocumentStore(const std::filesystem::path& launcherDirectory);
    // Nothing: a store that keeps nothing.
    explicit DocumentStore(const std::optional<std::filesystem::path>& launcherDirectory)
        : DocumentStore(launcherDirectory.value_or(std::filesystem::path())) {}

    // Where the files lie (documents/ below the launcher directory); empty for a store that keeps nothing.
    const std::filesystem::path& directory() const { return m_directory; }

    std::optional<KeptValidators> validators(const QUrl& url) const;
    std::optional<KeptDocument> document(const QUrl& url) const;
    // Keeps the bytes (when given) and the validators for the URL; a failure to write is logged, never thrown:
    // the store only saves work.
    void keep(const QUrl& url, const QByteArray* bytes, KeptValidators validators) const;
    void forget(const QUrl& url) const;
    // The document last fetched from the URL, as its server sent it, or nothing: for a launcher without a network.
    std::optional<QByteArray> storedDocument(const QUrl& url) const;

    static std::string key(const QUrl& url);

private:
    std::filesystem::path m_directory;
};

} // namespace hm
