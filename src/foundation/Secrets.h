// SPDX-License-Identifier: MIT
// The credentials this process has held, and the one place that takes them out of every text the launcher shows
// or logs, whatever the text's source (a service's message, a transport error, a parser's quote).
#pragma once

#include <QString>

#include <string>

namespace hm {

// Remembers a secret for the rest of the process. Texts shorter than minimumSecretLength are not taken: hiding a
// few characters would blank out ordinary words, and no real token is that short.
void rememberSecret(const QString& secret);
constexpr qsizetype minimumSecretLength = 8;

// The text with every remembered secret, as it is and percent-encoded, replaced by redactedText.
std::string redactSecrets(std::string text);
QString redactSecrets(const QString& text);
inline constexpr const char* redactedText = "(redacted)";

} // namespace hm
