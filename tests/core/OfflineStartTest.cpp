// SPDX-License-Identifier: MIT
// Start-up that cannot read the version list: the cause in plain words, Try Again, and the offline mode that
// plays installed versions from what the launcher kept. Against a real loopback server and the real local
// service process, each test with its own launcher directory.
#include "core/AppState.h"
#include "core/OfflineStore.h"
#include "core/Preferences.h"
#include "core/StartupFailure.h"
#include "foundation/Files.h"
#include "foundation/Platform.h"
#include "foundation/Transfer.h"
#include "installation/InstallationManager.h"

#include "support/LocalServiceProcess.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace hm;

namespace {

// A loopback port that nothing listens on.
std::string closedPortURL() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::string url = "http://127.0.0.1:" + std::to_string(probe.serverPort()) + "/api";
    probe.close();
    return url;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OfflineStartTest : public testing::Test {
protected:
    test::TempDir home;
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");

    void SetUp() override {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.path().string()));
        for (const auto& key : {AppState::memoryKey, AppState::favoritesKey, AppState::refreshTokenKey})
            Preferences::shared().remove(key);
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", savedDataHome); }

    std::filesystem::path launcherDirectory() const { return home.path() / "quillhaven"; }
    OfflineStore store(const std::string& service) const {
        return OfflineStore(launcherDirectory(), QUrl(QString::fromStdString(service)));
    }

    static std::unique_ptr<AppState> makeState(const std::string& apiURL) {
        return std::make_unique<AppState>(std::make_shared<MemorySecureStore>(),
                                          LauncherService(QUrl(QString::fromStdString(apiURL))));
    }
    static std::unique_ptr<AppState> startedState(const std::string& apiURL) {
        auto state = makeState(apiURL);
        test::runTask(state->initialize());
        return state;
    }
};

TEST_F(OfflineStartTest, EachKindOfFailureIsAnErrorWithItsCauseOrOfflineWithAKeptManifest) {
    test::LoopbackServer server;
    server.serve("/api/preflight", "");
    test::LoopbackServer::Reply silent;
    silent.body = "{}";
    silent.stall = std::chrono::milliseconds(60000);
    server.serve("/silent/preflight", "");
    server.serve("/silent/manifest", silent);
    server.serve("/error/preflight", "");
    server.serve("/error/manifest", "<html>Internal Server Error</html>", 500);
    server.serve("/garbled/preflight", "");
    server.serve("/garbled/manifest", "{\"latest\": [");

    struct Case {
        const char* name;
        std::string api;
        bool unreachable;  // goes offline when a manifest is kept
        std::string cause; // part of the plain cause
        std::string sentence;
    };
    test::TempDir certificates;
    const std::string certificate = (certificates.path() / "cert.pem").string();
    const std::string key = (certificates.path() / "key.pem").string();
    test::writeSelfSignedCertificate(certificate, key);
    test::LoopbackServer untrusted(certificate, key);
    untrusted.serve("/api/preflight", "");
    untrusted.serve("/api/manifest", "{}");
    const std::string refused = closedPortURL();
    const std::vector<Case> cases = {
        {"refused connection", refused, true, "cannot be reached: the connection was refused",
         "The operation couldn\u2019t be completed. (Common.CError error 0.)"},
        {"unknown host name", "http://nonexistent.invalid/api", true,
         "cannot be reached: the name nonexistent.invalid was not found",
         "The operation couldn\u2019t be completed. (Common.CError error 0.)"},
        {"no answer in time", server.url("/silent"), true, "cannot be reached: it did not answer in time",
         "The operation couldn\u2019t be completed. (Common.CError error 0.)"},
        {"certificate not trusted", untrusted.url("/api"), false, "is not trusted: its certificate was not accepted",
         "The operation couldn\u2019t be completed. (Common.CError error 0.)"},
        {"HTTP 500", server.url("/error"), false, "answered with HTTP status 500 instead of the version list",
         "The operation couldn\u2019t be completed. (Common.CError error 2.)"},
        {"bad JSON", server.url("/garbled"), false, "sent a version list that could not be read",
         "The operation couldn\u2019t be completed. (Common.CError error 2.)"},
    };
    const auto limit = documentTimeLimit();
    setDocumentTimeLimit(std::chrono::milliseconds(1500));
    const QByteArray manifest = test::fixture("manifest/version_manifest_v2.json");
    for (const bool kept : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kept ? ", manifest kept" : ", nothing kept"));
            if (kept)
                store(c.api).keepManifest(manifest);
            auto state = startedState(c.api);
            const InitStatus& status = state->initializationStatus();
            if (kept && c.unreachable) {
                ASSERT_EQ(status.kind, InitStatus::Kind::Success);
                EXPECT_TRUE(status.offline);
                EXPECT_EQ(status.manifest->versions.size(), 907u);
                EXPECT_EQ(state->offlineMessage().toStdString(), offlineText);
            } else {
                ASSERT_EQ(status.kind, InitStatus::Kind::Failure);
                EXPECT_FALSE(status.offline);
                EXPECT_EQ(status.failure.message, c.sentence);
                EXPECT_FALSE(status.failure.url.has_value());
                EXPECT_TRUE(status.error);
            }
            // What happened leads, naming the service's address; the generic sentence stays in the state.
            const std::string shown =
                (kept && c.unreachable ? state->startupCause() : state->preflightMessage()).toStdString();
            EXPECT_EQ(shown, describeFailure(status.error).headline);
            EXPECT_TRUE(contains(shown, c.cause)) << shown;
            EXPECT_TRUE(contains(shown, "The launcher service at " + c.api)) << shown;
            EXPECT_FALSE(contains(shown + state->startupCause().toStdString(), "CError")) << shown;
            EXPECT_TRUE(state->canRetry());
            EXPECT_TRUE(state->launcherDirectory().has_value());
        }
    }
    setDocumentTimeLimit(limit);
}

