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
// storedDocument(url) reads a document back; a pair whose bytes do not match their validators counts as absent.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <mutex>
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

class DocumentStore {
public:
    // The launcher's store, in documents/ below the launcher directory. Safe to use from any thread.
    static DocumentStore& shared();

    // Where the files lie; empty when the system names no application-support folder (nothing is kept then).
    std::filesystem::path directory() const;
    void setDirectory(std::filesystem::path directory);

    std::optional<KeptValidators> validators(const QUrl& url) const;
    std::optional<KeptDocument> document(const QUrl& url) const;
    // Keeps the bytes (when given) and the validators for the URL; a failure to write is logged, never thrown:
    // the store only saves work.
    void keep(const QUrl& url, const QByteArray* bytes, KeptValidators validators);
    void forget(const QUrl& url);

    static std::string key(const QUrl& url);

private:
    DocumentStore();
    mutable std::mutex m_mutex; // guards m_directory
    std::filesystem::path m_directory;
};

// The document last fetched from the URL, as its server sent it, or nothing: for a launcher without a network.
std::optional<QByteArray> storedDocument(const QUrl& url);

} // namespace hm
