// SPDX-License-Identifier: MIT
#include "account/LauncherService.h"
#include "foundation/Json.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace hm;

namespace {

// Checks the client side of the launcher service: which base URLs it takes, the endpoints derived
// from them, the decoding of sign-in results, and the preflight request. The preflight tests share
// a fixture that serves a chosen body and status from a loopback server and runs the request to
// its end. Only a well-formed response with a message counts as a failure there; the other answers
// tried, and an unreachable service, let the launcher run. The last test changes process-wide
// configuration, first through the environment and then through configure.
TEST(ServiceBaseURL, HttpsOrLoopbackOnly) {
    for (const char* good : {"https://service.example/api", "http://127.0.0.1:8765/api", "http://127.9.9.9/api",
                             "http://localhost:1/api", "http://[::1]:80/api"})
        EXPECT_FALSE(checkServiceBaseURL(QUrl(good)).has_value()) << good;
    for (const char* bad : {"http://service.example/api", "http://10.0.0.1/api", "ftp://127.0.0.1/api", "not a url",
                            "/api", "file:///api"})
        EXPECT_TRUE(checkServiceBaseURL(QUrl(bad)).has_value()) << bad;
}

TEST(ServiceEndpoints, DerivedFromTheBase) {
    const LauncherService service(QUrl("https://service.example/api"));
    EXPECT_EQ(service.authStartURL.toString(), "https://service.example/api/auth/start");
    EXPECT_EQ(service.authRefreshURL.toString(), "https://service.example/api/auth/refresh");
    EXPECT_EQ(service.preflightURL.toString(), "https://service.example/api/preflight");
    EXPECT_EQ(service.manifestURL.toString(), "https://service.example/api/manifest");
}

TEST(SignInResultJson, RequiresFourStrings) {
    const auto result = SignInResult::decode(R"({"id":"u","name":"Steve","token":"t","refresh":"r","extra":1})");
    EXPECT_EQ(result, (SignInResult{"u", "Steve", "t", "r"}));
    EXPECT_EQ(SignInResult::decode(result.encode()), result);
    // The unknown member is dropped on decoding, and the four others are written compactly in this
    // order.
    EXPECT_EQ(result.encode(), R"({"id":"u","name":"Steve","token":"t","refresh":"r"})");
    // In turn: a missing member, a number for a string, an array instead of an object, and no JSON
    // at all.
    for (const char* bad :
         {R"({"id":"u","name":"Steve","token":"t"})", R"({"id":"u","name":1,"token":"t","refresh":"r"})", "[]", ""})
        EXPECT_THROW(SignInResult::decode(bad), DecodeError) << bad;
}

class PreflightTest : public testing::Test {
protected:
    // Must stay declared before service, whose initialiser asks the server for its URL.
    test::LoopbackServer server;
    LauncherService service{QUrl(QString::fromStdString(server.url("/api")))};

    PreflightStatus answer(const std::string& body, int status = 200) {
        server.serve("/api/preflight", body, status);
        return test::runTask(preflight(service));
    }
};

TEST_F(PreflightTest, OnlyAPreflightResponseBlocks) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::optional<PreflightResponse> failure;
    };
    // The status code does not decide: a 500 with a message blocks, a 500 with HTML does not. A
    // url member that is present but unusable voids the whole response, so "url":5 gives no
    // failure even though the message is fine.
    const std::vector<Case> cases = {
        {"empty body", "", 200, std::nullopt},
        {"empty object", "{}", 200, std::nullopt},
        {"html", "<html>hi</html>", 200, std::nullopt},
        {"message", R"({"message":"Update required"})", 200, PreflightResponse{"Update required", std::nullopt}},
        {"message with url", R"({"message":"Update","url":"https://example.com/get"})", 200,
         PreflightResponse{"Update", "https://example.com/get"}},
        {"message with invalid url", R"({"message":"Update","url":"http://exa mple.com/%zz"})", 200, std::nullopt},
        {"message with non-string url", R"({"message":"Update","url":5})", 200, std::nullopt},
        {"500 with message", R"({"message":"Down for maintenance"})", 500,
         PreflightResponse{"Down for maintenance", std::nullopt}},
        {"500 html", "<html>oops</html>", 500, std::nullopt},
        {"message not a string", R"({"message":42})", 200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.body, c.status).failure, c.failure);
    }
}

