// SPDX-License-Identifier: MIT
// Runs against the real Secret Service (gnome-keyring under a private D-Bus session; see with-keyring).
#include "core/AppState.h"
#include "core/Preferences.h"
#include "platform/SecureStore.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"

#include <QSettings>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

using namespace hm;

namespace {

// Takes one token through KeychainSecureStore as write, overwrite and erase, then lets AppState
// handle a token that starts out as a plain preference. Every asynchronous call is run to its end
// before the next check, as the checks read what the call left behind. The two AppState objects
// share one store, so the second can only find what the first put there.
QCoro::Task<void> await(QFuture<void> future) {
    // A default-constructed QFuture is not valid and has nothing to wait for, so the coroutine
    // then simply returns.
    if (future.isValid())
        co_await future;
}

TEST(KeychainSecureStore, RoundTripsThroughTheSecretService) {
    KeychainSecureStore store(QStringLiteral("Hearthmark Tests"));
    ASSERT_TRUE(test::runTask(store.write("azure_refresh_token", "first-token")));
    EXPECT_EQ(test::runTask(store.read("azure_refresh_token")), std::optional<QString>("first-token"));
    ASSERT_TRUE(test::runTask(store.write("azure_refresh_token", "second-token")));
    EXPECT_EQ(test::runTask(store.read("azure_refresh_token")), std::optional<QString>("second-token"));
    // Writing an empty string erases the entry: the next read gives nullopt, not an empty token.
    ASSERT_TRUE(test::runTask(store.write("azure_refresh_token", "")));
    EXPECT_EQ(test::runTask(store.read("azure_refresh_token")), std::nullopt);
}

TEST(KeychainSecureStore, AppStateMovesAPlainTokenIntoIt) {
    Preferences::shared().setValue(AppState::refreshTokenKey, "plain-token");
    auto store = std::make_shared<KeychainSecureStore>(QStringLiteral("Hearthmark Tests"));
    {
        AppState state(store, LauncherService(QUrl("http://127.0.0.1:1/api")));
        test::runTask(await(state.tokenRestored()));
        EXPECT_EQ(state.azureRefreshToken(), "plain-token");
    }
    EXPECT_FALSE(QSettings().contains(AppState::refreshTokenKey));
    EXPECT_EQ(test::runTask(store->read(AppState::refreshTokenKey)), std::optional<QString>("plain-token"));

    AppState restarted(store, LauncherService(QUrl("http://127.0.0.1:1/api")));
    test::runTask(await(restarted.tokenRestored()));
    EXPECT_EQ(restarted.azureRefreshToken(), "plain-token");
    // The setter returns before the store has changed; tokenStored has to finish before the read
    // below means anything.
    restarted.setAzureRefreshToken("");
    test::runTask(await(restarted.tokenStored()));
    EXPECT_EQ(test::runTask(store->read(AppState::refreshTokenKey)), std::nullopt);
}

} // namespace
