// SPDX-License-Identifier: MIT
#include "Preconnect.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hm {

namespace {

// The address an entry of the resolve overrides gives the host and port ("host:port:address", the address
// possibly in brackets and followed by others), or empty.
std::string overriddenAddress(const std::vector<std::string>& overrides, const std::string& host, int port) {
    const std::string prefix = host + ":" + std::to_string(port) + ":";
    for (std::string entry : overrides) {
        if (entry.starts_with("+"))
            entry.erase(0, 1);
        if (!entry.starts_with(prefix))
            continue;
        std::string address = entry.substr(prefix.size());
        address = address.substr(0, address.find(','));
        if (address.starts_with("[") && address.ends_with("]"))
            address = address.substr(1, address.size() - 2);
        return address;
    }
    return {};
}

bool sameAddress(const sockaddr* a, const sockaddr* b) {
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(a);
        const auto* y = reinterpret_cast<const sockaddr_in*>(b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(a);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(b);
        return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    return false;
}

// A socket that the launcher's child processes (the game) do not inherit.
int newSocket(int family, int type, int protocol) {
    const int fd = ::socket(family, type, protocol);
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace

struct PreconnectedSockets::State {
    struct Pooled {
        int socket;
        sockaddr_storage address;
        std::chrono::steady_clock::time_point opened;
    };
    enum class Condition { connecting, connected, gone };

    std::mutex mutex; // guards everything below
    std::vector<Pooled> pool;
    std::set<int> handedOver; // taken from the pool, connected already: libcurl must not connect them
    std::chrono::steady_clock::time_point lastExpiry;
    bool closing = false;

    void closeExpired(std::chrono::steady_clock::time_point now) {
        std::erase_if(pool, [now](const Pooled& pooled) {
            if (now - pooled.opened < keptFor)
                return false;
            ::close(pooled.socket);
            return true;
        });
    }

    static Condition conditionOf(int socket) {
        pollfd polled{socket, POLLOUT | POLLIN, 0};
        if (::poll(&polled, 1, 0) < 0 || (polled.revents & (POLLERR | POLLHUP | POLLNVAL | POLLIN)))
            return Condition::gone; // failed, or the server has closed it (or spoke first, which HTTP never does)
        if (!(polled.revents & POLLOUT))
            return Condition::connecting;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Condition::gone;
        return Condition::connected;
    }

    // A connected socket to the address, or CURL_SOCKET_BAD.
    curl_socket_t take(const curl_sockaddr& address) {
        std::lock_guard lock(mutex);
        closeExpired(std::chrono::steady_clock::now());
        std::optional<size_t> connecting;
        for (size_t at = 0; at < pool.size();) {
            const Pooled& pooled = pool[at];
            if (!sameAddress(reinterpret_cast<const sockaddr*>(&pooled.address), &address.addr)) {
                ++at;
                continue;
            }
            switch (conditionOf(pooled.socket)) {
            case Condition::connected: {
                const int socket = pooled.socket;
                pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
                handedOver.insert(socket);
                return socket;
            }
            case Condition::gone:
                ::close(pooled.socket);
                pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
                continue;
            case Condition::connecting:
                if (!connecting)
                    connecting = at;
                ++at;
                continue;
            }
        }
        // libcurl opens a connection of its own: one still being opened here gives way to it, so that the host
        // never holds more connections from this client than libcurl allows it.
        if (connecting) {
            ::close(pool[*connecting].socket);
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(*connecting));
        }
        return CURL_SOCKET_BAD;
    }
};

PreconnectedSockets::PreconnectedSockets() : m_state(std::make_shared<State>()) {}

PreconnectedSockets::~PreconnectedSockets() {
    std::lock_guard lock(m_state->mutex);
    m_state->closing = true;
    for (const auto& pooled : m_state->pool)
        ::close(pooled.socket);
    m_state->pool.clear();
}

void PreconnectedSockets::open(const std::string& host, int port, int count,
                               std::vector<std::string> resolveOverrides) {
    if (count <= 0 || port <= 0 || port > 65535)
        return;
    std::thread([state = m_state, host, port, count, overrides = std::move(resolveOverrides)] {
        std::string name = overriddenAddress(overrides, host, port);
        if (name.empty())
            name = host.starts_with("[") && host.ends_with("]") ? host.substr(1, host.size() - 2) : host;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return;
        // The first address, as libcurl tries it first.
        const addrinfo& first = *found;
        for (int i = 0; i < count && first.ai_addrlen <= sizeof(sockaddr_storage); ++i) {
            const int fd = newSocket(first.ai_family, first.ai_socktype, first.ai_protocol);
            if (fd < 0)
                break;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            if (::connect(fd, first.ai_addr, first.ai_addrlen) != 0 && errno != EINPROGRESS) {
                ::close(fd);
                break;
            }
            State::Pooled pooled{fd, {}, std::chrono::steady_clock::now()};
            std::memcpy(&pooled.address, first.ai_addr, first.ai_addrlen);
            std::lock_guard lock(state->mutex);
            if (state->closing) {
                ::close(fd);
                break;
            }
            state->pool.push_back(pooled);
        }
        ::freeaddrinfo(found);
    }).detach();
}

void PreconnectedSockets::expire() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_state->mutex);
    if (m_state->pool.empty() || now - m_state->lastExpiry < std::chrono::seconds(1))
        return;
    m_state->lastExpiry = now;
    m_state->closeExpired(now);
}

curl_socket_t PreconnectedSockets::openSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    if (self && purpose == CURLSOCKTYPE_IPCXN)
        if (const curl_socket_t socket = static_cast<PreconnectedSockets*>(self)->m_state->take(*address);
            socket != CURL_SOCKET_BAD)
            return socket;
    const int socket = newSocket(address->family, address->socktype, address->protocol);
    return socket < 0 ? CURL_SOCKET_BAD : socket;
}

int PreconnectedSockets::socketOptions(void* self, curl_socket_t socket, curlsocktype) {
    if (!self)
        return CURL_SOCKOPT_OK;
    State& state = *static_cast<PreconnectedSockets*>(self)->m_state;
    std::lock_guard lock(state.mutex);
    return state.handedOver.erase(socket) ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

} // namespace hm
