// SPDX-License-Identifier: MIT
#include "core/AppState.h"
#include "core/Preferences.h"
#include "foundation/Platform.h"

#include "support/RunTask.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hm;

namespace {

class AppStateQmlTest : public testing::Test {
protected:
    void SetUp() override {
        for (const QString& key : {AppState::favoritesKey, AppState::memoryKey, AppState::refreshTokenKey})
            Preferences::shared().remove(key);
    }
    std::unique_ptr<AppState> state = std::make_unique<AppState>(std::make_shared<MemorySecureStore>(),
                                                                 LauncherService(QUrl("http://127.0.0.1:9/api")));
};

TEST_F(AppStateQmlTest, ToggleFavoriteRemovesEveryOccurrenceOrAppends) {
    state->setFavoriteVersions({VersionType::release(), VersionType::custom("1.13"), VersionType::release()});
    state->toggleFavorite(QString("release_unspecified"));
    EXPECT_EQ(state->favoriteVersions(), std::vector{VersionType::custom("1.13")});
    state->toggleFavorite(QString("snapshot_unspecified"));
    state->toggleFavorite(QString("custom_1.14 Pre-Release 5"));
    EXPECT_EQ(state->favoriteVersions(), (std::vector{VersionType::custom("1.13"), VersionType::snapshot(),
                                                      VersionType::custom("1.14 Pre-Release 5")}));
    EXPECT_EQ(Preferences::shared().value(AppState::favoritesKey).toString(),
              R"([{"custom":{"_0":"1.13"}},{"snapshot":{}},{"custom":{"_0":"1.14 Pre-Release 5"}}])");
    state->toggleFavorite(QString("not a key"));
    EXPECT_EQ(state->favoriteVersions().size(), 3u);
}

TEST_F(AppStateQmlTest, SignOutClearsTokenThenCredentials) {
    state->setCredentials(SignInResult{"id", "Alex", "token", "refresh"});
    state->setAzureRefreshToken("refresh");
    EXPECT_TRUE(state->hasCredentials());
    EXPECT_EQ(state->playerName(), "Alex");
    EXPECT_TRUE(state->hasRefreshToken());
    QSignalSpy credentials(state.get(), &AppState::credentialsChanged);
    state->signOut();
    EXPECT_FALSE(state->hasCredentials());
    EXPECT_EQ(state->playerName(), "");
    EXPECT_FALSE(state->hasRefreshToken());
    EXPECT_EQ(credentials.count(), 1);
}

TEST_F(AppStateQmlTest, StatusesAsEnums) {
    using Init = states::Init;
    using Launch = states::Launch;
    EXPECT_EQ(state->initializationState(), Init::Idle);
    state->setInitializationStatusForTest(InitStatus::failed({"Update required", std::string("https://x.example/")}));
    EXPECT_EQ(state->initializationState(), Init::Failure);
    EXPECT_EQ(state->preflightMessage(), "Update required");
    EXPECT_EQ(state->preflightUrl(), "https://x.example/");

    EXPECT_EQ(state->launchStatus().kind, Launch::Idle);
    EXPECT_FALSE(state->launchStatus().version);
    state->setLaunchStatusForTest(LaunchStatus::starting(VersionType::custom("1.20.1"), LaunchStep::patching));
    EXPECT_EQ(state->launchStatus().kind, Launch::Starting);
    EXPECT_EQ(state->launchStatus().version, VersionType::custom("1.20.1"));
    EXPECT_EQ(state->launchStatus().text, "Patching for ARM");
    state->setLaunchStatusForTest(LaunchStatus::failed(VersionType::release(), "Not logged in"));
    EXPECT_EQ(state->launchStatus().kind, Launch::Failed);
    EXPECT_EQ(state->launchStatus().version, VersionType::release());
    // Each version keeps its own report; the single-launch accessors show the most recent one.
    EXPECT_EQ(state->launchStatus(VersionType::custom("1.20.1")).step, LaunchStep::patching);
}

TEST_F(AppStateQmlTest, TheDownloadFractionsAreTheMostRecentReportsWhileItStarts) {
    QSignalSpy java(state.get(), &AppState::javaDownloadChanged);
    QSignalSpy assets(state.get(), &AppState::assetDownloadChanged);
    LaunchStatus first = LaunchStatus::starting(VersionType::release(), LaunchStep::assetDownload);
    first.launch = 1;
    first.downloads.java = 1.0;
    first.downloads.assets = {1, 0, 4, 250, 250, 1000};
    first.downloads.libraries = {0, 0, 2, 0, 0, 10}; // begun, nothing moved yet
    state->setLaunchStatusForTest(first);
    EXPECT_EQ(state->javaDownload(), 1.0);
    EXPECT_EQ(state->assetDownload(), 0.25);
    EXPECT_EQ(state->libraryDownload(), 0);
    EXPECT_EQ(java.count(), 1);
    EXPECT_EQ(assets.count(), 1);
    EXPECT_EQ(state->launchStatus().fraction(), 0.25) << "the step shown is the assets'";
    EXPECT_EQ(state->launchStatus().counts(), first.downloads.assets);

    // A newer launch of another version is the one the fractions follow, from its first report on.
    LaunchStatus second = LaunchStatus::starting(VersionType::snapshot(), LaunchStep::patching);
    second.launch = 2;
    state->setLaunchStatusForTest(second);
    EXPECT_EQ(state->javaDownload(), 0);
    EXPECT_EQ(state->assetDownload(), 0);
    EXPECT_EQ(state->launchStatus().fraction(), -1) << "patching tells no progress";
    EXPECT_EQ(state->launchStatus(VersionType::release()).fraction(), 0.25) << "the older launch keeps its own";

    // Once the newer launch has failed, all three are 0 again.
    LaunchStatus failed = LaunchStatus::failed(VersionType::snapshot(), "Network Error: x");
    failed.launch = 2;
    state->setLaunchStatusForTest(failed);
    EXPECT_EQ(state->javaDownload(), 0);
    EXPECT_EQ(state->assetDownload(), 0);
    EXPECT_EQ(state->libraryDownload(), 0);
}

TEST(LaunchStepTest, EveryStepHasItsText) {
    const std::vector<std::pair<LaunchStep, QString>> table = {
        {LaunchStep::none, ""},
        {LaunchStep::initializing, "Initializing"},
        {LaunchStep::patching, "Patching for ARM"},
        {LaunchStep::javaDownload, "Starting Java Download"},
        {LaunchStep::assetDownload, "Starting Asset Download"},
        {LaunchStep::libraryDownload, "Starting Library Download"},
        {LaunchStep::installingNatives, "Installing Natives"},
        {LaunchStep::launchingGame, "Launching game"},
    };
    for (const auto& [step, text] : table)
        EXPECT_EQ(launchStepText(step), text);
    EXPECT_EQ(launchText::gameExited(3), "The game exited with code 3");
}

TEST(LaunchStepTest, OffAppleSiliconThePatchingStepSaysWhatItFetches) {
    setCurrentPlatform(*Platform::fromName("linux-x86_64"));
    const QString onLinux = launchStepText(LaunchStep::patching);
    const QString initializing = launchStepText(LaunchStep::initializing);
    setCurrentPlatform(Platform::appleSilicon());
    EXPECT_EQ(onLinux, "Fetching the version document");
    EXPECT_EQ(initializing, "Initializing");
    EXPECT_EQ(launchStepText(LaunchStep::patching), "Patching for ARM");
}

} // namespace
