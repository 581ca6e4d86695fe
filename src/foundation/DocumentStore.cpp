// SPDX-License-Identifier: MIT
#include "DocumentStore.h"

#include "CError.h"
#include "Files.h"
#include "Log.h"
#include "Sha1.h"
#include "Transfer.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace hm {

namespace {

std::string urlText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// A kept validators file is a few hundred bytes; what goes into a request header is what a server could send.
constexpr std::uint64_t validatorsFileCeiling = 64 << 10;
constexpr size_t headerValueCeiling = 1024;

bool isDigest(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Visible ASCII and spaces only: a line break would end the header and start another.
bool isHeaderValue(const std::string& text) {
    return text.size() <= headerValueCeiling &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Whether the store's folder is one of the launcher directory's own, not a link that may lead anywhere.
bool isOwnFolder(const std::filesystem::path& folder) {
    return !folder.empty() && files::isRealFolderBelow(folder.parent_path(), folder.filename());
}

} // namespace

// With neither validator kept the list is empty, and the request stays unconditional.
std::vector<std::string> KeptValidators::conditionalHeaders() const {
    std::vector<std::string> headers;
    if (!etag.empty())
        headers.push_back("If-None-Match: " + etag);
    if (!lastModified.empty())
        headers.push_back("If-Modified-Since: " + lastModified);
    return headers;
}

DocumentStore::DocumentStore(const std::filesystem::path& launcherDirectory)
    : m_directory(launcherDirectory.empty() ? std::filesystem::path() : launcherDirectory / "documents") {}

// Hashing the encoded URL, query included, gives a file name of fixed length without separators.
std::string DocumentStore::key(const QUrl& url) {
    return sha1Hex(QByteArray::fromStdString(urlText(url)));
}

std::optional<KeptValidators> DocumentStore::validators(const QUrl& url) const {
    const std::filesystem::path folder = directory();
    if (!isOwnFolder(folder))
        return std::nullopt;
    const auto bytes = files::tryRead(folder / (key(url) + ".validators"), validatorsFileCeiling);
    if (!bytes)
        return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(bytes->toStdString());
        KeptValidators kept{json.at("url"), json.at("sha1"), json.at("size"), json.value("etag", ""),
                            json.value("lastModified", "")};
        // Read as strictly as an answer: a digest, a size within the largest body a fetch takes, and header
        // values a server could have sent.
        if (kept.url != urlText(url) || !isDigest(kept.sha1) ||
            kept.size > static_cast<std::uint64_t>(replacementSizeCeiling) || !isHeaderValue(kept.etag) ||
            !isHeaderValue(kept.lastModified))
            return std::nullopt;
        return kept;
    } catch (const std::exception&) {
        return std::nullopt; // a damaged entry is as good as none
    }
}

std::optional<KeptDocument> DocumentStore::document(const QUrl& url) const {
    auto kept = validators(url);
    if (!kept)
        return std::nullopt;
    auto bytes = files::tryRead(directory() / (key(url) + ".document"), kept->size ? kept->size : 1);
    // Written one after the other: another launcher may have replaced one of the two since.
    if (!bytes || static_cast<std::uint64_t>(bytes->size()) != kept->size || sha1Hex(*bytes) != kept->sha1)
        return std::nullopt;
    return KeptDocument{std::move(*bytes), std::move(*kept)};
}

void DocumentStore::keep(const QUrl& url, const QByteArray* bytes, KeptValidators validators) const {
    const std::filesystem::path folder = directory();
    if (folder.empty())
        return;
    validators.url = urlText(url);
    const nlohmann::json json = {{"url", validators.url},
                                 {"sha1", validators.sha1},
                                 {"size", validators.size},
                                 {"etag", validators.etag},
                                 {"lastModified", validators.lastModified}};
    const std::string name = key(url);
    const std::filesystem::path base = folder.parent_path(), kept = folder.filename();
    try {
        // Refused through a link out of the launcher directory; a folder in the way is cleared.
        if (bytes)
            files::writeKept(base, kept / (name + ".document"), *bytes);
        files::writeKept(base, kept / (name + ".validators"), QByteArray::fromStdString(json.dump()));
    } catch (const std::exception& e) {
        logLine("Could not keep " + urlForDetail(validators.url) + ": " + genericDescription(e));
    }
}

void DocumentStore::forget(const QUrl& url) const {
    const std::filesystem::path folder = directory();
    if (!isOwnFolder(folder))
        return;
    std::error_code ignored;
    std::filesystem::remove(folder / (key(url) + ".validators"), ignored);
    std::filesystem::remove(folder / (key(url) + ".document"), ignored);
}

std::optional<QByteArray> DocumentStore::storedDocument(const QUrl& url) const {
    auto kept = document(url);
    if (!kept)
        return std::nullopt;
    return std::move(kept->bytes);
}

} // namespace hm
