// SPDX-License-Identifier: MIT
#include "SignInViewModel.h"

#include "core/BrowserSignIn.h"
#include "foundation/Async.h"
#include "foundation/Log.h"
#include "platform/WebAuthSession.h"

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

void SignInViewModel::setPasteMessage(const QString& message) {
    if (message == m_pasteMessage)
        return;
    m_pasteMessage = message;
    emit pasteMessageChanged();
}

void SignInViewModel::setNote(const QString& note) {
    if (note == m_note)
        return;
    m_note = note;
    emit noteChanged();
}

QString SignInViewModel::startAddress() const {
    const WebAuthSession* web = m_session ? m_session->session() : nullptr;
    return web && web->isWaiting() ? QString::fromUtf8(web->startURL().toEncoded()) : QString();
}

bool SignInViewModel::browserOpened() const {
    const WebAuthSession* web = m_session ? m_session->session() : nullptr;
    return web && web->browserOpened();
}

QString SignInViewModel::browserHint() const {
    return browserHintText();
}

bool SignInViewModel::usePastedAddress(const QString& address) {
    if (!m_signingIn)
        return false;
    const bool taken = deliverPastedAddress(address.toUtf8());
    setPasteMessage(taken ? QString() : notThisSignInText);
    return taken;
}

void SignInViewModel::signIn() {
    if (m_signingIn || !m_appState)
        return;
    setPasteMessage(QString());
    setNote(QString());
    setSigningIn(true);
    detached(run(), "Signing in");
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
    // The address is known once the session waits; the views read it with the signing-in state.
    session->onStarted = [self](WebAuthSession&) {
        if (self)
            emit self->signingInChanged();
    };
    std::optional<SignInResult> result;
    QString failure;
    bool cancelled = false;
    try {
        result = co_await signInThroughBrowser(*state, *session);
    } catch (const AuthSessionError& e) {
        cancelled = e.code() == AuthSessionError::cancelled;
        failure = signInFailureMessage(std::current_exception());
    } catch (...) {
        failure = signInFailureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    m_session.reset();
    if (result && state) {
        logLine("Received res; Saving...");
        setSigningIn(false);
        co_return;
    }
    // Cancelling is the player's own choice: back to "Sign In" with a quiet note, no alert.
    if (cancelled) {
        setNote(failure);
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
