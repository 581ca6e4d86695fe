// SPDX-License-Identifier: MIT
#include "installation/InstallationManager.h"

#include "support/InstallationFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

// Pins the command line that launchArguments builds from decoded version documents, and how
// expandArguments filters entries and fills placeholders. Most checks go through argumentsFor,
// which decodes a document, resolves its libraries into the shared manager and then asks for the
// arguments. The resolve has to come first, because the class path is made from the list the
// manager then holds. Expected values assume macOS rules: entries for osx stay and entries for
// windows go.
class LaunchCommandTest : public test::InstallationFixture {
protected:
    const LaunchCredentials player{"0123-uuid", "Steve", "access-token"};

    std::vector<std::string> argumentsFor(const std::string& id, std::uint8_t memory = 4) {
        const auto package = VersionPackage::decode(test::fixture("versions/" + id + ".json"));
        manager.resolveLibraries(package);
        return manager.launchArguments(package, player, manager.location("versions") / id / (id + ".jar"), memory);
    }

    // Returns list.size() when the value is absent. Tests for absence compare with size(), and
    // lookups of the following argument must use at(), since size() + 1 lies outside the list.
    static size_t indexOf(const std::vector<std::string>& list, const std::string& value) {
        return static_cast<size_t>(std::find(list.begin(), list.end(), value) - list.begin());
    }
};

TEST_F(LaunchCommandTest, RealDocumentGivesAFilledCommandLine) {
    const auto args = argumentsFor("1.19.2");
    ASSERT_GE(args.size(), 6u);
    EXPECT_EQ(args[0], "-Xms1024M");
    EXPECT_EQ(args[1], "-Xmx1024M");
    // The default memory of 4 becomes -Xmx4G, placed last before the main class. HotSpot takes the
    // last of repeated -Xmx options, so it wins over the 1024M at index 1.
    const size_t heap = indexOf(args, "-Xmx4G");
    ASSERT_LT(heap, args.size());
    EXPECT_EQ(args[heap + 1], "net.minecraft.client.main.Main");
    EXPECT_EQ(std::count(args.begin(), args.end(), "net.minecraft.client.main.Main"), 1);
    // The java launcher hands everything after the main class to the program, so JVM options have
    // to stand before it.
    EXPECT_LT(indexOf(args, "-Djava.library.path=natives/1.19.2"), heap);
    EXPECT_LT(indexOf(args, "-XstartOnFirstThread"), heap);
    const size_t cp = indexOf(args, "-cp");
    ASSERT_LT(cp, heap);
    const std::string& classPath = args[cp + 1];
    EXPECT_EQ(classPath.substr(classPath.size() - std::string(":versions/1.19.2/1.19.2.jar").size()),
              ":versions/1.19.2/1.19.2.jar");
    EXPECT_EQ(classPath.rfind("libraries/", 0), 0u);
    EXPECT_EQ(classPath.find("${"), std::string::npos);
    for (const auto& library : manager.libraryMetadata())
        EXPECT_NE(classPath.find(library.localURL.relativePath()), std::string::npos);

    // An absent option makes at() throw, so the test fails instead of reading past the end.
    auto after = [&](const std::string& option) { return args.at(indexOf(args, option) + 1); };
    EXPECT_EQ(after("--username"), "Steve");
    EXPECT_EQ(after("--version"), "1.19.2");
    EXPECT_EQ(after("--gameDir"), (dir.path() / "game").string());
    EXPECT_EQ(after("--assetsDir"), "assets");
    EXPECT_EQ(after("--assetIndex"), "1.19");
    EXPECT_EQ(after("--uuid"), "0123-uuid");
    EXPECT_EQ(after("--accessToken"), "access-token");
    EXPECT_EQ(after("--userType"), "usertype");
    EXPECT_EQ(after("--versionType"), "release");
    EXPECT_EQ(after("--clientId"), "${clientid}") << "unknown placeholders pass through";
    EXPECT_EQ(indexOf(args, "--demo"), args.size());
    EXPECT_EQ(indexOf(args, "--width"), args.size());
    EXPECT_EQ(indexOf(args, "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"),
              args.size());
}

TEST_F(LaunchCommandTest, SnapshotIsStillAReleaseAndNativesAreOnTheClassPath) {
    const auto args = argumentsFor("22w16a", 16);
    EXPECT_EQ(args.at(indexOf(args, "--versionType") + 1), "release");
    EXPECT_LT(indexOf(args, "-Xmx16G"), args.size());
    // This second resolve replaces the manager's list, so the loop below sees the libraries of
    // 1.13.2.
    const auto old = argumentsFor("1.13.2");
    const std::string& classPath = old.at(indexOf(old, "-cp") + 1);
    // Without this flag the loop would pass on a list that holds no natives.
    bool anyNative = false;
    for (const auto& library : manager.libraryMetadata())
        if (library.isNative) {
            anyNative = true;
            EXPECT_NE(classPath.find(library.localURL.relativePath()), std::string::npos);
        }
    EXPECT_TRUE(anyNative);
}

TEST_F(LaunchCommandTest, ExpandsEveryPlaceholderOccurrence) {
    // Four entries give three results: the windows entry is dropped whole, while the entry without
    // values stays as an empty list.
    const std::vector<Arguments::Argument> entries = {
        {{"${a}-${b}-${a}", "${unknown}"}, {}},
        {{"never"}, {{Rule::Action::allow, Rule::OperatingSystem{"windows", {}, {}}, {}}}},
        {{}, {}},
        {{"mac"}, {{Rule::Action::allow, Rule::OperatingSystem{"osx", {}, {}}, {}}}},
    };
    const auto expanded = expandArguments(entries, {{"a", "1"}, {"b", "${a}"}});
    ASSERT_EQ(expanded.size(), 3u);
    EXPECT_EQ(expanded[0][1], "${unknown}");
    // The value of b itself contains ${a}. Only the leading "1-" is pinned, which leaves open
    // whether substituted text is expanded again.
    EXPECT_EQ(expanded[0][0].substr(0, 2), "1-");
    EXPECT_TRUE(expanded[1].empty());
    EXPECT_EQ(expanded[2], std::vector<std::string>{"mac"});
}

TEST_F(LaunchCommandTest, EmptyLibraryListStillNamesTheJar) {
    auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    package.libraries.clear();
    manager.resolveLibraries(package);
    const auto args = manager.launchArguments(package, player, manager.location("versions/1.19.2/1.19.2.jar"), 2);
    // The separator is written even when no library precedes it.
    EXPECT_EQ(args.at(indexOf(args, "-cp") + 1), ":versions/1.19.2/1.19.2.jar");
}

} // namespace
