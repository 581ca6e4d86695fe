// SPDX-License-Identifier: MIT
// Archive extraction against hostile archives: every refusal leaves nothing outside the destination, and the
// archives a runtime really has unpack as they should.
#include "foundation/Zip.h"
#include "foundation/CError.h"
#include "foundation/Files.h"

#include "localservice/ZipWriter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace hm;

namespace {

namespace fs = std::filesystem;

// Unpacks archives written by the test itself and looks at what ends up on disk, both in the
// destination and around it. A test calls reset for a fresh sandbox and build to write the
// archive, then extracts; outside() lists whatever landed elsewhere below the temporary directory.
// The paths depend on one another, so dir, sandbox and destination must stay declared in that
// order.
class ZipTest : public testing::Test {
protected:
    test::TempDir dir;
    // The archive lies beside the sandbox; the destination is two levels inside it, so that a link climbing
    // out of the destination still lands somewhere this test can see.
    fs::path archive = dir.path() / "archive.zip";
    fs::path sandbox = dir.path() / "sandbox";
    // An entry named ../../escaped ends up as sandbox/escaped, which outside() would report.
    fs::path destination = sandbox / "inner" / "bundle";

    void build(const std::function<void(tools::ZipWriter&)>& fill) {
        fs::remove(archive);
        // The writer is destroyed when build returns, so the archive is complete before a test
        // extracts or alters it.
        tools::ZipWriter zip(archive);
        fill(zip);
    }

    // Everything below the sandbox but outside the destination, plus anything new beside the archive.
    std::vector<std::string> outside() const {
        std::vector<std::string> found;
        // The iterator lists links but does not enter them by default, so a link to /etc would
        // appear as one name and not as the files behind it.
        for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::end(it); ++it) {
            const auto relative = it->path().lexically_relative(dir.path()).generic_string();
            if (relative == "archive.zip" || relative == "sandbox" || relative == "sandbox/inner" ||
                relative.rfind("sandbox/inner/bundle", 0) == 0)
                continue;
            found.push_back(relative);
        }
        return found;
    }

    void reset() {
        // The destination itself is not created again, so a test can tell from its absence that
        // nothing was written.
        fs::remove_all(sandbox);
        fs::create_directories(sandbox / "inner");
    }
};

TEST_F(ZipTest, HostileArchivesAreRefusedAndLeaveNothingOutside) {
    struct Case {
        const char* name;
        std::function<void(tools::ZipWriter&)> fill;
    };
    const std::vector<Case> cases = {
        {"entry leaving the destination", [](tools::ZipWriter& z) { z.addFile("../../escaped", "x"); }},
        {"absolute entry", [](tools::ZipWriter& z) { z.addFile("/tmp/hearthmark-zip-escaped", "x"); }},
        {"absolute link", [](tools::ZipWriter& z) { z.addSymlink("abs", "/etc"); }},
        {"link climbing out", [](tools::ZipWriter& z) { z.addSymlink("a/out", "../../escaped"); }},
        // Each link stays inside when read on its own; resolved through the first, the second leaves.
        {"link chain",
         [](tools::ZipWriter& z) {
             z.addSymlink("x/y/p", "..");
             // Read as text, p/../.. from x/y leads to x. On disk p is already x, so the two steps
             // up go to the destination and then above it.
             z.addSymlink("x/y/q", "p/../..");
         }},
        {"link chain reached through a link",
         [](tools::ZipWriter& z) {
             z.addSymlink("a/up", "..");
             // Since up is the destination itself, up/.. is its parent, and the third link would
             // be planted there.
             z.addSymlink("a/out", "up/..");
             z.addSymlink("a/out/planted", "x");
         }},
        {"file written through a link",
         [](tools::ZipWriter& z) {
             // From a, ../.. is the destination's parent, so the file would be written beside the
             // destination.
             z.addSymlink("a/up", "../..");
             z.addFile("a/up/escaped", "through the link");
         }},
        {"link written through a link",
         [](tools::ZipWriter& z) {
             z.addSymlink("a/here", ".");
             // a/here is a itself, so the link would really lie in a, and its three steps up would
             // end one level higher than its name suggests.
             z.addSymlink("a/here/escaped", "../../..");
         }},
        {"link cycle",
         [](tools::ZipWriter& z) {
             z.addSymlink("a", "b");
             // Resolving a leads to b and b back to a, so a resolver without a limit would never
             // finish.
             z.addSymlink("b", "a/..");
         }},
        {"entry below a file",
         [](tools::ZipWriter& z) {
             z.addFile("f", "file");
             // f cannot be a file and a folder at once; the second entry contradicts the first.
             z.addFile("f/g", "below it");
         }},
        {"entry twice",
         [](tools::ZipWriter& z) {
             z.addFile("twice", "one");
             // The second entry reuses the name for a link that would leave, so accepting the
             // first must not exempt it from checking.
             z.addSymlink("twice", "../../escaped");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        build(c.fill);
        EXPECT_THROW(extractZip(archive, destination), PlatformError);
        // Compares the whole list rather than its size, so a failure prints the names that got
        // out.
        EXPECT_EQ(outside(), std::vector<std::string>{});
        // An absolute entry would land outside the temporary directory, where outside() does not
        // look.
        EXPECT_FALSE(fs::exists("/tmp/hearthmark-zip-escaped"));
    }
}

TEST_F(ZipTest, LinksThatStayInsideAreKept) {
    reset();
    build([](tools::ZipWriter& z) {
        z.addFile("Contents/Home/lib/libjli.dylib", "lib", 0755);
        z.addSymlink("Contents/Home/lib/jli/libjli.dylib", "../libjli.dylib");
        // Leads to the jli link, which leads on to the real file, so reading it below goes through
        // two links.
        z.addSymlink("Contents/MacOS/libjli.dylib", "../Home/lib/jli/libjli.dylib");
        z.addSymlink("Contents/Home/current", ".");
        // The target does not exist, which is no reason to refuse: it would still lie inside the
        // destination.
        z.addSymlink("Contents/Home/dangling", "not/yet/there");
    });
    extractZip(archive, destination);
    EXPECT_EQ(files::tryRead(destination / "Contents/MacOS/libjli.dylib"), QByteArray("lib"));
    // The link's text is kept as it was in the archive, not rewritten to a resolved path.
    EXPECT_EQ(fs::read_symlink(destination / "Contents/Home/current"), ".");
    EXPECT_EQ(outside(), std::vector<std::string>{});
}

// Sets the uncompressed size that the local header and the central directory record for every entry.
QByteArray withDeclaredSize(QByteArray bytes, std::uint32_t size) {
    // Writes the four bytes lowest first, as the ZIP format wants them: 1024 becomes 00 04 00 00.
    auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    };
    // In a local header the uncompressed size starts 22 bytes after the signature, in a central
    // directory record 24, hence the two loops.
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0; at = bytes.indexOf("PK\x03\x04", at + 4))
        put(at + 22);
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4))
        put(at + 24);
    return bytes;
}

