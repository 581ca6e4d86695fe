// SPDX-License-Identifier: MIT
// The credential refresh against a real loopback service: every outcome, with the shown text and the stored token.
#include "core/RefreshViewModel.h"
#include "account/CredentialRefresh.h"
#include "core/OfflineStore.h"
#include "core/Preferences.h"

#include "support/LoopbackServer.h"
#include "support/SignInSupport.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hm;

namespace {

struct RefreshCase {
    const char* name;
    int status;
    std::string body;
    std::string contentType;
    QString shown;
};

class RefreshViewModelTest : public testing::Test {
protected:
    test::LoopbackServer server;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();

    void SetUp() override { Preferences::shared().remove(AppState::refreshTokenKey); }

    std::unique_ptr<AppState> makeState(const QString& token, QUrl base = {}) {
        store->items[AppState::refreshTokenKey] = token;
        if (base.isEmpty())
            base = QUrl(QString::fromStdString(server.url("/api")));
        auto state = std::make_unique<AppState>(store, LauncherService(base));
        test::waitFor(state->tokenRestored());
        return state;
    }

    // Runs one refresh as the view's appearance does; returns what it wrote to standard output.
    static std::string refresh(RefreshViewModel& model) {
        QSignalSpy signingIn(&model, &RefreshViewModel::signingInChanged);
        test::CapturedStdout out;
        model.start();
        const bool ended = test::waitUntil([&] { return !model.signingIn(); });
        std::string text = out.text();
        EXPECT_TRUE(ended);
        EXPECT_EQ(signingIn.count(), 2); // on, then off
        return text;
    }

