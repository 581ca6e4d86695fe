// SPDX-License-Identifier: MIT
#include "installation/JavaRuntime.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "installation/InstallationManager.h"

#include "localservice/ZipWriter.h"
#include "support/Expect.h"
#include "support/InstallationFixture.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <sys/stat.h>

using namespace hm;

namespace {

// Installs Java runtimes from a loopback server into a temporary launcher directory. serveRuntime
// writes a zip and passes its bytes to serveArchive, which publishes them with a descriptor.
// installJava then reads the descriptor, obtains the archive and unpacks it to
// runtimes/java-<version>.bundle. A test must serve before it installs, and under major 17 unless
// it changes the package. Later tests damage the archive, the bundle or the folders beside it and
// install again.
class JavaRuntimeTest : public test::InstallationFixture {
protected:
    QUrl base = QUrl(QString::fromStdString(server.url("/api")));
    VersionPackage package = VersionPackage::decode(test::fixture("versions/1.18.2.json")); // Java 17

    // Builds a zip with the writer, serves it and a descriptor for Java `version` at /api/java/<major>.json.
    template <typename Fill> void serveRuntime(int major, int version, Fill fill) {
        // Each call writes the same file again. It stays on disk, and DamagedZipFailsToUnzip reads
        // it back from there.
        const auto path = dir.path() / "runtime.zip";
        {
            // The inner block destroys the writer before the file is read below; read any earlier,
            // the archive might be incomplete.
            tools::ZipWriter zip(path);
            fill(zip);
        }
        serveArchive(major, version, *files::tryRead(path));
    }

    // Serves any bytes as the archive, with a size and digest that match them. Damaged bytes
    // therefore pass the digest check and fail only when unzipped. major picks the request path,
    // while version goes into the descriptor and names the files on disk.
    void serveArchive(int major, int version, const QByteArray& bytes) {
        const Source runtime = server.publish("/runtime.zip", bytes.toStdString());
        const nlohmann::json descriptor = {
            {"version", version}, {"url", runtime.url}, {"size", runtime.size}, {"sha1", runtime.sha1}};
        server.serve("/api/java/" + std::to_string(major) + ".json", descriptor.dump());
    }

    // The tree that most tests install. It has an executable script, a large file, a read-only
    // file and a relative link, so that modes, contents and links can each be checked after
    // unpacking.
    static void runtimeTree(tools::ZipWriter& zip) {
        zip.addDirectory("Contents/");
        zip.addDirectory("Contents/Home/bin/");
        zip.addFile("Contents/Home/bin/java", "#!/bin/sh\necho java\n", 0755);
        zip.addFile("Contents/Home/lib/modules", QByteArray(100000, 'm'), 0644);
        zip.addFile("Contents/Home/conf/readonly.cfg", "x", 0444);
        zip.addSymlink("Contents/Home/bin/java-link", "java");
    }

