// SPDX-License-Identifier: MIT
#include "RefreshViewModel.h"

#include "account/CredentialRefresh.h"
#include "account/SignIn.h"
#include "core/StartupFailure.h"
#include "foundation/Async.h"
#include "foundation/Log.h"
#include "foundation/Secrets.h"
#include "foundation/Transfer.h"

#include <QTimer>

#include <qcoro/qcorofuture.h>

namespace hm {

// Trades the stored refresh token for credentials and writes the outcome back into the app state.
// start() raises signingIn and sets off the refresh() coroutine without waiting for it. Each kind
// of outcome then changes the token, the credentials or the message, and signingIn falls at the
// end.
RefreshViewModel::RefreshViewModel(QObject* parent) : QObject(parent) {}

void RefreshViewModel::setAppState(AppState* state) {
    if (state == m_appState)
        return;
    m_appState = state;
    emit appStateChanged();
}

void RefreshViewModel::setSigningIn(bool value) {
    if (value == m_signingIn)
        return;
    m_signingIn = value;
    emit signingInChanged();
}

void RefreshViewModel::setMessage(const QString& message) {
    // Redacted before it is compared and stored, so m_message and the sign-in notice copied from
    // it carry the redacted text.
    const QString shown = redactSecrets(message);
    if (shown == m_message)
        return;
    m_message = shown;
    emit messageChanged();
}

std::chrono::milliseconds RefreshViewModel::exchangeBound() {
    // The request's own time and every wait its server may ask for.
    return documentTimeLimit() + serverWaitBound();
}

void RefreshViewModel::start() {
    if (!m_appState || m_signingIn)
        return;
    setMessage(QString());
    setSigningIn(true);
    logLine("Attempting refresh for " + redactedSecret(m_appState->azureRefreshToken()));
    const quint64 exchange = ++m_exchange;
    m_token = CancelToken();
    m_token.setWaitBudget(serverWaitBound());
    QMetaObject::invokeMethod(
        this, [this, exchange, token = m_token] { detached(refresh(exchange, token), "Refreshing the sign-in"); },
        Qt::QueuedConnection);
    // Whatever becomes of the request, the view moves on.
    QTimer::singleShot(exchangeBound(), this, [this, exchange] {
        if (exchange != m_exchange || !m_signingIn)
            return;
        m_token.cancel();
        const QString service = m_appState ? m_appState->service().authRefreshURL.authority() : QString();
        setMessage(QStringLiteral("The launcher service at %1 did not answer within %2 s. Your sign-in is kept: try "
                                  "again.")
                       .arg(service)
                       .arg(exchangeBound().count() / 1000));
        setSigningIn(false);
    });
}

QCoro::Task<void> RefreshViewModel::refresh(quint64 exchange, CancelToken token) {
    QPointer<RefreshViewModel> self(this);
    QPointer<AppState> state = m_appState;
    if (!state)
        co_return;
    const RefreshOutcome outcome =
        co_await hm::refresh(state->service().authRefreshURL, state->azureRefreshToken(), token);
    // Gone, ended by its bound, or replaced by a later exchange: this outcome is no one's any more.
    if (!self || !state || exchange != m_exchange || !m_signingIn)
        co_return;
    switch (outcome.kind) {
    case RefreshOutcome::Kind::noRequest:
        state->setAzureRefreshToken(QString());
        break;
    case RefreshOutcome::Kind::refreshed:
        state->setAzureRefreshToken(QString::fromStdString(outcome.credentials->refresh));
        state->setCredentials(outcome.credentials);
        break;
    case RefreshOutcome::Kind::refused: {
        // The token is dead: it leaves the store, and the sign-in view that follows says why. The refresh ends
        // once the store has it gone, so a command that exits next does not leave it behind.
        setMessage(QString::fromStdString(outcome.message));
        state->setSignInNotice(m_message);
        state->setAzureRefreshToken(QString());
        QFuture<void> removed = state->tokenStored();
        if (removed.isValid())
            co_await removed;
        break;
    }
    case RefreshOutcome::Kind::failed:
        setMessage(QString::fromStdString(outcome.message));
        break;
    case RefreshOutcome::Kind::noResponse:
        setMessage(QString::fromStdString(outcome.message));
        // The service is gone: the window goes offline (with the kept player, installed versions play).
        if (isUnreachable(outcome.error))
            co_await state->enterOffline(outcome.error);
        break;
    }
    if (self && exchange == m_exchange)
        setSigningIn(false);
}

} // namespace hm