TEST_F(OfflineStartTest, TryAgainRunsStartUpOnceMoreAndGoesBackOnline) {
    test::LoopbackServer server;
    server.serve("/api/preflight", "");
    server.serve("/api/manifest", "<html>Bad Gateway</html>", 502);
    auto state = startedState(server.url("/api"));
    ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Failure);
    EXPECT_EQ(server.requestCount("/api/manifest"), 1) << "start-up reads the manifest once";

    // initialize() keeps the outcome; Try Again asks again, and shows Loading meanwhile.
    test::runTask(state->initialize());
    EXPECT_EQ(server.requestCount("/api/manifest"), 1);
    server.serve("/api/manifest", test::fixture("manifest/version_manifest_v2.json").toStdString());
    std::vector<states::Init> seen;
    QObject::connect(state.get(), &AppState::initializationStatusChanged,
                     [&] { seen.push_back(state->initializationState()); });
    test::runTask(state->retry());
    EXPECT_EQ(seen, (std::vector{states::Init::Idle, states::Init::Success}));
    ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
    EXPECT_FALSE(state->initializationStatus().offline);
    EXPECT_FALSE(state->canRetry());
    EXPECT_EQ(state->launcherDirectory(), launcherDirectory());

    // Online and started: Try Again does nothing.
    server.resetCounts();
    test::runTask(state->retry());
    EXPECT_EQ(server.totalRequests(), 0);
    // The manifest read is kept for an offline start.
    EXPECT_EQ(store(server.url("/api")).manifest(), test::fixture("manifest/version_manifest_v2.json"));
}

TEST_F(OfflineStartTest, AServiceThatAsksToWaitIsShownUntilTheWaitIsOver) {
    test::LoopbackServer server;
    server.serve("/api/preflight", "");
    server.serve("/api/manifest", test::fixture("manifest/version_manifest_v2.json").toStdString());
    test::LoopbackServer::Reply busy;
    busy.status = 429;
    busy.body = "slow down";
    busy.headers = {{"Retry-After", "1"}};
    server.serveOnce("/api/manifest", busy);
    auto state = makeState(server.url("/api"));
    std::vector<QString> notes;
    QObject::connect(state.get(), &AppState::startupNoteChanged, [&] { notes.push_back(state->startupNote()); });
    test::runTask(state->initialize());
    EXPECT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
    EXPECT_EQ(notes, (std::vector<QString>{"the server asked to wait 1 s", ""}));
    EXPECT_EQ(server.requestCount("/api/manifest"), 2);
}

