// SPDX-License-Identifier: MIT
#include "LocalService.h"

#include "Generator.h"
#include "JavaRuntimes.h"

#include "foundation/Files.h"
#include "foundation/Location.h"
#include "foundation/Sha1.h"

#include <QUrl>
#include <QUuid>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <random>
#include <thread>

namespace hm::tools {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string randomToken() {
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[17];
        std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(device()) << 32 | device());
        token += part;
    }
    return token;
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string queryEncoded(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// Records in the documents that name another document of the data set get that document's digest and size.
bool fixDigests(Json& node, const std::string& origin, const std::map<std::string, QByteArray>& documents) {
    bool changed = false;
    if (node.is_object()) {
        if (node.contains("url") && node["url"].is_string()) {
            const std::string url = node["url"];
            if (url.rfind(origin, 0) == 0) {
                const std::string path =
                    QUrl::fromPercentEncoding(QByteArray::fromStdString(url.substr(origin.size()))).toStdString();
                if (const auto it = documents.find(path); it != documents.end()) {
                    const std::string digest = sha1Hex(it->second);
                    const auto size = static_cast<std::uint64_t>(it->second.size());
                    const char* digestKey = node.contains("hash") ? "hash" : "sha1";
                    if (node.value(digestKey, "") != digest || node.value("size", std::uint64_t(0)) != size) {
                        node[digestKey] = digest;
                        if (node.contains("size") || std::string(digestKey) == "sha1")
                            node["size"] = size;
                        changed = true;
                    }
                }
            }
        }
        for (auto& [key, value] : node.items())
            changed |= fixDigests(value, origin, documents);
    } else if (node.is_array()) {
        for (auto& value : node)
            changed |= fixDigests(value, origin, documents);
    }
    return changed;
}

std::string httpDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(const std::string& text) {
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    if (!end || *end != '\0')
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

// True when an If-None-Match list names the tag (weak comparison, as for GET), or is "*".
bool matchesAnyTag(const std::string& list, const std::string& tag) {
    auto bare = [](std::string value) {
        if (value.rfind("W/", 0) == 0)
            value.erase(0, 2);
        return value;
    };
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item == "*" || bare(item) == bare(tag))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

LocalService::LocalService(ServiceOptions options)
    : m_options(std::move(options)), m_server(std::make_unique<httplib::Server>()) {}

LocalService::~LocalService() = default;

std::string LocalService::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::optional<std::string> LocalService::runtimeIndexURL() const {
    if (!m_documents.contains(runtimeIndexPath))
        return std::nullopt;
    return origin() + runtimeIndexPath;
}

int LocalService::bind() {
    // A folder without a manifest is no data set: serving it would answer every request with 404.
    if (!fs::is_regular_file(m_options.data / "api/manifest.json"))
        throw std::runtime_error("no data set in " + m_options.data.string() +
                                 " (api/manifest.json is missing); write one with --generate DIR");
    checkRuntimeSources(m_options.data / "files");
    // cpp-httplib's default sets SO_REUSEPORT, which lets a second service bind a port already in use and take
    // part of its requests. SO_REUSEADDR alone still allows a restart while old connections linger.
    const auto listening = std::make_shared<int>(-1);
    m_server->set_socket_options([listening](auto sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof(yes));
        *listening = sock;
    });
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(100000);
    // Each keep-alive connection holds a thread: more than a launcher opens (64), so none waits for a free one.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(160); };
    m_port = m_options.port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                                 : (m_server->bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1);
    if (m_port < 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m_options.port) +
                                 " (is the port already in use?)");
    // cpp-httplib listens with a backlog of 5. A launcher opens its connections to a host in a burst (64), and
    // while the accepting thread waits for a loaded CPU the rest overflow the queue: the kernel answers with SYN
    // cookies, drops the completing ACKs, and a connection the launcher holds as open never reaches the service
    // until its transfer gives up a minute later. Listening again only widens the queue.
    if (*listening >= 0)
        ::listen(*listening, SOMAXCONN);
    loadDocuments();
    m_loadedAt = std::chrono::system_clock::now();
    m_server->Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        logRequest(request.path);
        if (m_options.holdUntil.contains(request.path)) {
            {
                std::lock_guard lock(m_mutex);
                m_asked.insert(request.path);
            }
            m_stopped.notify_all();
        }
        std::map<std::string, std::string> query;
        for (const auto& [key, value] : request.params)
            query.emplace(key, value);
        if (const auto stall = m_options.stallFaults.find(request.path); stall != m_options.stallFaults.end())
            std::this_thread::sleep_for(stall->second);
        if (m_options.holdFaults.contains(request.path)) {
            std::unique_lock lock(m_mutex);
            if (m_held.insert(request.path).second)
                m_stopped.wait(lock, [this] {
                    return m_stopping || (!m_options.holdUntil.empty() && m_asked == m_options.holdUntil);
                });
        }
        Reply reply = answer(request.path, query);
        if (const auto status = m_options.statusFaults.find(request.path); status != m_options.statusFaults.end()) {
            reply.status = status->second;
            // An error answer carries an error page, as a real server's does, not the document.
            if (reply.status >= 400)
                reply = Reply(reply.status, "Injected error " + QByteArray::number(reply.status), "text/plain");
        }
        if (m_options.failFirstFaults.contains(request.path)) {
            std::lock_guard lock(m_mutex);
            auto [left, fresh] = m_failuresLeft.try_emplace(request.path, m_options.failFirstFaults.at(request.path));
            if (left->second > 0) {
                --left->second;
                reply = Reply(503, "Service Unavailable", "text/plain");
            }
        }
        if (m_options.corruptFaults.contains(request.path) && !reply.body.isEmpty())
            reply.body[reply.body.size() / 2] = static_cast<char>(reply.body[reply.body.size() / 2] ^ 0x20);
        // Validators of the bytes as sent, and a 304 to a conditional request they satisfy, as a real server
        // answers (If-None-Match decides when both are given).
        if (reply.status == 200 && !m_options.cutFaults.contains(request.path)) {
            const std::string tag = "\"" + sha1Hex(reply.body) + "\"";
            const std::string modified = httpDate(reply.modified.value_or(m_loadedAt));
            response.set_header("ETag", tag);
            response.set_header("Last-Modified", modified);
            bool unchanged = false;
            if (request.has_header("If-None-Match")) {
                unchanged = matchesAnyTag(request.get_header_value("If-None-Match"), tag);
            } else if (request.has_header("If-Modified-Since")) {
                const auto since = parseHttpDate(request.get_header_value("If-Modified-Since"));
                const auto last = parseHttpDate(modified);
                unchanged = since && last && *last <= *since;
            }
            if (unchanged) {
                response.status = 304;
                return;
            }
        }
        // A range of a file is answered as a partial answer, 206, as a real server does (the HTTP library sends
        // the range alone either way, but keeps a status set here).
        response.status = reply.status == 200 && !request.ranges.empty() && !m_options.cutFaults.contains(request.path)
                              ? 206
                              : reply.status;
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        if (m_options.cutFaults.contains(request.path)) {
            auto body = std::make_shared<QByteArray>(reply.body);
            response.set_content_provider(static_cast<size_t>(body->size()), reply.contentType,
                                          [body](size_t, size_t, httplib::DataSink& sink) {
                                              sink.write(body->constData(), static_cast<size_t>(body->size() / 2));
                                              return false;
                                          });
            return;
        }
        response.set_content(reply.body.toStdString(), reply.contentType);
    });
    return m_port;
}

