// SPDX-License-Identifier: MIT
// Small helpers for asynchronous code: disk and CPU work on the global thread pool, a batch of tasks that stops
// on its first failure, and fire-and-forget tasks.
#pragma once

#include "HttpClient.h"

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtGlobal>

#include <exception>
#include <memory>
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

// Lets a task run on without an awaiter. A failure that escapes it is logged under `what` instead of being lost;
// a cancellation is not a failure.
template <typename T> void detached(QCoro::Task<T> task, std::string what) {
    detail::awaitDetached(std::move(task), std::move(what));
}

} // namespace hm
