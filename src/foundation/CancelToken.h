// SPDX-License-Identifier: MIT
// The handle through which long work is cancelled: every request queued with a token, and every token made with
// child(), stops once it is cancelled. Copies share one state. The HTTP client watches tokens for its transfers.
#pragma once

#include "Cancelled.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hm {

class CancelToken {
public:
    CancelToken();
    void cancel() const;
    bool isCancelled() const;
    // Throws Cancelled once cancelled; for steps that do not transfer anything themselves.
    void throwIfCancelled() const {
        if (isCancelled())
            throw Cancelled();
    }
    // A token cancelled with this one that can also be cancelled on its own (a batch stopping its own items).
    CancelToken child() const;
    // From now on this token is cancelled with `other` too (at once when that one is already): work begun under
    // one token that another comes to depend on (a request asked ahead, taken by the fetch that needed it).
    void cancelWith(const CancelToken& other) const;

    // What the work under this token waits for, told to whoever started it (a server's "asked to wait 20 s";
    // empty once the wait is over). Children made after setListener() tell the same listener, on the thread
    // that tells it.
    using Listener = std::function<void(const std::string& note)>;
    void setListener(Listener listener) const;
    void tell(const std::string& note) const;

    // The time the work under this token may spend, in all, waiting for servers that asked it to come back
    // later, shared with the children made after it is set: one start-up or one launch waits at most this long
    // however many requests are asked to wait. Unbounded until set.
    void setWaitBudget(std::chrono::milliseconds budget) const;
    // Takes `wait` from the budget when that much is left; false (and nothing taken) when it is not.
    bool takeWait(std::chrono::milliseconds wait) const;

    // Called after every cancel(), from the cancelling thread: the HTTP client wakes its transfer threads with it.
    static void setCancelledHook(void (*hook)());

private:
    friend class HttpClient;
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex; // guards children and listener
        std::vector<std::weak_ptr<State>> children;
        std::shared_ptr<const Listener> listener;
        std::shared_ptr<std::atomic<long long>> waitBudgetMs; // none: unbounded
    };
    static void cancel(State& state);
    std::shared_ptr<State> m_state;
};

} // namespace hm
