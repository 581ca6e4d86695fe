// SPDX-License-Identifier: MIT
#include "HttpClient.h"

#include "Preconnect.h"

#include <QPromise>
#include <QStringList>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include <sched.h>
#include <sys/resource.h>

namespace hm {

namespace {

// HTTP/1.1 carries one request per connection at a time: with a 20 ms round trip 16 connections cap small
// files at 800 a second whatever the bandwidth. Measured on a whole install at 20 ms, 64 took 2.3 s where 32
// took 3.2 s (curl with 64: 1.9 s); on loopback they are even.
constexpr long maxHostConnections = 64;
// Transfer threads ("lanes"), each with its own multi handle and its share of a host's connections, either for
// https requests or for plain http ones. One thread that reads, hashes and writes every plain body is the bound
// of a fast HTTP/1.1 download, so plain requests spread over as many lanes as the process has cores (two at
// least, at most this many). Requests over TLS have two lanes: each holds one HTTP/2 connection to a host, and a
// third would cost a third handshake.
constexpr int mostPlainLanes = 8;
constexpr int tlsLanes = 2;
static_assert(maxHostConnections % tlsLanes == 0);
constexpr long maxStreams = 100;
// What one read from a connection takes. libcurl's default of 16 KiB reads a plain connection once per turn of
// the transfer loop, which with 64 connections and a 20 ms round trip leaves most of the bandwidth unused; curl's
// own tool reads 100 KiB.
constexpr long receiveBufferSize = 128 * 1024;
// Easy handles fed to the multi handle at once; the rest wait in our own queue. Thousands of handles inside
// curl cost time and memory for nothing.
constexpr size_t transferWindow = 2 * maxHostConnections;
// Of those, https ones: no more than one HTTP/2 connection carries. A handle past a full connection makes curl
// open another one (its own TLS handshake) for it, and every one made during that handshake carried only a
// request or two. It is still more than the HTTP/1.1 connections to a host.
constexpr size_t tlsTransferWindow = maxStreams;
// Requests of one scheme outstanding on the first lane before the second takes any: the documents a start-up or a
// launch asks for at once, which share the connections the first ones warmed.
constexpr long requestsBeforeSpreading = 8;
// What a request weighs beside its bytes when the lanes are balanced: about what its own round of the transfer
// loop, its headers and its file cost, in bytes of body that take as long.
constexpr long long requestWeight = 32 << 10;
static_assert(tlsTransferWindow >= maxHostConnections && tlsTransferWindow <= transferWindow);
// Bodies are held whole until their caller takes them; past this many bytes held by running transfers no new
// transfer starts (one always may), so a run of large files cannot pile up in memory. At 48 MiB a few large
// files held every connection but a handful idle.
constexpr qsizetype bufferedBytesBudget = 128LL << 20;
// Descriptors the transfers may hold at once: sockets, and the part files of bodies as they arrive.
constexpr rlim_t descriptorsWanted = 4096;
// Easy handles kept for the next transfers once theirs ended: a fresh one allocates its state and its receive
// buffer anew (and frees them after), which over thousands of small files costs more than the reset.
constexpr size_t idleHandlesKept = transferWindow;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

bool isTransient(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

TransferError::Reason reasonOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return TransferError::Reason::refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransferError::Reason::nameNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return TransferError::Reason::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return TransferError::Reason::certificate;
    default:
        return TransferError::Reason::other;
    }
}

// Redirects: followed here rather than by curl, so that each hop can be checked.
constexpr int maxRedirects = 20;

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0 || host == "::1")
        return true;
    const QStringList parts = host.split('.');
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return true;
}

// Why a hop to `target` may not be followed, or empty when it may. Plain http is followed only to a loopback
// host, wherever the request started: a hop is checked before its name is looked up.
std::string redirectRefusal(int redirectsSoFar, const std::string& target) {
    if (redirectsSoFar >= maxRedirects)
        return "Maximum (" + std::to_string(maxRedirects) + ") redirects followed";
    const QUrl url(QString::fromStdString(target), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The target is named without its query, which may carry a token (a sign-in callback, say).
    const std::string shown =
        url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().toStdString();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return "Refusing a redirect to a URL that is not http or https: " + shown;
    if (scheme == "http" && !isLoopbackHost(url.host()))
        return "Refusing a redirect to plain http outside loopback: " + shown;
    return {};
}

// How much of its time a transfer thread lately spent waiting for its connections, told over spans of about
// 50 ms: one that hardly waited at all is the bound of its own transfers.
class Saturation {
public:
    void waited(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
        m_waited += to - from;
        if (to - m_spanStart < span)
            return;
        // Busy: it waited less than a tenth of the span.
        saturated = m_waited * 10 < to - m_spanStart;
        m_spanStart = to;
        m_waited = {};
    }

    static thread_local bool saturated;

private:
    static constexpr std::chrono::milliseconds span{50};
    std::chrono::steady_clock::time_point m_spanStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration m_waited{};
};
thread_local bool Saturation::saturated = false;

} // namespace