    // Runs an install that has to fail and hands back its CError, so a test can look at both kind
    // and text. Output is captured only for the length of this call.
    CError installFailure() {
        test::CapturedStdout out;
        return test::expectCError([&] { test::runTask(manager.installJava(base, package)); });
    }
};

TEST_F(JavaRuntimeTest, UnpacksTheRuntimeWithItsPermissions) {
    serveRuntime(17, 17, runtimeTree);
    test::CapturedStdout out;
    const Location bundle = test::runTask(manager.installJava(base, package));
    EXPECT_NE(out.text().find("Finished downloading the java runtime\n"), std::string::npos);
    EXPECT_EQ(bundle.relativePath(), "runtimes/java-17.bundle");
    // The manager remembers the bundle it has installed, and it is the same location that the call
    // returns.
    EXPECT_EQ(manager.javaBundle(), bundle);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "launcher/runtimes/java-17.zip"));
    const auto java = bundle.absolute() / "Contents/Home/bin/java";
    struct stat info {};
    ASSERT_EQ(::stat(java.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((bundle.absolute() / "Contents/Home/conf/readonly.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    // read_symlink returns the stored target, so this shows that the link was unpacked as a link,
    // not as a copy of the script.
    EXPECT_EQ(std::filesystem::read_symlink(bundle.absolute() / "Contents/Home/bin/java-link"), "java");
    EXPECT_EQ(files::tryRead(bundle.absolute() / "Contents/Home/lib/modules")->size(), 100000);
}

TEST_F(JavaRuntimeTest, SecondInstallReusesTheArchiveAndUnpacksAfresh) {
    serveRuntime(17, 17, runtimeTree);
    test::CapturedStdout out;
    const Location bundle = test::runTask(manager.installJava(base, package));
    // A file that the archive does not hold makes the bundle differ from what was unpacked, so the
    // second install has to replace it.
    files::write(bundle.absolute() / "leftover", "from an earlier run");
    // Clears the requests of the first install, so the counts below belong to the second alone.
    server.resetCounts();
    test::runTask(manager.installJava(base, package));
    EXPECT_EQ(server.requestCount("/runtime.zip"), 0);
    // The descriptor is fetched on every install, even if the archive on disk can be used again,
    // as it says which archive is wanted.
    EXPECT_EQ(server.requestCount("/api/java/17.json"), 1);
    EXPECT_FALSE(std::filesystem::exists(bundle.absolute() / "leftover"));
    EXPECT_TRUE(std::filesystem::exists(bundle.absolute() / "Contents/Home/bin/java"));
}

TEST_F(JavaRuntimeTest, DescriptorNamesTheFiles) {
    package.javaVersion.reset();
    // With no Java version in the package, major 8 is requested. The descriptor answers with
    // version 11, and it is this number, not the requested one, that names the bundle and the zip.
    serveRuntime(8, 11, runtimeTree);
    test::CapturedStdout out;
    EXPECT_EQ(test::runTask(manager.installJava(base, package)).relativePath(), "runtimes/java-11.bundle");
    EXPECT_EQ(server.requestCount("/api/java/8.json"), 1);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "launcher/runtimes/java-11.zip"));
}

TEST_F(JavaRuntimeTest, UnreadableDescriptorIsUnknownJavaVersion) {
    // A page that is not JSON under status 200 gives the same error as a 404 or a 500.
    for (int status : {200, 404, 500}) {
        server.serve("/api/java/17.json", "<html>nope</html>", status);
        const CError error = installFailure();
        EXPECT_EQ(error.kind(), CError::Kind::unknownError);
        // The number comes from the package, as the descriptor that could have named a version was
        // not readable.
        EXPECT_EQ(error.text(), "Unable to find Java version 17");
    }
}

// Each archive is a readable zip with a matching digest; what gets it refused is an entry or a
// link that leads out of the bundle, by a relative or an absolute path.
TEST_F(JavaRuntimeTest, DamagedOrHostileArchivesAreRefused) {
    struct Case {
        const char* name;
        std::function<void(tools::ZipWriter&)> fill;
    };
    const std::vector<Case> cases = {
        {"entry leaving the bundle", [](tools::ZipWriter& z) { z.addFile("../../escaped", "x"); }},
        {"absolute entry", [](tools::ZipWriter& z) { z.addFile("/tmp/hearthmark-escaped", "x"); }},
        {"link pointing outside", [](tools::ZipWriter& z) { z.addSymlink("Contents/out", "../../../../etc"); }},
        {"absolute link", [](tools::ZipWriter& z) { z.addSymlink("Contents/abs", "/etc/passwd"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveRuntime(17, 17, c.fill);
        const CError error = installFailure();
        EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
        // rfind with position 0 can match only at the start, so this tests for a prefix. The rest
        // of the message varies with the case.
        EXPECT_EQ(error.text().rfind("Failed to unzip Java runtime bundle: ", 0), 0u) << error.text();
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "escaped"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/hearthmark-escaped"));
        // The same manager serves all the cases, so a bundle recorded by any failed install would
        // show here.
        EXPECT_FALSE(manager.javaBundle().has_value());
    }
}

TEST_F(JavaRuntimeTest, DamagedZipFailsToUnzip) {
    serveRuntime(17, 17, runtimeTree);
    auto bytes = *files::tryRead(dir.path() / "runtime.zip");
    // Flip bytes inside the compressed data of the large entry.
    for (qsizetype i = 200; i < 260; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    // Publishing the damaged bytes anew gives them a matching digest and size. Without this the
    // install would end in a sha1Error and never reach the unzip step.
    serveArchive(17, 17, bytes);
    const CError error = installFailure();
    EXPECT_EQ(error.text().rfind("Failed to unzip Java runtime bundle: ", 0), 0u) << error.text();

    serveArchive(17, 17, "this is not a zip at all");
    EXPECT_EQ(installFailure().text().rfind("Failed to unzip Java runtime bundle: ", 0), 0u);
}

TEST_F(JavaRuntimeTest, ArchiveMismatchIsSha1Error) {
    serveRuntime(17, 17, runtimeTree);
    // Only the archive is replaced. The descriptor still carries the digest and size of the
    // original, so the download cannot match it.
    server.serve("/runtime.zip", "different bytes");
    EXPECT_EQ(installFailure().kind(), CError::Kind::sha1Error);
}

TEST_F(JavaRuntimeTest, AnIntactBundleOfTheSameArchiveIsKept) {
    serveRuntime(17, 17, runtimeTree);
    test::CapturedStdout out;
    const Location bundle = test::runTask(manager.installJava(base, package));
    const auto java = bundle.absolute() / "Contents/Home/bin/java";
    struct stat before {};
    ASSERT_EQ(::stat(java.c_str(), &before), 0);
    test::runTask(manager.installJava(base, package));
    struct stat after {};
    ASSERT_EQ(::stat(java.c_str(), &after), 0);
    // The inode number belongs to the file itself. An unpack creates the file anew, normally with
    // another number, so equal numbers mean that the bundle was left in place.
    EXPECT_EQ(after.st_ino, before.st_ino) << "unpacked again although nothing changed";

    // Damage that the tree shows (a file of another size, a missing file) is unpacked afresh.
    files::write(bundle.absolute() / "Contents/Home/lib/modules", "short");
    test::runTask(manager.installJava(base, package));
    EXPECT_EQ(files::tryRead(bundle.absolute() / "Contents/Home/lib/modules")->size(), 100000);
    std::filesystem::remove(java);
    test::runTask(manager.installJava(base, package));
    EXPECT_TRUE(std::filesystem::exists(java));

    // Another archive replaces the bundle.
    serveRuntime(17, 17, [](tools::ZipWriter& zip) { zip.addFile("Contents/Home/bin/java", "#!/bin/sh\n", 0755); });
    test::runTask(manager.installJava(base, package));
    // The old bundle is replaced as a whole, not merged: a file that only the earlier archive held
    // is gone.
    EXPECT_FALSE(std::filesystem::exists(bundle.absolute() / "Contents/Home/lib/modules"));
    // Nothing is left beside the bundle but the archive.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "launcher/runtimes"))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no set order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    // Comparing the full list also shows that no temporary folder of an unpack stays behind.
    EXPECT_EQ(names, (std::vector<std::string>{"java-17.bundle", "java-17.zip"}));
}

// Installs once, then applies each kind of damage and installs again. All cases share one bundle,
// so each starts from the tree that the install before it repaired, and a repair that fell short
// could also upset the cases after it.
TEST_F(JavaRuntimeTest, AnyDamageToTheUnpackedRuntimeIsRepairedAtTheNextLaunch) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& home)> damage;
    };
    const std::vector<Case> cases = {
        {"exec bit cleared",
         [](const fs::path& home) {
             // Takes the script from 0755 to 0655. Contents and size stay the same, so only a
             // check of the mode can notice it.
             fs::permissions(home / "bin/java", fs::perms::owner_exec, fs::perm_options::remove);
         }},
        {"one byte flipped, same size",
         [](const fs::path& home) {
             QByteArray bytes = *files::tryRead(home / "lib/modules");
             // Flipping the lowest bit turns one 'm' into an 'l'. The size stays 100,000 bytes, so
             // comparing sizes is not enough to find the damage.
             bytes[5000] = static_cast<char>(bytes[5000] ^ 1);
             files::write(home / "lib/modules", bytes);
         }},
        {"read-only file made writable",
         [](const fs::path& home) {
             // Takes the file from 0444 to 0644.
             fs::permissions(home / "conf/readonly.cfg", fs::perms::owner_write, fs::perm_options::add);
         }},
        {"file missing", [](const fs::path& home) { fs::remove(home / "lib/modules"); }},
        {"link missing", [](const fs::path& home) { fs::remove(home / "bin/java-link"); }},
        {"link retargeted",
         [](const fs::path& home) {
             // create_symlink fails if the name exists, so the old link has to go first. The new
             // target still lies inside the bundle, so only comparing it with the recorded one
             // shows the change.
             fs::remove(home / "bin/java-link");
             fs::create_symlink("../lib/modules", home / "bin/java-link");
         }},
        {"file added", [](const fs::path& home) { files::write(home / "bin/extra", "x"); }},
        {"folder mode changed",
         [](const fs::path& home) { fs::permissions(home / "bin", fs::perms::group_write, fs::perm_options::add); }},
        {"manifest damaged", [](const fs::path& home) { files::write(home / "../../.hearthmark-unpacked", "{"); }},
    };
    serveRuntime(17, 17, runtimeTree);
    test::CapturedStdout out;
    const Location bundle = test::runTask(manager.installJava(base, package));
    const fs::path home = bundle.absolute() / "Contents/Home";
    // Read before any damage is done, to compare the repaired file byte for byte.
    const QByteArray modules = *files::tryRead(home / "lib/modules");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage(home);
        server.resetCounts();
        test::runTask(manager.installJava(base, package));
        // The repair unpacks the zip kept in runtimes, so damage to the bundle costs no new
        // download.
        EXPECT_EQ(server.requestCount("/runtime.zip"), 0) << "the archive on disk is intact";
        struct stat info {};
        ASSERT_EQ(::stat((home / "bin/java").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u);
        ASSERT_EQ(::stat((home / "conf/readonly.cfg").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0444u);
        ASSERT_EQ(::stat((home / "bin").c_str(), &info), 0);
        // The folder's mode is checked too, since one case changes it from 0755 to 0775.
        EXPECT_EQ(info.st_mode & 0777, 0755u);
        EXPECT_EQ(files::tryRead(home / "lib/modules"), modules);
        EXPECT_EQ(fs::read_symlink(home / "bin/java-link"), "java");
        EXPECT_FALSE(fs::exists(home / "bin/extra"));
        // The real runtime runs again: the repaired launcher script prints its line.
        QProcess java;
        java.start(QString::fromStdString((home / "bin/java").string()), {});
        // Waits up to 60 seconds. ASSERT leaves the test here, as the exit code and output mean
        // nothing before the process has ended.
        ASSERT_TRUE(java.waitForFinished(60000));
        EXPECT_EQ(java.exitCode(), 0);
        EXPECT_EQ(java.readAllStandardOutput(), "java\n");
    }
}

// A folder left by an unpack is removed only if it belongs to the bundle being installed and is
// old enough. The three folders are one that meets both conditions and two that each miss one.
TEST_F(JavaRuntimeTest, FoldersLeftByAKilledUnpackAreRemovedOnceOld) {
    serveRuntime(17, 17, runtimeTree);
    const auto runtimes = dir.path() / "launcher/runtimes";
    const auto old = runtimes / ".hm-new-0123456789ab-java-17.bundle";
    const auto fresh = runtimes / ".hm-new-ba9876543210-java-17.bundle";
    const auto other = runtimes / ".hm-new-0123456789ab-java-8.bundle";
    for (const auto& folder : {old, fresh, other}) {
        std::filesystem::create_directories(folder / "Contents");
        files::write(folder / "Contents/partial", "x");
    }
    // The time is set in a second loop, after the folders are filled, because creating an entry in
    // a folder updates its modification time and would make it look new again.
    for (const auto& folder : {old, other})
        std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    test::CapturedStdout out;
    test::runTask(manager.installJava(base, package));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(fresh)) << "another launch may be filling it";
    EXPECT_TRUE(std::filesystem::exists(other)) << "another runtime's";
}

TEST_F(JavaRuntimeTest, ConcurrentInstallsNeverShowAPartialRuntime) {
    serveRuntime(17, 17, runtimeTree);
    test::CapturedStdout out;
    // A second manager on the same directories stands for another launch. The two share no state
    // in memory, only the files.
    InstallationManager other{dir.path() / "launcher", dir.path() / "game"};
    const auto bundle = dir.path() / "launcher/runtimes/java-17.bundle";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Forces both to unpack.
        std::filesystem::remove(bundle / ".hearthmark-unpacked");
        // A QCoro task starts running when it is called, so both installs are under way before the
        // first co_await, which only waits for the result. The lambda is kept in a variable
        // because the coroutine reads its captures through it and must not outlive it.
        auto both = [&]() -> QCoro::Task<void> {
            auto first = manager.installJava(base, package);
            auto second = other.installJava(base, package);
            co_await std::move(first);
            co_await std::move(second);
        };
        test::runTask(both());
        // Whichever install finishes last, the bundle must hold the whole file and the link. Ten
        // rounds give the two installs more chances to overlap in different ways.
        EXPECT_EQ(files::tryRead(bundle / "Contents/Home/lib/modules")->size(), 100000);
        EXPECT_EQ(std::filesystem::read_symlink(bundle / "Contents/Home/bin/java-link"), "java");
    }
}

} // namespace
