// SPDX-License-Identifier: MIT
// Connections opened ahead of their requests, against a plain TCP server on 127.0.0.1 that counts the
// connections it accepts.
#include "foundation/HttpClient.h"

#include "support/RunTask.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace hm;

namespace {

// Answers every GET on a connection with "ok", keeping the connection; the first `closing` connections it accepts
// it closes at once, unread, as a server that drops idle connections does.
class CountingServer {
public:
    explicit CountingServer(int closing = 0) : m_closing(closing) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptAll(); });
    }
    ~CountingServer() {
        m_stopping = true;
        m_acceptor.join();
        std::lock_guard lock(m_mutex);
        for (int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
        for (auto& thread : m_connections)
            thread.join();
        for (int socket : m_sockets)
            ::close(socket);
        ::close(m_listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/file"; }
    int accepted() const { return m_accepted; }
    int answered() const { return m_answered; }

private:
    void acceptAll() {
        while (!m_stopping) {
            pollfd polled{m_listener, POLLIN, 0};
            if (::poll(&polled, 1, 20) <= 0)
                continue;
            const int socket = ::accept(m_listener, nullptr, nullptr);
            if (socket < 0)
                continue;
            if (m_accepted < m_closing) {
                ::close(socket);
                ++m_accepted;
                continue;
            }
            ++m_accepted;
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(socket);
            m_connections.emplace_back([this, socket] { answer(socket); });
        }
    }
    void answer(int socket) {
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = received.find("\r\n\r\n")) != std::string::npos;) {
                received.erase(0, end + 4);
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                if (::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()))
                    return;
                ++m_answered;
            }
        }
    }

    const int m_closing;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0}, m_answered{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_connections;
};

// Sends the GETs at once and waits for all of them.
std::vector<HttpResponse> getAtOnce(const std::string& url, int count) {
    std::vector<QFuture<HttpResponse>> futures;
    for (int i = 0; i < count; ++i)
        futures.push_back(HttpClient::shared().get(QUrl(QString::fromStdString(url))));
    std::vector<HttpResponse> responses;
    for (auto& future : futures) {
        future.waitForFinished();
        responses.push_back(future.result());
    }
    return responses;
}

TEST(PreconnectTest, TheConnectionsOpenedAheadCarryTheRequestsThatFollow) {
    CountingServer server;
    HttpClient::shared().preconnect(QUrl(QString::fromStdString(server.url())), 3);
    ASSERT_TRUE(test::waitUntil([&] { return server.accepted() == 3; }, 30000)) << server.accepted();
    for (const auto& response : getAtOnce(server.url(), 3)) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "ok");
    }
    EXPECT_EQ(server.answered(), 3);
    EXPECT_EQ(server.accepted(), 3) << "the requests opened connections of their own";
}

TEST(PreconnectTest, AConnectionTheServerClosedIsNeverHandedOver) {
    CountingServer server(2);
    HttpClient::shared().preconnect(QUrl(QString::fromStdString(server.url())), 2);
    ASSERT_TRUE(test::waitUntil([&] { return server.accepted() == 2; }, 30000)) << server.accepted();
    const auto responses = getAtOnce(server.url(), 1);
    EXPECT_EQ(responses.front().status, 200);
    EXPECT_EQ(responses.front().body, "ok");
    EXPECT_EQ(server.accepted(), 3);
}

TEST(PreconnectTest, WhatIsNotAnHttpUrlOrGoesThroughAProxyOpensNothing) {
    CountingServer server;
    const std::string port = server.url().substr(std::string("http://127.0.0.1:").size());
    for (const std::string& url : {"ftp://127.0.0.1:" + port + "/", std::string("http:///nothing")})
        HttpClient::shared().preconnect(QUrl(QString::fromStdString(url)), 2);
    qputenv("http_proxy", "http://127.0.0.1:9");
    HttpClient::shared().preconnect(QUrl(QString::fromStdString(server.url())), 2);
    qunsetenv("http_proxy");
    // One connection opened after those, once it is in, says that they opened none.
    HttpClient::shared().preconnect(QUrl(QString::fromStdString(server.url())), 1);
    ASSERT_TRUE(test::waitUntil([&] { return server.accepted() >= 1; }, 30000));
    const auto responses = getAtOnce(server.url(), 1);
    EXPECT_EQ(responses.front().status, 200);
    EXPECT_EQ(server.accepted(), 1);
}

} // namespace
