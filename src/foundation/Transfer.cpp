// SPDX-License-Identifier: MIT
#include "Transfer.h"

#include "Async.h"
#include "CError.h"
#include "DocumentStore.h"
#include "FileDigests.h"
#include "Files.h"
#include "HttpDate.h"
#include "RequestsAhead.h"
#include "Resume.h"
#include "Sha1.h"

#include "Log.h"

#include <QFutureWatcher>
#include <QPromise>

#include <QRandomGenerator>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <strings.h>
#include <utility>

#include <sys/stat.h>

namespace hm {

namespace {

// Bounds the bytes of bodies that downloads are fetching or have fetched but not yet written, so that a network
// faster than the disk cannot pile bodies up in memory. A download waits here, before its request is queued,
// until its declared size fits (one always may when nothing is held).
class BodyBudget {
public:
    static constexpr std::uint64_t limit = 160ull << 20;

    // Bytes taken from the budget, given back when it goes; it may move (to outlive the write of the body).
    class Held {
    public:
        Held(BodyBudget& budget, std::uint64_t bytes) : m_budget(&budget), m_bytes(bytes) {}
        Held(Held&& other) noexcept : m_budget(other.m_budget), m_bytes(std::exchange(other.m_bytes, 0)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (m_bytes)
                m_budget->release(m_bytes);
        }

    private:
        BodyBudget* m_budget;
        std::uint64_t m_bytes;
    };

    struct Acquire {
        BodyBudget& budget;
        std::uint64_t bytes;
        bool await_ready() { return budget.tryTake(bytes); }
        bool await_suspend(std::coroutine_handle<> handle) { return budget.wait(bytes, handle); }
        void await_resume() const noexcept {}
    };

    static BodyBudget& shared() {
        static BodyBudget budget;
        return budget;
    }
    // Waits until a body of the declared size fits, then holds its bytes until the Held goes (when the body is
    // written or dropped). Cancelled when the token is cancelled by then.
    static QCoro::Task<Held> reserve(std::uint64_t declaredSize, const CancelToken& token) {
        BodyBudget& budget = shared();
        const std::uint64_t bytes = std::min(declaredSize, limit);
        co_await Acquire{budget, bytes};
        Held held(budget, bytes);
        token.throwIfCancelled();
        co_return held;
    }

private:
    struct Waiter {
        std::uint64_t bytes;
        std::coroutine_handle<> handle;
        Resumer* resumer;
    };

    bool fits(std::uint64_t bytes) const { return m_used == 0 || m_used + bytes <= limit; }
    bool tryTake(std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        if (!m_waiting.empty() || !fits(bytes))
            return false;
        m_used += bytes;
        return true;
    }
    // False when the bytes fit after all: the caller goes on without suspending.
    bool wait(std::uint64_t bytes, std::coroutine_handle<> handle) {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty() && fits(bytes)) {
            m_used += bytes;
            return false;
        }
        m_waiting.push_back({bytes, handle, &Resumer::current()});
        return true;
    }
    void release(std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
        while (!m_waiting.empty() && fits(m_waiting.front().bytes)) {
            const Waiter waiter = m_waiting.front();
            m_waiting.pop_front();
            m_used += waiter.bytes;
            waiter.resumer->resumeLater(waiter.handle);
        }
    }

    std::mutex m_mutex;
    std::uint64_t m_used = 0;
    std::deque<Waiter> m_waiting;
};

// A URL from a document: only an absolute http or https URL is fetched; anything else fails before any transfer.
QUrl parseSourceURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        throw CError::unknownError("Failed to create URL from " + text);
    return url;
}

std::string urlText(const QUrl& url) {
    return url.toString().toStdString();
}

std::atomic<long long> documentTimeLimitMs{60'000};
std::atomic<long long> serverWaitBoundMs{60'000};

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

// A verified fetch whose answer is not a success fails as that answer, before any digest is compared.
CError statusError(long status, const std::string& url) {
    return CError::networkError("HTTP " + std::to_string(status) + " for " + urlForDetail(url))
        .withCause(cause::httpStatus(url, status));
}

// How long a 429 or 503 answer asks the client to wait before it tries again (Retry-After: seconds or an
// HTTP date), or nothing when it does not ask.
std::optional<std::chrono::milliseconds> requestedWait(const HttpResponse& response) {
    if (response.status != 429 && response.status != 503)
        return std::nullopt;
    const QString value = QString::fromStdString(response.header("retry-after")).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qlonglong seconds = value.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt
                           : std::optional(std::chrono::milliseconds(std::min<qlonglong>(seconds, 1'000'000) * 1000));
    const auto now = std::chrono::system_clock::now();
    const auto date = parseHttpDate(value.toStdString(), now);
    if (!date)
        return std::nullopt;
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(*date - now));
}

// Waits, ending with Cancelled soon after the token is cancelled.
QCoro::Task<void> waitFor(std::chrono::milliseconds time, const CancelToken& token) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
        token.throwIfCancelled();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return;
        co_await QCoro::sleepFor(std::min(left, std::chrono::milliseconds(100)));
    }
}

struct Attempts {
    RequestLimits limits;
    std::vector<std::string> headers;
    int transientRetries = 0; // refused, reset, cut, timed out or a 5xx answer: tried again this many times
    ReceivedBytes received;
    std::shared_ptr<BodySink> sink; // takes a 2xx answer's body instead of the response
};

// One request on its way: its future, and the signal that it finished, which resumes the coroutine awaiting it
// on that coroutine's thread (one posted call resumes every coroutine whose answer came meanwhile), rather than
// a watcher of the future and its several posted events for each request.
class Attempt {
public:
    Attempt(const QUrl& from, const CancelToken& token, const Attempts& how) : m_arrival(std::make_shared<Arrival>()) {
        m_future = HttpClient::shared().get(from, token, how.limits, how.headers, how.sink,
                                            [arrival = m_arrival] { arrival->finished(); });
    }
    // The answer of a request asked ahead (RequestsAhead.h), taken for this attempt.
    explicit Attempt(QFuture<HttpResponse> taken) : m_arrival(std::make_shared<Arrival>()), m_future(std::move(taken)) {
        m_future.then([arrival = m_arrival](const QFuture<HttpResponse>&) { arrival->finished(); });
    }
    const QFuture<HttpResponse>& future() const { return m_future; }

