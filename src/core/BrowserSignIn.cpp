// SPDX-License-Identifier: MIT
#include "BrowserSignIn.h"

#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Secrets.h"

#include <qcoro/qcorofuture.h>

namespace hm {

BrowserAuthSession::~BrowserAuthSession() = default;

void BrowserAuthSession::start(const QUrl& startURL) {
    m_session = std::make_unique<WebAuthSession>(startURL, QStringLiteral("hearthmark"));
    m_session->start();
    if (onStarted && m_session->isWaiting())
        onStarted(*m_session);
}

QCoro::Task<QUrl> BrowserAuthSession::completion() {
    QFuture<WebAuthSession::Outcome> finished = m_session->completion();
    co_await finished;
    const WebAuthSession::Outcome outcome = finished.result();
    if (outcome.errorCode != 0)
        throw AuthSessionError(outcome.errorCode, outcome.errorMessage.toStdString());
    if (!outcome.callbackURL.isValid()) {
        logLine("Received no URL or error! Illegal state.");
        throw AuthSessionError(WebAuthSession::failedCode, "The sign-in ended without an answer.");
    }
    co_return outcome.callbackURL;
}

void BrowserAuthSession::cancel() {
    if (m_session)
        m_session->cancel();
}

QCoro::Task<SignInResult> signInThroughBrowser(AppState& state, BrowserAuthSession& session) {
    QPointer<AppState> target(&state);
    auto store = [target](const SignInResult& credentials) -> QFuture<void> {
        if (!target)
            return {};
        // The credentials before the token: a token alone is a stored sign-in to refresh, and the window would
        // send the service a second request for what the callback carried.
        target->setCredentials(credentials);
        target->setAzureRefreshToken(QString::fromStdString(credentials.refresh));
        return target->tokenStored();
    };
    co_return co_await signIn(state.service().authStartURL, session, store);
}

namespace {

QString signInFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthSessionError& e) {
        if (e.code() == AuthSessionError::cancelled)
            return QStringLiteral("Login cancelled.");
#ifdef Q_OS_MACOS
        return QStringLiteral("An unknown error occurred. Please quit Safari and try again.");
#else
        return QStringLiteral("An unknown error occurred. Please quit your web browser and try again.");
#endif
    } catch (const CError& e) {
        return QString::fromStdString(e.description());
    } catch (...) {
        return QString::fromStdString(genericDescription(error));
    }
}

} // namespace

QString signInFailureMessage(std::exception_ptr error) {
    return redactSecrets(signInFailureText(error));
}

QString browserHintText() {
#ifdef Q_OS_MACOS
    return QStringLiteral("If no window appears, quit Safari and try again.");
#else
    return QStringLiteral("If no window appears, quit your web browser and try again.");
#endif
}

bool deliverPastedAddress(const QByteArray& text) {
    const QByteArray address = text.trimmed();
    // The bound of every way in, before anything reads the text.
    if (address.left(11).toLower() != "hearthmark:" || address.size() > WebAuthSession::maximumCallbackLength)
        return false;
    return WebAuthSession::deliverToWaiting(QUrl::fromEncoded(address, QUrl::StrictMode));
}

} // namespace hm