TEST_F(OfflineStartTest, ABlockedLauncherVersionStaysBlockedOffline) {
    test::LoopbackServer server;
    const std::string api = server.url("/api");
    server.serve("/api/preflight", R"({"message":"Please update","url":"https://example.com/update"})");
    server.serve("/api/manifest", test::fixture("manifest/version_manifest_v2.json").toStdString());
    store(api).keepManifest(test::fixture("manifest/version_manifest_v2.json"));
    EXPECT_EQ(startedState(api)->initializationStatus().failure.message, "Please update");
    ASSERT_TRUE(store(api).block().has_value());

    // Kept for that service only: another address that cannot be reached knows nothing of it.
    const std::string down = closedPortURL();
    auto other = startedState(down);
    ASSERT_EQ(other->initializationStatus().kind, InitStatus::Kind::Failure);
    EXPECT_TRUE(other->initializationStatus().error);
    EXPECT_TRUE(other->canRetry());

    // The service at that address, once it blocked this version and now unreachable.
    store(down).keepBlock(store(api).block());
    store(down).keepManifest(test::fixture("manifest/version_manifest_v2.json"));
    auto offline = startedState(down);
    ASSERT_EQ(offline->initializationStatus().kind, InitStatus::Kind::Failure);
    EXPECT_EQ(offline->initializationStatus().failure.message, "Please update");
    EXPECT_EQ(offline->initializationStatus().failure.url, "https://example.com/update");
    EXPECT_FALSE(offline->canRetry()) << "a blocked launcher offers no retry";
    EXPECT_FALSE(offline->launcherDirectory().has_value());

    // Once the service lets this version run, the block is gone.
    server.serve("/api/preflight", "");
    EXPECT_EQ(startedState(api)->initializationStatus().kind, InitStatus::Kind::Success);
    EXPECT_FALSE(store(api).block().has_value());
}

// The real service process: an online launch keeps what an offline one needs; with the service stopped, the
// next start is offline with the kept player, and installed versions play.
// On a host that plays on the runtime index's Java (Linux), the version's documents come from what the launcher
// keeps without a request: when the service (and the index with it) goes away after start-up, the copy of the
// index read last names the runtime, and the installed version still plays.
TEST_F(OfflineStartTest, AnInstalledVersionPlaysOnTheHostWhenTheRuntimeIndexWentAway) {
    setCurrentPlatform(*Platform::fromName("linux-x86_64"));
    struct Restore {
        QByteArray index = qgetenv("HEARTHMARK_JAVA_RUNTIME_INDEX");
        ~Restore() {
            setCurrentPlatform(Platform::appleSilicon());
            qputenv("HEARTHMARK_JAVA_RUNTIME_INDEX", index);
        }
    } restore;
    auto service = std::make_unique<test::LocalServiceProcess>(test::LocalServiceProcess::sharedDataSet());
    qputenv("HEARTHMARK_JAVA_RUNTIME_INDEX", QByteArray::fromStdString(service->runtimeIndexURL()));
    auto state = startedState(service->apiURL());
    ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
    state->setCredentials(SignInResult{"8667ba71-b85a-4004-af54-457a9734eed7", "Steve", "game-token", "refresh"});
    const auto pair = [&] {
        for (const auto& row : state->initializationStatus().manifest->versionTypeMetadataPairs())
            if (row.metadata.id == "1.20.1")
                return row;
        throw std::runtime_error("no row for 1.20.1");
    }();
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            service.reset(); // stops the service process by its PID
        std::filesystem::remove(home.path() / "minecraft/hearthmark-report.txt");
        test::runTask(state->launch(pair));
        ASSERT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Running)
            << "round " << round << ": " << state->launchStatus().text.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
        const auto report = files::tryRead(home.path() / "minecraft/hearthmark-report.txt");
        ASSERT_TRUE(report.has_value()) << "round " << round;
        EXPECT_TRUE(contains(report->toStdString(), "result=ok")) << report->toStdString();
    }
}

