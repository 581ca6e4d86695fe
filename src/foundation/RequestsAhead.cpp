// SPDX-License-Identifier: MIT
#include "RequestsAhead.h"

#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace hm {

namespace {

struct Asked {
    std::string url; // fully encoded
    std::vector<std::string> headers;
    RequestLimits limits;
    QFuture<HttpResponse> answer;
    CancelToken token; // its own: taken, it follows the taker's

    bool matches(const Asked& other) const {
        return url == other.url && headers == other.headers && limits.maxBodyBytes == other.limits.maxBodyBytes &&
               limits.totalTime == other.limits.totalTime;
    }
};

std::string keyText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// The listing goes before the other work of the pool (a launch's reads, the files hashed ahead).
constexpr int listingPriority = 1;

} // namespace

struct RequestsAhead::Run {
    std::string name;
    bool asks = false;
    bool stopped = false; // guarded by the registry's mutex, as `asked` and `taken` are
    std::vector<Asked> asked;
    std::vector<Asked> taken; // what fetches took of `asked` (without their answers)
    QPromise<void> listing;
    QFuture<void> listed;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<RequestsAhead::Run>> runs; // those alive
    std::atomic<int> alive{0};

    static Registry& shared() {
        static Registry registry;
        return registry;
    }
};

} // namespace

RequestsAhead::RequestsAhead(std::string name, std::function<void(const Ask& ask)> listing)
    : m_run(std::make_shared<Run>()) {
    m_run->name = std::move(name);
    m_run->listing.start();
    m_run->listed = m_run->listing.future();
    Registry& registry = Registry::shared();
    {
        std::lock_guard lock(registry.mutex);
        m_run->asks = std::none_of(registry.runs.begin(), registry.runs.end(),
                                   [&](const auto& run) { return run->asks && run->name == m_run->name; });
        registry.runs.push_back(m_run);
        ++registry.alive;
    }
    if (!m_run->asks) {
        m_run->listing.finish();
        return;
    }
    QThreadPool::globalInstance()->start(
        [run = m_run, listing = std::move(listing)] {
            const Ask ask = [&run](EarlyRequest request) {
                Asked asked{keyText(request.url), request.headers, request.limits, {}, CancelToken()};
                // Looked for and asked under one lock: two listings running at once (a command's and its
                // start-up's) that both name a request ask it once.
                Registry& registry = Registry::shared();
                std::lock_guard lock(registry.mutex);
                if (run->stopped)
                    return;
                // The same request asked ahead already is not asked twice: neither while it is in flight nor once a
                // fetch took it (a listing that ran late, behind the pool's other work, would only ask it again).
                const auto same = [&](const Asked& a) { return a.matches(asked); };
                for (const auto& other : registry.runs)
                    if (std::any_of(other->asked.begin(), other->asked.end(), same) ||
                        std::any_of(other->taken.begin(), other->taken.end(), same))
                        return;
                asked.answer = HttpClient::shared().get(request.url, asked.token, request.limits, request.headers);
                run->asked.push_back(std::move(asked));
            };
            try {
                listing(ask);
            } catch (...) {
                // What was asked stands; the rest is asked by the fetches themselves.
            }
            run->listing.finish();
        },
        listingPriority);
}

RequestsAhead::~RequestsAhead() {
    std::vector<Asked> untaken;
    Registry& registry = Registry::shared();
    {
        std::lock_guard lock(registry.mutex);
        m_run->stopped = true;
        untaken.swap(m_run->asked);
        std::erase(registry.runs, m_run);
        --registry.alive;
    }
    for (const Asked& asked : untaken)
        asked.token.cancel();
}

bool RequestsAhead::any() {
    return Registry::shared().alive.load() > 0;
}

namespace {

// Takes the request asked ahead that matches, if any; otherwise lists the listings still running.
std::optional<Asked> takeAsked(const Asked& wanted, std::vector<QFuture<void>>* running) {
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    for (const auto& run : registry.runs) {
        const auto found = std::find_if(run->asked.begin(), run->asked.end(),
                                        [&](const Asked& asked) { return asked.matches(wanted); });
        if (found != run->asked.end()) {
            std::optional<Asked> taken = std::move(*found);
            run->asked.erase(found);
            run->taken.push_back({taken->url, taken->headers, taken->limits, {}, {}});
            return taken;
        }
    }
    if (running)
        for (const auto& run : registry.runs)
            if (run->asks && !run->listed.isFinished())
                running->push_back(run->listed);
    return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<QFuture<HttpResponse>>> RequestsAhead::take(QUrl url, std::vector<std::string> headers,
                                                                      RequestLimits limits, CancelToken token) {
    const Asked wanted{keyText(url), std::move(headers), limits, {}, {}};
    std::vector<QFuture<void>> running;
    std::optional<Asked> taken = takeAsked(wanted, &running);
    // Not asked yet: perhaps by a listing still running.
    if (!taken && !running.empty()) {
        for (auto& listing : running)
            co_await listing;
        taken = takeAsked(wanted, nullptr);
    }
    if (!taken)
        co_return std::nullopt;
    taken->token.cancelWith(token);
    co_return std::move(taken->answer);
}

} // namespace hm