    bool await_ready() const { return m_arrival->hasFinished(); }
    bool await_suspend(std::coroutine_handle<> handle) { return m_arrival->wait(handle); }
    // The response, or the transfer's failure as it was thrown.
    HttpResponse await_resume() { return m_future.result(); }

private:
    struct Arrival {
        std::mutex mutex;
        bool done = false;
        std::coroutine_handle<> handle;
        Resumer* resumer = nullptr;

        bool hasFinished() {
            std::lock_guard lock(mutex);
            return done;
        }
        // False when the request has finished already: the awaiter goes on without suspending.
        bool wait(std::coroutine_handle<> waiting) {
            std::lock_guard lock(mutex);
            if (done)
                return false;
            handle = waiting;
            resumer = &Resumer::current();
            return true;
        }
        void finished() {
            std::lock_guard lock(mutex);
            done = true;
            if (handle)
                resumer->resumeLater(std::exchange(handle, {}));
        }
    };
    std::shared_ptr<Arrival> m_arrival;
    QFuture<HttpResponse> m_future;
};

// One GET as every fetch makes it: a server that answers 429 or 503 with Retry-After is waited for and asked
// again (at most serverWaitAttempts times and serverWaitBound in all, within the token's budget, with a little
// jitter so that clients do not return at once), and transient failures are tried again as `how` allows. A
// failed transfer is a networkError.
// `first` is the first attempt when it was started already (by the pool task that prepared it).
QCoro::Task<HttpResponse> perform(QUrl from, CancelToken token, Attempts how, std::optional<Attempt> first = {}) {
    // The URL as failures and waits name it; made only when one does.
    const auto shownURL = [&from] { return urlForDetail(from.toString().toStdString()); };
    std::chrono::milliseconds waited{0};
    int waits = 0;
    for (int attempt = 0;;) {
        // The first attempt takes the answer of the same request asked ahead, where one was.
        std::optional<QFuture<HttpResponse>> early;
        if (!first && attempt == 0 && waits == 0 && !how.sink && RequestsAhead::any())
            early = co_await RequestsAhead::take(from, how.headers, how.limits, token);
        Attempt request = first ? std::move(*first) : early ? Attempt(std::move(*early)) : Attempt(from, token, how);
        first.reset();
        std::optional<QFutureWatcher<HttpResponse>> watcher;
        if (how.received) {
            watcher.emplace();
            QObject::connect(&*watcher, &QFutureWatcher<HttpResponse>::progressValueChanged, &*watcher,
                             [&how](int kib) { how.received(std::uint64_t(kib) << 10); });
            watcher->setFuture(request.future());
        }
        HttpResponse response;
        std::string failure;
        try {
            response = co_await request;
        } catch (const TransferError& e) {
            // The transfer's own failure stays nested inside, for those that tell an unreachable host apart.
            if (!e.transient() || attempt >= how.transientRetries)
                std::throw_with_nested(
                    CError::networkError(genericDescription(e))
                        .withDetail("GET " + shownURL() +
                                    (how.transientRetries ? " (attempt " + std::to_string(attempt + 1) + ")" : ""))
                        .withCause(cause::transfer(from.toString().toStdString(), e.what())));
            failure = e.what();
        }
        if (failure.empty()) {
            if (const auto asked = requestedWait(response)) {
                const std::string seconds = std::to_string((asked->count() + 999) / 1000);
                const std::chrono::milliseconds wait = std::max(*asked, shortestServerWait);
                if (waits >= serverWaitAttempts) {
                    logLine(shownURL() + ": the server asked to wait " + seconds + " s again, after " +
                            std::to_string(waits) + " waits; the launcher stops asking");
                    co_return response;
                }
                if (waited + wait > serverWaitBound() || !token.takeWait(wait)) {
                    logLine(shownURL() + ": the server asked to wait " + seconds +
                            " s, longer than the launcher waits");
                    co_return response;
                }
                logLine(shownURL() + ": the server asked to wait " + seconds + " s");
                token.tell("the server asked to wait " + seconds + " s");
                const std::chrono::milliseconds jitter(QRandomGenerator::global()->bounded(250));
                co_await waitFor(wait + jitter, token);
                token.tell({});
                waited += wait;
                ++waits;
                continue;
            }
            if (response.status < 500 || attempt >= how.transientRetries)
                co_return response;
            failure = "HTTP status " + std::to_string(response.status);
        }
        logLine("Retrying " + shownURL() + " after: " + failure);
        co_await waitFor(retryBackoff * (attempt + 1), token);
        ++attempt;
    }
}

// Pieces of a body gathered into one write: libcurl hands a body over at most 16 KiB at a time, and writing a
// file in pieces that small costs about a third more system time than in pieces of 128 KiB or more.
constexpr std::size_t writePiece = 256 << 10;

// Buffers that gather the pieces of bodies: one of the body's declared size when that is less than writePiece,
// else one of writePiece bytes, kept for the next large bodies instead of allocated and freed for each (a few
// dozen at most: one per large body arriving at once, and those waiting for a body thread). Shared by every
// thread: a buffer filled on a transfer thread may be written and given back on a body thread.
class WriteBuffers {
public:
    static std::unique_ptr<char[]> take(std::size_t size) {
        if (size == writePiece) {
            auto& own = shared();
            std::lock_guard lock(own.m_mutex);
            if (!own.m_kept.empty()) {
                auto buffer = std::move(own.m_kept.back());
                own.m_kept.pop_back();
                return buffer;
            }
        }
        return std::unique_ptr<char[]>(new char[size]);
    }
    static void give(std::unique_ptr<char[]> buffer, std::size_t size) {
        if (!buffer || size != writePiece)
            return;
        auto& own = shared();
        std::lock_guard lock(own.m_mutex);
        if (own.m_kept.size() < keptMost)
            own.m_kept.push_back(std::move(buffer));
    }

private:
    static constexpr std::size_t keptMost = 64;
    static WriteBuffers& shared() {
        static WriteBuffers buffers;
        return buffers;
    }
    std::mutex m_mutex;
    std::vector<std::unique_ptr<char[]>> m_kept;
};