bool transferThreadSaturated() {
    return Saturation::saturated;
}

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return {};
}

struct HttpClient::Impl {
    // Requests queued or running, and their weight: the bytes they are expected to bring plus a request's own
    // cost, so that a lane with a few large files counts as busy as one with many small ones.
    struct Tally {
        std::atomic<long> requests{0};
        std::atomic<long long> weight{0};
    };
    struct Request {
        explicit Request(Tally* laneTally = nullptr, long long weight = 0) : outstanding(laneTally), weight(weight) {
            if (outstanding) {
                ++outstanding->requests;
                outstanding->weight += weight;
            }
        }
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        ~Request() {
            if (outstanding) {
                --outstanding->requests;
                outstanding->weight -= weight;
            }
            curl_slist_free_all(headers);
        }
        Tally* outstanding; // the tally of the lane it was queued on
        const long long weight;
        std::string url;
        QPromise<HttpResponse> promise;
        HttpResponse response;
        std::shared_ptr<CancelToken::State> token;
        int redirects = 0;
        CURL* easy = nullptr;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        RequestLimits limits;
        curl_slist* headers = nullptr;  // extra request headers, sent on every hop
        std::shared_ptr<BodySink> sink; // takes a 2xx answer's body
        std::function<void()> finished; // told once the future has finished
        bool sinkWritten = false;       // the sink has bytes of the answer running now
        long status = 0;                // of the answer whose headers arrived last
        qsizetype received = 0;         // body bytes of the answer running now
        bool overTls = false;           // counted in activeOverTls while active
        std::string abortReason;        // why a callback stopped the transfer
    };

    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex; // guards incoming, stopping and the settings below
    std::deque<std::unique_ptr<Request>> incoming;
    bool stopping = false;
    std::atomic<bool> cancellationPending{false};
    long connectTimeoutMs = 60'000;
    long idleTimeoutS = 60;
    std::string caFile;
    std::string caDirectory;
    curl_slist* resolveOverrides = nullptr;
    // Connections opened ahead of their requests (preconnect), shared by every lane.
    std::shared_ptr<PreconnectedSockets> preconnected;
    // Lists replaced while transfers may still read them; freed once the transfer thread has ended.
    std::vector<curl_slist*> retiredResolveOverrides;

    // The other lanes, held by the first https one. One thread decrypting a single HTTP/2 connection, or reading,
    // hashing and writing every plain body, is the bound of a fast download. A few requests at once (start-up's
    // and a launch's documents, even beside other downloads) stay on the first lane of their scheme and share its
    // connections instead of paying a second handshake in the middle of the chain; past that, a batch goes to the
    // lane of its scheme with the least weight outstanding.
    std::vector<std::unique_ptr<Impl>> otherLanes;
    std::vector<Impl*> lanes;      // all of them, this one first
    std::vector<Impl*> tlsLaneSet; // the https ones, this one first
    std::vector<Impl*> plainLanes; // the plain http ones
    Tally outstanding;             // requests queued or running on this lane

