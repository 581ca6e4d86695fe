// Stand-in; the real one comes from the sign-in branch. It only moves between its states: the web sign-in
// itself is not here.
#include "SignInViewModel.h"

namespace hm {

SignInViewModel::SignInViewModel(QObject* parent) : QObject(parent) {}

void SignInViewModel::setAppState(AppState* state) {
    if (state == m_appState)
        return;
    m_appState = state;
    emit appStateChanged();
}

void SignInViewModel::signIn() {
    if (m_signingIn)
        return;
    m_signingIn = true;
    emit signingInChanged();
}

void SignInViewModel::cancel() {
    if (m_signingIn)
        fail(QStringLiteral("Login cancelled."));
}

void SignInViewModel::fail(const QString& message) {
    m_errorMessage = message;
    emit errorMessageChanged();
    m_errorMessageShown = true;
    emit errorMessageShownChanged();
    m_signingIn = false;
    emit signingInChanged();
}

void SignInViewModel::dismissError() {
    m_errorMessageShown = false;
    emit errorMessageShownChanged();
    if (m_appState)
        m_appState->setCredentials(std::nullopt);
}

} // namespace hm
