// SPDX-License-Identifier: MIT
// The process-wide HTTP client: libcurl's multi interface on transfer threads of its own, each with its own
// connections (https requests are shared between two, plain http ones among one per core the process may use).
// Callers may queue thousands of GET requests at once; the client bounds how many transfers really run (HTTP/2
// streams on a connection where the server offers it, otherwise up to 64 connections per host in all).
#pragma once

#include "CancelToken.h"

#include <QByteArray>
#include <QFuture>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hm {

struct HttpResponse {
    long status = 0;
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers; // of the final response, in order
    bool fromStore = false; // the server answered 304: the body is the copy kept from an earlier answer

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// A transfer that did not complete: no connection, a timeout or a malformed response. (A cancelled one ends
// with Cancelled.)
class TransferError : public std::runtime_error {
public:
    // What kept the transfer from completing, as far as the player can act on it.
    enum class Reason { other, refused, nameNotFound, timedOut, certificate };

    explicit TransferError(const std::string& message, bool transient = false, Reason reason = Reason::other)
        : std::runtime_error(message), m_transient(transient), m_reason(reason) {}
    // A failure that a second attempt may not meet: the connection could not be made, was reset or cut, or
    // went quiet past the idle time.
    bool transient() const { return m_transient; }
    Reason reason() const { return m_reason; }

private:
    bool m_transient;
    Reason m_reason;
};

// Takes the body of a 2xx answer as it arrives, on the transfer thread, in place of the response holding it (the
// bodies of other answers are held as usual). One answer's bytes come as calls of write(), then one call of end();
// a request that is tried again starts a new answer with its next write(). end() comes before the request's
// future finishes, so what the sink kept can be read once it has.
class BodySink {
public:
    virtual ~BodySink() = default;
    // An answer's status and headers, before its first write(). False stops the transfer as write() does.
    virtual bool begin(long /*status*/, const std::vector<std::pair<std::string, std::string>>& /*headers*/) {
        return true;
    }
    // False stops the transfer, which then fails with failure() as its message.
    virtual bool write(const char* data, std::size_t size) = 0;
    // The answer is over: complete (every byte arrived, possibly none), or not (failed, cut, cancelled).
    virtual void end(bool complete) = 0;
    virtual std::string failure() const = 0;
};

// Bounds on one request. A body past its cap ends the transfer with a TransferError (the rest is never
// buffered); a request still running when its time is up ends the same way.
struct RequestLimits {
    qsizetype maxBodyBytes = 0;             // 0: no cap
    std::chrono::milliseconds totalTime{0}; // 0: no limit (the idle rule still applies)
    std::uint64_t expectedBytes = 0;        // the body's declared size, where known: requests are spread by it
};

// The CA bundle the environment names, read as curl reads it: CURL_CA_BUNDLE, else SSL_CERT_FILE and the folder
// SSL_CERT_DIR. Empty: the system's store.
struct CaLocations {
    std::string file;
    std::string directory;
};
CaLocations caLocationsFromEnvironment();

// The cores the calling thread may run on (its affinity, where the system has one), at least one.
int usableCores();
// The transfer threads for plain http requests of a client in a process that may use `cores` cores: one per
// core, two at least and eight at most (https requests have two of their own).
int transferLanesFor(int cores);

// In a BodySink's calls on a transfer thread: whether that thread lately had hardly a moment to wait for its
// connections, so that work its sinks do there holds its transfers back. False on any other thread.
bool transferThreadSaturated();

class HttpClient {
public:
    static HttpClient& shared();

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Queues a GET of the URL. The future finishes with the response (any status), with a TransferError, or with
    // Cancelled; while the body arrives its progress value is the KiB received so far. Only http and https URLs are
    // fetched. Redirects (up to 20) are followed to https, and to plain http only on a loopback host; each hop is
    // checked before it is made. `headers` ("Name: value") go with the request and every hop of it. With a sink,
    // a 2xx answer's body goes there as it arrives and the response's body stays empty. `finished` is called once
    // the future has finished, on the transfer thread (or at once on the caller's, for a request that never
    // starts): a cheaper signal than a watcher of the future, for callers that wait for thousands of them.
    QFuture<HttpResponse> get(const QUrl& url, const CancelToken& token = {});
    QFuture<HttpResponse> get(const QUrl& url, const CancelToken& token, RequestLimits limits);
    QFuture<HttpResponse> get(const QUrl& url, const CancelToken& token, RequestLimits limits,
                              const std::vector<std::string>& headers, std::shared_ptr<BodySink> sink = {},
                              std::function<void()> finished = {});

    // Opens up to `connections` TCP connections to the URL's host and port now, for requests that will follow soon
    // (within a few seconds): each new connection of a request there starts from one of them, one round trip
    // sooner. They count towards the host's connections; those not taken are closed.
    void preconnect(const QUrl& url, int connections);

    // Time allowed to connect, and without a single received byte. 60 s each; tests shorten them.
    void setTimeouts(std::chrono::milliseconds connect, std::chrono::seconds idle);
    // The CA bundle to trust instead of the system's store; empty for the system's. At construction it is taken
    // from the environment as curl does: CURL_CA_BUNDLE, else SSL_CERT_FILE (and the folder SSL_CERT_DIR).
    void setCaFile(const std::string& path);
    // Host names answered without asking DNS, as "host:port:address" entries; for tests, which give a name that
    // is not loopback to a server on 127.0.0.1. Empty clears them.
    void setResolveOverrides(const std::vector<std::string>& entries);
    // The transfer threads plain http requests are spread over, each with an even share of a host's 64
    // connections: transferLanesFor(usableCores()) from the start, for tests to change (clamped as that is) while
    // no request is queued or running and nothing else uses the client. Every connection is closed then.
    void setTransferLanes(int count);
    int transferLanes() const;

private:
    HttpClient(); // one client per process: see shared()

    static void wakeForCancellation(); // the transfer threads look at their tokens again
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace hm