TEST(PreflightLink, OnlyHttpsAndLoopbackHttpURLsAreLinks) {
    struct Case {
        const char* url;
        bool link;
    };
    // The host must match as a whole: 127.0.0.1.example.com starts like a loopback address but is
    // an ordinary domain name. An https URL without a host is no link either.
    for (const Case& c :
         {Case{"https://example.com/get", true}, Case{"http://127.0.0.1:8765/update", true},
          Case{"HTTPS://example.com/", true}, Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
          Case{"data:text/html,hi", false}, Case{"/relative/page", false}, Case{"mailto:a@example.com", false},
          Case{"https:///no-host", false}, Case{"http://example.com/get", false},
          Case{"http://localhost:8765/update", true}, Case{"http://[::1]:8765/update", true},
          Case{"http://127.0.0.1.example.com/update", false}, Case{"ftp://example.com/file", false},
          Case{"JavaScript:alert(1)", false}, Case{"vbscript:msgbox", false}}) {
        SCOPED_TRACE(c.url);
        const auto decoded = PreflightResponse::decode(
            QByteArray::fromStdString(nlohmann::json{{"message", "Update"}, {"url", c.url}}.dump()));
        // The text is kept as sent; only the link is filtered.
        EXPECT_EQ(decoded.url, c.url);
        EXPECT_EQ(decoded.link().has_value(), c.link);
        // Both accepted schemes, http and https, begin with these four letters.
        if (c.link)
            EXPECT_EQ(decoded.link()->scheme().toLower().left(4), "http");
    }
    EXPECT_FALSE((PreflightResponse{"Update", std::nullopt}).link());
}

TEST_F(PreflightTest, UnreachableServiceLetsTheLauncherRun) {
    // Counts on nothing listening at port 1, so that the connection fails instead of being
    // answered.
    const LauncherService nowhere(QUrl("http://127.0.0.1:1/api"));
    EXPECT_TRUE(test::runTask(preflight(nowhere)).isSuccess());
}

TEST_F(PreflightTest, SendsTheApplicationVersion) {
    QCoreApplication::setApplicationVersion("1.2.3");
    answer("");
    EXPECT_EQ(server.lastQuery("/api/preflight"), "app_version=1.2.3");
    // Clears the process-wide value so that later tests do not see 1.2.3. With no version the
    // query is the bare name, without an equals sign.
    QCoreApplication::setApplicationVersion(QString());
    answer("");
    EXPECT_EQ(server.lastQuery("/api/preflight"), "app_version");
}

} // namespace

namespace {

TEST(ServiceBaseURL, EnvironmentOverridesTheDefaultAndIsChecked) {
    qputenv("HEARTHMARK_SERVICE_URL", "https://service.example/api");
    auto chosen = LauncherService::configuredBaseURL();
    ASSERT_TRUE(std::holds_alternative<QUrl>(chosen));
    EXPECT_EQ(std::get<QUrl>(chosen).toString(), "https://service.example/api");
    qputenv("HEARTHMARK_SERVICE_URL", "http://service.example/api");
    // The variant holds a QString when the URL is refused: plain http to a host that is not
    // loopback fails here as in checkServiceBaseURL.
    EXPECT_TRUE(std::holds_alternative<QString>(LauncherService::configuredBaseURL()));
    EXPECT_TRUE(LauncherService::configure("ftp://127.0.0.1/api").has_value());
    // The environment still holds the refused URL at this point, so the next check can only find a
    // QUrl if the configured value is looked at first.
    EXPECT_FALSE(LauncherService::configure("http://127.0.0.1:9/api").has_value());
    EXPECT_EQ(std::get<QUrl>(LauncherService::configuredBaseURL()).toString(), "http://127.0.0.1:9/api")
        << "the option wins over the environment";
    qunsetenv("HEARTHMARK_SERVICE_URL");
}

} // namespace
