// SPDX-License-Identifier: MIT
// A real HTTP server on 127.0.0.1 and an ephemeral port, for tests: serves given bytes with any status, and can
// stall, cut a body short or reset the connection.
#pragma once

#include "foundation/Downloadable.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace hm::test {

class LoopbackServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/octet-stream";
        std::chrono::milliseconds stall{0};   // wait this long before answering
        bool cutShort = false;                // announce the whole body, send half of it, then close
        bool reset = false;                   // announce a body, then close without sending any
        std::string redirectTo;               // answer 302 with this Location
        bool endless = false;                 // repeat the body without end (chunked), until the client goes away
        std::chrono::milliseconds trickle{0}; // send the body in 256 KiB pieces, this long apart
        std::vector<std::pair<std::string, std::string>> headers; // sent with the answer
        std::string etag;      // sent as ETag; a request whose If-None-Match names it is answered 304
        bool ranges = true;    // a request for a byte range is answered with it; else with the whole body
        int rangeStatus = 206; // the status of an answer with a range (some servers say 200)
    };

    LoopbackServer();
    // An HTTPS server with this certificate and key (PEM files).
    LoopbackServer(const std::string& certificateFile, const std::string& keyFile);
    ~LoopbackServer();

    void serve(const std::string& path, Reply reply);
    void serve(const std::string& path, std::string body, int status = 200);
    // Answers the next request for the path with this reply, once, before the one served there.
    void serveOnce(const std::string& path, Reply reply);
    // Serves the body (or the reply) at the path and returns its source: url, SHA-1 and size of the body.
    Source publish(const std::string& path, const std::string& body);
    Source publish(const std::string& path, Reply reply);
    void remove(const std::string& path);

    int port() const { return m_port; }
    std::string base() const; // http://127.0.0.1:<port>, or https:// for a TLS server
    std::string url(const std::string& path) const { return base() + path; }

    // Requests received for a path (query ignored), and in all.
    int requestCount(const std::string& path) const;
    // Requests for the path answered 304.
    int notModifiedCount(const std::string& path) const;
    // Requests for the path that asked for a byte range.
    int rangedCount(const std::string& path) const;
    int totalRequests() const;
    // The query string of the last request for the path.
    std::string lastQuery(const std::string& path) const;
    void resetCounts();

private:
    void start();

    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::map<std::string, std::vector<Reply>> m_onceReplies;
    std::map<std::string, int> m_notModified;
    std::map<std::string, int> m_ranged;
    std::map<std::string, int> m_counts;
    std::map<std::string, std::string> m_queries;
    int m_total = 0;
    bool m_stopping = false;
    std::condition_variable m_stopped;
};

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void writeSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile);

} // namespace hm::test
