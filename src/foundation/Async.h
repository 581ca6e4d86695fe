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
#include <map>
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
// reported step by step), each in a stage of the caller's (a launch's step; 0 when not given). A failure stops the
// tasks of its stage and of later ones, while those of earlier stages go on: the group fails with the failure of
// the earliest stage that failed, whatever failed first (within a stage, the first in settling order), never
// with such a stop. Every task added must be settled before the group goes: they may read the caller's data.
class DownloadGroup {
public:
    explicit DownloadGroup(const CancelToken& parent) : m_parent(parent) {}

    // The token the stage's tasks run with; cancelled already when an earlier or the same stage has failed.
    const CancelToken& token(int stage = 0) {
        const auto [at, made] = m_tokens.try_emplace(stage, m_parent.child());
        if (made && m_failedStage && stage >= *m_failedStage)
            at->second.cancel();
        return at->second;
    }

    template <typename T> QCoro::Task<T> add(QCoro::Task<T> task, int stage = 0) {
        return stoppingLater(std::move(task), stage, this);
    }

    // Waits for the task; its result, or nothing when it failed or was stopped.
    template <typename T> QCoro::Task<std::optional<T>> settle(QCoro::Task<T>& task, int stage = 0) {
        try {
            co_return co_await task;
        } catch (...) {
            keep(std::current_exception(), stage);
        }
        co_return std::nullopt;
    }
    QCoro::Task<void> settle(QCoro::Task<void>& task, int stage = 0) {
        try {
            co_await task;
        } catch (...) {
            keep(std::current_exception(), stage);
        }
    }

    bool ok() const { return !m_failure && !m_stopped; }
    // The stage of the failure the group fails with, once settled.
    std::optional<int> failedStage() const { return m_failure ? m_keptStage : std::nullopt; }
    // After every task is settled: the launch's failure, or Cancelled when it was only stopped.
    void rethrow() const {
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_stopped)
            std::rethrow_exception(m_stopped);
    }

private:
    template <typename T> static QCoro::Task<T> stoppingLater(QCoro::Task<T> task, int stage, DownloadGroup* group) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                co_return co_await task;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            group->stopFrom(stage);
            throw;
        }
    }
    void stopFrom(int stage) {
        if (!m_failedStage || stage < *m_failedStage)
            m_failedStage = stage;
        for (auto& [later, token] : m_tokens)
            if (later >= stage)
                token.cancel();
    }
    void keep(std::exception_ptr error, int stage) {
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            if (!m_stopped)
                m_stopped = error;
        } catch (...) {
            if (!m_failure || stage < *m_keptStage) {
                m_failure = error;
                m_keptStage = stage;
            }
        }
    }

    CancelToken m_parent;
    std::map<int, CancelToken> m_tokens;
    std::optional<int> m_failedStage; // the earliest stage a task failed in, as the failures arrive
    std::exception_ptr m_failure;
    std::optional<int> m_keptStage; // the stage of m_failure
    std::exception_ptr m_stopped;
};

// Lets a task run on without an awaiter. A failure that escapes it is logged under `what` instead of being lost;
// a cancellation is not a failure.
template <typename T> void detached(QCoro::Task<T> task, std::string what) {
    detail::awaitDetached(std::move(task), std::move(what));
}

} // namespace hm
