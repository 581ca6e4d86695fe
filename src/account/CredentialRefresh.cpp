// SPDX-License-Identifier: MIT
#include "CredentialRefresh.h"

#include "account/SignIn.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

namespace hm {

namespace {

// The service as a user knows it: host and, when given, port.
std::string serviceName(const QUrl& url) {
    const QString host = url.host();
    return (url.port() > 0 ? host + ":" + QString::number(url.port()) : host).toStdString();
}

// A transport message could in principle quote the request; the token is cut out of it either way.
std::string withoutSecret(std::string text, const QString& secret) {
    if (secret.isEmpty())
        return text;
    for (const QByteArray& form : {secret.toUtf8(), QUrl::toPercentEncoding(secret)}) {
        const std::string needle = form.toStdString();
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
            text.replace(at, needle.size(), "(refresh token)");
    }
    return text;
}

} // namespace

QUrl refreshRequestURL(const QUrl& authRefreshURL, const QString& refreshToken) {
    if (!authRefreshURL.isValid() || authRefreshURL.isRelative())
        return {};
    QUrl url = authRefreshURL;
    url.setQuery(QStringLiteral("refreshToken=") + QString::fromLatin1(QUrl::toPercentEncoding(refreshToken)),
                 QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QCoro::Task<RefreshOutcome> refresh(QUrl authRefreshURL, QString refreshToken) {
    const QUrl url = refreshRequestURL(authRefreshURL, refreshToken);
    if (!url.isValid()) {
        logLine("Failed to build refresh token. Resetting.");
        co_return RefreshOutcome{RefreshOutcome::Kind::noRequest, std::nullopt, {}};
    }
    HttpResponse response;
    try {
        response = co_await fetchData(url);
    } catch (const CError& e) {
        co_return RefreshOutcome{RefreshOutcome::Kind::noResponse, std::nullopt,
                                 "Could not reach the launcher service at " + serviceName(url) + ": " +
                                     withoutSecret(e.text(), refreshToken)};
    } catch (const std::exception& e) {
        co_return RefreshOutcome{RefreshOutcome::Kind::noResponse, std::nullopt,
                                 "Could not reach the launcher service at " + serviceName(url) + ": " +
                                     withoutSecret(e.what(), refreshToken)};
    }
    if (response.status <= 0)
        co_return RefreshOutcome{RefreshOutcome::Kind::failed, std::nullopt, "An unexpected error occurred."};
    if (response.status == 200) {
        try {
            co_return RefreshOutcome{RefreshOutcome::Kind::refreshed, SignInResult::decode(response.body), {}};
        } catch (const std::exception& e) {
            co_return RefreshOutcome{RefreshOutcome::Kind::failed, std::nullopt, decodingReason(e)};
        }
    }
    try {
        co_return RefreshOutcome{RefreshOutcome::Kind::failed, std::nullopt,
                                 PreflightResponse::decode(response.body).message};
    } catch (const std::exception& e) {
        co_return RefreshOutcome{RefreshOutcome::Kind::failed, std::nullopt, decodingReason(e)};
    }
}

} // namespace hm
