// SPDX-License-Identifier: MIT
// Any bytes as a callback URL, or as the signInResult payload inside one, give credentials or a CError whose text
// carries nothing of the payload.
#include "account/SignIn.h"
#include "foundation/CError.h"

#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace {

// The first byte picks how the rest is used: 0 as the URL the other process hands over, 1 as the payload before
// Base64, anything else as the Base64 text itself.
QUrl callbackURL(uint8_t mode, const QByteArray& rest) {
    switch (mode % 3) {
    case 0:
        return QUrl::fromEncoded(rest, QUrl::StrictMode);
    case 1:
        return QUrl::fromEncoded("hearthmark://auth?signInResult=" + QUrl::toPercentEncoding(rest.toBase64()),
                                 QUrl::StrictMode);
    default:
        return QUrl::fromEncoded("hearthmark://auth?signInResult=" + QUrl::toPercentEncoding(rest), QUrl::StrictMode);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const QUrl url = callbackURL(data[0], rest);
    try {
        const hm::SignInResult result = hm::signInResultFromCallback(url);
        (void)result.encode();
    } catch (const hm::CError& error) {
        // A payload that fails to decode may hold credentials: the failure names its length only. Only payloads
        // with a byte outside ASCII are looked for, since the fixed English texts may hold any ASCII one.
        const bool distinctive = std::any_of(rest.begin(), rest.end(), [](char c) { return c & 0x80; });
        const std::string text = hm::failureCause(error);
        if (data[0] % 3 != 0 && distinctive && rest.size() >= 16 && text.find(rest.toStdString()) != std::string::npos)
            std::abort();
    }
    return 0;
}
