// SPDX-License-Identifier: MIT
#include "LoopbackServer.h"

#include "foundation/Sha1.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <stdexcept>

namespace hm::test {

LoopbackServer::LoopbackServer() : m_server(std::make_unique<httplib::Server>()) {
    start();
}

LoopbackServer::LoopbackServer(const std::string& certificateFile, const std::string& keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str())), m_tls(true) {
    start();
}

void LoopbackServer::start() {
    // Workers beyond the client's 64 connections to a host, so that one it opens while another is still closing
    // is served at once.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(96); };
    // Idle keep-alive connections hold a worker each until this passes, and so delay shutdown.
    m_server->set_keep_alive_timeout(1);
    m_server->set_keep_alive_max_count(100000);
    m_server->set_tcp_nodelay(true);
    m_server->Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        Reply reply;
        {
            std::unique_lock lock(m_mutex);
            ++m_total;
            ++m_counts[request.path];
            if (request.has_header("Range"))
                ++m_ranged[request.path];
            std::string query;
            for (const auto& [key, value] : request.params)
                query += (query.empty() ? "" : "&") + key + (value.empty() ? "" : "=" + value);
            m_queries[request.path] = query;
            const auto it = m_replies.find(request.path);
            if (auto once = m_onceReplies.find(request.path); once != m_onceReplies.end() && !once->second.empty()) {
                reply = once->second.front();
                once->second.erase(once->second.begin());
            } else if (it == m_replies.end()) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            } else {
                reply = it->second;
            }
            if (!reply.etag.empty() && request.get_header_value("If-None-Match") == reply.etag) {
                ++m_notModified[request.path];
                response.status = 304;
                response.set_header("ETag", reply.etag);
                return;
            }
            if (reply.stall.count() > 0)
                m_stopped.wait_for(lock, reply.stall, [this] { return m_stopping; });
        }
        if (!reply.ranges)
            const_cast<httplib::Request&>(request).ranges.clear(); // answered whole
        response.status = reply.status == 200 && !request.ranges.empty() ? reply.rangeStatus : reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
        if (!reply.etag.empty())
            response.set_header("ETag", reply.etag);
        if (!reply.redirectTo.empty()) {
            response.status = 302;
            response.set_header("Location", reply.redirectTo);
            return;
        }
        if (reply.endless) {
            auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(65536, ' ') : reply.body);
            response.set_chunked_content_provider(reply.contentType, [this, body](size_t, httplib::DataSink& sink) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stopping)
                        return false;
                }
                return sink.write(body->data(), body->size());
            });
            return;
        }
        if (reply.cutShort || reply.reset) {
            auto body = std::make_shared<std::string>(reply.body);
            const bool reset = reply.reset;
            response.set_content_provider(body->size(), reply.contentType,
                                          [body, reset](size_t, size_t, httplib::DataSink& sink) {
                                              if (!reset)
                                                  sink.write(body->data(), body->size() / 2);
                                              return false;
                                          });
            return;
        }
        if (reply.trickle.count() > 0) {
            auto body = std::make_shared<std::string>(reply.body);
            response.set_content_provider(
                body->size(), reply.contentType,
                [this, body, pause = reply.trickle](size_t offset, size_t length, httplib::DataSink& sink) {
                    std::unique_lock lock(m_mutex);
                    if (offset > 0 && m_stopped.wait_for(lock, pause, [this] { return m_stopping; }))
                        return false;
                    lock.unlock();
                    // (A range's length, when one was asked.)
                    return sink.write(body->data() + offset,
                                      std::min<size_t>({body->size() - offset, length, 256 << 10}));
                });
            return;
        }
        response.set_content(reply.body, reply.contentType);
    });
    int listening = -1;
    m_server->set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    // cpp-httplib listens with a backlog of 5. The client opens its connections to a host in a burst, and while
    // the accepting thread waits for a loaded CPU the rest overflow the queue: the kernel answers with SYN
    // cookies, drops the completing ACKs, and a connection the client holds as open never reaches the server
    // until curl gives up on it after a minute. Listening again only widens the queue.
    if (listening >= 0)
        ::listen(listening, SOMAXCONN);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_server->stop();
    m_thread.join();
}

std::string LoopbackServer::base() const {
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void LoopbackServer::serve(const std::string& path, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(reply);
}

void LoopbackServer::serveOnce(const std::string& path, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_onceReplies[path].push_back(std::move(reply));
}

void LoopbackServer::serve(const std::string& path, std::string body, int status) {
    Reply reply;
    reply.body = std::move(body);
    reply.status = status;
    serve(path, std::move(reply));
}

Source LoopbackServer::publish(const std::string& path, const std::string& body) {
    Reply reply;
    reply.body = body;
    return publish(path, std::move(reply));
}

Source LoopbackServer::publish(const std::string& path, Reply reply) {
    Source source{url(path), sha1Hex(reply.body.data(), reply.body.size()), reply.body.size()};
    serve(path, std::move(reply));
    return source;
}

void LoopbackServer::remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_replies.erase(path);
}

int LoopbackServer::requestCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

int LoopbackServer::notModifiedCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_notModified.find(path);
    return it == m_notModified.end() ? 0 : it->second;
}

int LoopbackServer::rangedCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_ranged.find(path);
    return it == m_ranged.end() ? 0 : it->second;
}

int LoopbackServer::totalRequests() const {
    std::lock_guard lock(m_mutex);
    return m_total;
}

std::string LoopbackServer::lastQuery(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_queries.find(path);
    return it == m_queries.end() ? std::string() : it->second;
}

void LoopbackServer::resetCounts() {
    std::lock_guard lock(m_mutex);
    m_counts.clear();
    m_notModified.clear();
    m_ranged.clear();
    m_total = 0;
}

void writeSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(certificate, key, EVP_sha256());
    std::FILE* out = std::fopen(certificateFile.c_str(), "w");
    const bool wroteCertificate = out && PEM_write_X509(out, certificate);
    if (out)
        std::fclose(out);
    out = std::fopen(keyFile.c_str(), "w");
    const bool wroteKey = out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (out)
        std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!wroteCertificate || !wroteKey)
        throw std::runtime_error("cannot write the test certificate");
}

} // namespace hm::test