    void open(long connections) {
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, maxStreams);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, connections);
        thread = std::thread([this] { run(); });
    }
    // Ends the thread (what is still queued or running ends as cancelled) and closes the connections.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        for (CURL* easy : idleHandles)
            curl_easy_cleanup(easy);
        idleHandles.clear();
        curl_multi_cleanup(multi);
        multi = nullptr;
        stopping = false;
    }
    void close() {
        stop();
        retiredResolveOverrides.push_back(resolveOverrides);
        for (curl_slist* list : retiredResolveOverrides)
            curl_slist_free_all(list);
    }
    template <typename Change> void configure(Change change) {
        for (Impl* lane : lanes) {
            std::lock_guard lock(lane->mutex);
            change(*lane);
        }
    }

    // Spreads plain requests over `count` lanes, each with its share of a host's connections, beside the two
    // https ones; every lane starts anew, without connections. On the first lane, while no request is queued or
    // running.
    void setPlainLanes(int count) {
        count = std::clamp(count, 2, mostPlainLanes);
        for (auto& lane : otherLanes)
            lane->close();
        otherLanes.clear();
        lanes.assign({this});
        tlsLaneSet.assign({this});
        plainLanes.clear();
        if (multi)
            stop();
        open(maxHostConnections / tlsLanes);
        for (int i = 1; i < tlsLanes + count; ++i) {
            auto lane = std::make_unique<Impl>();
            lane->preconnected = preconnected;
            {
                std::lock_guard lock(mutex);
                lane->connectTimeoutMs = connectTimeoutMs;
                lane->idleTimeoutS = idleTimeoutS;
                lane->caFile = caFile;
                lane->caDirectory = caDirectory;
                for (const curl_slist* entry = resolveOverrides; entry; entry = entry->next)
                    lane->resolveOverrides = curl_slist_append(lane->resolveOverrides, entry->data);
            }
            // The plain lanes share the connections as evenly as they divide: 13, 13, 13, 13 and 12 over five.
            const bool tls = i < tlsLanes;
            const int plain = i - tlsLanes;
            lane->open(tls ? maxHostConnections / tlsLanes
                           : maxHostConnections / count + (plain < maxHostConnections % count ? 1 : 0));
            lanes.push_back(lane.get());
            (tls ? tlsLaneSet : plainLanes).push_back(lane.get());
            otherLanes.push_back(std::move(lane));
        }
    }

    // Owned by the transfer thread.
    std::deque<std::unique_ptr<Request>> pending;
    std::vector<std::unique_ptr<Request>> active;
    size_t activeOverTls = 0;
    std::vector<CURL*> idleHandles; // reset, for the next transfers
    Saturation saturation;

    // Whether the next pending request may start now (in queue order, so none overtakes another).
    bool roomForNext() const {
        if (pending.empty() || active.size() >= transferWindow)
            return false;
        return !pending.front()->url.starts_with("https:") || activeOverTls < tlsTransferWindow;
    }

    static std::string tooLarge(const Request& request) {
        return "The response is larger than the " + std::to_string(request.limits.maxBodyBytes) +
               " bytes allowed for it";
    }

    static bool streams(const Request& request) {
        return request.sink && request.status >= 200 && request.status <= 299;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* request = static_cast<Request*>(user);
        const auto n = static_cast<qsizetype>(size * count);
        if (request->limits.maxBodyBytes && request->received + n > request->limits.maxBodyBytes) {
            request->abortReason = tooLarge(*request);
            return 0; // stops the transfer
        }
        const qsizetype before = request->received;
        if (streams(*request)) {
            if (!request->sinkWritten && !request->sink->begin(request->status, request->response.headers)) {
                request->abortReason = request->sink->failure();
                return 0;
            }
            request->sinkWritten = true;
            if (!request->sink->write(data, static_cast<std::size_t>(n))) {
                request->abortReason = request->sink->failure();
                return 0;
            }
        } else {
            try {
                request->response.body.append(data, n);
            } catch (const std::bad_alloc&) {
                request->abortReason = "Out of memory for the response";
                return 0;
            }
        }
        request->received = before + n;
        // The future's progress value: KiB received, told every 256 KiB (Qt passes it on at most 25 times a
        // second, only to watchers).
        if ((before >> 18) != ((before + n) >> 18))
            request->promise.setProgressValue(static_cast<int>((before + n) >> 10));
        return size * count;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* request = static_cast<Request*>(user);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or a 100 Continue) starts its own header list.
            request->response.headers.clear();
            const auto space = line.find(' ');
            request->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space)).c_str());
            return line.size();
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return line.size();
        auto name = trimmed(line.substr(0, colon));
        auto value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "content-length")) {
            // Reserve the body once; capped so that a lying server cannot make us allocate much up front.
            const long long length = std::atoll(value.c_str());
            const qsizetype cap = request->limits.maxBodyBytes;
            if (cap && length > cap) {
                request->abortReason = tooLarge(*request);
                return 0;
            }
            if (length > 0 && length < (256LL << 20) && !streams(*request))
                request->response.body.reserve(static_cast<qsizetype>(length));
        }
        request->response.headers.emplace_back(std::move(name), std::move(value));
        return line.size();
    }

    // A handle with every option at its default: one kept from an earlier transfer, or a new one.
    CURL* freshHandle() {
        if (idleHandles.empty())
            return curl_easy_init();
        CURL* easy = idleHandles.back();
        idleHandles.pop_back();
        curl_easy_reset(easy);
        return easy;
    }
    void retire(CURL* easy) {
        if (idleHandles.size() < idleHandlesKept)
            idleHandles.push_back(easy);
        else
            curl_easy_cleanup(easy);
    }

    void start(std::unique_ptr<Request> request) {
        CURL* easy = freshHandle();
        request->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, request.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorBuffer);
        if (request->headers)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // see followRedirect
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        // Waiting for a connection to prove it can multiplex only pays over TLS, where ALPN settles it at the
        // handshake; over cleartext a stalled answer would hold every later request to the host.
        if (request->url.starts_with("https:"))
            curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &PreconnectedSockets::openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, preconnected.get());
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &PreconnectedSockets::socketOptions);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, preconnected.get());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        {
            std::lock_guard lock(mutex);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleTimeoutS);
            if (request->limits.totalTime.count() > 0)
                curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request->limits.totalTime.count()));
            // A CA file alone (no folder beside it) is what curl keeps parsed in its multi handle for every later
            // connection; with a folder it parses the file again for each one.
            if (!caFile.empty()) {
                curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
                curl_easy_setopt(easy, CURLOPT_CAPATH, caDirectory.empty() ? nullptr : caDirectory.c_str());
                curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, -1L);
            } else if (!caDirectory.empty()) {
                curl_easy_setopt(easy, CURLOPT_CAPATH, caDirectory.c_str());
            }
            if (resolveOverrides)
                curl_easy_setopt(easy, CURLOPT_RESOLVE, resolveOverrides);
        }
        request->overTls = request->url.starts_with("https:");
        activeOverTls += request->overTls;
        curl_multi_add_handle(multi, easy);
        active.push_back(std::move(request));
    }

    // Ends the transfer of the handle; `complete` when its answer arrived whole. A sink hears that its answer
    // is over (a complete 2xx answer, or one that had bytes for it and stopped).
    std::unique_ptr<Request> takeActive(CURL* easy, bool complete = false) {
        auto it = std::find_if(active.begin(), active.end(), [easy](const auto& r) { return r->easy == easy; });
        auto request = std::move(*it);
        active.erase(it);
        activeOverTls -= request->overTls;
        curl_multi_remove_handle(multi, easy);
        retire(easy);
        request->easy = nullptr;
        const bool streamed = streams(*request);
        if (streamed && (complete || request->sinkWritten))
            request->sink->end(complete);
        request->sinkWritten = false;
        request->received = 0;
        return request;
    }

    static void finish(Request& request) {
        request.promise.finish();
        if (request.finished)
            std::exchange(request.finished, {})();
    }

    static void fail(Request& request, const std::string& message, bool transient = false,
                     TransferError::Reason reason = TransferError::Reason::other) {
        request.promise.setException(std::make_exception_ptr(TransferError(message, transient, reason)));
        finish(request);
    }

    static void cancel(Request& request) {
        request.promise.setException(std::make_exception_ptr(Cancelled()));
        finish(request);
    }

    // A redirect answer starts the request again at its target, when the hop is allowed. True when handled.
    bool followRedirect(CURL* easy, long status) {
        char* location = nullptr;
        if (!isRedirectStatus(status) || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            !location)
            return false;
        const std::string target = location; // owned by the handle, which takeActive frees
        auto request = takeActive(easy);
        if (const std::string refusal = redirectRefusal(request->redirects, target); !refusal.empty()) {
            fail(*request, refusal, false);
            return true;
        }
        request->url = target;
        ++request->redirects;
        request->response = HttpResponse();
        request->status = 0;
        request->errorBuffer[0] = '\0';
        start(std::move(request));
        return true;
    }

    void complete(CURL* easy, CURLcode code) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_OK && followRedirect(easy, status))
            return;
        auto request = takeActive(easy, code == CURLE_OK);
        if (code == CURLE_OK) {
            request->response.status = status;
            request->promise.addResult(std::move(request->response));
            finish(*request);
        } else {
            std::string message = !request->abortReason.empty() ? request->abortReason
                                  : request->errorBuffer[0]     ? request->errorBuffer
                                                                : curl_easy_strerror(code);
            const bool aborted = !request->abortReason.empty();
            fail(*request, message, !aborted && isTransient(code),
                 aborted ? TransferError::Reason::other : reasonOf(code));
        }
    }

    // What the running transfers hold or have announced (a body is reserved at its Content-Length).
    qsizetype bufferedBytes() const {
        qsizetype total = 0;
        for (const auto& request : active)
            total += std::max(request->response.body.capacity(), request->response.body.size());
        return total;
    }

    void cancelMarked() {
        auto cancelled = [](const std::unique_ptr<Request>& r) { return r->token && r->token->cancelled.load(); };
        for (auto it = pending.begin(); it != pending.end();) {
            if (cancelled(*it)) {
                cancel(**it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<CURL*> doomed;
        for (const auto& request : active)
            if (cancelled(request))
                doomed.push_back(request->easy);
        for (CURL* easy : doomed)
            cancel(*takeActive(easy));
    }

    void run() {
        std::deque<std::unique_ptr<Request>> arrived;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                arrived.swap(incoming);
            }
            // A token cancelled after get() looked at it, whose wake came before its request did, is seen here.
            for (auto& request : arrived)
                if (request->token && request->token->cancelled.load())
                    cancel(*request);
                else
                    pending.push_back(std::move(request));
            arrived.clear();
            if (cancellationPending.exchange(false))
                cancelMarked();
            preconnected->expire();
            while (roomForNext() && (active.empty() || bufferedBytes() < bufferedBytesBudget)) {
                auto request = std::move(pending.front());
                pending.pop_front();
                start(std::move(request));
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE)
                    complete(message->easy_handle, message->data.result);
            if (roomForNext() && bufferedBytes() < bufferedBytesBudget)
                continue;
            // While transfers run, the loop turns at least every few milliseconds: libcurl 7.88 can leave an
            // HTTP/2 stream whose answer it has already read unprocessed until the next call (measured: one warm
            // start in eight waited the whole second for its runtime description).
            const auto waitFrom = std::chrono::steady_clock::now();
            curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : 20, nullptr);
            saturation.waited(waitFrom, std::chrono::steady_clock::now());
        }
        for (auto& request : pending)
            cancel(*request);
        while (!active.empty())
            cancel(*takeActive(active.back()->easy));
        std::lock_guard lock(mutex);
        for (auto& request : incoming)
            cancel(*request);
    }
};

