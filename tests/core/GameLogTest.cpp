// SPDX-License-Identifier: MIT
// The log of a launch: its files in the launcher directory stay bounded, and a new launch keeps the last ones.
#include "core/GameLog.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hm;

namespace {

qint64 sizeOf(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? qint64(std::filesystem::file_size(path)) : -1;
}

TEST(GameLogTest, FilesRotateAtTheirLimitAndKeepOnlyTheLastOnes) {
    test::TempDir launcher;
    const auto logs = launcher.path() / "logs";
    GameLog log("1.20.1");
    log.appendLine("Running 1.20.1"); // before the file opens: written into it when it does
    ASSERT_TRUE(log.openFile(launcher.path()));
    EXPECT_EQ(log.path().toStdString(), (logs / "1.20.1.log").string());
    EXPECT_EQ(sizeOf(logs / "1.20.1.log"), qint64(std::string("Running 1.20.1\n").size()));

    // Ten limits' worth of output: never more than the kept files, none past its limit.
    const QByteArray chunk(256 * 1024, 'x');
    for (qint64 written = 0; written < 10 * GameLog::fileLimit; written += chunk.size())
        log.append(chunk);
    for (const char* name : {"1.20.1.log", "1.20.1.1.log", "1.20.1.2.log"}) {
        EXPECT_GT(sizeOf(logs / name), 0) << name;
        EXPECT_LE(sizeOf(logs / name), GameLog::fileLimit) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(logs / "1.20.1.3.log"));
    // The view keeps the end, whole lines first.
    EXPECT_LE(log.text().size(), GameLog::shownLimit);

    // A new launch of the version begins a new file; the previous one is kept beside it.
    log.finish();
    GameLog next("1.20.1");
    next.appendLine("Running 1.20.1 again");
    ASSERT_TRUE(next.openFile(launcher.path()));
    EXPECT_EQ(sizeOf(logs / "1.20.1.log"), qint64(std::string("Running 1.20.1 again\n").size()));
    EXPECT_GT(sizeOf(logs / "1.20.1.1.log"), 0);
}

TEST(GameLogTest, AVersionIdBecomesOneFileName) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"1.20.1", "1.20.1"},
        {"1.14 Pre-Release 5", "1.14_Pre-Release_5"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "version.."},
        {"", "version"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(GameLog::fileNameFor(id), name) << id.toStdString();
}

TEST(GameLogTest, FinishingStopsFollowingOnce) {
    GameLog log("1.19.2");
    QSignalSpy live(&log, &GameLog::liveChanged);
    EXPECT_TRUE(log.live());
    log.finish();
    log.finish();
    EXPECT_FALSE(log.live());
    EXPECT_EQ(live.count(), 1);
    EXPECT_EQ(log.path(), "") << "kept in memory when no file was opened";
}

} // namespace
