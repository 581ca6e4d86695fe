// SPDX-License-Identifier: MIT
#include "CancelToken.h"

namespace hm {

namespace {

std::atomic<void (*)()> cancelledHook{nullptr};

} // namespace

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

bool CancelToken::isCancelled() const {
    return m_state->cancelled.load();
}

void CancelToken::setCancelledHook(void (*hook)()) {
    cancelledHook = hook;
}

void CancelToken::cancel() const {
    cancel(*m_state);
    if (const auto hook = cancelledHook.load())
        hook();
}

void CancelToken::cancel(State& state) {
    if (state.cancelled.exchange(true))
        return;
    std::vector<std::weak_ptr<State>> children;
    {
        std::lock_guard lock(state.mutex);
        children.swap(state.children);
    }
    for (const auto& child : children)
        if (const auto alive = child.lock())
            cancel(*alive);
}

void CancelToken::setListener(Listener listener) const {
    std::lock_guard lock(m_state->mutex);
    m_state->listener = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
}

void CancelToken::tell(const std::string& note) const {
    std::shared_ptr<const Listener> listener;
    {
        std::lock_guard lock(m_state->mutex);
        listener = m_state->listener;
    }
    if (listener)
        (*listener)(note);
}

void CancelToken::setWaitBudget(std::chrono::milliseconds budget) const {
    std::lock_guard lock(m_state->mutex);
    m_state->waitBudgetMs = std::make_shared<std::atomic<long long>>(budget.count());
}

bool CancelToken::takeWait(std::chrono::milliseconds wait) const {
    std::shared_ptr<std::atomic<long long>> budget;
    {
        std::lock_guard lock(m_state->mutex);
        budget = m_state->waitBudgetMs;
    }
    if (!budget)
        return true;
    long long left = budget->load();
    while (left >= wait.count())
        if (budget->compare_exchange_weak(left, left - wait.count()))
            return true;
    return false;
}

CancelToken CancelToken::child() const {
    CancelToken token;
    std::lock_guard lock(m_state->mutex);
    token.m_state->listener = m_state->listener;
    token.m_state->waitBudgetMs = m_state->waitBudgetMs;
    if (m_state->cancelled.load()) {
        token.m_state->cancelled = true;
    } else {
        // Forget children that are gone, so a long-lived token does not collect them.
        std::erase_if(m_state->children, [](const std::weak_ptr<State>& c) { return c.expired(); });
        m_state->children.push_back(token.m_state);
    }
    return token;
}

void CancelToken::cancelWith(const CancelToken& other) const {
    {
        std::lock_guard lock(other.m_state->mutex);
        if (!other.m_state->cancelled.load()) {
            std::erase_if(other.m_state->children, [](const std::weak_ptr<State>& c) { return c.expired(); });
            other.m_state->children.push_back(m_state);
            return;
        }
    }
    cancel();
}

} // namespace hm