std::atomic<int> tlsBodiesHandedOffSetting{-1}; // -1: as the cores and the transfer thread say

// When a body is handed off to a body thread: never, once its transfer thread is saturated (at the body's first
// bytes), or always.
enum class HandOff { never, whenSaturated, always };

// The threads that hash and write the bodies the https transfer threads hand off: one per core beyond those two.
// Never destroyed: a transfer thread may hand off a body's end while the process exits.
QThreadPool& bodyThreads() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(std::max(1, usableCores() - 2));
        return threads;
    }();
    return *pool;
}

// Bytes of bodies handed to the body threads and not yet written. A transfer thread that would pass the limit
// waits until they catch up, so that a network faster than the disk cannot pile bodies up in memory.
class HandedOff {
public:
    static constexpr std::uint64_t limit = 48ull << 20;

    static HandedOff& shared() {
        static HandedOff handedOff;
        return handedOff;
    }
    void take(std::uint64_t bytes) {
        std::unique_lock lock(m_mutex);
        m_caughtUp.wait(lock, [&] { return m_used == 0 || m_used + bytes <= limit; });
        m_used += bytes;
    }
    void give(std::uint64_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_used -= bytes;
        }
        m_caughtUp.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_caughtUp;
    std::uint64_t m_used = 0;
};

// Opens the part file at `path` into `file` unless it is open already, in a folder made now where it is missing.
void openPartFile(std::optional<files::PartFile>& file, const std::filesystem::path& path) {
    if (file)
        return;
    try {
        file.emplace(path);
        return;
    } catch (const files::MissingFolder&) {
    }
    const std::filesystem::path folder = path.parent_path();
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::exception& e) {
        throw CError::filesystemError(genericDescription(e))
            .withDetail("creating " + folder.string())
            .withCause(cause::file("create the folder", folder.string(), e));
    }
    file.emplace(path);
}

// A download's body as it arrives: hashed as it comes and written to a part file beside the destination in
// pieces of up to writePiece bytes, which takes the destination's name only when the digest is the expected one
// (and the download was not cancelled meanwhile). The file is open only while the answer arrives and is written;
// a body that fits one piece is written when it is complete. The work is done on the transfer thread, or, for a
// body handed off, the transfer thread only gathers the pieces and a body thread hashes and writes them, one
// after another; what the body ended as can then be read once settled() has resumed its awaiter.
class StreamedBody : public BodySink, public std::enable_shared_from_this<StreamedBody> {
public:
    StreamedBody(std::filesystem::path path, std::string expected, std::uint64_t declaredSize, CancelToken token,
                 HandOff handOff)
        : m_path(std::move(path)), m_expected(std::move(expected)), m_token(std::move(token)), m_handOff(handOff),
          m_firstCapacity(declaredSize > 0 && declaredSize < writePiece ? std::size_t(declaredSize) : writePiece),
          m_capacity(m_firstCapacity) {}

    bool write(const char* data, std::size_t size) override {
        if (m_failed.load())
            return false;
        // Decided once for the body, since what is handed off is done in order after what was handed before.
        if (!m_decided) {
            m_decided = true;
            m_handedOff =
                m_handOff == HandOff::always || (m_handOff == HandOff::whenSaturated && transferThreadSaturated());
        }
        m_bytes += size;
        if (m_handedOff) {
            gather(data, size, [this] {
                hand({std::move(m_buffer), m_held, m_capacity, Piece::data});
                m_held = 0;
                m_capacity = writePiece; // a body longer than declared goes on in pieces of the usual size
            });
            return true;
        }
        m_digest.update(data, size);
        try {
            if (m_held == 0 && size >= m_capacity) {
                writeOut(data, size);
                return true;
            }
            gather(data, size, [this] { flush(); });
        } catch (const CError&) {
            keepError(std::current_exception());
            return false;
        } catch (const std::exception& e) {
            keepFileError(e);
            return false;
        }
        return true;
    }

    void end(bool complete) override {
        if (m_handedOff) {
            hand({std::move(m_buffer), m_held, m_capacity, complete ? Piece::complete : Piece::incomplete});
            m_held = 0;
            m_capacity = m_firstCapacity;
            if (!complete)
                m_bytes = 0;
            return;
        }
        if (!complete || m_fileError) {
            m_found.clear();
            m_stored = false;
            m_bytes = 0;
            reset();
            releaseBuffer();
            return;
        }
        try {
            flush();
        } catch (const CError&) {
            keepError(std::current_exception());
        } catch (const std::exception& e) {
            keepFileError(e);
        }
        conclude();
        releaseBuffer();
    }

    std::string failure() const override { return m_failed.load() ? "Cannot write " + m_path.string() : std::string(); }

    // Resumes its awaiter once a body thread has done what was handed to it (at once for a body not handed off).
    struct Settled {
        StreamedBody& body;
        bool await_ready() {
            std::lock_guard lock(body.m_queueMutex);
            return !body.m_draining;
        }
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(body.m_queueMutex);
            if (!body.m_draining)
                return false;
            body.m_settledWaiter = handle;
            body.m_settledResumer = &Resumer::current();
            return true;
        }
        void await_resume() const noexcept {}
    };
    Settled settled() { return {*this}; }

    // After the answer: the file could not be written, as a filesystemError.
    void rethrowFileError() const {
        if (m_fileError)
            std::rethrow_exception(m_fileError);
    }
    // The digest of the complete answer's body (empty when none arrived whole), and whether it was stored.
    const std::string& found() const { return m_found; }
    bool stored() const { return m_stored; }
    std::uint64_t bytes() const { return m_bytes; }

