// SPDX-License-Identifier: MIT
// Whole-file writes: a final name holds the old bytes or the new ones, never a part.
#include "foundation/Files.h"
#include "foundation/CError.h"

#include "support/SmallFilesystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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

TEST(Files, APartFileHasNoFinalNameUntilCommittedAndLeavesNothingWithout) {
    test::TempDir dir;
    files::write(dir.path() / "kept", "old");
    auto finalNames = [&] {
        std::vector<std::string> found;
        for (const auto& name : names(dir.path()))
            if (!name.starts_with(".hm-part-"))
                found.push_back(name);
        return found;
    };
    {
        files::PartFile fresh(dir.path() / "fresh");
        files::PartFile over(dir.path() / "kept");
        fresh.write("new", 3);
        over.write("newer", 5);
        EXPECT_EQ(finalNames(), std::vector<std::string>{"kept"});
        EXPECT_EQ(files::tryRead(dir.path() / "kept"), QByteArray("old"));
        over.commit();
    }
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"kept"}) << "the uncommitted part left something";
    EXPECT_EQ(files::tryRead(dir.path() / "kept"), QByteArray("newer"));
    // A missing folder is told apart, for callers that make it only then.
    EXPECT_THROW(files::PartFile(dir.path() / "missing/f"), files::MissingFolder);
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

// A part file as a writer holds it while it writes: open and locked through its own open file.
class HeldPart {
public:
    explicit HeldPart(const fs::path& path) : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldPart() { ::close(m_fd); }

private:
    int m_fd;
};

TEST(Files, StalePartFilesGoAndThoseOfRunningWritesStay) {
    test::TempDir dir;
    // A killed writer's part file holds no lock any more: its process took it along.
    files::write(dir.path() / ".hm-part-0123456789ab-killed", "");
    files::write(dir.path() / ".hm-part-0123456789ac-half", "half of it");
    const HeldPart running(dir.path() / ".hm-part-ba9876543210-running");
    files::write(dir.path() / "final", "whole");
    fs::create_directories(dir.path() / ".hm-new-0123456789ab-bundle");
    files::removeStalePartFiles(dir.path());
    EXPECT_EQ(names(dir.path()),
              (std::vector<std::string>{".hm-new-0123456789ab-bundle", ".hm-part-ba9876543210-running", "final"}));
    files::removeStalePartFiles(dir.path() / "missing"); // nothing to sweep is no failure
}

TEST(Files, TheFirstWriteIntoAFolderSweepsItOnce) {
    test::TempDir dir;
    // Left by a killed run: no writer holds it.
    auto plant = [&](const std::string& name) {
        ::close(::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT, 0644));
    };
    plant(".hm-part-0123456789ab-killed");
    files::write(dir.path() / "first", "whole");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"first"});
    // Once per folder and process: a later write there does not look again.
    plant(".hm-part-0123456789ac-later");
    files::write(dir.path() / "second", "whole");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{".hm-part-0123456789ac-later", "first", "second"}));
}

TEST(Files, SweepsRacingWritesNeverBreakThem) {
    // Each write's part file is locked from creation until it has its final name, so a sweep that runs at any
    // moment of it removes nothing a write still needs.
    test::TempDir dir;
    constexpr int writes = 2000;
    std::atomic<int> done = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = t; i < writes; i += 4) {
                try {
                    files::write(dir.path() / std::to_string(i), QByteArray::number(i));
                } catch (const std::exception&) {
                    ++failures;
                }
                ++done;
            }
        });
    int sweeps = 0;
    while (done < writes) {
        files::removeStalePartFiles(dir.path());
        ++sweeps;
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < writes; ++i)
        EXPECT_EQ(files::tryRead(dir.path() / std::to_string(i)), QByteArray::number(i)) << i;
    EXPECT_EQ(names(dir.path()).size(), size_t(writes)) << "a part file was left";
    EXPECT_GT(sweeps, 0);
}

// A kept file is rewritten only when its bytes change: the same bytes leave the very file (its inode) in place,
// other bytes of any length replace it, and a link where the file belongs is replaced, never written through.
TEST(Files, KeepingTheSameBytesAgainLeavesTheFileAsItIs) {
    test::TempDir dir;
    const fs::path base = dir.path();
    auto inode = [&](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info.st_ino;
    };
    files::writeKept(base, "kept/doc.json", "{\"a\":1}");
    const fs::path path = base / "kept" / "doc.json";
    const ino_t first = inode(path);
    files::writeKept(base, "kept/doc.json", "{\"a\":1}");
    EXPECT_EQ(inode(path), first) << "the same bytes replaced the file";
    struct Case {
        const char* bytes;
        const char* what;
    };
    for (const Case& c : {Case{"{\"a\":2}", "same length"}, Case{"{\"a\":10}", "longer"}, Case{"", "empty"}}) {
        const ino_t before = inode(path);
        files::writeKept(base, "kept/doc.json", c.bytes);
        EXPECT_EQ(files::tryRead(path), QByteArray(c.bytes)) << c.what;
        EXPECT_NE(inode(path), before) << c.what << ": other bytes did not replace the file";
    }
    // A link to a file with the very bytes: the link gives way to a file of its own, the target stays untouched.
    files::write(base / "outside", "same");
    fs::remove(path);
    fs::create_symlink(base / "outside", path);
    files::writeKept(base, "kept/doc.json", "same");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(files::tryRead(path), QByteArray("same"));
    EXPECT_EQ(files::tryRead(base / "outside"), QByteArray("same"));
}

} // namespace
