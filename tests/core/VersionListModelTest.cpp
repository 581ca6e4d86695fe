// SPDX-License-Identifier: MIT
// The version list's rows alone, without any view: each row shows its own version's launch.
#include "core/VersionListModel.h"
#include "core/AppState.h"
#include "core/Preferences.h"
#include "foundation/CError.h"
#include "foundation/Files.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

class VersionListModelTest : public testing::Test {
protected:
    void SetUp() override {
        for (const QString& key : {AppState::favoritesKey, AppState::memoryKey, AppState::refreshTokenKey})
            Preferences::shared().remove(key);
        const auto manifest =
            files::tryRead(std::filesystem::path(HEARTHMARK_FIXTURES) / "manifest/version_manifest_v2.json");
        ASSERT_TRUE(manifest);
        state->setInitializationStatusForTest(InitStatus::success(VersionManifest::decode(*manifest)));
        rows.setAppState(state.get());
        ASSERT_GT(rows.count(), 2);
    }

    QVariant role(const VersionType& version, VersionListModel::Role role) const {
        return rows.data(rows.index(rows.rowOf(QString::fromStdString(version.keyText()))), role);
    }

    std::unique_ptr<AppState> state = std::make_unique<AppState>(std::make_shared<MemorySecureStore>(),
                                                                 LauncherService(QUrl("http://127.0.0.1:9/api")));
    VersionListModel rows;
};

TEST_F(VersionListModelTest, EachRowShowsItsOwnVersionsLaunch) {
    const VersionType release = VersionType::release(), snapshot = VersionType::snapshot();
    using State = states::Launch;
    using Role = VersionListModel::Role;

    LaunchStatus starting = LaunchStatus::starting(release, LaunchStep::assetDownload);
    starting.downloads.assets = {1, 0, 4, 25, 25, 100};
    starting.launch = 1;
    state->setLaunchStatusForTest(starting);
    const CError cause = CError::networkError("HTTP Status Code: 404")
                             .withDetail("GET http://127.0.0.1/x.jar")
                             .withCause(cause::httpStatus("http://127.0.0.1/x.jar", 404))
                             .withHint("Try another version.");
    LaunchStatus failed =
        LaunchStatus::failed(snapshot, "Network Error: HTTP Status Code: 404", std::make_exception_ptr(cause));
    failed.launch = 2;
    state->setLaunchStatusForTest(failed);

    // The release row kept its own status when the snapshot's launch failed after it.
    EXPECT_EQ(role(release, Role::StatusRole).toInt(), int(State::Starting));
    EXPECT_EQ(role(release, Role::StepTextRole).toString(), "Starting Asset Download");
    EXPECT_EQ(role(release, Role::ProgressRole).toDouble(), 0.25);
    EXPECT_EQ(role(release, Role::FailureTextRole).toString(), "");
    EXPECT_EQ(role(snapshot, Role::StatusRole).toInt(), int(State::Failed));
    // It leads with what happened; the launch failure text stays in the status, the request in the log.
    EXPECT_EQ(role(snapshot, Role::FailureTextRole).toString(),
              "The server has no file at http://127.0.0.1/x.jar (HTTP 404).");
    EXPECT_EQ(role(snapshot, Role::FailureCauseRole).toString(), "Try another version.");
    EXPECT_EQ(state->launchStatus(snapshot).text, "Network Error: HTTP Status Code: 404");
    // While the release is being prepared, the other rows offer Play only in their menus.
    EXPECT_TRUE(role(snapshot, Role::OtherBusyRole).toBool());
    EXPECT_FALSE(role(release, Role::OtherBusyRole).toBool());

    // The release's game ended badly: its row says how, and the snapshot's row keeps its failure.
    LaunchStatus ended;
    ended.version = release;
    ended.exitCode = 1;
    ended.launch = 1;
    state->setLaunchStatusForTest(ended);
    EXPECT_EQ(role(release, Role::StatusRole).toInt(), int(State::Idle));
    EXPECT_EQ(role(release, Role::ExitTextRole).toString(), "The game exited with code 1");
    EXPECT_EQ(role(snapshot, Role::StatusRole).toInt(), int(State::Failed));
    EXPECT_FALSE(role(snapshot, Role::OtherBusyRole).toBool());
    EXPECT_FALSE(role(release, Role::InstalledRole).toBool()) << "no launcher directory yet";
}

} // namespace
