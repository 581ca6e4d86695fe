// SPDX-License-Identifier: MIT
// The whole sign-in against hearthmark-localservice with the real Secret Service (run by with-keyring): a played
// browser submits the service's page, a second process hands the callback over, and a later AppState signs in
// again with only the stored token. Nothing printed meanwhile carries a token.
#include "core/Preferences.h"
#include "core/RefreshViewModel.h"
#include "core/SignInViewModel.h"
#include "platform/SecureStore.h"

#include "support/LocalServiceProcess.h"
#include "support/SignInSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace hm;

namespace {

// Signs in through SignInViewModel with a scripted browser, keeps the credentials, then builds a
// second AppState over the same store and lets RefreshViewModel sign in from the saved token. Both
// output streams are captured meanwhile and searched for the tokens afterwards. The order matters:
// environment and store are prepared before the first state exists, and each tokenStored future is
// awaited before its state goes away or the store is read.
TEST(SignInFlow, BrowserHandOffThenRefreshWithOnlyTheStoredToken) {
    // AppState can pick up a token from this preference or from the store, so both are emptied;
    // otherwise the first state would not start with an empty token.
    Preferences::shared().remove(AppState::refreshTokenKey);
    test::PrivateRuntime runtime;
    test::TempDir data;
    test::LocalServiceProcess::generate(data.path());
    test::LocalServiceProcess service(data.path());
    // Child processes inherit the environment as it is when they start, so these are set before
    // signIn.
    qputenv("BROWSER", HEARTHMARK_PLAY_BROWSER);
    qputenv("HEARTHMARK_HANDOFF", HEARTHMARK_CLI);
    qputenv("HEARTHMARK_TEST_PLAYER", "Alex");
    auto store = std::make_shared<KeychainSecureStore>(QStringLiteral("Hearthmark Tests"));
    ASSERT_TRUE(test::runTask(store->isReachable()));
    ASSERT_TRUE(test::runTask(store->write(AppState::refreshTokenKey, "")));
    const LauncherService launcherService(QUrl(QString::fromStdString(service.apiURL())));

    // Declared outside the block so that the checks on them run once the captures and both states
    // are gone.
    SignInResult first, second;
    std::string printed;
    {
        test::CapturedStderr errors;
        test::CapturedStdout out;
        {
            AppState state(store, launcherService);
            test::waitFor(state.tokenRestored());
            EXPECT_EQ(state.azureRefreshToken(), "");
            SignInViewModel model;
            model.setAppState(&state);
            model.signIn();
            // signingIn turning false says only that the attempt ended, not that it worked, hence
            // the separate checks of the error and the credentials.
            EXPECT_TRUE(test::waitUntil([&] { return !model.signingIn(); }, 60000));
            EXPECT_FALSE(model.errorMessageShown()) << model.errorMessage().toStdString();
            ASSERT_TRUE(state.credentials());
            first = *state.credentials();
            test::waitFor(state.tokenStored());
        }
        // A new state, as at the next start: only the stored token, then the refresh view.
        AppState restarted(store, launcherService);
        // Restoring is asynchronous, so this check has to come before the wait.
        EXPECT_FALSE(restarted.refreshTokenRestored());
        test::waitFor(restarted.tokenRestored());
        EXPECT_TRUE(restarted.refreshTokenRestored());
        EXPECT_EQ(restarted.azureRefreshToken().toStdString(), first.refresh);
        // Only the refresh token survives a restart; the credentials come back through the refresh
        // below.
        EXPECT_FALSE(restarted.credentials());
        RefreshViewModel refresh;
        refresh.setAppState(&restarted);
        refresh.start();
        EXPECT_TRUE(test::waitUntil([&] { return !refresh.signingIn(); }, 60000));
        ASSERT_TRUE(restarted.credentials()) << refresh.message().toStdString();
        second = *restarted.credentials();
        test::waitFor(restarted.tokenStored());
        // The two streams are joined one after the other, so their relative timing is lost and a
        // sequence of lines searched for below has to come from one stream.
        printed = out.text() + errors.text();
    }
    EXPECT_EQ(first.name, "Alex");
    EXPECT_EQ(second.name, "Alex");
    EXPECT_EQ(second.id, first.id);
    // The id stays and the token changes, which shows that the refresh obtained new credentials
    // instead of reusing the first ones.
    EXPECT_NE(second.token, first.token);
    EXPECT_EQ(test::runTask(store->read(AppState::refreshTokenKey)),
              std::optional(QString::fromStdString(first.refresh)));

    // The service issued exactly this refresh token.
    QFile issued(QString::fromStdString((data.path() / "refresh-tokens.json").string()));
    ASSERT_TRUE(issued.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(issued.readAll()).object().contains(QString::fromStdString(first.refresh)));

    EXPECT_NE(printed.find("Started session...\nCallback...\nReceived res; Saving...\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Handed the sign-in over to the waiting Hearthmark."), std::string::npos) << printed;
    // The log gives the length in place of the token: one of 40 characters would appear as "(40
    // characters)".
    EXPECT_NE(printed.find("Attempting refresh for (" + std::to_string(first.refresh.size()) + " characters)"),
              std::string::npos)
        << printed;
    // signInResult is the callback's query key, so finding it would mean that a callback address
    // was printed, even where encoding hides the tokens inside.
    for (const std::string& secret : {first.token, first.refresh, second.token, std::string("signInResult")})
        EXPECT_EQ(printed.find(secret), std::string::npos) << "printed: " << secret;
    ASSERT_TRUE(test::runTask(store->write(AppState::refreshTokenKey, "")));
}

} // namespace