    // The service answers as the case says; one refresh runs from the stored token "stored-refresh-1".
    struct Refreshed {
        std::unique_ptr<AppState> state;
        std::unique_ptr<RefreshViewModel> model;
        std::string log;
    };
    Refreshed refreshAgainst(const RefreshCase& c) {
        test::LoopbackServer::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.contentType = c.contentType;
        server.serve("/api/auth/refresh", reply);
        Refreshed run{makeState("stored-refresh-1"), std::make_unique<RefreshViewModel>(), {}};
        run.model->setAppState(run.state.get());
        run.log = refresh(*run.model);
        EXPECT_EQ(run.model->message().toStdString(), c.shown.toStdString());
        EXPECT_FALSE(run.state->credentials());
        EXPECT_EQ(run.log.find("stored-refresh-1"), std::string::npos) << run.log;
        return run;
    }
};

TEST_F(RefreshViewModelTest, UnreadableAnswersAndServiceTroubleShowWhyAndKeepTheToken) {
    const auto busyText = [this](int status) {
        return QString("The launcher service at 127.0.0.1:%1 answered HTTP status %2 to the sign-in renewal. Your "
                       "sign-in is kept: try again.")
            .arg(server.port())
            .arg(status);
    };
    const std::vector<RefreshCase> cases = {
        {"200 garbage", 200, R"({"id":"1","name":"Alex","token":"access-77"})", "application/json",
         "keyNotFound at (document root): No value associated with key \"refresh\"."},
        {"200 not JSON", 200, "access-77 refresh-77", "text/plain",
         "dataCorrupted at (document root): The given data was not valid JSON. [json.exception.parse_error.101] "
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '...'"},
        {"200 with a name no player has", 200,
         SignInResult{"1", std::string(100000, 'M'), "access-77", "refresh-77"}.encode().toStdString(),
         "application/json", "The launcher service sent a player name of 100000 characters; at most 64 are allowed."},
        {"429 come back later", 429, R"({"message":"Too many requests."})", "application/json", "Too many requests."},
        {"503 with a message", 503, R"({"message":"Down for maintenance."})", "application/json",
         "Down for maintenance."},
        // A service in trouble that gives no reason: its status, the kept sign-in and what to do.
        {"500 HTML", 500, "<html><body>Internal Server Error</body></html>", "text/html", busyText(500)},
        {"503 plain text", 503, "Service Unavailable", "text/plain", busyText(503)},
        {"429 empty", 429, "", "text/plain", busyText(429)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = refreshAgainst(c);
        EXPECT_EQ(run.state->azureRefreshToken(), "stored-refresh-1");
        EXPECT_EQ(store->items[AppState::refreshTokenKey], "stored-refresh-1");
        EXPECT_EQ(run.state->signInNotice(), "");
        EXPECT_NE(run.log.find("Attempting refresh for (16 characters)"), std::string::npos) << run.log;
    }
}

// The service refused the token (a 4xx answer): it is dead, so it leaves the secure store, and the sign-in view
// that follows shows why above its "Sign In" button; the next start does not try it again.
TEST_F(RefreshViewModelTest, RefusedTokenIsRemovedAndTheSignInViewSaysWhy) {
    const std::vector<RefreshCase> cases = {
        {"401 with a message", 401, R"({"message":"Your sign-in has expired. Please sign in again."})",
         "application/json", "Your sign-in has expired. Please sign in again."},
        {"400 revoked", 400, R"({"message":"This sign-in was revoked."})", "application/json",
         "This sign-in was revoked."},
        {"403 HTML", 403, "<html>Forbidden</html>", "text/html",
         "dataCorrupted at (document root): The given data was not valid JSON. [json.exception.parse_error.101] "
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '...'"},
        {"message quoting the token", 401, R"({"message":"Token stored-refresh-1 is revoked."})", "application/json",
         "Token (redacted) is revoked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = refreshAgainst(c);
        AppState* state = run.state.get();
        EXPECT_EQ(state->signInNotice().toStdString(), c.shown.toStdString());
        EXPECT_EQ(state->azureRefreshToken(), "");
        test::waitFor(state->tokenStored());
        EXPECT_EQ(store->items.count(AppState::refreshTokenKey), 0u);
        // Signing in again replaces the dead token and ends the notice.
        state->setCredentials(SignInResult{"1", "Alex", "access-77", "stored-refresh-3"});
        EXPECT_EQ(state->signInNotice(), "");
    }
}

TEST_F(RefreshViewModelTest, ValidRecordReplacesTheTokenAndSetsCredentials) {
    const SignInResult record{"1", "Alex", "access-77", "stored-refresh-2"};
    server.serve("/api/auth/refresh", record.encode().toStdString());
    auto state = makeState("stored-refresh-1");
    RefreshViewModel model;
    model.setAppState(state.get());
    const std::string log = refresh(model);
    EXPECT_EQ(state->credentials(), record);
    EXPECT_EQ(state->azureRefreshToken(), "stored-refresh-2");
    test::waitFor(state->tokenStored());
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "stored-refresh-2");
    EXPECT_EQ(model.message(), "");
    EXPECT_EQ(server.lastQuery("/api/auth/refresh"), "refreshToken=stored-refresh-1");
    for (const char* secret : {"stored-refresh-1", "stored-refresh-2", "access-77"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(RefreshViewModelTest, SameTokenAgainIsStillTheStoredOne) {
    const SignInResult record{"1", "Alex", "access-77", "stored-refresh-1"};
    server.serve("/api/auth/refresh", record.encode().toStdString());
    auto state = makeState("stored-refresh-1");
    RefreshViewModel model;
    model.setAppState(state.get());
    refresh(model);
    EXPECT_EQ(state->credentials(), record);
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "stored-refresh-1");
}

TEST_F(RefreshViewModelTest, TokenIsPercentEncodedInTheRequest) {
    server.serve("/api/auth/refresh", R"({"message":"no"})", 401);
    const QString token = QString::fromUtf8("a b+c/d=&\xc3\xa9?#");
    auto state = makeState(token);
    RefreshViewModel model;
    model.setAppState(state.get());
    refresh(model);
    // The service reads back exactly the token.
    EXPECT_EQ(server.lastQuery("/api/auth/refresh"), "refreshToken=a b+c/d=&\xc3\xa9?#");
    EXPECT_EQ(refreshRequestURL(state->service().authRefreshURL, token).toEncoded(),
              QByteArray::fromStdString(server.url("/api/auth/refresh?refreshToken=a%20b%2Bc%2Fd%3D%26%C3%A9%3F%23")));
    EXPECT_EQ(model.message(), "no");
}

TEST_F(RefreshViewModelTest, NoConnectionEndsWithAMessageNamingTheService) {
    int port = 0;
    {
        test::LoopbackServer closed;
        port = closed.port();
    }
    auto state = makeState("stored-refresh-1", QUrl(QString("http://127.0.0.1:%1/api").arg(port)));
    RefreshViewModel model;
    model.setAppState(state.get());
    const std::string log = refresh(model);
    const QString prefix = QString("Could not reach the launcher service at 127.0.0.1:%1: ").arg(port);
    EXPECT_TRUE(model.message().startsWith(prefix)) << model.message().toStdString();
    EXPECT_GT(model.message().size(), prefix.size());
    EXPECT_FALSE(model.message().contains("stored-refresh-1"));
    EXPECT_FALSE(model.signingIn());
    EXPECT_FALSE(state->credentials());
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "stored-refresh-1");
    EXPECT_EQ(log.find("stored-refresh-1"), std::string::npos);
}

// The window was online; the renewal finds the service gone: the window goes offline, the kept player plays, the
// stored sign-in stays for when the service is back.
TEST_F(RefreshViewModelTest, AServiceGoneSinceStartUpTakesTheWindowOfflineWithTheKeptPlayer) {
    int port = 0;
    {
        test::LoopbackServer closed;
        port = closed.port();
    }
    const QUrl base(QString("http://127.0.0.1:%1/api").arg(port));
    auto state = makeState("stored-refresh-1", base);
    state->setInitializationStatusForTest(
        InitStatus::success(VersionManifest::decode(test::fixture("manifest/version_manifest_v2.json"))));
    const auto kept = OfflineStore::atDefaultLocation(base);
    ASSERT_TRUE(kept);
    kept->keepPlayer(OfflineStore::Player{"0123", "Alex"});
    RefreshViewModel model;
    model.setAppState(state.get());
    refresh(model);
    EXPECT_TRUE(state->offline());
    EXPECT_EQ(state->startupCause().toStdString(), "The launcher service at " + base.toString().toStdString() +
                                                       " cannot be reached: the connection was refused.");
    ASSERT_TRUE(state->credentials());
    EXPECT_EQ(state->credentials()->name, "Alex");
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "stored-refresh-1");
    kept->keepPlayer(std::nullopt);
}

TEST_F(RefreshViewModelTest, NoRequestURLClearsTheToken) {
    auto state = makeState("stored-refresh-1", QUrl("relative/api"));
    RefreshViewModel model;
    model.setAppState(state.get());
    const std::string log = refresh(model);
    EXPECT_NE(log.find("Failed to build refresh token. Resetting.\n"), std::string::npos) << log;
    EXPECT_EQ(state->azureRefreshToken(), "");
    test::waitFor(state->tokenStored());
    EXPECT_EQ(store->items.count(AppState::refreshTokenKey), 0u);
    EXPECT_EQ(server.totalRequests(), 0);
}

} // namespace
