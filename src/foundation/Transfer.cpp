// SPDX-License-Identifier: MIT
#include "Transfer.h"

#include "Async.h"
#include "CError.h"
#include "Files.h"
#include "Resume.h"
#include "Sha1.h"

#include "Log.h"

#include <QFutureWatcher>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace hm {

namespace {

// Bounds the bytes of bodies that downloads are fetching or have fetched but not yet written, so that a network
// faster than the disk cannot pile bodies up in memory. A download waits here, before its request is queued,
// until its declared size fits (one always may when nothing is held).
class BodyBudget {
public:
    static constexpr std::uint64_t limit = 160ull << 20;

    // Bytes taken from the budget, given back when it goes; it may move (to outlive the write of the body).
    class Held {
    public:
        Held(BodyBudget& budget, std::uint64_t bytes) : m_budget(&budget), m_bytes(bytes) {}
        Held(Held&& other) noexcept : m_budget(other.m_budget), m_bytes(std::exchange(other.m_bytes, 0)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (m_bytes)
                m_budget->release(m_bytes);
        }

    private:
        BodyBudget* m_budget;
        std::uint64_t m_bytes;
    };

    struct Acquire {
        BodyBudget& budget;
        std::uint64_t bytes;
        bool await_ready() { return budget.tryTake(bytes); }
        bool await_suspend(std::coroutine_handle<> handle) { return budget.wait(bytes, handle); }
        void await_resume() const noexcept {}
    };

    static BodyBudget& shared() {
        static BodyBudget budget;
        return budget;
    }
    // Waits until a body of the declared size fits, then holds its bytes until the Held goes (when the body is
    // written or dropped). Cancelled when the token is cancelled by then.
    static QCoro::Task<Held> reserve(std::uint64_t declaredSize, const CancelToken& token) {
        BodyBudget& budget = shared();
        const std::uint64_t bytes = std::min(declaredSize, limit);
        co_await Acquire{budget, bytes};
        Held held(budget, bytes);
        token.throwIfCancelled();
        co_return held;
    }

private:
    struct Waiter {
        std::uint64_t bytes;
        std::coroutine_handle<> handle;
        Resumer* resumer;
    };

    bool fits(std::uint64_t bytes) const { return m_used == 0 || m_used + bytes <= limit; }
    bool tryTake(std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        if (!m_waiting.empty() || !fits(bytes))
            return false;
        m_used += bytes;
        return true;
    }
    // False when the bytes fit after all: the caller goes on without suspending.
    bool wait(std::uint64_t bytes, std::coroutine_handle<> handle) {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty() && fits(bytes)) {
            m_used += bytes;
            return false;
        }
        m_waiting.push_back({bytes, handle, &Resumer::current()});
        return true;
    }
    void release(std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
        while (!m_waiting.empty() && fits(m_waiting.front().bytes)) {
            const Waiter waiter = m_waiting.front();
            m_waiting.pop_front();
            m_used += waiter.bytes;
            waiter.resumer->resumeLater(waiter.handle);
        }
    }

    std::mutex m_mutex;
    std::uint64_t m_used = 0;
    std::deque<Waiter> m_waiting;
};

// A URL from a document: only an absolute http or https URL is fetched; anything else fails before any transfer.
QUrl parseSourceURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        throw CError::unknownError("Failed to create URL from " + text);
    return url;
}

