// The process-wide HTTP client: libcurl's multi interface on a transfer thread of its own. Callers may queue
// thousands of GET requests at once; the client bounds how many transfers really run (HTTP/2 streams on one
// connection where the server offers it, otherwise up to 16 connections per host).
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hm {

struct HttpResponse {
    long status = 0;
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers; // of the final response, in order

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// A transfer that did not complete: no connection, a timeout, a malformed response, or a cancellation.
class TransferError : public std::runtime_error {
public:
    TransferError(const std::string& message, bool cancelled = false, bool transient = false)
        : std::runtime_error(message), m_cancelled(cancelled), m_transient(transient) {}
    bool cancelled() const { return m_cancelled; }
    // A failure that a second attempt may not meet: the connection could not be made, was reset or cut, or
    // went quiet past the idle time.
    bool transient() const { return m_transient; }

private:
    bool m_cancelled;
    bool m_transient;
};

// Cancels every request that was queued with it, queued or running. Copies share one state.
class CancelToken {
public:
    CancelToken();
    void cancel() const;
    bool isCancelled() const;

private:
    friend class HttpClient;
    struct State {
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<State> m_state;
};

class HttpClient {
public:
    static HttpClient& shared();

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Queues a GET of the URL. The future finishes with the response (any status), or with a TransferError.
    // Only http and https URLs are fetched. Redirects (up to 20) are followed to those schemes only, and a request
    // that started on https never follows one to plain http, except to a loopback host.
    QFuture<HttpResponse> get(const QUrl& url, const CancelToken& token = {});

    // Time allowed to connect, and without a single received byte. 60 s each; tests shorten them.
    void setTimeouts(std::chrono::milliseconds connect, std::chrono::seconds idle);
    // Extra CA bundle to trust, for tests and benchmarks against a local TLS server.
    void setCaFile(const std::string& path);
    // Host names answered without asking DNS, as "host:port:address" entries; for tests, which give a name that
    // is not loopback to a server on 127.0.0.1. Empty clears them.
    void setResolveOverrides(const std::vector<std::string>& entries);

private:
    friend class CancelToken;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace hm
