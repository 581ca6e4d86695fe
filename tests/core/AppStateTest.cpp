// SPDX-License-Identifier: MIT
#include "core/AppState.h"
#include "core/OfflineStore.h"
#include "core/Preferences.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace hm;

namespace {

class AppStateTest : public testing::Test {
protected:
    test::LoopbackServer server;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();

    void SetUp() override {
        for (const auto& key :
             {AppState::memoryKey, AppState::favoritesKey, AppState::refreshTokenKey, AppState::serviceKey})
            Preferences::shared().remove(key);
        // A manifest kept by an earlier test would turn an unreachable service into an offline start.
        std::filesystem::remove_all(support() / "quillhaven/offline");
    }

    std::unique_ptr<AppState> makeState() {
        auto state =
            std::make_unique<AppState>(store, LauncherService(QUrl(QString::fromStdString(server.url("/api")))));
        waitFor(state->tokenRestored());
        return state;
    }

    static void waitFor(QFuture<void> future) {
        auto wait = [](QFuture<void> f) -> QCoro::Task<void> {
            if (f.isValid())
                co_await f;
        };
        test::runTask(wait(future));
    }

    void serveManifest() {
        server.serve("/api/manifest", test::fixture("manifest/version_manifest_v2.json").toStdString());
    }

    static std::filesystem::path support() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    }
};

TEST_F(AppStateTest, StartsUpWithManifestAndDirectories) {
    server.serve("/api/preflight", "");
    serveManifest();
    auto state = makeState();
    QSignalSpy changes(state.get(), &AppState::changed);
    test::runTask(state->initialize());
    ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
    EXPECT_EQ(state->initializationStatus().manifest->versions.size(), 907u);
    EXPECT_EQ(state->launcherDirectory(), support() / "quillhaven");
    EXPECT_EQ(state->minecraftDirectory(), support() / "minecraft");
    EXPECT_GE(changes.count(), 2);

    server.resetCounts();
    test::runTask(state->initialize());
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(AppStateTest, WithoutAServiceNothingStartsUntilAnAddressAnswers) {
    server.serve("/api/preflight", "");
    serveManifest();
    test::LoopbackServer other;
    other.serve("/api/preflight", "");
    other.serve("/api/manifest", test::fixture("manifest/version_manifest_v2.json").toStdString());
    const QString address = QString::fromStdString(server.url("/api"));
    const QString otherAddress = QString::fromStdString(other.url("/api"));
    auto state = std::make_unique<AppState>(store, LauncherService());
    waitFor(state->tokenRestored());
    test::runTask(state->initialize());
    EXPECT_TRUE(state->serviceNeeded());
    EXPECT_EQ(state->initializationStatus().kind, InitStatus::Kind::Idle);
    EXPECT_FALSE(state->canRetry());

    // Refused, or nothing answers: why, and nothing kept.
    for (const char* typed : {"http://example.com/api", "http://127.0.0.1:1/api"}) {
        test::runTask(state->connectToService(typed));
        EXPECT_TRUE(state->serviceNeeded()) << typed;
        EXPECT_FALSE(state->serviceProblem().isEmpty()) << typed;
        EXPECT_EQ(state->serviceTyped(), typed);
        EXPECT_FALSE(Preferences::shared().value(AppState::serviceKey).isValid()) << typed;
    }

    test::runTask(state->connectToService(" " + address + "\n"));
    EXPECT_FALSE(state->serviceNeeded());
    EXPECT_EQ(state->serviceProblem(), "");
    EXPECT_EQ(state->serviceAddress(), address);
    EXPECT_EQ(Preferences::shared().value(AppState::serviceKey).toString(), address);
    ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
    EXPECT_EQ(AppState::chooseService().service.launcherServiceBaseURL.toString(), address)
        << "the next start finds it";

    // The same address keeps the player; another signs out first, as the sign-in belongs to its service.
    state->setCredentials(SignInResult{"id", "Alex", "token", "refresh"});
    state->setAzureRefreshToken("refresh");
    server.resetCounts();
    test::runTask(state->connectToService(address));
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_TRUE(state->credentials().has_value());
    test::runTask(state->connectToService(otherAddress));
    EXPECT_FALSE(state->credentials().has_value());
    EXPECT_EQ(state->azureRefreshToken(), "");
    EXPECT_EQ(state->serviceAddress(), otherAddress);
    EXPECT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
    EXPECT_GE(other.requestCount("/api/preflight"), 1);
}

TEST_F(AppStateTest, BlockingPreflightStopsBeforeTheManifest) {
    // The manifest is asked for beside the preflight: whether its answer comes first or not, nothing of it shows
    // or is kept once the preflight blocks.
    for (const bool manifestFirst : {false, true}) {
        SCOPED_TRACE(manifestFirst ? "the manifest answers first" : "the preflight answers first");
        test::LoopbackServer::Reply blocking;
        blocking.body = R"({"message":"Please update","url":"https://example.com/update"})";
        if (manifestFirst)
            blocking.stall = std::chrono::milliseconds(300);
        server.serve("/api/preflight", blocking);
        serveManifest();
        auto state = makeState();
        test::runTask(state->initialize());
        ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Failure);
        EXPECT_EQ(state->initializationStatus().failure.message, "Please update");
        EXPECT_EQ(state->initializationStatus().failure.url, "https://example.com/update");
        EXPECT_FALSE(state->launcherDirectory().has_value());
        EXPECT_FALSE(state->minecraftDirectory().has_value());
        EXPECT_EQ(state->initializationStatus().manifest, nullptr);
        const auto offline = OfflineStore::atDefaultLocation(state->service().launcherServiceBaseURL);
        ASSERT_TRUE(offline.has_value());
        EXPECT_FALSE(offline->manifest().has_value());
    }
}