std::atomic<long long> documentTimeLimitMs{180'000};

QCoro::Task<HttpResponse> fetchLimited(QUrl from, CancelToken token, RequestLimits limits) {
    auto future = HttpClient::shared().get(from, token, limits);
    try {
        co_return co_await future;
    } catch (const TransferError& e) {
        // The transfer's own failure stays nested inside, for those that tell an unreachable host apart.
        std::throw_with_nested(CError::networkError(genericDescription(e))
                                   .withDetail("GET " + urlForDetail(from.toString().toStdString()))
                                   .withCause(cause::transfer(from.toString().toStdString(), e.what())));
    }
}

// fetchLimited, with transient failures (refused, reset, cut, timed out, 5xx) tried again up to `retries` times.
QCoro::Task<HttpResponse> fetchLimitedRetrying(QUrl from, CancelToken token, RequestLimits limits, int retries,
                                               ReceivedBytes received = {}) {
    for (int attempt = 0;; ++attempt) {
        auto future = HttpClient::shared().get(from, token, limits);
        QFutureWatcher<HttpResponse> watcher;
        if (received) {
            QObject::connect(&watcher, &QFutureWatcher<HttpResponse>::progressValueChanged, &watcher,
                             [&received](int kib) { received(std::uint64_t(kib) << 10); });
            watcher.setFuture(future);
        }
        HttpResponse response;
        std::string failure;
        try {
            response = co_await future;
            if (response.status < 500 || attempt >= retries)
                co_return response;
            failure = "HTTP status " + std::to_string(response.status);
        } catch (const TransferError& e) {
            if (!e.transient() || attempt >= retries)
                throw CError::networkError(genericDescription(e))
                    .withDetail("GET " + urlForDetail(from.toString().toStdString()) + " (attempt " +
                                std::to_string(attempt + 1) + ")")
                    .withCause(cause::transfer(from.toString().toStdString(), e.what()));
            failure = e.what();
        }
        logLine("Retrying " + urlForDetail(from.toString().toStdString()) + " after: " + failure);
        co_await QCoro::sleepFor(retryBackoff * (attempt + 1));
        token.throwIfCancelled();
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
    auto hashing = runOnPool([bytes = std::move(bytes)] { return sha1Hex(bytes); });
    co_return co_await hashing;
}

QCoro::Task<QByteArray> fetchSource(Source source, bool verifySha1, CancelToken token, bool document) {
    const QUrl url = parseSourceURL(source.url);
    const BodyBudget::Held held = co_await BodyBudget::reserve(source.size, token);
    const RequestLimits limits{sizeCapFor(source.size), document ? documentTimeLimit() : std::chrono::milliseconds(0)};
    HttpResponse response = co_await fetchLimited(url, token, limits);
    if (!verifySha1)
        co_return std::move(response.body);
    const std::string found = co_await sha1HexOnPool(response.body);
    if (found != source.sha1)
        throw CError::sha1Error(source.sha1, found)
            .withDetail("GET " + urlForDetail(source.url) + " answered HTTP status " + std::to_string(response.status) +
                        " with " + std::to_string(response.body.size()) + " bytes")
            .withCause(cause::digest(source.url, response.status, source.sha1, found));
    co_return std::move(response.body);
}

QCoro::Task<QByteArray> fetchReplacement(std::string urlText, CancelToken token) {
    const QUrl url = parseSourceURL(urlText);
    HttpResponse response = co_await fetchLimited(url, token, RequestLimits{replacementSizeCeiling, {}});
    if (response.status < 200 || response.status > 299)
        throw CError::networkError("HTTP Status Code: " + std::to_string(response.status))
            .withCause(cause::httpStatus(urlText, response.status));
    co_return std::move(response.body);
}

QCoro::Task<DownloadOutcome> downloadSource(Source source, Location to, CancelToken token, ReceivedBytes received) {
    const std::filesystem::path path = to.absolute();
    // One trip to the pool checks the destination and, when stale, clears it; after the transfer one more
    // verifies the body and writes it.
    auto preparing = runOnPool([path, to, expected = source.sha1] {
        if (const auto found = sha1HexOfFile(path); found && *found == expected)
            return true;
        try {
            // A folder in the way (left by anything) is removed too, as long as it lies inside the base.
            files::clearForFile(to.base, to.relative);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e))
                .withDetail("removing " + path.string())
                .withCause(cause::file("remove", path.string(), e));
        }
        try {
            std::filesystem::create_directories(path.parent_path());
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e))
                .withDetail("creating " + path.parent_path().string())
                .withCause(cause::file("create the folder", path.parent_path().string(), e));
        }
        return false;
    });
    if (co_await preparing)
        co_return DownloadOutcome::present;
    token.throwIfCancelled();
    const QUrl url = parseSourceURL(source.url);
    const BodyBudget::Held held = co_await BodyBudget::reserve(source.size, token);
    HttpResponse response = co_await fetchLimitedRetrying(url, token, RequestLimits{sizeCapFor(source.size), {}},
                                                          transientRetries, std::move(received));
    token.throwIfCancelled();
    const std::string answered = "GET " + urlForDetail(source.url) + " answered HTTP status " +
                                 std::to_string(response.status) + " with " + std::to_string(response.body.size()) +
                                 " bytes";
    auto storing = runOnPool([path, expected = source.sha1, answered, url = source.url, status = response.status,
                              bytes = std::move(response.body)]() mutable {
        if (const std::string found = sha1Hex(bytes); found != expected)
            throw CError::sha1Error(expected, found)
                .withDetail(answered)
                .withCause(cause::digest(url, status, expected, found));
        try {
            files::write(path, bytes);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e))
                .withDetail("writing " + path.string())
                .withCause(cause::file("write", path.string(), e));
        }
        bytes = QByteArray(); // freed here, not on the awaiting thread
    });
    co_await storing;
    co_return DownloadOutcome::fetched;
}

} // namespace hm
