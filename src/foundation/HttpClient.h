// The process-wide HTTP client: libcurl's multi interface on transfer threads of its own (https requests are
// shared between two, each with its own connections). Callers may queue thousands of GET requests at once; the
// client bounds how many transfers really run (HTTP/2 streams on a connection where the server offers it,
// otherwise up to 32 connections per host).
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
    TransferError(const std::string& message, bool cancelled = false)
        : std::runtime_error(message), m_cancelled(cancelled) {}
    bool cancelled() const { return m_cancelled; }

private:
    bool m_cancelled;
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
    // Only http and https URLs are fetched, and redirects are followed to those schemes only.
    QFuture<HttpResponse> get(const QUrl& url, const CancelToken& token = {});

    // Time allowed to connect, and without a single received byte. 60 s each; tests shorten them.
    void setTimeouts(std::chrono::milliseconds connect, std::chrono::seconds idle);
    // The CA bundle to trust instead of the system's store; empty for the system's. At construction it is taken
    // from the environment as curl does: CURL_CA_BUNDLE, else SSL_CERT_FILE (and the folder SSL_CERT_DIR).
    void setCaFile(const std::string& path);

private:
    friend class CancelToken;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace hm
