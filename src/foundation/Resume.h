// SPDX-License-Identifier: MIT
// A cheap way to wait for pool work: a coroutine suspended here is resumed on its own thread, and every coroutine
// whose work finished since the last turn of that thread's event loop is resumed from one posted call, in
// finishing order. Hot paths (thousands of files per batch) use it instead of awaiting a QFuture, which costs a
// watcher object and several posted events per wait. (QFuture::then is no substitute: in Qt 6.4 attaching a
// continuation while another thread finishes the future races.)
#pragma once

#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace hm {

// Resumes coroutines on the thread it belongs to; that thread runs a Qt event loop.
class Resumer {
public:
    // The calling thread's resumer, made on first use.
    static Resumer& current();
    // Queues the coroutine to be resumed on the resumer's thread; callable from any thread.
    void resumeLater(std::coroutine_handle<> handle);

private:
    void resumeWaiting();

    QObject m_context; // lives on the resumer's thread: the target of the posted calls
    std::mutex m_mutex;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// `co_await runOnPool(work)`: runs work on QThreadPool::globalInstance() and resumes with its result, or its
// exception unchanged.
template <typename Work> class PoolAwaiter {
public:
    using Result = std::invoke_result_t<Work&>;

    explicit PoolAwaiter(Work work) : m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        Resumer* resumer = &Resumer::current();
        QThreadPool::globalInstance()->start([this, handle, resumer] {
            try {
                if constexpr (std::is_void_v<Result>)
                    m_work();
                else
                    m_result.emplace(m_work());
            } catch (...) {
                m_error = std::current_exception();
            }
            resumer->resumeLater(handle);
        });
    }
    Result await_resume() {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_result);
    }

private:
    struct Nothing {};
    Work m_work;
    std::conditional_t<std::is_void_v<Result>, Nothing, std::optional<Result>> m_result;
    std::exception_ptr m_error;
};

template <typename Work> PoolAwaiter<Work> runOnPool(Work work) {
    return PoolAwaiter<Work>(std::move(work));
}

} // namespace hm
