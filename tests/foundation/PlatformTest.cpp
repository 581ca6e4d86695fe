// SPDX-License-Identifier: MIT
#include "foundation/Platform.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

TEST(PlatformTest, EveryKnownProfileNamesItsRulesSpellingBitnessAndRuntime) {
    struct Case {
        const char* name;
        const char* os;
        const char* arch;
        const char* bitness;
        const char* runtimeKey;
        const char* executable;
    } cases[] = {
        {"macos-arm64", "osx", "arm64", "64", "mac-os-arm64", "jre.bundle/Contents/Home/bin/java"},
        {"macos-x86_64", "osx", "x86_64", "64", "mac-os", "jre.bundle/Contents/Home/bin/java"},
        {"linux-x86_64", "linux", "x86_64", "64", "linux", "bin/java"},
        {"linux-arm64", "linux", "arm64", "64", "linux-arm64", "bin/java"},
        {"linux-x86", "linux", "x86", "32", "linux-i386", "bin/java"},
        {"windows-x86_64", "windows", "x86_64", "64", "windows-x64", "bin/javaw.exe"},
        {"windows-arm64", "windows", "arm64", "64", "windows-arm64", "bin/javaw.exe"},
        {"windows-x86", "windows", "x86", "32", "windows-x86", "bin/javaw.exe"},
    };
    for (const auto& c : cases) {
        const auto platform = Platform::fromName(c.name, std::string("1.0"));
        ASSERT_TRUE(platform) << c.name;
        EXPECT_EQ(platform->profile, c.name);
        EXPECT_EQ(platform->osName, c.os) << c.name;
        EXPECT_EQ(platform->arch, c.arch) << c.name;
        EXPECT_EQ(platform->bitness, c.bitness) << c.name;
        EXPECT_EQ(platform->runtimeIndexKey(), c.runtimeKey) << c.name;
        EXPECT_EQ(platform->runtimeExecutable(), c.executable) << c.name;
        EXPECT_EQ(platform->isAppleSilicon(), std::string(c.name) == "macos-arm64") << c.name;
    }
    EXPECT_EQ(Platform::knownNames().size(), std::size(cases));
}

TEST(PlatformTest, UnknownNamesAreNoPlatform) {
    for (const char* name : {"", "linux", "Linux-x86_64", "macos-arm64 ", "freebsd-x86_64", "linux-x86_64-extra"})
        EXPECT_FALSE(Platform::fromName(name)) << name;
}

TEST(PlatformTest, AppleSiliconEvaluatesNoVersionAndIsTheProcessPlatformUntilAnotherIsInstalled) {
    EXPECT_FALSE(Platform::fromName("macos-arm64", std::string("14.2"))->osVersion);
    EXPECT_EQ(Platform::fromName("linux-x86_64", std::string("6.1.0"))->osVersion, "6.1.0");
    EXPECT_EQ(currentPlatform(), Platform::appleSilicon());
    setCurrentPlatform(*Platform::fromName("linux-x86_64"));
    EXPECT_EQ(currentPlatform().profile, "linux-x86_64");
    setCurrentPlatform(Platform::appleSilicon());
}

} // namespace
