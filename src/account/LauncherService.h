// SPDX-License-Identifier: MIT
// The launcher service: its address setting, endpoints, the records it sends, and the preflight check that asks
// whether this launcher version may run.
#pragma once

#include "foundation/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace hm {

// A base URL the launcher may use: http(s), with https required unless the host is loopback. Returns an
// explanation when it may not be used.
std::optional<QString> checkServiceBaseURL(const QUrl& url);

// What the command line says when neither the command line, the environment, the stored setting nor the build
// names a service.
constexpr const char* noServiceConfiguredText =
    "No launcher service is configured: store its address with \"hearthmark-cli settings service URL\" (or set "
    "HEARTHMARK_SERVICE_URL, or pass --service-url).";

// The rule for an address, in one line, as the views show it beside the field.
constexpr const char* serviceAddressRule =
    "The address must start with https:// (plain http:// only for this computer: 127.0.0.1, ::1, localhost).";

// Where the address a run uses comes from, in the order that decides.
enum class ServiceSource { option, environment, stored, build, none };

// The service's address and every endpoint derived from it.
struct LauncherService {
    QUrl launcherServiceBaseURL; // ends in "/api"
    QUrl authStartURL;
    QUrl authRefreshURL;
    QUrl preflightURL;
    QUrl manifestURL;

    explicit LauncherService(const QUrl& base);
    // No service: the player has not given an address yet. Nothing may be asked of it.
    LauncherService() : LauncherService(QUrl()) {}
    bool isConfigured() const { return !launcherServiceBaseURL.isEmpty(); }

    // The process-wide service: the option --service-url (given to configure), else the environment variable
    // HEARTHMARK_SERVICE_URL, else the build-time default (none unless the build sets one). Fixed on first use.
    static const LauncherService& shared();
    // Sets the address before first use; returns an explanation when the URL is not acceptable.
    static std::optional<QString> configure(const QString& baseURL);
    // The address a run uses, checked: the option, else the environment variable, else `stored` (the address the
    // player entered, kept in the preferences), else the build-time default. An explanation when it is not
    // acceptable or when none is configured (noServiceConfiguredText).
    static std::variant<QUrl, QString> configuredBaseURL(const QString& stored = {});
    // Which of those decides (none: not one of them names an address).
    static ServiceSource configuredSource(const QString& stored = {});
};

// An address as the player typed it (surrounding blanks dropped), checked: the URL, or why it cannot be used.
std::variant<QUrl, QString> parseServiceAddress(const QString& typed);

struct PreflightResponse {
    std::string message;
    std::optional<std::string> url; // a valid URL when present, as the service sent it
    bool operator==(const PreflightResponse&) const = default;

    // The "Continue..." link: the url only when it is an absolute https URL (http only on a loopback host). Any
    // other url (javascript:, file:, plain http elsewhere, a relative reference) gets no link.
    std::optional<QUrl> link() const;

    // Throws DecodeError unless the bytes are an object with a string "message" and, if any, a valid "url".
    static PreflightResponse decode(const QByteArray& bytes);
};

struct SignInResult {
    std::string id;      // game profile id
    std::string name;    // player name
    std::string token;   // game access token
    std::string refresh; // refresh token
    bool operator==(const SignInResult&) const = default;

    static SignInResult decode(const QByteArray& bytes);
    QByteArray encode() const;

    // Bounds on what reaches the game's command line and the refresh request: a player name (16 characters in
    // the game) and a profile id of at most 64 characters and without control characters, tokens of at most
    // 16384.
    static constexpr size_t maximumNameLength = 64;
    static constexpr size_t maximumIdLength = 64;
    static constexpr size_t maximumTokenLength = 16384;
    // Why the record cannot be used when one of its fields is out of bounds, in words for the player.
    std::optional<std::string> boundsProblem() const;
};

// The verdict of the preflight check.
struct PreflightStatus {
    std::optional<PreflightResponse> failure; // set: the service asked the launcher to stop

    static PreflightStatus success() { return {}; }
    bool isSuccess() const { return !failure.has_value(); }
};

// Asks the service whether this launcher version ("app_version", the application's version) may run. Never
// fails: an unreachable service or any answer that is not a PreflightResponse lets it continue.
QCoro::Task<PreflightStatus> preflight(LauncherService service, CancelToken token = {});
// The URL that preflight asks: the preflight endpoint with the "app_version" query.
QUrl preflightRequestURL(const LauncherService& service);

} // namespace hm