void LocalService::serve() {
    m_server->listen_after_bind();
}

void LocalService::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_server->stop();
}

void LocalService::logRequest(const std::string& path) {
    if (m_options.requestLog.empty())
        return;
    std::lock_guard lock(m_mutex);
    std::ofstream(m_options.requestLog, std::ios::app) << path << '\n';
}

void LocalService::loadDocuments() {
    // Every JSON document, by the URL path it is served at, with this service's origin in its URLs.
    const std::string placeholder = dataSetOrigin;
    const std::string ours = origin();
    std::map<std::string, Json> parsed;
    auto load = [&](const fs::path& folder, const std::string& prefix, bool dropExtension) {
        if (!fs::exists(folder))
            return;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            const fs::directory_entry& entry = *it;
            // A runtime's files (runtime/NAME/files/) are served as they are, whatever their names.
            if (entry.is_directory() && entry.path().filename() == "files" &&
                entry.path().parent_path().parent_path().filename() == "runtime") {
                it.disable_recursion_pending();
                continue;
            }
            if (!entry.is_regular_file() || entry.path().extension() != ".json")
                continue;
            std::string text = files::tryRead(entry.path())->toStdString();
            for (size_t at = text.find(placeholder); at != std::string::npos;
                 at = text.find(placeholder, at + ours.size()))
                text.replace(at, placeholder.size(), ours);
            fs::path relative = fs::relative(entry.path(), folder);
            if (dropExtension && relative.parent_path().empty())
                relative.replace_extension();
            parsed[prefix + relative.generic_string()] = Json::parse(text);
        }
    };
    load(m_options.data / "files", "/", false);
    load(m_options.data / "api", "/api/", true);
    for (const auto& [path, json] : parsed)
        m_documents[path] = QByteArray::fromStdString(json.dump());
    // Digests follow references: asset index, then version documents, then the manifest.
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (auto& [path, json] : parsed) {
            if (fixDigests(json, ours, m_documents)) {
                m_documents[path] = QByteArray::fromStdString(json.dump());
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    const fs::path tokens = m_options.data / "refresh-tokens.json";
    if (const auto bytes = files::tryRead(tokens)) {
        // Held by name: items() refers to the document, which a temporary would end before the loop runs.
        nlohmann::json kept = nlohmann::json::parse(bytes->toStdString());
        for (const auto& [token, player] : kept.items())
            m_refreshTokens[token] = {player["id"], player["name"]};
    }
}

LocalService::Reply LocalService::answer(const std::string& path, const std::map<std::string, std::string>& query) {
    auto param = [&](const char* key) {
        const auto it = query.find(key);
        return it == query.end() ? std::string() : it->second;
    };
    if (path == "/api/preflight") {
        if (m_options.blockMessage) {
            Json body = {{"message", *m_options.blockMessage}};
            if (m_options.blockURL)
                body["url"] = *m_options.blockURL;
            return {200, QByteArray::fromStdString(body.dump())};
        }
        if (const auto it = m_documents.find(path); it != m_documents.end())
            return {200, it->second};
        return {200, {}, "text/plain"};
    }
    if (path == "/api/auth/start")
        return signInPage(param("state"));
    if (path == "/api/auth/complete")
        return completeSignIn(param("state"), param("name"));
    if (path == "/api/auth/refresh")
        return refresh(param("refreshToken"));
    if (const auto it = m_documents.find(path); it != m_documents.end())
        return {200, it->second};
    const std::string relative = path.size() > 1 ? path.substr(1) : std::string();
    if (path.rfind("/api/", 0) != 0 && isContainedRelativePath(relative)) {
        const fs::path file = m_options.data / "files" / relative;
        if (auto bytes = files::tryRead(file)) {
            Reply reply(200, std::move(*bytes), "application/octet-stream");
            std::error_code error;
            const auto written = fs::last_write_time(file, error);
            if (!error)
                reply.modified =
                    std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           written - fs::file_time_type::clock::now());
            return reply;
        }
    }
    return {404, "Not Found", "text/plain"};
}

