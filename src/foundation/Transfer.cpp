#include "Transfer.h"

#include "Async.h"
#include "CError.h"
#include "Files.h"
#include "Sha1.h"

#include <qcoro/qcorofuture.h>

#include <atomic>

namespace hm {

namespace {

// A URL from a document: absolute, http or https.
std::optional<QUrl> parseSourceURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    return url;
}

std::atomic<long long> documentTimeLimitMs{180'000};

QCoro::Task<HttpResponse> fetchLimited(QUrl from, CancelToken token, RequestLimits limits) {
    auto future = HttpClient::shared().get(from, token, limits);
    try {
        co_return co_await future;
    } catch (const TransferError& e) {
        throw CError::networkError(genericDescription(e));
    }
}

} // namespace

void setDocumentTimeLimit(std::chrono::milliseconds limit) {
    documentTimeLimitMs = limit.count();
}

std::chrono::milliseconds documentTimeLimit() {
    return std::chrono::milliseconds(documentTimeLimitMs.load());
}

qsizetype sizeCapFor(std::uint64_t size) {
    if (size == 0 || size > std::uint64_t(1) << 40)
        return size == 0 ? documentSizeCeiling : 0;
    const auto bytes = static_cast<qsizetype>(size);
    return bytes + bytes / 16 + (64 << 10);
}

QCoro::Task<HttpResponse> fetchData(QUrl from, CancelToken token) {
    co_return co_await fetchLimited(std::move(from), std::move(token),
                                    RequestLimits{documentSizeCeiling, documentTimeLimit()});
}

QCoro::Task<std::string> sha1HexOnPool(QByteArray bytes) {
    auto hashing = onPool([bytes = std::move(bytes)] { return sha1Hex(bytes); });
    co_return co_await hashing;
}

QCoro::Task<QByteArray> fetchSource(Source source, bool verifySha1, CancelToken token, bool document) {
    const auto url = parseSourceURL(source.url);
    if (!url)
        throw CError::unknownError("Failed to create URL from " + source.url);
    const RequestLimits limits{sizeCapFor(source.size), document ? documentTimeLimit() : std::chrono::milliseconds(0)};
    HttpResponse response = co_await fetchLimited(*url, token, limits);
    if (!verifySha1)
        co_return std::move(response.body);
    const std::string found = co_await sha1HexOnPool(response.body);
    if (found != source.sha1)
        throw CError::sha1Error(source.sha1, found);
    co_return std::move(response.body);
}

QCoro::Task<QByteArray> fetchReplacement(std::string urlText, CancelToken token) {
    const auto url = parseSourceURL(urlText);
    if (!url)
        throw CError::unknownError("Failed to create URL from " + urlText);
    HttpResponse response = co_await fetchLimited(*url, token, RequestLimits{replacementSizeCeiling, {}});
    if (response.status < 200 || response.status > 299)
        throw CError::networkError("HTTP Status Code: " + std::to_string(response.status));
    co_return std::move(response.body);
}

QCoro::Task<void> downloadSource(Source source, Location to, CancelToken token) {
    const std::filesystem::path path = to.absolute();
    // Read, hash and, when stale, clear the destination in one trip to the pool.
    auto preparing = onPool([path, expected = source.sha1] {
        if (const auto existing = files::tryRead(path); existing && sha1Hex(*existing) == expected)
            return true;
        try {
            if (std::filesystem::exists(std::filesystem::symlink_status(path)))
                std::filesystem::remove(path);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e));
        }
        try {
            std::filesystem::create_directories(path.parent_path());
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e));
        }
        return false;
    });
    if (co_await preparing)
        co_return;
    token.throwIfCancelled();
    QByteArray bytes = co_await fetchSource(source, true, token, false);
    token.throwIfCancelled();
    auto writing = onPool([path, bytes = std::move(bytes)] {
        try {
            files::write(path, bytes);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e));
        }
    });
    co_await writing;
}

} // namespace hm
