// SPDX-License-Identifier: MIT
// Awaiting a job that reports its end through a signal. QCoro 0.8 connects to a signal only once the awaiter
// suspends, so a job that finishes inside its own start() would never resume it: connect first, then start.
#pragma once

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>

namespace hm {

// `connect(settle)` connects the job's outcome signals to `settle` (settle() for void, settle(value) otherwise;
// only the first call counts), then `start()` starts it; the task resumes with the settled value.
template <typename T, typename Connect, typename Start>
QCoro::Task<T> connectBeforeStart(Connect connect, Start start) {
    auto outcome = std::make_shared<QPromise<T>>();
    outcome->start();
    QFuture<T> settled = outcome->future();
    if constexpr (std::is_void_v<T>) {
        connect([outcome] {
            if (!outcome->future().isFinished())
                outcome->finish();
        });
    } else {
        connect([outcome](T value) {
            if (outcome->future().isFinished())
                return;
            outcome->addResult(std::move(value));
            outcome->finish();
        });
    }
    start();
    co_return co_await settled;
}

} // namespace hm