LocalService::Reply LocalService::signInPage(const std::string& state) const {
    const std::string page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in to Hearthmark</title>
<style>body{font-family:sans-serif;max-width:28em;margin:4em auto}input,button{font-size:1.1em;padding:.3em}</style>
</head><body><h1>Sign in</h1>
<p>This is the local demo service: any player name signs in.</p>
<form action="/api/auth/complete" method="get">
<input type="hidden" name="state" value=")" +
                             htmlEscaped(state) + R"(">
<label>Player name <input name="name" value="Steve" required maxlength="16" pattern="[A-Za-z0-9_]{3,16}"></label>
<button type="submit">Sign In</button>
</form></body></html>
)";
    return {200, QByteArray::fromStdString(page), "text/html; charset=utf-8"};
}

LocalService::Reply LocalService::completeSignIn(const std::string& state, const std::string& name) {
    if (name.empty())
        return {302, {}, "text/plain", "hearthmark://auth?error_message=" + queryEncoded("A player name is required.")};
    const std::string id =
        QUuid::createUuidV5(QUuid(), QString::fromStdString(name)).toString(QUuid::WithoutBraces).toStdString();
    const std::string refresh = randomToken();
    {
        std::lock_guard lock(m_mutex);
        m_refreshTokens[refresh] = {id, name};
        nlohmann::json tokens = nlohmann::json::object();
        for (const auto& [token, player] : m_refreshTokens)
            tokens[token] = {{"id", player.first}, {"name", player.second}};
        files::write(m_options.data / "refresh-tokens.json", QByteArray::fromStdString(tokens.dump()));
    }
    const Json result = {{"id", id}, {"name", name}, {"token", randomToken()}, {"refresh", refresh}};
    std::string location = "hearthmark://auth?signInResult=" +
                           queryEncoded(QByteArray::fromStdString(result.dump()).toBase64().toStdString());
    if (!state.empty())
        location += "&state=" + queryEncoded(state);
    return {302, {}, "text/plain", location};
}

LocalService::Reply LocalService::refresh(const std::string& refreshToken) {
    std::pair<std::string, std::string> player;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_refreshTokens.find(refreshToken);
        if (refreshToken.empty() || it == m_refreshTokens.end())
            return {401, QByteArray::fromStdString(
                             Json{{"message", "Your sign-in has expired. Please sign in again."}}.dump())};
        player = it->second;
    }
    const Json result = {
        {"id", player.first}, {"name", player.second}, {"token", randomToken()}, {"refresh", refreshToken}};
    return {200, QByteArray::fromStdString(result.dump())};
}

} // namespace hm::tools
