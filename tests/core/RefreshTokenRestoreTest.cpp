// SPDX-License-Identifier: MIT
// The stored refresh token reaches AppState only once the secure store answers, and never over a newer one.
#include "core/AppState.h"
#include "core/Preferences.h"
#include "platform/SecureStore.h"

#include "support/SignInSupport.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hm;

namespace {

// A store whose reads answer only when the test lets them, as a locked keyring would.
class HeldStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        QFuture<void> answer = m_answer.future();
        co_await answer;
        const auto it = items.find(key);
        co_return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<bool> write(QString key, QString value) override { co_return co_await memory.write(key, value); }
    void answer() { m_answer.finish(); }
    HeldStore() { m_answer.start(); }

    std::map<QString, QString> items; // what reads find
    MemorySecureStore memory;         // what writes reach
private:
    QPromise<void> m_answer;
};

class RefreshTokenRestoreTest : public testing::Test {
protected:
    void SetUp() override {
        Preferences::shared().remove(AppState::refreshTokenKey);
        Preferences::shared().remove(AppState::refreshTokenServiceKey);
    }
    std::shared_ptr<HeldStore> store = std::make_shared<HeldStore>();
};

TEST_F(RefreshTokenRestoreTest, RestoredOnlyOnceTheStoreAnswers) {
    store->items[AppState::refreshTokenKey] = "stored-token";
    AppState state(store, LauncherService(QUrl("http://127.0.0.1:9/api")));
    QSignalSpy restored(&state, &AppState::refreshTokenRestoredChanged);
    test::waitUntil([] { return false; }, 50);
    EXPECT_FALSE(state.refreshTokenRestored());
    EXPECT_EQ(state.azureRefreshToken(), "");
    store->answer();
    test::waitFor(state.tokenRestored());
    EXPECT_TRUE(state.refreshTokenRestored());
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(state.property("refreshTokenRestored").toBool(), true);
    EXPECT_EQ(state.azureRefreshToken(), "stored-token");
}

TEST_F(RefreshTokenRestoreTest, LateRestoreKeepsATokenSetMeanwhile) {
    store->items[AppState::refreshTokenKey] = "old-token";
    AppState state(store, LauncherService(QUrl("http://127.0.0.1:9/api")));
    state.setAzureRefreshToken("new-token"); // a sign-in finished first
    store->answer();
    test::waitFor(state.tokenRestored());
    EXPECT_TRUE(state.refreshTokenRestored());
    EXPECT_EQ(state.azureRefreshToken(), "new-token");
    test::waitFor(state.tokenStored());
    EXPECT_EQ(store->memory.items[AppState::refreshTokenKey], "new-token");
}

TEST_F(RefreshTokenRestoreTest, SignOutBeforeTheRestoreStillClearsTheStore) {
    store->items[AppState::refreshTokenKey] = "old-token";
    store->memory.items[AppState::refreshTokenKey] = "old-token";
    AppState state(store, LauncherService(QUrl("http://127.0.0.1:9/api")));
    state.setAzureRefreshToken("");
    store->answer();
    test::waitFor(state.tokenRestored());
    test::waitFor(state.tokenStored());
    EXPECT_EQ(state.azureRefreshToken(), "");
    EXPECT_EQ(store->memory.items.count(AppState::refreshTokenKey), 0u);
}

TEST_F(RefreshTokenRestoreTest, PlainTokenMoveIsWrittenBeforeALaterSignIn) {
    Preferences::shared().setValue(AppState::refreshTokenKey, "plain-token");
    auto memory = std::make_shared<MemorySecureStore>();
    AppState state(memory, LauncherService(QUrl("http://127.0.0.1:9/api")));
    state.setAzureRefreshToken("new-token");
    test::waitFor(state.tokenRestored());
    test::waitFor(state.tokenStored());
    EXPECT_EQ(state.azureRefreshToken(), "new-token");
    EXPECT_EQ(memory->items[AppState::refreshTokenKey], "new-token");
    EXPECT_FALSE(Preferences::shared().value(AppState::refreshTokenKey).isValid());
}

// A stored token goes only to the service that issued it: another address (one given by --service-url or the
// environment, say) starts signed out and leaves the token in the store for its own service.
TEST_F(RefreshTokenRestoreTest, ATokenIsTakenOnlyByTheServiceThatIssuedIt) {
    auto memory = std::make_shared<MemorySecureStore>();
    {
        AppState issuer(memory, LauncherService(QUrl("https://launcher.example/api")));
        test::waitFor(issuer.tokenRestored());
        issuer.setAzureRefreshToken("issued-token");
        test::waitFor(issuer.tokenStored());
    }
    EXPECT_EQ(Preferences::shared().value(AppState::refreshTokenServiceKey).toString(), "https://launcher.example");
    {
        AppState other(memory, LauncherService(QUrl("http://127.0.0.1:9/api")));
        test::waitFor(other.tokenRestored());
        EXPECT_EQ(other.azureRefreshToken(), "");
        EXPECT_FALSE(other.hasRefreshToken());
    }
    EXPECT_EQ(memory->items[AppState::refreshTokenKey], "issued-token");
    // The same origin, whatever the case of its name or the path of its endpoints, is the same service.
    AppState again(memory, LauncherService(QUrl("https://LAUNCHER.example/other/api")));
    test::waitFor(again.tokenRestored());
    EXPECT_EQ(again.azureRefreshToken(), "issued-token");
    // Signing out forgets whose the token was.
    again.setAzureRefreshToken("");
    test::waitFor(again.tokenStored());
    EXPECT_FALSE(Preferences::shared().value(AppState::refreshTokenServiceKey).isValid());
}

} // namespace

namespace {

// The real secure store with no Secret Service to reach (a session bus address where nothing listens): a
// sign-in that cannot be kept is told in the window, not only in a terminal line.
TEST(SecureStoreFailure, ATokenThatCannotBeStoredIsToldInTheWindow) {
    test::TempDir nowhere;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto restoreBus = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", bus); });
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + (nowhere.path() / "no-bus").c_str());
    Preferences::shared().remove(AppState::refreshTokenKey);
    auto store = std::make_shared<KeychainSecureStore>(QStringLiteral("Hearthmark Tests"));
    ASSERT_FALSE(test::runTask(store->isReachable()));
    AppState state(store, LauncherService(QUrl("http://127.0.0.1:9/api")));
    test::waitFor(state.tokenRestored());
    EXPECT_FALSE(state.alertPresented());
    test::CapturedStdout out;
    state.setAzureRefreshToken("fresh-refresh-token");
    test::waitFor(state.tokenStored());
    ASSERT_TRUE(test::waitUntil([&] { return state.alertPresented(); }));
    EXPECT_EQ(state.alertTitle(), "Sign-in not saved");
    EXPECT_EQ(state.alertMessage(), "The sign-in could not be saved in the system's secure store (keyring), so you "
                                    "will have to sign in again the next time Hearthmark starts.");
    EXPECT_EQ(out.text(), "Could not save the refresh token in the secure store\n");
}

} // namespace
