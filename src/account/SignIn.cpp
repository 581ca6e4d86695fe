// SPDX-License-Identifier: MIT
#include "SignIn.h"

#include "foundation/CError.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <optional>

namespace hm {

namespace {

// Standard Base64, padded, nothing outside the alphabet; Qt's decoder alone accepts unpadded text.
std::optional<QByteArray> strictBase64(const QByteArray& text) {
    // Padded Base64 comes in groups of four characters, so "QQ==" goes on and "QQ" is turned away
    // here. Empty text goes on.
    if (text.size() % 4 != 0)
        return std::nullopt;
    const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
    // Only the final padding is left out of the loop, so an equals sign further forward fails the
    // alphabet test. In "A===" two signs count as padding and the first one fails.
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool inAlphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!inAlphabet)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The first item of that name that has a value ("name" alone has none; "name=" has an empty one).
std::optional<QByteArray> firstValue(const QByteArray& query, const QByteArray& name) {
    // The query is split before anything is percent-decoded, so an encoded & stays inside its
    // value: a=1%262 yields "1&2". A plain + is left alone, which Base64 text needs.
    for (const QByteArray& item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            continue;
        if (QByteArray::fromPercentEncoding(item.left(equals)) == name)
            return QByteArray::fromPercentEncoding(item.mid(equals + 1));
    }
    return std::nullopt;
}

} // namespace

std::string redactedSecret(const QString& secret) {
    return "(" + std::to_string(secret.size()) + " characters)";
}

std::string decodingReason(const std::exception& error) {
    std::string text = genericDescription(error);
    const std::string quoted = "last read: '";
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
        const size_t start = at + quoted.size();
        size_t end = text.find("'; ", start);
        if (end == std::string::npos)
            end = text.rfind('\'');
        // When the last apostrophe found is the opening one, end lies before start; then
        // everything up to the end of the text is cut.
        if (end == std::string::npos || end < start)
            end = text.size();
        text.replace(start, end - start, "...");
        // The search goes on behind the phrase just handled; from the old position it would find
        // the same phrase again and never end.
        at = start;
    }
    return text;
}

QUrl signInStartURL(const QUrl& authStartURL, const QString& state) {
    QUrl url = authStartURL;
    url.setQuery(QStringLiteral("state=") + QString::fromLatin1(QUrl::toPercentEncoding(state)));
    if (!url.isValid())
        qFatal("The sign-in start URL cannot be formed");
    return url;
}

SignInResult signInResultFromCallback(const QUrl& callbackURL) {
    if (!callbackURL.hasQuery())
        throw CError::unknownError("Unknown error");
    // Asked for in encoded form because firstValue does the decoding; decoding earlier could turn
    // an escaped & into a separator.
    const QByteArray query = callbackURL.query(QUrl::FullyEncoded).toLatin1();
    const auto encoded = firstValue(query, "signInResult");
    const auto errorMessage = firstValue(query, "error_message");
    // When both items are present, signInResult decides and the error message is ignored.
    if (encoded) {
        const auto bytes = strictBase64(*encoded);
        // The value would be the credentials themselves: the text names only its length.
        if (!bytes)
            throw CError::decodingError("Failed to decode base-64: " + redactedSecret(QString::fromLatin1(*encoded)));
        SignInResult result;
        try {
            result = SignInResult::decode(*bytes);
        } catch (const std::exception& e) {
            throw CError::decodingError("Failed to decode SignInResult: " + decodingReason(e));
        }
        if (auto problem = result.boundsProblem())
            throw CError::decodingError(*problem);
        return result;
    }
    throw CError::unknownError(errorMessage ? QString::fromUtf8(*errorMessage).toStdString() : "Unknown error");
}

// The session is held by reference and must outlive the task, while the URL and the callback are
// the task's own. Credentials are returned only after the storing has finished, so a failure
// thrown by it reaches the caller in their place.
QCoro::Task<SignInResult> signIn(QUrl authStartURL, AuthSession& session, StoreRefreshToken storeRefreshToken) {
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QUrl startURL = signInStartURL(authStartURL, state);
    session.start(startURL);
    logLine("Started session...");
    QUrl callbackURL;
    try {
        callbackURL = co_await session.completion();
    } catch (...) {
        logLine("Callback...");
        throw;
    }
    logLine("Callback...");
    SignInResult result = signInResultFromCallback(callbackURL);
    QFuture<void> stored = storeRefreshToken(result);
    // A default-made future is invalid and means there is nothing to wait for.
    if (stored.isValid())
        co_await stored;
    co_return result;
}

} // namespace hm