private:
    // Bytes gathered on the transfer thread for a body thread.
    struct Piece {
        enum Kind { data, complete, incomplete };
        std::unique_ptr<char[]> buffer;
        std::size_t size = 0;
        std::size_t capacity = 0; // of the buffer
        Kind kind = data;
    };

    // Copies the bytes into the buffer, and calls `full` each time it fills.
    template <typename Full> void gather(const char* data, std::size_t size, Full full) {
        while (size > 0) {
            if (!m_buffer)
                m_buffer = WriteBuffers::take(m_capacity);
            const std::size_t taken = std::min(size, m_capacity - m_held);
            std::memcpy(m_buffer.get() + m_held, data, taken);
            m_held += taken;
            data += taken;
            size -= taken;
            if (m_held == m_capacity)
                full();
        }
    }
    // Queues the piece for this body's turn on a body thread, after those queued before it.
    void hand(Piece piece) {
        HandedOff::shared().take(piece.size);
        bool start = false;
        {
            std::lock_guard lock(m_queueMutex);
            m_queue.push_back(std::move(piece));
            start = !std::exchange(m_draining, true);
        }
        if (start)
            bodyThreads().start([body = shared_from_this()] { body->drain(); });
    }
    // On a body thread: does what was queued, in order, until nothing is left.
    void drain() {
        for (;;) {
            Piece piece;
            {
                std::lock_guard lock(m_queueMutex);
                if (m_queue.empty()) {
                    m_draining = false;
                    if (m_settledWaiter)
                        m_settledResumer->resumeLater(std::exchange(m_settledWaiter, {}));
                    return;
                }
                piece = std::move(m_queue.front());
                m_queue.pop_front();
            }
            take(piece);
            HandedOff::shared().give(piece.size);
            WriteBuffers::give(std::move(piece.buffer), piece.capacity);
        }
    }
    void take(const Piece& piece) {
        if (piece.kind == Piece::incomplete || m_fileError) {
            if (piece.kind != Piece::data) {
                m_found.clear();
                m_stored = false;
            }
            reset();
            return;
        }
        try {
            m_digest.update(piece.buffer.get(), piece.size);
            if (piece.size > 0)
                writeOut(piece.buffer.get(), piece.size);
        } catch (const CError&) {
            keepError(std::current_exception());
        } catch (const std::exception& e) {
            keepFileError(e);
        }
        if (piece.kind == Piece::complete)
            conclude();
    }

    // The answer arrived whole and what it held is written: the file takes the destination's name when the
    // digest is the expected one.
    void conclude() {
        m_found.clear();
        m_stored = false;
        if (m_fileError) {
            reset();
            return;
        }
        try {
            open(); // an empty body
            m_found = m_digest.hexDigest();
            if (m_found == m_expected && !m_token.isCancelled()) {
                m_file->commit();
                m_stored = true;
            }
        } catch (const CError&) {
            keepError(std::current_exception());
        } catch (const std::exception& e) {
            keepFileError(e);
        }
        reset();
    }
    void writeOut(const char* data, std::size_t size) {
        open();
        m_file->write(data, size);
    }
    void open() { openPartFile(m_file, m_path); }
    // Writes what the buffer gathered.
    void flush() {
        if (m_held == 0)
            return;
        writeOut(m_buffer.get(), m_held);
        m_held = 0;
    }
    // The buffer goes back, for the next bodies to take.
    void releaseBuffer() {
        WriteBuffers::give(std::move(m_buffer), m_capacity);
        m_held = 0;
    }
    // The part file (and all it held) goes.
    void reset() {
        m_file.reset();
        m_digest.reset();
    }
    void keepFileError(const std::exception& e) {
        keepError(std::make_exception_ptr(CError::filesystemError(genericDescription(e))
                                              .withDetail("writing " + m_path.string())
                                              .withCause(cause::file("write", m_path.string(), e))));
    }
    void keepError(std::exception_ptr error) {
        m_fileError = std::move(error);
        m_failed = true;
        reset();
        if (!m_handedOff) {
            m_bytes = 0;
            releaseBuffer();
        }
    }

    const std::filesystem::path m_path;
    const std::string m_expected;
    const CancelToken m_token;
    const HandOff m_handOff;
    bool m_decided = false;   // at the body's first bytes
    bool m_handedOff = false; // its pieces go to a body thread
    // Where the body is written (on the transfer thread, or on a body thread when handed off).
    std::optional<files::PartFile> m_file;
    Sha1 m_digest;
    std::string m_found;
    bool m_stored = false;
    std::exception_ptr m_fileError;
    std::atomic<bool> m_failed{false}; // m_fileError is set: the transfer stops
    // Where the body is gathered (on the transfer thread).
    std::uint64_t m_bytes = 0;
    const std::size_t m_firstCapacity; // of a body's first buffer
    std::size_t m_capacity;            // of the buffer
    std::unique_ptr<char[]> m_buffer;  // from WriteBuffers, once a body needs it
    std::size_t m_held = 0;            // bytes of the body in m_buffer, not yet written or handed off
    // What is handed to a body thread.
    std::mutex m_queueMutex;
    std::deque<Piece> m_queue;
    bool m_draining = false; // a body thread has this body's queue, or is about to
    std::coroutine_handle<> m_settledWaiter;
    Resumer* m_settledResumer = nullptr;
};

// Large files over plain HTTP come in pieces, each a byte range on a connection of its own: a lone connection in
// slow start carries a large file at a fraction of what the line allows (measured at 20 ms: 23.5 MB took 0.35 s on
// one connection, 0.23 s in four ranges). Over HTTPS the client multiplexes on one connection where it can, and
// pieces would only share its window.
constexpr std::uint64_t piecedSize = 8 << 20;
constexpr std::uint64_t leastPiece = 2 << 20;
constexpr std::size_t mostPieces = 8;

bool fetchesInPieces(const Source& source) {
    return source.size >= piecedSize && source.url.starts_with("http:");
}

// A download's body as it arrives in pieces, on the transfer threads: each piece written at its offset in one part
// file, and the whole hashed in order as its prefix grows (the bytes of a piece that arrive ahead of the prefix are
// read back from the file once it reaches them). The file takes the destination's name only when every piece has
// arrived whole and the digest is the expected one. The first piece is asked alone: a server that answers it with
// the whole file (no ranges) gives the file in one piece.
class PiecedBody {
public:
    PiecedBody(std::filesystem::path path, std::string expected, std::uint64_t size, CancelToken token)
        : m_path(std::move(path)), m_expected(std::move(expected)), m_size(size), m_token(std::move(token)) {
        const std::size_t count = std::size_t(std::clamp<std::uint64_t>(size / leastPiece, 1, mostPieces));
        const std::uint64_t each = (size + count - 1) / count;
        for (std::uint64_t start = 0; start < size; start += each)
            m_pieces.push_back({start, std::min(each, size - start), 0, false, nullptr, 0});
        m_answered.start();
    }