TEST_F(AppStateTest, ManifestFailuresStillResolveTheDirectories) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"error page", 500, "<html>Internal Server Error</html>",
         "The operation couldn\u2019t be completed. (Common.CError error 2.)"},
        {"nothing served", 404, nullptr, "The operation couldn\u2019t be completed. (Common.CError error 2.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("/api/preflight", "");
        if (c.body)
            server.serve("/api/manifest", c.body, c.status);
        else
            server.remove("/api/manifest");
        auto state = makeState();
        test::CapturedStdout out;
        test::runTask(state->initialize());
        ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Failure);
        EXPECT_EQ(state->initializationStatus().failure.message, c.message);
        EXPECT_FALSE(state->initializationStatus().failure.url.has_value());
        EXPECT_TRUE(state->launcherDirectory().has_value());
        EXPECT_NE(out.text().find("Failed to decode Version Manifest"), std::string::npos);
    }
}

TEST_F(AppStateTest, UnreachableServiceIsANetworkFailureAfterPreflight) {
    auto state = std::make_unique<AppState>(store, LauncherService(QUrl("http://127.0.0.1:1/api")));
    test::runTask(state->initialize());
    ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Failure);
    EXPECT_EQ(state->initializationStatus().failure.message,
              "The operation couldn\u2019t be completed. (Common.CError error 0.)");
    EXPECT_TRUE(state->launcherDirectory().has_value());
}

TEST_F(AppStateTest, UncreatableDirectoriesLeaveThemUnset) {
    server.serve("/api/preflight", "");
    serveManifest();
    test::TempDir dir;
    std::ofstream(dir.path() / "occupied") << "a file where a folder should be";
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir.path() / "occupied").string()));
    auto state = makeState();
    test::CapturedStdout out;
    test::runTask(state->initialize());
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
    EXPECT_FALSE(state->launcherDirectory().has_value());
    EXPECT_FALSE(state->minecraftDirectory().has_value());
    EXPECT_NE(out.text().find("Failed to create InstallationManager\n"), std::string::npos);
}

TEST_F(AppStateTest, PreferenceDefaults) {
    auto state = makeState();
    EXPECT_EQ(state->favoriteVersions(), std::vector<VersionType>{VersionType::release()});
    EXPECT_EQ(state->selectedMemoryAllocation(), 3);
    EXPECT_TRUE(state->azureRefreshToken().isEmpty());
    EXPECT_FALSE(state->credentials().has_value());
    EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Idle);
    EXPECT_EQ(state->initializationStatus().kind, InitStatus::Kind::Idle);
}

