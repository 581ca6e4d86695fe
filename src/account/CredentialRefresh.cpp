// SPDX-License-Identifier: MIT
#include "CredentialRefresh.h"

#include "account/SignIn.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Secrets.h"
#include "foundation/Transfer.h"

namespace hm {

namespace {

// The service as a user knows it: host and, when given, port.
std::string serviceName(const QUrl& url) {
    const QString host = url.host();
    // QUrl::port() is -1 when the URL names none. Host h alone gives "h", and with port 8080 it
    // gives "h:8080".
    return (url.port() > 0 ? host + ":" + QString::number(url.port()) : host).toStdString();
}

// A refusal of the token itself: a 4xx answer, except those that say to come back later (timeout, too many requests).
bool isRefusal(int status) {
    // 401 and 404 are refusals; 408, 429 and 503 are not. A refusal costs the player the stored
    // token, so a passing fault must not count as one.
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

} // namespace

QUrl refreshRequestURL(const QUrl& authRefreshURL, const QString& refreshToken) {
    // A relative URL can still be valid to QUrl, so both tests are needed.
    if (!authRefreshURL.isValid() || authRefreshURL.isRelative())
        return {};
    QUrl url = authRefreshURL;
    // setQuery replaces any query the base had. Encoding keeps the token one item: a+b&c is sent
    // as a%2Bb%26c.
    url.setQuery(QStringLiteral("refreshToken=") + QString::fromLatin1(QUrl::toPercentEncoding(refreshToken)),
                 QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QCoro::Task<RefreshOutcome> refresh(QUrl authRefreshURL, QString refreshToken, CancelToken token) {
    const QUrl url = refreshRequestURL(authRefreshURL, refreshToken);
    if (!url.isValid()) {
        logLine("Failed to build refresh token. Resetting.");
        co_return RefreshOutcome{RefreshOutcome::Kind::noRequest, std::nullopt, {}, {}};
    }
    // The request carries the token; whatever comes back may quote it.
    rememberSecret(refreshToken);
    HttpResponse response;
    try {
        response = co_await fetchData(url, std::move(token));
    } catch (const CError& e) {
        co_return RefreshOutcome{
            RefreshOutcome::Kind::noResponse, std::nullopt,
            redactSecrets("Could not reach the launcher service at " + serviceName(url) + ": " + e.text()),
            std::current_exception()};
    } catch (const std::exception& e) {
        co_return RefreshOutcome{
            RefreshOutcome::Kind::noResponse, std::nullopt,
            redactSecrets("Could not reach the launcher service at " + serviceName(url) + ": " + e.what()),
            std::current_exception()};
    }
    if (response.status <= 0)
        co_return RefreshOutcome{RefreshOutcome::Kind::failed, std::nullopt, "An unexpected error occurred.", {}};
    if (response.status == 200) {
        SignInResult credentials;
        try {
            credentials = SignInResult::decode(response.body);
        } catch (const std::exception& e) {
            co_return RefreshOutcome{RefreshOutcome::Kind::failed, std::nullopt, redactSecrets(decodingReason(e)), {}};
        }
        if (auto problem = credentials.boundsProblem())
            co_return RefreshOutcome{RefreshOutcome::Kind::failed, std::nullopt, *problem, {}};
        co_return RefreshOutcome{RefreshOutcome::Kind::refreshed, std::move(credentials), {}, {}};
    }
    const RefreshOutcome::Kind kind =
        isRefusal(response.status) ? RefreshOutcome::Kind::refused : RefreshOutcome::Kind::failed;
    try {
        co_return RefreshOutcome{
            kind, std::nullopt, redactSecrets(PreflightResponse::decode(response.body).message), {}};
    } catch (const std::exception& e) {
        // A service in trouble (busy, failing) that sends no reason of its own: its status says what happened,
        // and the sign-in stays for the next try.
        if (kind == RefreshOutcome::Kind::failed)
            co_return RefreshOutcome{kind,
                                     std::nullopt,
                                     "The launcher service at " + serviceName(url) + " answered HTTP status " +
                                         std::to_string(response.status) +
                                         " to the sign-in renewal. Your sign-in is kept: try again.",
                                     {}};
        co_return RefreshOutcome{kind, std::nullopt, redactSecrets(decodingReason(e)), {}};
    }
}

} // namespace hm
