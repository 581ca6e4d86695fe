// SPDX-License-Identifier: MIT
// Sign-in through the system browser: the account's signIn over the platform's web-authentication session, with
// the refresh token stored in AppState. Shared by the sign-in view and the command line.
#pragma once

#include "account/SignIn.h"
#include "core/AppState.h"
#include "platform/WebAuthSession.h"

#include <QPointer>

#include <exception>
#include <functional>
#include <memory>

namespace hm {

class BrowserAuthSession : public AuthSession {
public:
    // Called once the session waits and the browser was asked to open (the command line prints the URL).
    std::function<void(WebAuthSession&)> onStarted;

    ~BrowserAuthSession() override;
    void start(const QUrl& startURL) override;
    QCoro::Task<QUrl> completion() override;
    // Ends the wait as cancelled ("Login cancelled.").
    void cancel();
    WebAuthSession* session() const { return m_session.get(); }

private:
    std::unique_ptr<WebAuthSession> m_session;
};

// Signs in: the callback's credentials become the state's, and its refresh token is stored, before it returns.
QCoro::Task<SignInResult> signInThroughBrowser(AppState& state, BrowserAuthSession& session);

// The account views' text for a failed sign-in.
QString signInFailureMessage(std::exception_ptr error);

// The wait's hint under "Complete login to continue.": Safari by name on macOS, the web browser elsewhere.
QString browserHintText();

// What the sign-in says when a pasted address is not the callback of the waiting sign-in.
inline const QString notThisSignInText = QStringLiteral("That is not the address of this sign-in; still waiting.");

// A "hearthmark:" address the player pasted (when the browser cannot hand it over), offered to the waiting
// sign-in; true when it took it.
bool deliverPastedAddress(const QByteArray& text);

} // namespace hm