TEST_F(AppStateTest, StoredFavoritesText) {
    struct Case {
        QString stored;
        std::vector<VersionType> favorites;
    };
    const std::vector<Case> cases = {
        {"[]", {}},
        {R"([{"snapshot":{}},{"custom":{"_0":"1.8.9"}}])", {VersionType::snapshot(), VersionType::custom("1.8.9")}},
        {"not json", {VersionType::release()}},
        {R"({"release":{}})", {VersionType::release()}},
        {R"([{"release":{},"snapshot":{}}])", {VersionType::release()}},
        {R"([1,2])", {VersionType::release()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        Preferences::shared().setValue(AppState::favoritesKey, c.stored);
        EXPECT_EQ(makeState()->favoriteVersions(), c.favorites);
    }
}

TEST_F(AppStateTest, AddingAFavouriteStoresTheExactText) {
    auto state = makeState();
    auto favorites = state->favoriteVersions();
    favorites.push_back(VersionType::custom("1.13"));
    state->setFavoriteVersions(favorites);
    EXPECT_EQ(QSettings().value(AppState::favoritesKey).toString(), R"([{"release":{}},{"custom":{"_0":"1.13"}}])");
    EXPECT_EQ(state->favoriteVersions(), favorites);
}

TEST_F(AppStateTest, AFavouritesListThatCannotBeEncodedIsStoredAsAnEmptyList) {
    auto state = makeState();
    state->setFavoriteVersions({VersionType::release(), VersionType::custom("bad \xff id")});
    EXPECT_EQ(QSettings().value(AppState::favoritesKey).toString(), "[]");
    EXPECT_TRUE(state->favoriteVersions().empty());
}

TEST_F(AppStateTest, AValueStoredElsewhereShowsAndNotifies) {
    auto state = makeState();
    QSignalSpy memory(state.get(), &AppState::selectedMemoryAllocationChanged);
    QSignalSpy any(state.get(), &AppState::changed);
    Preferences::shared().setValue(AppState::memoryKey, 8);
    EXPECT_EQ(state->selectedMemoryAllocation(), 8);
    EXPECT_EQ(memory.count(), 1);
    EXPECT_GE(any.count(), 1);
    Preferences::shared().setValue(AppState::memoryKey, "lots");
    EXPECT_EQ(state->selectedMemoryAllocation(), 3);
}

TEST_F(AppStateTest, AHandEditedMemoryValueIsReadClampedIntoTheOneRange) {
    auto state = makeState();
    const std::vector<std::pair<QVariant, int>> cases = {
        {-5, 1},
        {0, 1},
        {1, 1},
        {12, 12},
        {16, 16},
        {17, 16},
        {100000, 16},
        {QString("99999999999999"), 16},
        {QString("lots"), 3},
        {QString("3.5"), 3},
        {QString(""), 3},
    };
    for (const auto& [stored, shown] : cases) {
        Preferences::shared().setValue(AppState::memoryKey, stored);
        EXPECT_EQ(state->selectedMemoryAllocation(), shown) << stored.toString().toStdString();
        EXPECT_EQ(makeState()->selectedMemoryAllocation(), shown) << "at start: " << stored.toString().toStdString();
    }
    // Writes are held to the range too.
    state->setSelectedMemoryAllocation(64);
    EXPECT_EQ(Preferences::shared().value(AppState::memoryKey).toInt(), 16);
    EXPECT_EQ(state->selectedMemoryAllocation(), 16);
}

TEST_F(AppStateTest, PlainStoredRefreshTokenMovesToTheSecureStore) {
    Preferences::shared().setValue(AppState::refreshTokenKey, "M.R3_BAY.secret-refresh");
    test::CapturedStdout out;
    auto state = makeState();
    EXPECT_EQ(state->azureRefreshToken(), "M.R3_BAY.secret-refresh");
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "M.R3_BAY.secret-refresh");
    EXPECT_FALSE(QSettings().contains(AppState::refreshTokenKey));
    EXPECT_EQ(out.text().find("secret-refresh"), std::string::npos);
}

TEST_F(AppStateTest, RefreshTokenLivesOnlyInTheSecureStore) {
    store->items[AppState::refreshTokenKey] = "stored-token";
    auto state = makeState();
    EXPECT_EQ(state->azureRefreshToken(), "stored-token");
    state->setAzureRefreshToken("replacement");
    waitFor(state->tokenStored());
    EXPECT_EQ(store->items[AppState::refreshTokenKey], "replacement");
    state->setAzureRefreshToken("");
    waitFor(state->tokenStored());
    EXPECT_FALSE(store->items.contains(AppState::refreshTokenKey));
    EXPECT_FALSE(QSettings().contains(AppState::refreshTokenKey));
}

} // namespace
