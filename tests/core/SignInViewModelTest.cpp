// SPDX-License-Identifier: MIT
// The sign-in action over a real web-authentication session: callbacks reach it as the OS hand-off would bring them.
#include "core/SignInViewModel.h"
#include "core/Preferences.h"
#include "platform/UrlHandoff.h"
#include "platform/WebAuthSession.h"

#include "support/SignInSupport.h"

#include <QLocalServer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace hm;

namespace {

class SignInViewModelTest : public testing::Test {
protected:
    test::PrivateRuntime runtime;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::unique_ptr<AppState> state;
    SignInViewModel model;

    void SetUp() override {
        Preferences::shared().remove(AppState::refreshTokenKey);
        qputenv("BROWSER", "true"); // a browser that shows nothing: the test brings the callback itself
        store->items[AppState::refreshTokenKey] = "old-refresh";
        state = std::make_unique<AppState>(store, LauncherService(QUrl("http://127.0.0.1:9/api")));
        test::waitFor(state->tokenRestored());
        model.setAppState(state.get());
    }

    // Starts a sign-in and waits until its session listens.
    WebAuthSession& startSignIn() {
        model.signIn();
        EXPECT_TRUE(model.signingIn());
        EXPECT_TRUE(test::waitUntil([] { return WebAuthSession::waiting() != nullptr; }));
        return *WebAuthSession::waiting();
    }

    void waitUntilDone() {
        ASSERT_TRUE(test::waitUntil([this] { return !model.signingIn(); }));
    }

