// SPDX-License-Identifier: MIT
// The tokens the launcher holds never reach a shown or logged text, whatever the text's source: every place that
// shows or logs one passes it through the one redaction point.
#include "core/AppState.h"
#include "core/BrowserSignIn.h"
#include "core/Preferences.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Secrets.h"

#include "support/SignInSupport.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

const QString refreshToken = "M.C5_BAY.-CQn2RrbLrK!Vx*pZ9";
const std::string accessToken = "eyJhbGciOiJIUzI1NiJ9.eyJ4dWlkIjoiMjUzNSJ9.c2lnbmF0dXJl";

// What each place shows when its text quotes both tokens.
struct Surface {
    const char* name;
    std::function<QString(AppState&, const QString& text)> show;
};

TEST(SecretRedaction, EveryShownOrLoggedTextLosesTheTokens) {
    Preferences::shared().remove(AppState::refreshTokenKey);
    auto store = std::make_shared<MemorySecureStore>();
    store->items[AppState::refreshTokenKey] = refreshToken;
    AppState state(store, LauncherService(QUrl("http://127.0.0.1:9/api")));
    test::waitFor(state.tokenRestored());
    state.setCredentials(SignInResult{"0f3c", "Alex", accessToken, refreshToken.toStdString()});

    const std::vector<Surface> surfaces = {
        {"log line",
         [](AppState&, const QString& text) {
             test::CapturedStdout out;
             logLine(text.toStdString());
             return QString::fromStdString(out.text()).chopped(1);
         }},
        {"alert",
         [](AppState& s, const QString& text) {
             s.presentAlert(text, text);
             return s.alertTitle() + " | " + s.alertMessage();
         }},
        {"launch failure",
         [](AppState& s, const QString& text) {
             const std::string said = text.toStdString();
             s.setLaunchStatusForTest(LaunchStatus::failed(
                 VersionType::release(), text,
                 std::make_exception_ptr(
                     CError::unknownError(said).withCause(said).withHint("then " + said).withDetail(said))));
             // What the row and the command line show, and the log line.
             const FailureText failure = s.launchStatus().failure();
             EXPECT_FALSE(failure.cause.empty());
             return s.launchStatus().text + " | " +
                    QString::fromStdString(failure.headline + " | " + failure.cause + " | " + failure.detail);
         }},
        {"start-up failure",
         [](AppState& s, const QString& text) {
             s.setInitializationStatusForTest(InitStatus::failed({text.toStdString(), std::nullopt}));
             return s.preflightMessage() + " | " + QString::fromStdString(s.initializationStatus().failure.message);
         }},
        {"sign-in failure",
         [](AppState&, const QString& text) {
             return signInFailureMessage(std::make_exception_ptr(CError::unknownError(text.toStdString())));
         }},
        {"sign-in notice",
         [](AppState& s, const QString& text) {
             s.setSignInNotice(text);
             return s.signInNotice();
         }},
    };
    const QString percentEncoded = QString::fromLatin1(QUrl::toPercentEncoding(refreshToken));
    const QString text =
        "refused " + refreshToken + " for " + QString::fromStdString(accessToken) + " at ?t=" + percentEncoded;
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        const QString shown = surface.show(state, text);
        EXPECT_FALSE(shown.contains(refreshToken)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QString::fromStdString(accessToken))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(percentEncoded)) << shown.toStdString();
        EXPECT_TRUE(shown.contains("refused (redacted) for (redacted) at ?t=(redacted)")) << shown.toStdString();
    }
    // Ordinary words survive: short texts are never taken for secrets.
    rememberSecret("token");
    EXPECT_EQ(redactSecrets(std::string("the refresh token")), "the refresh token");
}

} // namespace
