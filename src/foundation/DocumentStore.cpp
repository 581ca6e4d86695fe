// SPDX-License-Identifier: MIT
#include "DocumentStore.h"

#include "CError.h"
#include "Files.h"
#include "Log.h"
#include "Sha1.h"

#include <nlohmann/json.hpp>

namespace hm {

namespace {

std::string urlText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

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

std::string DocumentStore::key(const QUrl& url) {
    return sha1Hex(QByteArray::fromStdString(urlText(url)));
}

std::optional<KeptValidators> DocumentStore::validators(const QUrl& url) const {
    const std::filesystem::path folder = directory();
    if (folder.empty())
        return std::nullopt;
    const auto bytes = files::tryRead(folder / (key(url) + ".validators"));
    if (!bytes)
        return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(bytes->toStdString());
        KeptValidators kept{json.at("url"), json.at("sha1"), json.at("size"), json.value("etag", ""),
                            json.value("lastModified", "")};
        if (kept.url != urlText(url) || kept.sha1.size() != 40)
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
    auto bytes = files::tryRead(directory() / (key(url) + ".document"));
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
    try {
        std::filesystem::create_directories(folder);
        if (bytes)
            files::write(folder / (name + ".document"), *bytes);
        files::write(folder / (name + ".validators"), QByteArray::fromStdString(json.dump()));
    } catch (const std::exception& e) {
        logLine("Could not keep " + urlForDetail(validators.url) + ": " + genericDescription(e));
    }
}

void DocumentStore::forget(const QUrl& url) const {
    const std::filesystem::path folder = directory();
    if (folder.empty())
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