    static QString encoded(const SignInResult& result) { return QString::fromLatin1(result.encode().toBase64()); }
};

const SignInResult fresh{"0f3c", "Alex", "access-1234", "new-refresh"};

// The callback's query items; the test adds the waiting sign-in's state.
struct FailureCase {
    const char* name;
    QString query;
    QString shown;
};

TEST_F(SignInViewModelTest, FailureTable) {
    const std::vector<FailureCase> cases = {
        {"error_message only", "error_message=Account%20locked", "Unknown Error: Account locked"},
        {"neither item", "other=1", "Unknown Error: Unknown error"},
        {"only the state", "", "Unknown Error: Unknown error"},
        {"bare signInResult is missing", "signInResult&error_message=Denied", "Unknown Error: Denied"},
        {"Base64 with a line break", "signInResult=eyJp%0AZCI6",
         "Decoding Error: Failed to decode base-64: (9 characters)"},
        {"Base64 without its padding", "signInResult=eyJpZCI",
         "Decoding Error: Failed to decode base-64: (7 characters)"},
        {"empty value", "signInResult=",
         "Decoding Error: Failed to decode SignInResult: dataCorrupted at (document root): The given data was not "
         "valid JSON. [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
         "value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"JSON without refresh",
         "signInResult=" + QString::fromLatin1(QUrl::toPercentEncoding(
                               QByteArray(R"({"id":"1","name":"Alex","token":"access-1234"})").toBase64())),
         "Decoding Error: Failed to decode SignInResult: keyNotFound at (document root): No value associated with "
         "key \"refresh\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedStdout out;
        WebAuthSession& session = startSignIn();
        const QString sent = QUrlQuery(session.startURL()).queryItemValue("state");
        EXPECT_TRUE(
            session.deliver(QUrl("hearthmark://auth?" + c.query + (c.query.isEmpty() ? "" : "&") + "state=" + sent)));
        waitUntilDone();
        const std::string log = out.text();
        EXPECT_EQ(model.errorMessage().toStdString(), c.shown.toStdString());
        EXPECT_TRUE(model.errorMessageShown());
        EXPECT_FALSE(state->credentials());
        EXPECT_EQ(state->azureRefreshToken(), "old-refresh");
        EXPECT_EQ(store->items[AppState::refreshTokenKey], "old-refresh");
        EXPECT_NE(log.find("Started session...\nCallback...\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("access-1234"), std::string::npos);
        model.dismissError();
        EXPECT_FALSE(model.errorMessageShown());
        EXPECT_FALSE(state->credentials());
    }
}

// Cancelling is the player's own choice: the view goes back to "Sign In" with a quiet note, without an alert.
TEST_F(SignInViewModelTest, CancelEndsTheWaitWithoutAnAlert) {
    startSignIn();
    EXPECT_EQ(model.note(), "");
    model.cancel();
    waitUntilDone();
    EXPECT_FALSE(model.errorMessageShown());
    EXPECT_EQ(model.errorMessage(), "");
    EXPECT_EQ(model.note(), "Login cancelled.");
    EXPECT_FALSE(state->credentials());
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "old-refresh");
    EXPECT_EQ(WebAuthSession::waiting(), nullptr);
    // A new attempt can start at once, and the note is gone while it runs.
    startSignIn();
    EXPECT_EQ(model.note(), "");
    model.cancel();
    waitUntilDone();
    EXPECT_FALSE(model.errorMessageShown());
}

TEST_F(SignInViewModelTest, BothItemsPresentUsesTheRecordAndReplacesTheStoredToken) {
    test::CapturedStdout out;
    // The window chooses its view from the state: a new token without the credentials beside it would read as
    // a stored sign-in and send the service a refresh for what the callback carried.
    std::vector<bool> credentialsWithToken;
    QObject::connect(state.get(), &AppState::azureRefreshTokenChanged, state.get(),
                     [&] { credentialsWithToken.push_back(state->hasCredentials()); });
    WebAuthSession& session = startSignIn();
    const QString sent = QUrlQuery(session.startURL()).queryItemValue("state");
    EXPECT_TRUE(session.deliver(QUrl("hearthmark://auth?error_message=ignored&signInResult=" +
                                     QString::fromLatin1(QUrl::toPercentEncoding(encoded(fresh))) + "&state=" + sent)));
    waitUntilDone();
    EXPECT_FALSE(model.errorMessageShown());
    EXPECT_EQ(state->credentials(), fresh);
    EXPECT_EQ(state->azureRefreshToken(), "new-refresh");
    test::waitFor(state->tokenStored());
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "new-refresh");
    EXPECT_EQ(credentialsWithToken, std::vector<bool>{true});
    const std::string log = out.text();
    EXPECT_NE(log.find("Started session...\nCallback...\nReceived res; Saving...\n"), std::string::npos) << log;
    for (const char* secret : {"access-1234", "new-refresh"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(SignInViewModelTest, StartURLCarriesAFreshUpperCaseStateOnly) {
    WebAuthSession& first = startSignIn();
    const QUrl url = first.startURL();
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), "http://127.0.0.1:9/api/auth/start");
    const QUrlQuery query(url);
    ASSERT_EQ(query.queryItems().size(), 1);
    const QString state = query.queryItemValue("state");
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(state).hasMatch())
        << state.toStdString();
    model.cancel();
    waitUntilDone();
    model.dismissError();
    EXPECT_NE(QUrlQuery(startSignIn().startURL()).queryItemValue("state"), state);
    model.cancel();
    waitUntilDone();
}

TEST_F(SignInViewModelTest, WrongStateAndNobodyWaitingChangeNothing) {
    const QString record = QString::fromLatin1(QUrl::toPercentEncoding(encoded(fresh)));
    test::CapturedStdout out;
    // Nobody waits yet.
    EXPECT_FALSE(WebAuthSession::deliverToWaiting(QUrl("hearthmark://auth?signInResult=" + record)));
    EXPECT_FALSE(state->credentials());

    WebAuthSession& session = startSignIn();
    const QString sent = QUrlQuery(session.startURL()).queryItemValue("state");
    EXPECT_FALSE(WebAuthSession::deliverToWaiting(
        QUrl("hearthmark://auth?signInResult=" + record + "&state=00000000-0000-0000-0000-000000000000")));
    EXPECT_FALSE(WebAuthSession::deliverToWaiting(QUrl("otherscheme://auth?signInResult=" + record)));
    test::waitUntil([] { return false; }, 50); // let anything queued run
    EXPECT_TRUE(model.signingIn());
    EXPECT_FALSE(state->credentials());
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "old-refresh");

    EXPECT_TRUE(WebAuthSession::deliverToWaiting(QUrl("hearthmark://auth?signInResult=" + record + "&state=" + sent)));
    waitUntilDone();
    EXPECT_EQ(state->credentials(), fresh);
    // Once done, the same callback again is ignored.
    EXPECT_FALSE(WebAuthSession::deliverToWaiting(QUrl("hearthmark://auth?signInResult=" + record)));
    const std::string log = out.text();
    EXPECT_NE(log.find("Ignored a sign-in callback: no sign-in is waiting"), std::string::npos) << log;
    EXPECT_NE(log.find("Ignored a sign-in callback: it belongs to another sign-in"), std::string::npos) << log;
    EXPECT_EQ(log.find(record.toStdString()), std::string::npos);
    EXPECT_EQ(log.find("access-1234"), std::string::npos);
}

// No browser opens: the view still has the page's address for the player to open by hand, and an address the
// player pastes back signs in; anything else pasted is refused with a text and the wait goes on.
TEST_F(SignInViewModelTest, WithoutABrowserTheAddressIsShownAndAPastedOneSignsIn) {
    qputenv("BROWSER", QByteArray::fromStdString((runtime.path() / "no-such-browser").string()));
    WebAuthSession& session = startSignIn();
    EXPECT_FALSE(model.browserOpened());
    EXPECT_EQ(model.startAddress(), QString::fromUtf8(session.startURL().toEncoded()));
    const QString sent = QUrlQuery(session.startURL()).queryItemValue("state");
    const QString record = QString::fromLatin1(QUrl::toPercentEncoding(encoded(fresh)));
    for (const QString& wrong : {QString("https://example.com/?state=" + sent), QString("not an address"),
                                 QString("hearthmark://auth?signInResult=" + record)}) {
        EXPECT_FALSE(model.usePastedAddress(wrong)) << wrong.toStdString();
        EXPECT_EQ(model.pasteMessage(), "That is not the address of this sign-in; still waiting.");
        EXPECT_TRUE(model.signingIn());
    }
    EXPECT_TRUE(model.usePastedAddress("  hearthmark://auth?signInResult=" + record + "&state=" + sent + "\n"));
    EXPECT_EQ(model.pasteMessage(), "");
    waitUntilDone();
    EXPECT_EQ(state->credentials(), fresh);
    EXPECT_EQ(model.startAddress(), "");
    EXPECT_FALSE(model.usePastedAddress("hearthmark://auth?state=" + sent)); // nothing waits any more
}

TEST_F(SignInViewModelTest, SessionThatCannotWaitIsAnUnknownError) {
    // Another process already waits at the hand-off address.
    QLocalServer other;
    ASSERT_TRUE(other.listen(UrlHandoff::socketPath()));
    model.signIn();
    waitUntilDone();
#ifdef Q_OS_MACOS
    EXPECT_EQ(model.errorMessage(), "An unknown error occurred. Please quit Safari and try again.");
#else
    EXPECT_EQ(model.errorMessage(), "An unknown error occurred. Please quit your web browser and try again.");
#endif
    EXPECT_TRUE(model.errorMessageShown());
    EXPECT_EQ(state->azureRefreshToken(), "old-refresh");
}

TEST_F(SignInViewModelTest, SignInDoesNothingWhileOneRuns) {
    WebAuthSession& session = startSignIn();
    model.signIn();
    EXPECT_EQ(WebAuthSession::waiting(), &session);
    model.cancel();
    waitUntilDone();
    EXPECT_FALSE(model.errorMessageShown());
    EXPECT_EQ(WebAuthSession::waiting(), nullptr);
}

} // namespace