    std::size_t pieces() const { return m_pieces.size(); }
    std::uint64_t length(std::size_t piece) const { return m_pieces[piece].length; }
    std::string rangeHeader(std::size_t piece) const {
        const Piece& p = m_pieces[piece];
        return "Range: bytes=" + std::to_string(p.start) + "-" + std::to_string(p.start + p.length - 1);
    }
    // Finishes once the first piece's first answer has begun, or its request has ended without one.
    QFuture<void> answered() { return m_answered.future(); }
    void tellAnswered() {
        std::lock_guard lock(m_mutex);
        if (!m_told) {
            m_told = true;
            m_answered.finish();
        }
    }
    // Whether the server answered the first piece with its range (then the other pieces are asked).
    bool ranged() const {
        std::lock_guard lock(m_mutex);
        return m_ranged;
    }

    bool begin(std::size_t piece, long status, const std::vector<std::pair<std::string, std::string>>& headers) {
        {
            std::lock_guard lock(m_mutex);
            if (m_failed)
                return false;
            // A range is told by Content-Range, whatever the status says (some servers answer 200 with it).
            const bool ranged = status == 206 || firstRangeHeader(headers);
            if (ranged && piece == 0 && !m_ranged) {
                // The first answer tells the file's size; where the record's is another, the pieces follow the
                // file's (the digest decides whether it is the file the record names).
                const auto size = firstRangeSize(headers);
                if (!size)
                    return fail("The server answered with another range than asked");
                if (*size != m_size)
                    plan(*size);
                m_ranged = m_pieces.size() > 1; // else the file is all in this answer
            } else if (ranged) {
                if (!coversPiece(headers, m_pieces[piece]))
                    return fail("The server answered with another range than asked");
            } else if (piece == 0 && !m_ranged) {
                // No ranges here: the first answer is the whole file, of whatever size it has.
                m_whole = true;
                m_pieces.resize(1);
                m_pieces[0].length = std::numeric_limits<std::uint64_t>::max();
            } else {
                return fail("The server stopped answering with ranges");
            }
            Piece& p = m_pieces[piece];
            // A piece asked again starts from its beginning; a digest that had passed into it starts again too.
            p.written = 0;
            p.held = 0;
            if (m_hashed > p.start) {
                m_digest.reset();
                m_hashed = 0;
            }
        }
        if (piece == 0)
            tellAnswered();
        return true;
    }
    bool write(std::size_t piece, const char* data, std::size_t size) {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return false;
        Piece& p = m_pieces[piece];
        if (p.written + size > p.length)
            return fail("The server sent more bytes than asked");
        return guarded([&] {
            open();
            if (m_hashed == p.start + p.written) {
                m_digest.update(data, size);
                m_hashed += size;
            }
            // Gathered into writes of writePiece bytes, as a body fetched whole is.
            while (size > 0) {
                if (!p.buffer)
                    p.buffer = std::make_unique<char[]>(writePiece);
                const std::size_t taken = std::min(size, writePiece - p.held);
                std::memcpy(p.buffer.get() + p.held, data, taken);
                p.held += taken;
                p.written += taken;
                data += taken;
                size -= taken;
                if (p.held == writePiece)
                    flush(p);
            }
            catchUp();
        });
    }
    void end(std::size_t piece, bool complete) {
        std::lock_guard lock(m_mutex);
        if (!complete || m_failed)
            return; // a piece asked again begins anew; one that is not, fails the download
        Piece& p = m_pieces[piece];
        if (m_whole)
            p.length = m_size = p.written;
        if (p.written != p.length) {
            fail("The server sent fewer bytes than asked");
            return;
        }
        if (!guarded([&] {
                open();
                flush(p);
                p.buffer.reset();
            }))
            return;
        p.complete = true;
        if (!std::all_of(m_pieces.begin(), m_pieces.end(), [](const Piece& q) { return q.complete; }))
            return;
        guarded([&] {
            open(); // (a file of one empty piece)
            catchUp();
            if (m_hashed == m_size)
                m_found = m_digest.hexDigest();
            if (m_found == m_expected && !m_token.isCancelled()) {
                m_file->commit();
                m_stored = true;
            }
            m_file.reset();
        });
    }
    std::string failure() const {
        std::lock_guard lock(m_mutex);
        return m_fileError ? "Cannot write " + m_path.string() : m_failure;
    }
    void rethrowFileError() const {
        std::lock_guard lock(m_mutex);
        if (m_fileError)
            std::rethrow_exception(m_fileError);
    }
    // The digest of the whole body once every piece has arrived (empty before), and whether it was stored.
    std::string found() const {
        std::lock_guard lock(m_mutex);
        return m_found;
    }
    std::uint64_t bytes() const {
        std::lock_guard lock(m_mutex);
        std::uint64_t total = 0;
        for (const Piece& p : m_pieces)
            total += p.written;
        return total;
    }

private:
    struct Piece {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::uint64_t written = 0; // of the answer running now
        bool complete = false;
        std::unique_ptr<char[]> buffer; // the last `held` bytes written, gathered, not in the file yet
        std::size_t held = 0;
    };

