// SPDX-License-Identifier: MIT
// Connections opened ahead of the requests that will use them: TCP sockets connected to a host while the caller
// still waits for what it will ask there, handed to libcurl when it opens a connection to that address, so that
// those requests skip the connection's round trip. A socket not taken within a few seconds is closed, and one the
// server has closed meanwhile is never handed over.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace hm {

class PreconnectedSockets {
public:
    // How long an unused socket is kept: well within the time servers give a connection for its first request.
    static constexpr std::chrono::seconds keptFor{5};

    PreconnectedSockets() = default;
    PreconnectedSockets(const PreconnectedSockets&) = delete;
    PreconnectedSockets& operator=(const PreconnectedSockets&) = delete;
    // Closes the sockets not taken; waits for connections still being opened.
    ~PreconnectedSockets();

    // Opens `count` connections to the first address of the host (as an entry "host:port:address" of
    // `resolveOverrides` names it, else as the system resolves it), on a thread of its own.
    void open(const std::string& host, int port, int count, std::vector<std::string> resolveOverrides);
    // Closes the sockets past their time (at most once a second does any work).
    void expire();

    // libcurl's callbacks (CURLOPT_OPENSOCKETFUNCTION, CURLOPT_SOCKOPTFUNCTION), with this object as their data.
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int socketOptions(void* self, curl_socket_t socket, curlsocktype purpose);

private:
    struct Pooled {
        int socket;
        sockaddr_storage address;
        socklen_t length;
        std::chrono::steady_clock::time_point opened;
    };
    enum class State { connecting, connected, gone };

    curl_socket_t take(const curl_sockaddr& address);
    static State stateOf(int socket);
    void closeExpired(std::chrono::steady_clock::time_point now);

    std::mutex m_mutex; // guards everything below
    std::vector<Pooled> m_pool;
    std::set<int> m_handedOver; // taken from the pool, connected already: libcurl must not connect them
    std::vector<std::thread> m_opening;
    std::chrono::steady_clock::time_point m_lastExpiry;
    bool m_closing = false;
};

} // namespace hm
