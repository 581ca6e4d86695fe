// SPDX-License-Identifier: MIT
// Web sign-in through the launcher service: its "auth/start" page in a web-authentication session, and the
// credentials read from the callback URL the service redirects to.
#pragma once

#include "account/LauncherService.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <string>

namespace hm {

// A failure of the web-authentication session itself, with its code (1: the user cancelled).
class AuthSessionError : public std::exception {
public:
    static constexpr int cancelled = 1;
    AuthSessionError(int code, std::string message) : m_code(code), m_message(std::move(message)) {}
    int code() const { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    int m_code;
    std::string m_message;
};

// What signIn needs of the session: start it on a URL, then its one completion (a callback URL, or an
// AuthSessionError thrown).
class AuthSession {
public:
    virtual ~AuthSession() = default;
    virtual void start(const QUrl& startURL) = 0;
    virtual QCoro::Task<QUrl> completion() = 0;
};

// Keeps the sign-in's credentials and stores its refresh token; the future finishes once the token is stored.
using StoreRefreshToken = std::function<QFuture<void>(const SignInResult& credentials)>;

// The start URL: authStartURL with exactly the query item "state".
QUrl signInStartURL(const QUrl& authStartURL, const QString& state);

// The credentials in a callback URL; throws CError when it carries none.
SignInResult signInResultFromCallback(const QUrl& callbackURL);

// Opens the start page with a fresh state, waits for the callback and returns its credentials, with the refresh
// token stored before it returns. Throws AuthSessionError or CError.
QCoro::Task<SignInResult> signIn(QUrl authStartURL, AuthSession& session, StoreRefreshToken storeRefreshToken);

// A form of a secret that names only its length, for diagnostics.
std::string redactedSecret(const QString& secret);

// A decoding failure's readable reason without any piece of the decoded input (a JSON parser quotes what it last
// read, which may be part of a token).
std::string decodingReason(const std::exception& error);

} // namespace hm