    // Content-Range: bytes <first>-<last>/<size>, exactly the piece of a file of the declared size.
    bool coversPiece(const std::vector<std::pair<std::string, std::string>>& headers, const Piece& p) const {
        const std::string* value = firstRangeHeader(headers);
        return value && *value == "bytes " + std::to_string(p.start) + "-" + std::to_string(p.start + p.length - 1) +
                                      "/" + std::to_string(m_size);
    }
    static const std::string* firstRangeHeader(const std::vector<std::pair<std::string, std::string>>& headers) {
        for (const auto& [name, value] : headers)
            if (QByteArray::fromStdString(name).compare("content-range", Qt::CaseInsensitive) == 0)
                return &value;
        return nullptr;
    }
    // The file's size in an answer to the first piece, Content-Range: bytes 0-<last>/<size> (a file shorter than
    // the piece ends before its last byte).
    static std::optional<std::uint64_t>
    firstRangeSize(const std::vector<std::pair<std::string, std::string>>& headers) {
        const std::string* value = firstRangeHeader(headers);
        unsigned long long first = 0, last = 0, size = 0;
        char end = 0;
        if (!value || std::sscanf(value->c_str(), "bytes %llu-%llu/%llu%c", &first, &last, &size, &end) != 3 ||
            first != 0)
            return std::nullopt;
        return size;
    }
    // The pieces of a file of this size, the first as asked already (or all of the file, where that is shorter).
    void plan(std::uint64_t size) {
        m_size = size;
        m_pieces.resize(1);
        m_pieces[0].length = std::min(m_pieces[0].length, size);
        const std::uint64_t rest = size - m_pieces[0].length;
        if (rest == 0)
            return;
        const std::uint64_t count = std::clamp<std::uint64_t>(rest / leastPiece, 1, mostPieces - 1);
        const std::uint64_t each = (rest + count - 1) / count;
        for (std::uint64_t start = m_pieces[0].length; start < size; start += each)
            m_pieces.push_back({start, std::min(each, size - start), 0, false, nullptr, 0});
    }
    void flush(Piece& p) {
        if (p.held == 0)
            return;
        m_file->writeAt(p.start + p.written - p.held, p.buffer.get(), p.held);
        p.held = 0;
    }
    // Hashes what the pieces after the prefix hold already, from the file (or what they gathered).
    void catchUp() {
        while (m_hashed < m_size) {
            const auto piece = std::find_if(m_pieces.begin(), m_pieces.end(),
                                            [&](const Piece& p) { return m_hashed < p.start + p.length; });
            const std::uint64_t end = piece->start + piece->written; // what the piece holds, written or gathered
            if (piece->start > m_hashed || end <= m_hashed)
                return;
            const std::uint64_t written = end - piece->held;
            if (m_hashed >= written) {
                const std::size_t offset = std::size_t(m_hashed - written);
                m_digest.update(piece->buffer.get() + offset, piece->held - offset);
                m_hashed = end;
                continue;
            }
            if (!m_readBack)
                m_readBack = std::make_unique<char[]>(writePiece);
            const std::size_t read = m_file->readAt(
                m_hashed, m_readBack.get(), std::size_t(std::min<std::uint64_t>(written - m_hashed, writePiece)));
            if (read == 0)
                return;
            m_digest.update(m_readBack.get(), read);
            m_hashed += read;
        }
    }
    void open() { openPartFile(m_file, m_path); }
    template <typename Work> bool guarded(Work work) {
        try {
            work();
            return true;
        } catch (const CError&) {
            m_fileError = std::current_exception();
        } catch (const std::exception& e) {
            m_fileError = std::make_exception_ptr(CError::filesystemError(genericDescription(e))
                                                      .withDetail("writing " + m_path.string())
                                                      .withCause(cause::file("write", m_path.string(), e)));
        }
        m_failed = true;
        m_file.reset();
        return false;
    }
    bool fail(std::string why) {
        m_failure = std::move(why);
        m_failed = true;
        m_file.reset();
        return false;
    }

    const std::filesystem::path m_path;
    const std::string m_expected;
    std::uint64_t m_size; // declared, or the whole file's where the server's is shorter than the first piece
    const CancelToken m_token;
    mutable std::mutex m_mutex;
    std::vector<Piece> m_pieces;
    std::optional<files::PartFile> m_file;
    Sha1 m_digest;
    std::uint64_t m_hashed = 0; // the prefix the digest holds
    std::unique_ptr<char[]> m_readBack;
    QPromise<void> m_answered;
    bool m_told = false;
    bool m_ranged = false;
    bool m_whole = false; // answered without ranges: one piece, of the size the answer has
    bool m_failed = false;
    std::string m_failure;
    std::exception_ptr m_fileError;
    std::string m_found;
    bool m_stored = false;
};

// One piece's answers, for the client.
class PieceSink : public BodySink {
public:
    PieceSink(std::shared_ptr<PiecedBody> body, std::size_t piece) : m_body(std::move(body)), m_piece(piece) {}
    bool begin(long status, const std::vector<std::pair<std::string, std::string>>& headers) override {
        return m_body->begin(m_piece, status, headers);
    }
    bool write(const char* data, std::size_t size) override { return m_body->write(m_piece, data, size); }
    void end(bool complete) override { m_body->end(m_piece, complete); }
    std::string failure() const override { return m_body->failure(); }

private:
    std::shared_ptr<PiecedBody> m_body;
    std::size_t m_piece;
};

// Keeps a document that a server sent, on the pool.
QCoro::Task<void> keepDocument(DocumentStore store, QUrl url, const HttpResponse& response,
                               std::optional<std::string> sha1 = {}) {
    if (store.directory().empty())
        co_return;
    auto keeping = onPool([store, url, bytes = response.body, etag = response.header("etag"),
                           modified = response.header("last-modified"), sha1 = std::move(sha1)] {
        store.keep(url, &bytes, {{}, sha1 ? *sha1 : sha1Hex(bytes), std::uint64_t(bytes.size()), etag, modified});
    });
    co_await keeping;
}

} // namespace

void setDocumentTimeLimit(std::chrono::milliseconds limit) {
    documentTimeLimitMs = limit.count();
}

std::chrono::milliseconds documentTimeLimit() {
    return std::chrono::milliseconds(documentTimeLimitMs.load());
}

void setServerWaitBound(std::chrono::milliseconds bound) {
    serverWaitBoundMs = bound.count();
}

std::chrono::milliseconds serverWaitBound() {
    return std::chrono::milliseconds(serverWaitBoundMs.load());
}

RequestLimits documentLimits() {
    return {documentSizeCeiling, documentTimeLimit()};
}

RequestLimits replacementLimits() {
    return {replacementSizeCeiling, {}};
}

qsizetype sizeCapFor(std::uint64_t size) {
    if (size == 0 || size > std::uint64_t(1) << 40)
        return size == 0 ? documentSizeCeiling : 0;
    const auto bytes = static_cast<qsizetype>(size);
    return bytes + bytes / 16 + (64 << 10);
}

QCoro::Task<HttpResponse> fetchData(QUrl from, CancelToken token) {
    co_return co_await perform(std::move(from), std::move(token), {.limits = documentLimits()});
}