HttpClient& HttpClient::shared() {
    static HttpClient client;
    // Tokens made before the client existed named no transfer: cancelling one needs no wake until now.
    static const bool hooked = (CancelToken::setCancelledHook(&HttpClient::wakeForCancellation), true);
    (void)hooked;
    return client;
}

CaLocations caLocationsFromEnvironment() {
    CaLocations locations;
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle) {
        locations.file = bundle;
    } else {
        if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
            locations.file = file;
        if (const char* directory = std::getenv("SSL_CERT_DIR"); directory && *directory)
            locations.directory = directory;
    }
    return locations;
}

// The system's store as libcurl was built to find it, reduced to its bundle file where there is one (the folder
// holds the same certificates, and a file alone is parsed once per client, see start()).
static CaLocations systemCaLocations() {
    CaLocations locations;
    CURL* easy = curl_easy_init();
    char* file = nullptr;
    char* directory = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &file) == CURLE_OK && file && std::filesystem::is_regular_file(file))
        locations.file = file;
    else if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) == CURLE_OK && directory)
        locations.directory = directory;
    curl_easy_cleanup(easy);
    return locations;
}

HttpClient::HttpClient() : d(std::make_unique<Impl>()) {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
    // A body is written as it arrives, so every transfer receiving one holds its part file open (two
    // descriptors, for its lock): a few hundred HTTP/2 streams at once pass the 256 descriptors a macOS process
    // starts with. The soft limit is raised towards the hard one.
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < descriptorsWanted &&
                        limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(descriptorsWanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // A private CA named in the environment replaces the system's store, as it does for curl.
    CaLocations ca = caLocationsFromEnvironment();
    if (ca.file.empty() && ca.directory.empty())
        ca = systemCaLocations();
    d->caFile = ca.file;
    d->caDirectory = ca.directory;
    d->preconnected = std::make_shared<PreconnectedSockets>();
    d->setPlainLanes(transferLanesFor(usableCores()));
}

HttpClient::~HttpClient() {
    CancelToken::setCancelledHook(nullptr);
    for (auto& lane : d->otherLanes)
        lane->close();
    d->close();
}

void HttpClient::setTransferLanes(int count) {
    d->setPlainLanes(count);
}

int HttpClient::transferLanes() const {
    return static_cast<int>(d->plainLanes.size());
}

int usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int transferLanesFor(int cores) {
    return std::clamp(cores, 2, mostPlainLanes);
}

QFuture<HttpResponse> HttpClient::get(const QUrl& url, const CancelToken& token) {
    return get(url, token, RequestLimits{});
}

QFuture<HttpResponse> HttpClient::get(const QUrl& url, const CancelToken& token, RequestLimits limits) {
    return get(url, token, limits, {});
}

QFuture<HttpResponse> HttpClient::get(const QUrl& url, const CancelToken& token, RequestLimits limits,
                                      const std::vector<std::string>& headers, std::shared_ptr<BodySink> sink,
                                      std::function<void()> finished) {
    const QString scheme = url.scheme().toLower();
    const bool tls = scheme == "https";
    const std::vector<Impl*>& ofScheme = tls ? d->tlsLaneSet : d->plainLanes;
    Impl* lane = ofScheme.front();
    if (lane->outstanding.requests >= requestsBeforeSpreading)
        for (Impl* other : ofScheme)
            if (other->outstanding.weight < lane->outstanding.weight)
                lane = other;
    const long long weight =
        static_cast<long long>(std::min<std::uint64_t>(limits.expectedBytes, 1ull << 40)) + requestWeight;
    auto request = std::make_unique<Impl::Request>(&lane->outstanding, weight);
    request->limits = limits;
    request->sink = std::move(sink);
    request->finished = std::move(finished);
    for (const auto& header : headers)
        request->headers = curl_slist_append(request->headers, header.c_str());
    request->promise.start();
    QFuture<HttpResponse> future = request->promise.future();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        Impl::fail(*request, "Unsupported URL: " + url.toString().toStdString());
        return future;
    }
    if (token.isCancelled()) {
        Impl::cancel(*request);
        return future;
    }
    request->url = url.toString(QUrl::FullyEncoded).toStdString();
    request->token = token.m_state;
    bool first = false;
    {
        std::lock_guard lock(lane->mutex);
        first = lane->incoming.empty();
        lane->incoming.push_back(std::move(request));
    }
    // The transfer thread takes every queued request when it wakes: one wake for a run of them.
    if (first)
        curl_multi_wakeup(lane->multi);
    return future;
}

