// SPDX-License-Identifier: MIT
// Connections opened ahead of the requests that will use them: TCP sockets connected to a host while the caller
// still waits for what it will ask there, handed to libcurl when it opens a connection to that address, so that
// those requests skip the connection's round trip. A socket not taken within a few seconds is closed, and one the
// server has closed meanwhile is never handed over.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace hm {

class PreconnectedSockets {
public:
    // How long an unused socket is kept: well within the time servers give a connection for its first request.
    static constexpr std::chrono::seconds keptFor{5};

    PreconnectedSockets();
    PreconnectedSockets(const PreconnectedSockets&) = delete;
    PreconnectedSockets& operator=(const PreconnectedSockets&) = delete;
    // Closes the sockets not taken; connections still being opened are closed as they come.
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
    // Shared with the threads that open connections, which may outlast this object (a name lookup that hangs).
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace hm
