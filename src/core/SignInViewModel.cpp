// SPDX-License-Identifier: MIT
#include "SignInViewModel.h"

#include "core/BrowserSignIn.h"
#include "foundation/Log.h"

namespace hm {

SignInViewModel::SignInViewModel(QObject* parent) : QObject(parent) {}

SignInViewModel::~SignInViewModel() {
    if (m_session)
        m_session->cancel();
}

void SignInViewModel::setAppState(AppState* state) {
    if (state == m_appState)
        return;
    m_appState = state;
    emit appStateChanged();
}

void SignInViewModel::setSigningIn(bool value) {
    if (value == m_signingIn)
        return;
    m_signingIn = value;
    emit signingInChanged();
}

void SignInViewModel::signIn() {
    if (m_signingIn || !m_appState)
        return;
    setSigningIn(true);
    run();
}

void SignInViewModel::cancel() {
    if (m_session)
        m_session->cancel();
}

void SignInViewModel::dismissError() {
    if (m_errorMessageShown) {
        m_errorMessageShown = false;
        emit errorMessageShownChanged();
    }
    if (m_appState)
        m_appState->setCredentials(std::nullopt);
}

QCoro::Task<void> SignInViewModel::run() {
    QPointer<SignInViewModel> self(this);
    QPointer<AppState> state = m_appState;
    auto session = std::make_shared<BrowserAuthSession>();
    m_session = session;
    std::optional<SignInResult> result;
    QString failure;
    try {
        result = co_await signInThroughBrowser(*state, *session);
    } catch (...) {
        failure = signInFailureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    m_session.reset();
    if (result && state) {
        logLine("Received res; Saving...");
        state->setCredentials(std::move(result));
        setSigningIn(false);
        co_return;
    }
    m_errorMessage = failure;
    emit errorMessageChanged();
    m_errorMessageShown = true;
    emit errorMessageShownChanged();
    setSigningIn(false);
}

} // namespace hm
