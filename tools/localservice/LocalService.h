// SPDX-License-Identifier: MIT
// A local launcher service and vendor mirror over a data directory, on 127.0.0.1 only: the service's endpoints
// under /api, and the vendor's files at the URLs the documents name. Successful answers carry an ETag (of the
// bytes sent) and a Last-Modified, and conditional requests they satisfy are answered 304.
#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace httplib {
class Server;
}

namespace hm::tools {

struct ServiceOptions {
    std::filesystem::path data;
    int port = 8765;                         // 0 picks a free one
    std::optional<std::string> blockMessage; // preflight blocks with this message
    std::optional<std::string> blockURL;
    std::map<std::string, int> statusFaults;                      // path -> status to answer
    std::map<std::string, std::chrono::milliseconds> stallFaults; // path -> delay before answering
    std::map<std::string, bool> cutFaults;                        // path -> send half of the body, then close
    std::map<std::string, bool> corruptFaults;                    // path -> one byte changed
    std::map<std::string, int> failFirstFaults;                   // path -> this many 503 answers, then the real one
    std::set<std::string> holdFaults; // paths whose first request is answered only once the service stops
    // With holdFaults: the held requests are answered as soon as each of these paths has been asked too.
    std::set<std::string> holdUntil;
    std::filesystem::path requestLog; // each request's path, a line each
};

class LocalService {
public:
    explicit LocalService(ServiceOptions options);
    ~LocalService();

    // Binds, loads the data set for the bound origin and serves until stop().
    int bind();
    void serve();
    void stop();
    std::string origin() const;
    // The address of the data set's Java runtime index, when it has one.
    std::optional<std::string> runtimeIndexURL() const;

private:
    struct Reply {
        Reply(int status, QByteArray body, std::string contentType = "application/json", std::string location = {})
            : status(status), body(std::move(body)), contentType(std::move(contentType)),
              location(std::move(location)) {}
        int status;
        QByteArray body;
        std::string contentType;
        std::string location;
        std::optional<std::chrono::system_clock::time_point> modified; // a file's own time; else the load time
    };
    Reply answer(const std::string& path, const std::map<std::string, std::string>& query);
    Reply signInPage(const std::string& state) const;
    Reply completeSignIn(const std::string& state, const std::string& name);
    Reply refresh(const std::string& refreshToken);
    void loadDocuments();
    void logRequest(const std::string& path);

    ServiceOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::map<std::string, QByteArray> m_documents;    // URL path -> bytes, with this service's origin
    std::chrono::system_clock::time_point m_loadedAt; // the documents' Last-Modified
    std::mutex m_mutex;                               // guards the tokens and the request log
    std::map<std::string, std::pair<std::string, std::string>> m_refreshTokens; // -> (id, name)
    std::map<std::string, int> m_failuresLeft; // --fail-first, counted down under m_mutex
    std::set<std::string> m_held;              // --hold: the paths held once already, under m_mutex
    std::set<std::string> m_asked;             // --hold-until: those of its paths asked so far, under m_mutex
    bool m_stopping = false;                   // under m_mutex: held requests go on
    std::condition_variable m_stopped;
};

} // namespace hm::tools
