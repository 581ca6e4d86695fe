// SPDX-License-Identifier: MIT
// The store is watched for other processes' changes unless a program says it runs one command and ends: then it
// holds no watch at all, and still writes as ever.
#include "core/Preferences.h"

#include "support/TestEnvironment.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>

using namespace hm;

namespace {

// The inotify instances this process holds open (QFileSystemWatcher's on Linux).
int inotifyDescriptors() {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        found += !error && target.string() == "anon_inode:inotify";
    }
    return found;
}

TEST(PreferencesTest, AProgramThatWatchesNothingHoldsNoWatchAndStillWrites) {
    if (!std::filesystem::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to look in";
    test::TempDir dir;
    Preferences& preferences = Preferences::shared();
    const QString saved = preferences.fileName();
    const QString watchedFile = QString::fromStdString((dir.path() / "watched.conf").string());
    const QString unwatchedFile = QString::fromStdString((dir.path() / "unwatched.conf").string());
    preferences.useFileForTest(watchedFile);
    const int watching = inotifyDescriptors();
    ASSERT_GE(watching, 1);

    Preferences::watchOtherProcesses(false);
    preferences.useFileForTest(unwatchedFile);
    EXPECT_EQ(inotifyDescriptors(), watching - 1);
    preferences.setValue("memory", 6);
    EXPECT_EQ(inotifyDescriptors(), watching - 1) << "a write started a watch";
    EXPECT_EQ(QSettings(unwatchedFile, QSettings::NativeFormat).value("memory").toInt(), 6);
    EXPECT_EQ(preferences.value("memory").toInt(), 6);

    Preferences::watchOtherProcesses(true);
    preferences.useFileForTest(watchedFile);
    EXPECT_EQ(inotifyDescriptors(), watching);
    preferences.useFileForTest(saved);
}

} // namespace
