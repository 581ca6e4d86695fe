// SPDX-License-Identifier: MIT
// Which redirects a request follows: to https, to plain http only on a loopback host (wherever the request
// started, checked before the target's name is looked up), and never in a loop without end.
#include "foundation/CError.h"
#include "foundation/HttpClient.h"
#include "foundation/Transfer.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace hm;
using hm::test::LoopbackServer;
using hm::test::runTask;

namespace {

// A name that is not loopback, answered by the client itself with 127.0.0.1.
constexpr const char* elsewhere = "service.hearthmark.test";

// Runs requests through the shared HTTP client against two loopback servers, one plain and one
// with TLS, whose redirects each test lays out. Both serve /target with a different body, so the
// body that arrives tells which server answered last. SetUp can fill in the client's settings only
// once the servers exist, because the name override needs the plain server's port, and TearDown
// replaces them since the client outlives the fixture. A refused redirect surfaces as an exception
// from get(), and the servers' request counts show whether a forbidden hop was made anyway.
class RedirectTest : public testing::Test {
protected:
    // Must be filled before a fixture is constructed: the initializer of secure already reads both
    // paths through it. GoogleTest runs SetUpTestSuite ahead of the first fixture, which gives
    // that order.
    static inline std::unique_ptr<test::TempDir> certificates;
    static void SetUpTestSuite() {
        certificates = std::make_unique<test::TempDir>();
        test::writeSelfSignedCertificate(certificate(), key());
    }
    // After this certificate() and key() would dereference a null pointer, so nothing may call
    // them once the suite has ended.
    static void TearDownTestSuite() { certificates.reset(); }
    static std::string certificate() { return (certificates->path() / "cert.pem").string(); }
    static std::string key() { return (certificates->path() / "key.pem").string(); }

    LoopbackServer plain;
    LoopbackServer secure{certificate(), key()};

    void SetUp() override {
        HttpClient::shared().setCaFile(certificate());
        HttpClient::shared().setResolveOverrides(
            {std::string(elsewhere) + ":" + std::to_string(plain.port()) + ":127.0.0.1"});
        plain.serve("/target", "arrived");
        secure.serve("/target", "arrived securely");
    }
    void TearDown() override {
        // Without this, later tests in the same process would go on with the certificate path and
        // port of servers that are gone.
        HttpClient::shared().setCaFile({});
        HttpClient::shared().setResolveOverrides({});
    }

    // The host is not loopback by name, yet the connection lands on the plain server, so a hop
    // that should have been refused shows up in its request count.
    std::string plainElsewhere(const std::string& path) const {
        return "http://" + std::string(elsewhere) + ":" + std::to_string(plain.port()) + path;
    }

    static void redirect(LoopbackServer& server, const std::string& path, const std::string& to) {
        LoopbackServer::Reply reply;
        reply.redirectTo = to;
        server.serve(path, reply);
    }

    // Blocks until the transfer is done and lets its exception through, which the expectCError
    // calls rely on.
    static HttpResponse get(const std::string& url) { return runTask(fetchData(QUrl(QString::fromStdString(url)))); }
};

TEST_F(RedirectTest, PlainHttpIsFollowedOnlyToLoopback) {
    // Proves that the override works; otherwise the zero count at the end could merely mean that
    // the name led nowhere.
    ASSERT_EQ(get(plainElsewhere("/target")).body, "arrived") << "the name reaches the plain server";
    plain.resetCounts();

    // A name no resolver answers: a hop that looked it up would fail as a lookup, not as the refusal.
    const std::string unresolvable = "http://hearthmark-elsewhere.invalid/target";
    redirect(secure, "/down", plainElsewhere("/target"));
    // Goes from https to https to http, so the rule has to be applied at each hop and not just to
    // the first target.
    redirect(secure, "/hop", secure.url("/down")); // the downgrade one hop later
    // Starting on loopback grants nothing: the target's own host decides, here at once and in the
    // next redirect one hop later.
    redirect(plain, "/from-loopback", unresolvable);
    redirect(plain, "/from-loopback-later", plain.url("/from-loopback"));
    redirect(secure, "/down-unresolvable", unresolvable);
    for (const std::string& start : {secure.url("/down"), secure.url("/hop"), plain.url("/from-loopback"),
                                     plain.url("/from-loopback-later"), secure.url("/down-unresolvable")}) {
        SCOPED_TRACE(start);
        const CError error = test::expectCError([&] { get(start); });
        EXPECT_EQ(error.kind(), CError::Kind::networkError);
        // The kind alone would not do, since a refused connection is a networkError too; the text
        // shows that the rule ended the request.
        EXPECT_NE(error.text().find("Refusing a redirect to plain http outside loopback"), std::string::npos)
            << error.text();
    }
    // The counts were cleared after the first fetch, so a single request here would mean that a
    // refused hop was sent.
    EXPECT_EQ(plain.requestCount("/target"), 0);
}

TEST_F(RedirectTest, AllowedHops) {
    struct Case {
        const char* name;
        std::string start;
        std::string expected;
    };
    redirect(secure, "/to-secure", secure.url("/target"));
    redirect(secure, "/to-loopback-http", plain.url("/target"));
    redirect(plain, "/to-loopback-http", plain.url("/target"));
    redirect(plain, "/to-secure", secure.url("/target"));
    const std::vector<Case> cases = {
        {"https to https", secure.url("/to-secure"), "arrived securely"},
        {"https to http on loopback", secure.url("/to-loopback-http"), "arrived"},
        {"http to http on loopback", plain.url("/to-loopback-http"), "arrived"},
        {"http to https", plain.url("/to-secure"), "arrived securely"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected body names the server that must answer last: "arrived" for the plain one,
        // "arrived securely" for the TLS one.
        EXPECT_EQ(get(c.start).body.toStdString(), c.expected);
    }
}

TEST_F(RedirectTest, ARefusedTargetIsNamedWithoutItsQuery) {
    // This target is refused for its scheme, the next one for plain http outside loopback, so both
    // refusals are checked for what they reveal.
    redirect(plain, "/callback", "hearthmark://auth?signInResult=c2VjcmV0&state=S");
    redirect(secure, "/down", plainElsewhere("/target?refreshToken=secret"));
    for (const std::string& start : {plain.url("/callback"), secure.url("/down")}) {
        SCOPED_TRACE(start);
        const CError error = test::expectCError([&] { get(start); });
        EXPECT_EQ(error.text().find("signInResult"), std::string::npos) << error.text();
        EXPECT_EQ(error.text().find("secret"), std::string::npos) << error.text();
    }
}

TEST_F(RedirectTest, ALoopEndsAsANetworkError) {
    redirect(plain, "/loop", plain.url("/loop"));
    const CError error = test::expectCError([&] { get(plain.url("/loop")); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
    // The first request plus 20 followed redirects makes 21; the next redirect is the one that
    // fails.
    EXPECT_EQ(plain.requestCount("/loop"), 21);

    // Here no address redirects to itself, so a check that merely compares a target with the
    // current address would not end the loop.
    redirect(plain, "/ping", plain.url("/pong"));
    redirect(plain, "/pong", plain.url("/ping"));
    EXPECT_EQ(test::expectCError([&] { get(plain.url("/ping")); }).kind(), CError::Kind::networkError);
}

} // namespace
