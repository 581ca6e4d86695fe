// SPDX-License-Identifier: MIT
#include "Secrets.h"

#include <QUrl>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace hm {

namespace {

// A process holds a handful of tokens; beyond this many forms the oldest are let go.
constexpr size_t maximumForms = 64;

std::mutex mutex;
std::deque<std::string> forms;          // oldest first
std::vector<std::string_view> byLength; // the same, longest first: a secret inside a longer one is not cut in two

} // namespace

void rememberSecret(const QString& secret) {
    if (secret.size() < minimumSecretLength)
        return;
    std::lock_guard lock(mutex);
    for (const QByteArray& form : {secret.toUtf8(), QUrl::toPercentEncoding(secret)}) {
        std::string text = form.toStdString();
        if (std::find(forms.begin(), forms.end(), text) != forms.end())
            continue;
        if (forms.size() >= maximumForms)
            forms.pop_front();
        forms.push_back(std::move(text));
    }
    byLength.assign(forms.begin(), forms.end());
    std::stable_sort(byLength.begin(), byLength.end(), [](auto a, auto b) { return a.size() > b.size(); });
}

std::string redactSecrets(std::string text) {
    const std::string_view replacement = redactedText;
    std::lock_guard lock(mutex);
    for (const std::string_view form : byLength) {
        for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
            text.replace(at, form.size(), replacement);
            at += replacement.size();
        }
    }
    return text;
}

QString redactSecrets(const QString& text) {
    {
        std::lock_guard lock(mutex);
        if (byLength.empty())
            return text;
    }
    return QString::fromStdString(redactSecrets(text.toStdString()));
}

} // namespace hm
