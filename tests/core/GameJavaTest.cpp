// SPDX-License-Identifier: MIT
// The java a launch runs: the player's own is read for its version and refused when too old; the platform chosen
// at start.
#include "core/GameJava.h"
#include "core/ProcessPlatform.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "installation/InstallationManager.h"
#include "metadata/VersionPackage.h"
#include "platform/HostSystem.h"

#include "support/Expect.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <sys/stat.h>

using namespace hm;

namespace {

TEST(GameJavaTest, AVersionTextGivesItsMajorVersion) {
    struct Case {
        const char* text;
        std::optional<int> major;
    } cases[] = {{"1.8.0_202", 8}, {"1.8", 8}, {"17.0.15", 17}, {"17", 17},      {"21.0.7+6", 21},  {"25", 25},
                 {"9-ea", 9},      {"", {}},   {"version", {}}, {"1.7.0_80", 7}, {"16.0.1.9.1", 16}};
    for (const auto& c : cases)
        EXPECT_EQ(javaMajorFromVersionText(c.text), c.major) << c.text;
}

// The machine's JDK: from the release file beside its bin folder, and from the executable itself when there is
// none (a java reached through /usr/bin).
TEST(GameJavaTest, TheMajorVersionIsReadFromTheReleaseFileOrTheExecutable) {
    const QString java = QStandardPaths::findExecutable("java");
    ASSERT_FALSE(java.isEmpty()) << "the suite needs the JDK";
    const std::filesystem::path real = std::filesystem::canonical(java.toStdString());
    const auto fromRelease = test::runTask(readJavaMajorVersion(real));
    ASSERT_TRUE(fromRelease);
    EXPECT_GE(*fromRelease, 17);

    // A copy of the launcher script without a release file: only running it can tell, and it says nothing.
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "jdk/bin");
    files::write(dir.path() / "jdk/bin/java",
                 "#!/bin/sh\nexec '" + QByteArray::fromStdString(real.string()) + "' \"$@\"\n");
    ::chmod((dir.path() / "jdk/bin/java").c_str(), 0755);
    EXPECT_EQ(test::runTask(readJavaMajorVersion(dir.path() / "jdk/bin/java")), fromRelease) << "from the properties";
    files::write(dir.path() / "jdk/release", "IMPLEMENTOR=\"Someone\"\nJAVA_VERSION=\"1.8.0_202\"\n");
    EXPECT_EQ(test::runTask(readJavaMajorVersion(dir.path() / "jdk/bin/java")), 8) << "the release file first";
    files::write(dir.path() / "jdk/bin/java", "#!/bin/sh\necho no java here\n");
    std::filesystem::remove(dir.path() / "jdk/release");
    EXPECT_EQ(test::runTask(readJavaMajorVersion(dir.path() / "jdk/bin/java")), std::nullopt);
}

TEST(GameJavaTest, ThePlayersJavaIsUsedWhenNewEnoughAndRefusedWhenOlderOrMissing) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "jdk/bin");
    const auto java = dir.path() / "jdk/bin/java";
    files::write(java, "#!/bin/sh\nexit 0\n");
    ::chmod(java.c_str(), 0755);
    InstallationManager manager(dir.path() / "launcher", dir.path() / "game");
    const VersionPackage package = VersionPackage::decode(test::fixture("versions/1.20.1.json")); // Java 17
    JavaChoice choice{*Platform::fromName("linux-x86_64"), QUrl(), QUrl(), java, std::nullopt, std::nullopt};

    files::write(dir.path() / "jdk/release", "JAVA_VERSION=\"17.0.15\"\n");
    const GameJava used = test::runTask(provideJava(manager, choice, package, {}, {}, {}));
    EXPECT_EQ(used.executable, java);
    EXPECT_TRUE(used.own);
    EXPECT_FALSE(used.bundle || used.indexed);

    files::write(dir.path() / "jdk/release", "JAVA_VERSION=\"1.8.0_202\"\n");
    const CError old = test::expectCError([&] { test::runTask(provideJava(manager, choice, package, {}, {}, {})); });
    EXPECT_EQ(old.launchFailureText(),
              "The Java in the settings is Java 8; 1.20.1 needs Java 17 or later: " + java.string());
    EXPECT_NE(old.hint().find("hearthmark-cli settings java PATH"), std::string::npos) << old.hint();

    choice.ownJava = dir.path() / "nowhere/java";
    const CError missing =
        test::expectCError([&] { test::runTask(provideJava(manager, choice, package, {}, {}, {})); });
    EXPECT_EQ(missing.launchFailureText(), "The Java in the settings is not there: " + choice.ownJava.string());
}

TEST(GameJavaTest, TheOverrideNamesThePlatformAndAnUnknownOneIsRefused) {
    const QByteArray saved = qgetenv("HEARTHMARK_PLATFORM");
    qputenv("HEARTHMARK_PLATFORM", "linux-arm64");
    PlatformChoice choice = chooseProcessPlatform();
    ASSERT_TRUE(choice.platform);
    EXPECT_EQ(choice.platform->profile, "linux-arm64");
    EXPECT_EQ(choice.platform->osName, "linux");
    qputenv("HEARTHMARK_PLATFORM", "macos-arm64");
    EXPECT_EQ(chooseProcessPlatform().platform, Platform::appleSilicon()) << "no version on Apple silicon";
    qputenv("HEARTHMARK_PLATFORM", "amiga-m68k");
    choice = chooseProcessPlatform();
    EXPECT_FALSE(choice.platform);
    EXPECT_NE(choice.problem.find("HEARTHMARK_PLATFORM names no platform this launcher knows: amiga-m68k"),
              std::string::npos);
    qunsetenv("HEARTHMARK_PLATFORM");
    choice = chooseProcessPlatform();
    ASSERT_TRUE(choice.platform);
    EXPECT_EQ(choice.platform->profile, platform::hostSystem().profile().toStdString()) << "the host's";
    EXPECT_TRUE(choice.platform->osVersion) << "the kernel's";
    qputenv("HEARTHMARK_PLATFORM", saved);
}

} // namespace
