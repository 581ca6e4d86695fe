// SPDX-License-Identifier: MIT
// Nothing waits for ever: a server that keeps asking for time is asked a bounded number of times within one wait
// budget per request, a start-up shares one budget between all its requests, an HTTP date is waited for, and a
// cancellation ends a wait at once. Against a real loopback server.
#include "core/AppState.h"
#include "core/Preferences.h"
#include "foundation/CError.h"
#include "foundation/Transfer.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace hm;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

test::LoopbackServer::Reply busy(int status, std::string retryAfter) {
    test::LoopbackServer::Reply reply;
    reply.status = status;
    reply.body = "come back later";
    reply.headers = {{"Retry-After", std::move(retryAfter)}};
    return reply;
}

// Restores the default bound after a case that shortened it.
struct ShortWaitBound {
    explicit ShortWaitBound(std::chrono::milliseconds bound) { setServerWaitBound(bound); }
    ~ShortWaitBound() { setServerWaitBound(std::chrono::seconds(60)); }
};

TEST(Waits, EveryWaitIsBoundedAndEndsWithTheURLAndTheLastStatus) {
    test::TempDir home;
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.path().string()));
    struct Case {
        const char* name;
        std::function<void(test::LoopbackServer&)> run;
    };
    const std::vector<Case> cases = {
        {"an answer that asks for no wait, for ever",
         [](test::LoopbackServer& server) {
             const Source source = server.publish("/doc", "the document");
             server.serve("/doc", busy(503, "0"));
             const CError error = test::expectCError([&] { test::runTask(fetchSource(source, true)); });
             EXPECT_EQ(error.text(), "HTTP 503 for " + source.url);
             EXPECT_EQ(server.requestCount("/doc"), serverWaitAttempts + 1);
         }},
        {"a download asked to wait for ever",
         [](test::LoopbackServer& server) {
             test::TempDir dir;
             const Source source = server.publish("/file", "the file");
             server.serve("/file", busy(429, "0"));
             const CError error = test::expectCError([&] {
                 test::runTask(downloadSource(source, Location{dir.path(), "file"}));
             });
             EXPECT_EQ(error.text(), "HTTP 429 for " + source.url);
             EXPECT_EQ(server.requestCount("/file"), serverWaitAttempts + 1);
         }},
        {"an HTTP date is waited for",
         [](test::LoopbackServer& server) {
             const Source source = server.publish("/dated", "the document");
             // IMF-fixdate, two seconds ahead.
             const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(2),
                                                        QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
             server.serveOnce("/dated", busy(503, date.toStdString()));
             test::CapturedStdout out;
             EXPECT_EQ(test::runTask(fetchData(QUrl(QString::fromStdString(source.url)))).status, 200);
             EXPECT_EQ(server.requestCount("/dated"), 2);
             EXPECT_TRUE(contains(out.text(), ": the server asked to wait ")) << out.text();
         }},
        {"one start-up, one budget for the preflight and the manifest",
         [](test::LoopbackServer& server) {
             const ShortWaitBound bound(std::chrono::seconds(3));
             for (const auto& key : {AppState::memoryKey, AppState::favoritesKey, AppState::refreshTokenKey})
                 Preferences::shared().remove(key);
             server.serve("/api/preflight", "");
             server.serveOnce("/api/preflight", busy(503, "2"));
             server.serve("/api/manifest", test::fixture("manifest/version_manifest_v2.json").toStdString());
             server.serveOnce("/api/manifest", busy(503, "2"));
             AppState state(std::make_shared<MemorySecureStore>(),
                            LauncherService(QUrl(QString::fromStdString(server.url("/api")))));
             test::runTask(state.initialize());
             // The two are asked at once; the first to be asked to wait takes the budget, the other's answer stands.
             const int preflights = server.requestCount("/api/preflight"),
                       manifests = server.requestCount("/api/manifest");
             EXPECT_EQ(preflights + manifests, 3) << preflights << " preflights, " << manifests << " manifests";
             if (manifests == 1) {
                 ASSERT_EQ(state.initializationStatus().kind, InitStatus::Kind::Failure);
                 const std::string cause = state.preflightMessage().toStdString();
                 EXPECT_TRUE(contains(cause, server.url("/api/manifest"))) << cause;
                 EXPECT_TRUE(contains(cause, "503")) << cause;
             } else {
                 EXPECT_EQ(state.initializationStatus().kind, InitStatus::Kind::Success);
             }
         }},
        {"a cancellation ends a wait at once",
         [](test::LoopbackServer& server) {
             const Source source = server.publish("/slow", "the document");
             server.serve("/slow", busy(503, "50"));
             const CancelToken token;
             QTimer poll;
             QObject::connect(&poll, &QTimer::timeout, [&] {
                 if (server.requestCount("/slow") > 0)
                     token.cancel();
             });
             poll.start(20);
             QElapsedTimer timer;
             timer.start();
             EXPECT_THROW(test::runTask(fetchSource(source, true, token)), Cancelled);
             EXPECT_LT(timer.elapsed(), 40'000) << "ended with the wait, not after it";
             EXPECT_EQ(server.requestCount("/slow"), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackServer server;
        c.run(server);
    }
    qputenv("XDG_DATA_HOME", savedDataHome);
}

} // namespace
