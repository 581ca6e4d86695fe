#include "Transfer.h"

#include "Async.h"
#include "CError.h"
#include "Files.h"
#include "Resume.h"
#include "Sha1.h"

#include <qcoro/qcorofuture.h>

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
        throw CError::networkError(genericDescription(e));
    }
}

QCoro::Task<std::string> sha1HexOnPool(QByteArray bytes) {
    auto hashing = runOnPool([bytes = std::move(bytes)] { return sha1Hex(bytes); });
    co_return co_await hashing;
}

QCoro::Task<QByteArray> fetchSource(Source source, bool verifySha1, CancelToken token) {
    const auto url = parseSourceUrl(source.url);
    if (!url)
        throw CError::unknownError("Failed to create URL from " + source.url);
    HttpResponse response = co_await fetchData(*url, token);
    if (!verifySha1)
        co_return std::move(response.body);
    const std::string found = co_await sha1HexOnPool(response.body);
    if (found != source.sha1)
        throw CError::sha1Error(source.sha1, found);
    co_return std::move(response.body);
}

QCoro::Task<void> downloadSource(Source source, Location to, CancelToken token) {
    const std::filesystem::path path = to.absolute();
    // One trip to the pool checks the destination and, when stale, clears it; after the transfer one more
    // verifies the body and writes it.
    auto preparing = runOnPool([path, expected = source.sha1] {
        if (const auto found = sha1HexOfFile(path); found && *found == expected)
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
    if (token.isCancelled())
        throwCancelled();
    const auto url = parseSourceUrl(source.url);
    if (!url)
        throw CError::unknownError("Failed to create URL from " + source.url);
    HttpResponse response = co_await fetchData(*url, token);
    if (token.isCancelled())
        throwCancelled();
    auto storing = runOnPool([path, expected = source.sha1, bytes = std::move(response.body)]() mutable {
        if (const std::string found = sha1Hex(bytes); found != expected)
            throw CError::sha1Error(expected, found);
        try {
            files::write(path, bytes);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e));
        }
        bytes = QByteArray(); // freed here, not on the awaiting thread
    });
    co_await storing;
}

} // namespace hm