TEST_F(OfflineStartTest, AnInstalledVersionPlaysOfflineWithTheKeptPlayer) {
    auto service = std::make_unique<test::LocalServiceProcess>(test::LocalServiceProcess::sharedDataSet());
    const std::string api = service->apiURL();
    auto online = startedState(api);
    ASSERT_EQ(online->initializationStatus().kind, InitStatus::Kind::Success);
    online->setCredentials(SignInResult{"8667ba71-b85a-4004-af54-457a9734eed7", "Steve", "game-token", "refresh"});
    auto pairOf = [](const AppState& state, const std::string& id) {
        for (const auto& pair : state.initializationStatus().manifest->versionTypeMetadataPairs())
            if (pair.metadata.id == id)
                return pair;
        throw std::runtime_error("no row for " + id);
    };
    auto play = [&](AppState& state, const std::string& id) {
        std::filesystem::remove(home.path() / "minecraft/hearthmark-report.txt");
        test::runTask(state.launch(pairOf(state, id)));
        EXPECT_EQ(state.launchStatus().kind, LaunchStatus::Kind::Running) << state.launchStatus().text.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return state.launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
        return files::tryRead(home.path() / "minecraft/hearthmark-report.txt").value_or(QByteArray()).toStdString();
    };
    // 1.19.2 has a patch: replaced libraries and its icons left out.
    for (const char* id : {"1.19.2", "1.20.1"})
        EXPECT_TRUE(contains(play(*online, id), "result=ok")) << id;
    service.reset(); // stops the service process by its PID

    // The same window, the service gone: Play goes offline and plays from what was kept, in the same Play.
    std::vector<LaunchStep> steps;
    QObject::connect(online.get(), &AppState::launchStatusChanged, [&] {
        if (online->launchStatus().kind == LaunchStatus::Kind::Starting)
            steps.push_back(online->launchStatus().step);
    });
    EXPECT_TRUE(contains(play(*online, "1.20.1"), "player=Steve"));
    ASSERT_TRUE(online->offline());
    EXPECT_EQ(online->offlineMessage().toStdString(), offlineText);
    EXPECT_EQ(online->startupCause().toStdString(),
              "The launcher service at " + api + " cannot be reached: the connection was refused.");
    EXPECT_TRUE(online->canRetry());
    EXPECT_TRUE(online->playableOffline("1.20.1"));
    EXPECT_FALSE(online->playableOffline("1.13.2"));
    EXPECT_EQ(steps.back(), LaunchStep::launchingGame);
    test::runTask(online->launch(pairOf(*online, "1.13.2")));
    EXPECT_EQ(online->launchStatus().text.toStdString(),
              "1.13.2 has not been installed here yet and needs the network");
    online.reset();

    auto offline = startedState(api);
    ASSERT_EQ(offline->initializationStatus().kind, InitStatus::Kind::Success);
    ASSERT_TRUE(offline->initializationStatus().offline);
    EXPECT_TRUE(contains(offline->startupCause().toStdString(), "the connection was refused"));
    ASSERT_TRUE(offline->credentials().has_value());
    EXPECT_EQ(offline->credentials()->name, "Steve");
    EXPECT_TRUE(offline->playableOffline("1.19.2"));
    EXPECT_TRUE(offline->playableOffline("1.20.1"));
    EXPECT_FALSE(offline->playableOffline("1.13.2"));

    for (const char* id : {"1.19.2", "1.20.1"}) {
        const std::string report = play(*offline, id);
        EXPECT_TRUE(contains(report, "result=ok")) << id << ": " << report;
        EXPECT_TRUE(contains(report, "player=Steve")) << report;
    }

    // Never installed: it needs the network.
    test::runTask(offline->launch(pairOf(*offline, "1.13.2")));
    EXPECT_EQ(offline->launchStatus().kind, LaunchStatus::Kind::Failed);
    EXPECT_EQ(offline->launchStatus().text.toStdString(),
              "1.13.2 has not been installed here yet and needs the network");

    // Damaged and missing files are counted, and one is named.
    const auto jar = launcherDirectory() / "versions/1.20.1/1.20.1.jar";
    files::write(jar, "not the client jar");
    std::filesystem::remove_all(launcherDirectory() / "assets/objects");
    test::runTask(offline->launch(pairOf(*offline, "1.20.1")));
    ASSERT_EQ(offline->launchStatus().kind, LaunchStatus::Kind::Failed);
    const std::string text = offline->launchStatus().text.toStdString();
    EXPECT_TRUE(text.ends_with(" files are missing and need the network")) << text;
    EXPECT_GT(std::stoi(text), 2) << text;
    EXPECT_TRUE(contains(offline->launchStatus().failure().cause, "versions/1.20.1/1.20.1.jar"))
        << offline->launchStatus().failure().cause;

    // Signing out forgets the kept player.
    offline->signOut();
    EXPECT_TRUE(test::waitUntil([&] { return !store(api).player().has_value(); }));
}

} // namespace
