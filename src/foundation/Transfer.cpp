#include "Transfer.h"

#include "Async.h"
#include "CError.h"
#include "Files.h"
#include "Sha1.h"

#include "Log.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace hm {

namespace {

[[noreturn]] void throwCancelled() {
    throw TransferError("cancelled", true);
}

// A URL from a document: absolute, http or https.
std::optional<QUrl> parseSourceUrl(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    return url;
}

} // namespace

QCoro::Task<HttpResponse> fetchData(QUrl from, CancelToken token) {
    auto future = HttpClient::shared().get(from, token);
    try {
        co_return co_await future;
    } catch (const TransferError& e) {
        if (e.cancelled())
            throw;
        throw CError::networkError(genericDescription(e))
            .withDetail("GET " + urlForDetail(from.toString().toStdString()));
    }
}

QCoro::Task<HttpResponse> fetchRetrying(QUrl from, CancelToken token, int retries) {
    for (int attempt = 0;; ++attempt) {
        auto future = HttpClient::shared().get(from, token);
        HttpResponse response;
        std::string failure;
        try {
            response = co_await future;
            if (response.status < 500 || attempt >= retries)
                co_return response;
            failure = "HTTP status " + std::to_string(response.status);
        } catch (const TransferError& e) {
            if (e.cancelled())
                throw;
            if (!e.transient() || attempt >= retries)
                throw CError::networkError(genericDescription(e))
                    .withDetail("GET " + urlForDetail(from.toString().toStdString()) + " (attempt " +
                                std::to_string(attempt + 1) + ")");
            failure = e.what();
        }
        logLine("Retrying " + urlForDetail(from.toString().toStdString()) + " after: " + failure);
        co_await QCoro::sleepFor(retryBackoff * (attempt + 1));
        if (token.isCancelled())
            throwCancelled();
    }
}

QCoro::Task<std::string> sha1HexOnPool(QByteArray bytes) {
    auto hashing = onPool([bytes = std::move(bytes)] { return sha1Hex(bytes); });
    co_return co_await hashing;
}

namespace {

QCoro::Task<QByteArray> fetchSourceWith(Source source, bool verifySha1, CancelToken token, int retries) {
    const auto url = parseSourceUrl(source.url);
    if (!url)
        throw CError::unknownError("Failed to create URL from " + source.url);
    auto fetching = retries > 0 ? fetchRetrying(*url, token, retries) : fetchData(*url, token);
    HttpResponse response = co_await std::move(fetching);
    if (!verifySha1)
        co_return std::move(response.body);
    const std::string found = co_await sha1HexOnPool(response.body);
    if (found != source.sha1)
        throw CError::sha1Error(source.sha1, found)
            .withDetail("GET " + urlForDetail(source.url) + " answered HTTP status " + std::to_string(response.status) +
                        " with " + std::to_string(response.body.size()) + " bytes");
    co_return std::move(response.body);
}

} // namespace

QCoro::Task<QByteArray> fetchSource(Source source, bool verifySha1, CancelToken token) {
    return fetchSourceWith(std::move(source), verifySha1, std::move(token), 0);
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
            throw CError::filesystemError(genericDescription(e)).withDetail("removing " + path.string());
        }
        try {
            std::filesystem::create_directories(path.parent_path());
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e)).withDetail("creating " + path.parent_path().string());
        }
        return false;
    });
    if (co_await preparing)
        co_return;
    if (token.isCancelled())
        throwCancelled();
    QByteArray bytes = co_await fetchSourceWith(source, true, token, transientRetries);
    if (token.isCancelled())
        throwCancelled();
    auto writing = onPool([path, bytes = std::move(bytes)] {
        try {
            files::write(path, bytes);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e)).withDetail("writing " + path.string());
        }
    });
    co_await writing;
}

} // namespace hm
