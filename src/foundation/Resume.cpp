// SPDX-License-Identifier: MIT
#include "Resume.h"

#include <QMetaObject>

namespace hm {

// Gathers finished coroutines under a lock and resumes them together on the thread that owns the
// resumer.
Resumer& Resumer::current() {
    thread_local Resumer resumer;
    return resumer;
}

void Resumer::resumeLater(std::coroutine_handle<> handle) {
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = m_waiting.empty();
        m_waiting.push_back(handle);
    }
    // One posted call resumes everything queued until it runs.
    if (first)
        QMetaObject::invokeMethod(
            &m_context, [this] { resumeWaiting(); }, Qt::QueuedConnection);
}

void Resumer::resumeWaiting() {
    std::vector<std::coroutine_handle<>> batch;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but resumed after it, so a coroutine may call resumeLater()
        // again; that finds the list empty and posts a new call.
        batch.swap(m_waiting);
    }
    for (const auto handle : batch)
        handle.resume();
}

} // namespace hm