QCoro::Task<std::optional<KeptDocument>> readKeptDocument(QUrl from, DocumentStore store, DocumentCheck check) {
    // The kept copy counts only when its bytes agree with its validators, fit the cap of a document and pass the
    // caller's check; one that does not is forgotten.
    auto reading = onPool([store, from, check]() -> std::optional<KeptDocument> {
        auto kept = store.document(from);
        if (!kept || kept->bytes.size() > documentSizeCeiling) {
            if (store.validators(from))
                store.forget(from);
            return std::nullopt;
        }
        if (!check)
            return kept;
        try {
            check(kept->bytes);
            return kept;
        } catch (const std::exception& e) {
            logLine("The kept copy of " + urlForDetail(urlText(from)) +
                    " does not read; fetching it anew: " + e.what());
            store.forget(from);
            return std::nullopt;
        }
    });
    co_return co_await reading;
}

QCoro::Task<HttpResponse> fetchDocument(QUrl from, CancelToken token, DocumentStore store, DocumentCheck check) {
    std::optional<KeptDocument> kept = co_await readKeptDocument(from, store, std::move(check));
    co_return co_await fetchKeptDocument(std::move(from), std::move(kept), std::move(token), std::move(store));
}

QCoro::Task<HttpResponse> fetchKeptDocument(QUrl from, std::optional<KeptDocument> kept, CancelToken token,
                                            DocumentStore store) {
    Attempts how{.limits = documentLimits()};
    if (kept && kept->validators.canRevalidate())
        how.headers = kept->validators.conditionalHeaders();
    HttpResponse response = co_await perform(from, std::move(token), std::move(how));
    if (response.status == 304 && kept) {
        response.status = 200;
        response.body = kept->bytes;
        response.fromStore = true;
    } else if (isSuccess(response.status)) {
        co_await keepDocument(store, from, response);
    } else if (response.status == 404 || response.status == 410) {
        // The server has no such document any more: an old copy must not stand in for it.
        auto forgetting = onPool([store, from] { store.forget(from); });
        co_await forgetting;
    }
    co_return response;
}

EarlyRequest documentRevalidation(const DocumentStore& store, const QUrl& url) {
    EarlyRequest request{url, {}, documentLimits()};
    if (const auto kept = store.document(url);
        kept && kept->bytes.size() <= documentSizeCeiling && kept->validators.canRevalidate())
        request.headers = kept->validators.conditionalHeaders();
    return request;
}

QCoro::Task<std::string> sha1HexOnPool(QByteArray bytes) {
    auto hashing = runOnPool([bytes = std::move(bytes)] { return sha1Hex(bytes); });
    co_return co_await hashing;
}

namespace {

RequestLimits sourceLimits(const Source& source, bool document) {
    return {sizeCapFor(source.size), document ? documentTimeLimit() : std::chrono::milliseconds(0), source.size};
}

} // namespace

std::optional<EarlyRequest> documentSourceRequest(const Source& source, const DocumentStore& store) {
    const QUrl url = parseSourceURL(source.url);
    if (!store.directory().empty())
        if (const auto kept = store.document(url); kept && kept->validators.sha1 == source.sha1)
            return std::nullopt;
    return EarlyRequest{url, {}, sourceLimits(source, true)};
}

QCoro::Task<QByteArray> fetchSource(Source source, bool verifySha1, CancelToken token, bool document,
                                    DocumentStore store) {
    const QUrl url = parseSourceURL(source.url);
    if (verifySha1 && document && !store.directory().empty()) {
        // A kept copy with the expected digest is the very document: nothing to fetch.
        auto reading = onPool([store, url, expected = source.sha1]() -> std::optional<QByteArray> {
            auto kept = store.document(url);
            if (kept && kept->validators.sha1 == expected)
                return std::move(kept->bytes);
            return std::nullopt;
        });
        if (std::optional<QByteArray> kept = co_await reading)
            co_return std::move(*kept);
    }
    const BodyBudget::Held held = co_await BodyBudget::reserve(source.size, token);
    const RequestLimits limits = sourceLimits(source, document);
    HttpResponse response = co_await perform(url, token, {.limits = limits});
    if (!verifySha1)
        co_return std::move(response.body);
    const std::string answered = "GET " + urlForDetail(source.url) + " answered HTTP status " +
                                 std::to_string(response.status) + " with " + std::to_string(response.body.size()) +
                                 " bytes";
    if (!isSuccess(response.status))
        throw statusError(response.status, source.url).withDetail(answered);
    const std::string found = co_await sha1HexOnPool(response.body);
    if (found != source.sha1)
        throw CError::sha1Error(source.sha1, found)
            .withDetail(answered)
            .withCause(cause::digest(source.url, response.status));
    if (document)
        co_await keepDocument(store, url, response, found);
    co_return std::move(response.body);
}

QCoro::Task<HttpResponse> fetchReplacement(std::string urlText, std::vector<std::string> headers, CancelToken token) {
    const QUrl url = parseSourceURL(urlText);
    const bool conditional = !headers.empty();
    HttpResponse response =
        co_await perform(url, std::move(token), {.limits = replacementLimits(), .headers = std::move(headers)});
    const bool unchanged = response.status == 304 && conditional;
    if (!unchanged && !isSuccess(response.status))
        throw CError::networkError("HTTP Status Code: " + std::to_string(response.status))
            .withDetail("GET " + urlForDetail(urlText))
            .withCause(cause::httpStatus(urlText, response.status));
    co_return response;
}

