// SPDX-License-Identifier: MIT
// The launch lock made without QLockFile is one that QLockFile, in this process or another, reads and respects
// as its own.
#include "core/LaunchLock.h"
#include "foundation/Files.h"

#include "support/TestEnvironment.h"

#include <QLockFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace hm;

namespace {

TEST(LaunchLockTest, TheFileHoldsWhatQLockFileWritesForThisProcess) {
    test::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "by-qt.lock").string());
    QLockFile qt(path);
    ASSERT_TRUE(qt.tryLock(0));
    EXPECT_EQ(files::tryRead(path.toStdString()), LaunchLock::contents());
    qt.unlock();

    LaunchLock::Outcome outcome = LaunchLock::Outcome::denied;
    const QString ours = QString::fromStdString((dir.path() / "launch.lock").string());
    auto lock = LaunchLock::tryCreate(ours, &outcome);
    ASSERT_TRUE(lock);
    EXPECT_EQ(outcome, LaunchLock::Outcome::taken);
    EXPECT_EQ(files::tryRead(ours.toStdString()), LaunchLock::contents());
}

TEST(LaunchLockTest, QLockFileTakesItForHeldUntilItGoesAndItTakesNoFileThatIsThere) {
    test::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "launch.lock").string());
    LaunchLock::Outcome outcome = LaunchLock::Outcome::denied;
    auto lock = LaunchLock::tryCreate(path, &outcome);
    ASSERT_TRUE(lock);
    {
        QLockFile other(path);
        other.setStaleLockTime(0);
        EXPECT_FALSE(other.tryLock(0)) << "a live lock was taken for stale";
        EXPECT_EQ(other.error(), QLockFile::LockFailedError);
        qint64 pid = 0;
        QString host, application;
        ASSERT_TRUE(other.getLockInfo(&pid, &host, &application));
        EXPECT_EQ(pid, QCoreApplication::applicationPid());
        EXPECT_FALSE(application.isEmpty());
    }
    // A second one while the file is there: not made, and the file stays the first one's.
    const auto before = files::tryRead(path.toStdString());
    EXPECT_FALSE(LaunchLock::tryCreate(path, &outcome));
    EXPECT_EQ(outcome, LaunchLock::Outcome::held);
    EXPECT_EQ(files::tryRead(path.toStdString()), before);

    lock.reset();
    EXPECT_FALSE(std::filesystem::exists(path.toStdString()));
    QLockFile after(path);
    EXPECT_TRUE(after.tryLock(0));
}

TEST(LaunchLockTest, AFolderThatRefusesTheFileIsDenied) {
    test::TempDir dir;
    LaunchLock::Outcome outcome = LaunchLock::Outcome::taken;
    EXPECT_FALSE(
        LaunchLock::tryCreate(QString::fromStdString((dir.path() / "missing/launch.lock").string()), &outcome));
    EXPECT_EQ(outcome, LaunchLock::Outcome::denied);
}

// Another process (a launch elsewhere) sees the lock as held and tells whose it is.
TEST(LaunchLockTest, AnotherProcessSeesItHeld) {
    test::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "launch.lock").string());
    LaunchLock::Outcome outcome = LaunchLock::Outcome::denied;
    auto lock = LaunchLock::tryCreate(path, &outcome);
    ASSERT_TRUE(lock);
    // flock(1) from util-linux takes the file's own lock: it cannot while the lock lives.
    QProcess flock;
    flock.start("flock", {"--nonblock", "--exclusive", path, "true"});
    if (!flock.waitForStarted(10000))
        GTEST_SKIP() << "no flock here";
    ASSERT_TRUE(flock.waitForFinished(30000));
    EXPECT_NE(flock.exitCode(), 0) << "another process took the file's lock";
}

} // namespace
