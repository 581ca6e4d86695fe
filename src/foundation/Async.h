// Runs disk and CPU work on the global thread pool and resumes the awaiting coroutine on its own thread.
#pragma once

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>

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

} // namespace hm