TEST_F(ZipTest, BombsAndHugeDirectoriesFailBeforeFillingTheDisk) {
    // Allows 100 entries and 1 MiB in total.
    const ZipLimits limits{100, 1 << 20};
    struct Case {
        const char* name;
        std::function<void(tools::ZipWriter&)> fill;
    };
    const std::vector<Case> cases = {
        {"one entry past the size", [](tools::ZipWriter& z) { z.addFile("zeros", QByteArray(2 << 20, '\0')); }},
        {"many entries adding up past it",
         [](tools::ZipWriter& z) {
             // Each entry of 300 KiB is within the limit, but five make 1500 KiB against 1024, so
             // the sizes have to be added up.
             for (int i = 0; i < 5; ++i)
                 z.addFile("zeros" + std::to_string(i), QByteArray(300 << 10, '\0'));
         }},
        {"too many entries",
         [](tools::ZipWriter& z) {
             // One entry more than the limit allows, with hardly any data, so the number alone
             // must cause the refusal.
             for (int i = 0; i < 101; ++i)
                 z.addFile("f" + std::to_string(i), "x");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        build(c.fill);
        EXPECT_THROW(extractZip(archive, destination, limits), PlatformError);
        // Both totals can be read from the archive's directory, so the refusal comes before the
        // destination is even created.
        EXPECT_FALSE(fs::exists(destination)) << "refused before anything was written";
    }
}

TEST_F(ZipTest, AnEntryThatUnpacksToMoreThanItsDeclaredSizeIsCutOff) {
    reset();
    build([](tools::ZipWriter& z) { z.addFile("bomb", QByteArray(8 << 20, '\0')); });
    // The directory claims 1 KiB; the data inflates to 8 MiB.
    files::write(archive, withDeclaredSize(*files::tryRead(archive), 1024));
    // The declared 1024 bytes pass any check made beforehand, so the excess can be noticed only
    // while the data is being unpacked.
    EXPECT_THROW(extractZip(archive, destination, ZipLimits{100, 1 << 20}), PlatformError);
    // Stays 0 when no file was left behind; a partial file is accepted as well, as long as it
    // keeps within the limit of 1 MiB.
    std::uintmax_t written = 0;
    if (fs::exists(destination / "bomb"))
        written = fs::file_size(destination / "bomb");
    EXPECT_LE(written, 1u << 20);
}

TEST_F(ZipTest, PermissionsAreRestoredAndDamageIsReported) {
    reset();
    build([](tools::ZipWriter& z) {
        z.addDirectory("bin/", 0750);
        z.addFile("bin/tool", "#!/bin/sh\n", 0755);
        // A file without write permission still has to receive its contents.
        z.addFile("conf/ro", "x", 0444);
        z.addFile("big", QByteArray(3 << 20, 'b'), 0644);
    });
    extractZip(archive, destination);
    struct stat info {};
    ASSERT_EQ(::stat((destination / "bin/tool").c_str(), &info), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((destination / "conf/ro").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    ASSERT_EQ(::stat((destination / "bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    EXPECT_EQ(files::tryRead(destination / "big")->size(), 3 << 20);

    auto bytes = *files::tryRead(archive);
    // The first match is the name in the local header, since the local entries come before the
    // central directory.
    const qsizetype big = bytes.indexOf("big");
    for (qsizetype i = big + 40; i < big + 100; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    files::write(archive, bytes);
    // Clears away the intact files of the first extraction, so the damaged archive is unpacked
    // from nothing.
    reset();
    EXPECT_THROW(extractZip(archive, destination), PlatformError);
}

} // namespace