namespace {

// The stale file at `path`, fetched in pieces (PiecedBody) and verified as downloadSource verifies a whole one.
QCoro::Task<DownloadOutcome> fetchInPieces(const Source& source, const QUrl& url, const std::filesystem::path& path,
                                           const CancelToken& token, const ReceivedBytes& received) {
    const auto body = std::make_shared<PiecedBody>(path, source.sha1, source.size, token);
    // The pieces stop together: the first failure cancels the others.
    const CancelToken pieces = token.child();
    std::vector<std::uint64_t> arrived(body->pieces(), 0);
    auto fetchPiece = [&](std::size_t piece) -> QCoro::Task<HttpResponse> {
        Attempts how{.limits = {sizeCapFor(piece == 0 ? source.size : body->length(piece)), {}, body->length(piece)},
                     .headers = {body->rangeHeader(piece)},
                     .transientRetries = transientRetries,
                     .sink = std::make_shared<PieceSink>(body, piece)};
        if (received)
            how.received = [&, piece](std::uint64_t bytes) {
                arrived[piece] = bytes;
                std::uint64_t total = 0;
                for (const std::uint64_t each : arrived)
                    total += each;
                received(total);
            };
        try {
            HttpResponse response = co_await perform(url, pieces, std::move(how));
            body->tellAnswered();
            co_return response;
        } catch (...) {
            body->tellAnswered();
            throw;
        }
    };
    std::vector<QCoro::Task<HttpResponse>> running;
    running.push_back(fetchPiece(0));
    co_await body->answered();
    arrived.resize(body->pieces());
    if (body->ranged())
        for (std::size_t piece = 1; piece < body->pieces(); ++piece)
            running.push_back(fetchPiece(piece));
    std::exception_ptr failure;
    std::optional<long> failedStatus;
    long status = 0;
    for (auto& task : running) {
        try {
            const HttpResponse response = co_await task;
            status = response.status;
            if (!isSuccess(response.status) && !failedStatus && !failure) {
                failedStatus = response.status;
                pieces.cancel();
            }
        } catch (const Cancelled&) {
            pieces.cancel();
        } catch (...) {
            if (!failure && !failedStatus)
                failure = std::current_exception();
            pieces.cancel();
        }
    }
    token.throwIfCancelled();
    if (failure) {
        body->rethrowFileError();
        std::rethrow_exception(failure);
    }
    const std::string answered = "GET " + urlForDetail(source.url) + " in " + std::to_string(running.size()) +
                                 " pieces answered HTTP status " + std::to_string(failedStatus.value_or(status)) +
                                 " with " + std::to_string(body->bytes()) + " bytes";
    if (failedStatus)
        throw statusError(*failedStatus, source.url).withDetail(answered);
    if (pieces.isCancelled())
        throw Cancelled();
    body->rethrowFileError();
    // An answer that ended without the bytes asked for it.
    if (const std::string failure = body->failure(); !failure.empty())
        throw CError::networkError(failure).withDetail(answered).withCause(cause::transfer(source.url, failure));
    if (const std::string found = body->found(); found != source.sha1)
        throw CError::sha1Error(source.sha1, found).withDetail(answered).withCause(cause::digest(source.url, status));
    co_return DownloadOutcome::fetched;
}

} // namespace

void setTlsBodiesHandedOff(std::optional<bool> handedOff) {
    tlsBodiesHandedOffSetting = handedOff ? int(*handedOff) : -1;
}

QCoro::Task<DownloadOutcome> downloadSource(Source source, Location to, CancelToken token, ReceivedBytes received) {
    const std::filesystem::path path = to.absolute();
    // The body goes to its file as it arrives: nothing of it is held, so it takes nothing from the budget.
    static const bool spareCores = usableCores() > 2;
    const int setting = tlsBodiesHandedOffSetting.load();
    const HandOff handOff = ::strncasecmp(source.url.c_str(), "https:", 6) != 0 ? HandOff::never
                            : setting >= 0 ? (setting ? HandOff::always : HandOff::never)
                            : spareCores   ? HandOff::whenSaturated
                                           : HandOff::never;
    const auto body = std::make_shared<StreamedBody>(path, source.sha1, source.size, token, handOff);
    Attempts how{.limits = {sizeCapFor(source.size), {}, source.size},
                 .transientRetries = transientRetries,
                 .received = std::move(received),
                 .sink = body};
    // One trip to the pool checks the destination and, when stale, clears it and asks for the file from there,
    // so that the request goes from the pool to the transfer thread without a turn of this thread in between.
    struct Prepared {
        QUrl url;
        std::optional<Attempt> first; // the request, when the file is fetched whole
        bool stale = false;           // false: the file is intact
    };
    const bool pieced = fetchesInPieces(source);
    auto preparing = runOnPool([path, to, &source, &token, &how, pieced]() -> Prepared {
        // Where nothing is there (a new install), there is nothing to check or clear, and the part file makes
        // its folder if that is missing too. Anything else is checked, and cleared when stale.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
            if (const auto found = FileDigests::sha1Of(path); found && *found == source.sha1)
                return {};
            try {
                // A folder in the way (left by anything) is removed too, as long as it lies inside the base.
                files::clearForFile(to.base, to.relative);
            } catch (const std::exception& e) {
                throw CError::filesystemError(genericDescription(e))
                    .withDetail("removing " + path.string())
                    .withCause(cause::file("remove", path.string(), e));
            }
            try {
                std::filesystem::create_directories(path.parent_path());
            } catch (const std::exception& e) {
                throw CError::filesystemError(genericDescription(e))
                    .withDetail("creating " + path.parent_path().string())
                    .withCause(cause::file("create the folder", path.parent_path().string(), e));
            }
        }
        token.throwIfCancelled();
        Prepared prepared{parseSourceURL(source.url), {}, true};
        if (!pieced)
            prepared.first.emplace(prepared.url, token, how);
        return prepared;
    });
    Prepared prepared = co_await preparing;
    if (!prepared.stale)
        co_return DownloadOutcome::present;
    if (pieced)
        co_return co_await fetchInPieces(source, prepared.url, path, token, how.received);
    HttpResponse response;
    std::exception_ptr failure;
    try {
        response = co_await perform(prepared.url, token, std::move(how), std::move(prepared.first));
    } catch (...) {
        failure = std::current_exception();
    }
    // What was handed off of the body is written (or gone) before the download ends either way.
    co_await body->settled();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            body->rethrowFileError(); // a body that could not be written fails as that
            throw;
        }
    }
    token.throwIfCancelled();
    const std::string answered =
        "GET " + urlForDetail(source.url) + " answered HTTP status " + std::to_string(response.status) + " with " +
        std::to_string(isSuccess(response.status) ? body->bytes() : std::uint64_t(response.body.size())) + " bytes";
    if (!isSuccess(response.status))
        throw statusError(response.status, source.url).withDetail(answered);
    body->rethrowFileError();
    if (const std::string& found = body->found(); found != source.sha1)
        throw CError::sha1Error(source.sha1, found)
            .withDetail(answered)
            .withCause(cause::digest(source.url, response.status));
    co_return DownloadOutcome::fetched;
}

} // namespace hm
