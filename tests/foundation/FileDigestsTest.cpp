// SPDX-License-Identifier: MIT
#include "foundation/FileDigests.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

using namespace hm;

namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string digestOf(const std::string& text) {
    return sha1Hex(QByteArray::fromStdString(text));
}

// Writes the text over the file's bytes in place and puts its modification time back, as a tool that keeps
// times would: only the change time and the bytes tell.
void overwriteKeepingTimes(const std::filesystem::path& path, const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

TEST(FileDigests, DigestsTakenAheadFollowEveryChangeOfTheFile) {
    test::TempDir dir;
    const auto same = dir.path() / "same.bin", rewritten = dir.path() / "rewritten.bin",
               replaced = dir.path() / "replaced.bin", missing = dir.path() / "missing.bin";
    writeText(same, "unchanged");
    writeText(rewritten, "first text");
    writeText(replaced, "old content");
    // The listing runs on the pool and may outlive this scope: it holds its own copies of the paths.
    FileDigests::Ahead ahead("changes", [same, rewritten, replaced, missing] {
        return std::vector<std::filesystem::path>{same, rewritten, replaced, missing};
    });
    // Each is taken once (ahead or by the first check), then changed in its own way.
    for (const auto& path : {same, rewritten, replaced, missing})
        FileDigests::sha1Of(path);
    overwriteKeepingTimes(rewritten, "other text"); // same size, same modification time
    files::write(replaced, "new content");          // renamed into place
    writeText(missing, "now here");

    EXPECT_EQ(FileDigests::sha1Of(same), digestOf("unchanged"));
    EXPECT_EQ(FileDigests::sha1Of(rewritten), digestOf("other text"));
    EXPECT_EQ(FileDigests::sha1Of(replaced), digestOf("new content"));
    EXPECT_EQ(FileDigests::sha1Of(missing), digestOf("now here"));
    std::filesystem::remove(same);
    EXPECT_EQ(FileDigests::sha1Of(same), std::nullopt);
}

TEST(FileDigests, ManyFilesHashedAheadAndCheckedAtOnceAllMatch) {
    test::TempDir dir;
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 300; ++i) {
        paths.push_back(dir.path() / ("f" + std::to_string(i)));
        writeText(paths.back(), std::string(1000 + i * 37, char('a' + i % 26)));
    }
    FileDigests::Ahead ahead("many", [paths] { return paths; });
    // Checked while the pool may still be hashing them: each check waits for or takes its own digest.
    for (int i = 299; i >= 0; --i)
        EXPECT_EQ(FileDigests::sha1Of(paths[i]), digestOf(std::string(1000 + i * 37, char('a' + i % 26))));
}

TEST(FileDigests, FilesToldInBatchesAreHashedAsEachComesAndAFailureLaterKeepsWhatWasTold) {
    test::TempDir dir;
    std::vector<std::filesystem::path> first, second;
    for (int i = 0; i < 40; ++i) {
        (i % 2 ? second : first).push_back(dir.path() / ("f" + std::to_string(i)));
        writeText(dir.path() / ("f" + std::to_string(i)), std::string(500 + i, char('a' + i % 26)));
    }
    FileDigests::Ahead ahead("batches", [first, second](const FileDigests::Ahead::Tell& tell) {
        tell(first);
        tell(second);
        throw std::runtime_error("the rest does not read");
    });
    for (int i = 39; i >= 0; --i)
        EXPECT_EQ(FileDigests::sha1Of(dir.path() / ("f" + std::to_string(i))),
                  digestOf(std::string(500 + i, char('a' + i % 26))));
}

TEST(FileDigests, AListingThatFailsLeavesEveryCheckToReadItsFile) {
    test::TempDir dir;
    const auto path = dir.path() / "file.bin";
    writeText(path, "bytes");
    FileDigests::Ahead ahead("failing",
                             []() -> std::vector<std::filesystem::path> { throw std::runtime_error("unreadable"); });
    EXPECT_EQ(FileDigests::sha1Of(path), digestOf("bytes"));
    writeText(path, "other");
    EXPECT_EQ(FileDigests::sha1Of(path), digestOf("other"));
}

} // namespace
