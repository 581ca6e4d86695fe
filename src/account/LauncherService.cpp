// SPDX-License-Identifier: MIT
#include "LauncherService.h"

#include "foundation/Json.h"
#include "foundation/Transfer.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace hm {

namespace {

std::mutex configurationMutex;
std::optional<QString> configuredOverride;
bool sharedInUse = false;

bool isLoopbackHost(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl appendingPath(const QUrl& base, const QString& component) {
    QUrl url = base;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith('/'))
        path += '/';
    url.setPath(path + component, QUrl::TolerantMode);
    return url;
}

} // namespace

std::optional<QString> checkServiceBaseURL(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("The launcher service URL \"%1\" is not an absolute URL.").arg(url.toString());
    const QString scheme = url.scheme().toLower();
    if (scheme == "https")
        return std::nullopt;
    if (scheme == "http" && isLoopbackHost(url.host()))
        return std::nullopt;
    return QStringLiteral("The launcher service URL \"%1\" must use https (plain http is allowed only for "
                          "127.0.0.1, ::1 and localhost).")
        .arg(url.toString());
}

LauncherService::LauncherService(const QUrl& base)
    : launcherServiceBaseURL(base), authStartURL(appendingPath(base, "auth/start")),
      authRefreshURL(appendingPath(base, "auth/refresh")), preflightURL(appendingPath(base, "preflight")),
      manifestURL(appendingPath(base, "manifest")) {}

std::optional<QString> LauncherService::configure(const QString& baseURL) {
    if (auto problem = checkServiceBaseURL(QUrl(baseURL, QUrl::StrictMode)))
        return problem;
    std::lock_guard lock(configurationMutex);
    if (sharedInUse)
        return QStringLiteral("The launcher service URL cannot change once it is in use.");
    configuredOverride = baseURL;
    return std::nullopt;
}

namespace {

// The address of the first source that names one, and which source that is.
std::pair<ServiceSource, QString> chooseAddress(const QString& stored) {
    {
        std::lock_guard lock(configurationMutex);
        if (configuredOverride && !configuredOverride->isEmpty())
            return {ServiceSource::option, *configuredOverride};
    }
    if (const QString environment = qEnvironmentVariable("HEARTHMARK_SERVICE_URL"); !environment.isEmpty())
        return {ServiceSource::environment, environment};
    if (!stored.trimmed().isEmpty())
        return {ServiceSource::stored, stored.trimmed()};
    if (const QString built = QString::fromUtf8(build::defaultServiceURL); !built.isEmpty())
        return {ServiceSource::build, built};
    return {ServiceSource::none, {}};
}

} // namespace

std::variant<QUrl, QString> LauncherService::configuredBaseURL(const QString& stored) {
    const auto [source, text] = chooseAddress(stored);
    if (source == ServiceSource::none)
        return QString::fromUtf8(noServiceConfiguredText);
    const QUrl url(text, QUrl::StrictMode);
    if (auto problem = checkServiceBaseURL(url))
        return *problem;
    return url;
}

ServiceSource LauncherService::configuredSource(const QString& stored) {
    return chooseAddress(stored).first;
}

std::variant<QUrl, QString> parseServiceAddress(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Enter the address of the launcher service.");
    const QUrl url(text, QUrl::StrictMode);
    if (auto problem = checkServiceBaseURL(url))
        return *problem;
    return url;
}

const LauncherService& LauncherService::shared() {
    static const LauncherService service = [] {
        {
            std::lock_guard lock(configurationMutex);
            sharedInUse = true;
        }
        auto base = configuredBaseURL();
        if (auto* problem = std::get_if<QString>(&base)) {
            // Callers check the setting at start; reaching here is a programming error.
            qFatal("%s", qPrintable(*problem));
        }
        return LauncherService(std::get<QUrl>(base));
    }();
    return service;
}

PreflightResponse PreflightResponse::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        PreflightResponse response{root["message"].string(), std::nullopt};
        if (const auto url = root.optional("url")) {
            const std::string text = url->string();
            const QUrl parsed(QString::fromStdString(text), QUrl::StrictMode);
            if (text.empty() || !parsed.isValid())
                throw DecodeError(DecodeError::Kind::dataCorrupted, url->path(), "Invalid URL string.");
            response.url = text;
        }
        return response;
    });
}

std::optional<QUrl> PreflightResponse::link() const {
    if (!url)
        return std::nullopt;
    const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty())
        return std::nullopt;
    if (scheme != "https" && !(scheme == "http" && isLoopbackHost(parsed.host())))
        return std::nullopt;
    return parsed;
}

SignInResult SignInResult::decode(const QByteArray& bytes) {
    // Its fields have bounds of their own, which boundsProblem says in words; the body is capped already.
    return decodeJson(
        bytes, false,
        [](const JsonValue& root) {
            return SignInResult{root["id"].string(), root["name"].string(), root["token"].string(),
                                root["refresh"].string()};
        },
        std::numeric_limits<size_t>::max());
}

std::optional<std::string> SignInResult::boundsProblem() const {
    // Characters, not bytes: a UTF-8 continuation byte does not start one.
    const auto characters = [](const std::string& text) {
        return static_cast<size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    struct Field {
        const std::string& value;
        size_t maximum;
        const char* what;
    };
    for (const Field& field :
         {Field{name, maximumNameLength, "a player name"}, Field{id, maximumIdLength, "a profile id"},
          Field{token, maximumTokenLength, "an access token"}, Field{refresh, maximumTokenLength, "a refresh token"}}) {
        const size_t length = characters(field.value);
        if (length > field.maximum)
            return "The launcher service sent " + std::string(field.what) + " of " + std::to_string(length) +
                   " characters; at most " + std::to_string(field.maximum) + " are allowed.";
    }
    // A name or id is shown and passed to the game: no control characters (a terminal or a view would act on
    // them).
    for (const Field& field : {Field{name, 0, "a player name"}, Field{id, 0, "a profile id"}})
        if (std::any_of(field.value.begin(), field.value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            return "The launcher service sent " + std::string(field.what) + " with control characters.";
    return std::nullopt;
}

QByteArray SignInResult::encode() const {
    nlohmann::ordered_json json;
    json["id"] = id;
    json["name"] = name;
    json["token"] = token;
    json["refresh"] = refresh;
    return QByteArray::fromStdString(json.dump());
}

QUrl preflightRequestURL(const LauncherService& service) {
    const QString version = QCoreApplication::applicationVersion();
    QUrl url = service.preflightURL;
    url.setQuery(version.isEmpty() ? QStringLiteral("app_version")
                                   : "app_version=" + QString::fromLatin1(QUrl::toPercentEncoding(version)));
    return url;
}

QCoro::Task<PreflightStatus> preflight(LauncherService service, CancelToken token) {
    HttpResponse response;
    try {
        response = co_await fetchData(preflightRequestURL(service), std::move(token));
    } catch (...) {
        co_return PreflightStatus::success();
    }
    try {
        co_return PreflightStatus{PreflightResponse::decode(response.body)};
    } catch (const DecodeError&) {
        co_return PreflightStatus::success();
    }
}

} // namespace hm