void HttpClient::wakeForCancellation() {
    auto& impl = *shared().d;
    for (HttpClient::Impl* lane : impl.lanes) {
        lane->cancellationPending = true;
        curl_multi_wakeup(lane->multi);
    }
}

void HttpClient::preconnect(const QUrl& url, int connections) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return;
    // Behind a proxy (the variables libcurl reads) the requests go there: none of their connections goes straight
    // to the host, so none is opened there.
    static constexpr const char* plainProxies[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    static constexpr const char* tlsProxies[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* variable :
         scheme == "https" ? std::span<const char* const>(tlsProxies) : std::span<const char* const>(plainProxies))
        if (const char* proxy = std::getenv(variable); proxy && *proxy)
            return;
    std::vector<std::string> overrides;
    {
        std::lock_guard lock(d->mutex);
        for (const curl_slist* entry = d->resolveOverrides; entry; entry = entry->next)
            overrides.emplace_back(entry->data);
    }
    const QString host = url.host(QUrl::FullyEncoded);
    d->preconnected->open(host.toStdString(), url.port(scheme == "https" ? 443 : 80), connections,
                          std::move(overrides));
}

void HttpClient::setTimeouts(std::chrono::milliseconds connect, std::chrono::seconds idle) {
    d->configure([&](Impl& lane) {
        lane.connectTimeoutMs = static_cast<long>(connect.count());
        lane.idleTimeoutS = static_cast<long>(idle.count());
    });
}

void HttpClient::setCaFile(const std::string& path) {
    const CaLocations ca = path.empty() ? systemCaLocations() : CaLocations{path, {}};
    d->configure([&](Impl& lane) {
        lane.caFile = ca.file;
        lane.caDirectory = ca.directory;
    });
}

void HttpClient::setResolveOverrides(const std::vector<std::string>& entries) {
    // Running transfers read the old list only when they start; it is kept until the client closes.
    d->configure([&](Impl& lane) {
        if (lane.resolveOverrides)
            lane.retiredResolveOverrides.push_back(lane.resolveOverrides);
        lane.resolveOverrides = nullptr;
        for (const auto& entry : entries)
            lane.resolveOverrides = curl_slist_append(lane.resolveOverrides, entry.c_str());
    });
}

} // namespace hm
