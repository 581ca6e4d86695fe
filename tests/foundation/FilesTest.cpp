// SPDX-License-Identifier: MIT
// Whole-file writes: a final name holds the old bytes or the new ones, never a part.
#include "foundation/Files.h"
#include "foundation/CError.h"

#include "support/SmallFilesystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace hm;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Files, WriteReplacesTheWholeFileAndLeavesNothingElse) {
    test::TempDir dir;
    files::write(dir.path() / "f", "first");
    files::write(dir.path() / "f", "second, longer");
    EXPECT_EQ(files::tryRead(dir.path() / "f"), QByteArray("second, longer"));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"f"});
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "f").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_THROW(files::write(dir.path() / "missing/f", "x"), PlatformError);
}

TEST(Files, AFullDiskKeepsTheOldFileWhole) {
    test::SmallFilesystem disk(256 << 10);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.reason();
    const QByteArray old(100 << 10, 'o');
    files::write(disk.path() / "f", old);
    EXPECT_THROW(files::write(disk.path() / "f", QByteArray(300 << 10, 'n')), PlatformError);
    EXPECT_TRUE(files::tryRead(disk.path() / "f") == old) << "the old file was damaged";
    EXPECT_THROW(files::write(disk.path() / "g", QByteArray(300 << 10, 'n')), PlatformError);
    EXPECT_EQ(names(disk.path()), std::vector<std::string>{"f"}) << "no part is left under any name";
}

} // namespace
