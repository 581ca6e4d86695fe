// SPDX-License-Identifier: MIT
// Small helpers for asynchronous code: disk and CPU work on the global thread pool, a batch of tasks that stops
// on its first failure, a group of different tasks that does the same, and fire-and-forget tasks.
#pragma once

#include "CancelToken.h"

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtGlobal>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace hm {

// The future of `work` run on QThreadPool::globalInstance(). The worker's exception reaches the awaiter
// unchanged (QtConcurrent alone would wrap it in QUnhandledException).
template <typename Work> auto onPool(Work work) {
    using Result = std::invoke_result_t<Work&>;
    return QtConcurrent::run([work = std::move(work)](QPromise<Result>& promise) mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise.addResult(work());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

namespace detail {

struct BatchState {
    CancelToken token;
    std::exception_ptr firstFailure;
    size_t running = 0;
    size_t maxInFlight = 0;
    bool starting = false; // an item that ends at once must not start the next one from inside startMore
    QPromise<void> allEnded;
};

template <typename Iterator, typename Start, typename OnSuccess> struct BatchRun {
    std::shared_ptr<BatchState> state;
    Iterator next;
    Iterator end;
    Start start;
    OnSuccess onSuccess;
};

template <typename Run> void startMore(const std::shared_ptr<Run>& run);

template <typename Run, typename Item> QCoro::Task<void> runBatchItem(const Item& item, std::shared_ptr<Run> run) {
    auto& state = run->state;
    auto& start = run->start;
    auto& onSuccess = run->onSuccess;
    using Result = typename std::invoke_result_t<decltype(start), const Item&, CancelToken>::value_type;
    std::exception_ptr failure;
    try {
        auto task = start(item, state->token);
        if constexpr (std::is_void_v<Result>) {
            co_await std::move(task);
            if (!state->firstFailure)
                onSuccess(item);
        } else {
            Result result = co_await std::move(task);
            if (!state->firstFailure)
                onSuccess(item, std::move(result));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of onSuccess counts as the item's own.
    if (failure && !state->firstFailure) {
        state->firstFailure = failure;
        state->token.cancel();
    }
    --state->running;
    startMore(run);
}

// Starts items until the window is full, the batch has failed or none is left; ends the batch when nothing runs.
template <typename Run> void startMore(const std::shared_ptr<Run>& run) {
    BatchState& state = *run->state;
    if (state.starting)
        return;
    state.starting = true;
    while (!state.firstFailure && run->next != run->end && (!state.maxInFlight || state.running < state.maxInFlight)) {
        ++state.running;
        const auto& item = *run->next++;
        runBatchItem(item, run);
    }
    state.starting = false;
    if (state.running == 0 && !state.allEnded.future().isFinished())
        state.allEnded.finish();
}

template <typename T> QCoro::Task<void> awaitDetached(QCoro::Task<T> task, std::string what) {
    try {
        co_await std::move(task);
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
        qWarning("%s failed: %s", what.c_str(), e.what());
    } catch (...) {
        qWarning("%s failed", what.c_str());
    }
}

} // namespace detail

// Runs `start(item, token)` (a QCoro::Task) for every item, at most `maxInFlight` at a time (0: all at once), and
// waits until all have ended. Each success is handed to `onSuccess(item)` or `onSuccess(item, result)` on the
// awaiting thread, as it arrives (a throwing onSuccess fails its item). The first failure cancels what still runs
// (through a child of `token`, so the caller's token stays as it was), starts nothing more, waits for what runs, and
// is rethrown as it was thrown; later outcomes are dropped. The items must outlive the call.
template <typename Items, typename Start, typename OnSuccess>
QCoro::Task<void> whenAllStopOnFirstError(const Items& items, CancelToken token, Start start, OnSuccess onSuccess,
                                          size_t maxInFlight = 0) {
    if (std::empty(items))
        co_return;
    using Run = detail::BatchRun<decltype(std::begin(items)), Start, OnSuccess>;
    auto run = std::make_shared<Run>(Run{std::make_shared<detail::BatchState>(), std::begin(items), std::end(items),
                                         std::move(start), std::move(onSuccess)});
    run->state->token = token.child();
    run->state->maxInFlight = maxInFlight;
    run->state->allEnded.start();
    QFuture<void> allEnded = run->state->allEnded.future();
    detail::startMore(run);
    co_await allEnded;
    if (run->state->firstFailure)
        std::rethrow_exception(run->state->firstFailure);
}

// Tasks that run at once and are taken one after another, in an order of the caller's (a launch's downloads,
// reported step by step). A failure of one stops the others; the group fails with the first failure in settling
// order that is not such a stop. Every task added must be settled before the group goes: they may read the
// caller's data.
class DownloadGroup {
public:
    explicit DownloadGroup(const CancelToken& parent) : m_token(parent.child()) {}
    const CancelToken& token() const { return m_token; }

    template <typename T> QCoro::Task<T> add(QCoro::Task<T> task) { return stoppingOthers(std::move(task), m_token); }

    // Waits for the task; its result, or nothing when it failed or was stopped.
    template <typename T> QCoro::Task<std::optional<T>> settle(QCoro::Task<T>& task) {
        try {
            co_return co_await task;
        } catch (...) {
            keep(std::current_exception());
        }
        co_return std::nullopt;
    }
    QCoro::Task<void> settle(QCoro::Task<void>& task) {
        try {
            co_await task;
        } catch (...) {
            keep(std::current_exception());
        }
    }

    bool ok() const { return !m_failure && !m_stopped; }
    // After every task is settled: the launch's failure, or Cancelled when it was only stopped.
    void rethrow() const {
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_stopped)
            std::rethrow_exception(m_stopped);
    }

private:
    template <typename T> static QCoro::Task<T> stoppingOthers(QCoro::Task<T> task, CancelToken group) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                co_return co_await task;
        } catch (...) {
            group.cancel();
            throw;
        }
    }
    void keep(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            if (!m_stopped)
                m_stopped = error;
        } catch (...) {
            if (!m_failure)
                m_failure = error;
        }
    }

    CancelToken m_token;
    std::exception_ptr m_failure;
    std::exception_ptr m_stopped;
};

// Lets a task run on without an awaiter. A failure that escapes it is logged under `what` instead of being lost;
// a cancellation is not a failure.
template <typename T> void detached(QCoro::Task<T> task, std::string what) {
    detail::awaitDetached(std::move(task), std::move(what));
}

} // namespace hm
