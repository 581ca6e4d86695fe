// SPDX-License-Identifier: MIT
// The vendor's own documents on each platform: the libraries and natives their rules allow, the class path and
// the JVM options, against what reading each document gives.
#include "installation/InstallationManager.h"
#include "metadata/VersionPackage.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace hm;

namespace {

const std::vector<std::string> plainJvm = {"-Djava.library.path=${natives}",
                                           "-Dminecraft.launcher.brand=${launcher_name}",
                                           "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"};
const std::vector<std::string> macJvm = {"-XstartOnFirstThread",
                                         "-Xss1M",
                                         "-Djava.library.path=${natives}",
                                         "-Dminecraft.launcher.brand=${launcher_name}",
                                         "-Dminecraft.launcher.version=${launcher_version}",
                                         "-cp",
                                         "${classpath}"};
const std::vector<std::string> jvm1201 = {"-Djava.library.path=${natives}",
                                          "-Djna.tmpdir=${natives}",
                                          "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives}",
                                          "-Dio.netty.native.workdir=${natives}",
                                          "-Dminecraft.launcher.brand=${launcher_name}",
                                          "-Dminecraft.launcher.version=${launcher_version}",
                                          "-cp",
                                          "${classpath}"};
const std::vector<std::string> jvm262 = {"--sun-misc-unsafe-memory-access=allow",
                                         "--enable-native-access=ALL-UNNAMED",
                                         "-Djava.library.path=${natives}/java",
                                         "-Djna.tmpdir=${natives}/jna",
                                         "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives}/lwjgl",
                                         "-Dio.netty.native.workdir=${natives}/netty",
                                         "-Dminecraft.launcher.brand=${launcher_name}",
                                         "-Dminecraft.launcher.version=${launcher_version}",
                                         "-cp",
                                         "${classpath}"};

std::vector<std::string> withMacFirst(std::vector<std::string> options) {
    options.insert(options.begin(), {"-XstartOnFirstThread", "-Xss1M"});
    return options;
}

std::set<std::string> natives(const std::string& version, const std::vector<std::string>& names,
                              const std::string& suffix) {
    std::set<std::string> files;
    for (const auto& name : names)
        files.insert(name + "-" + version + "-" + suffix + ".jar");
    return files;
}

const std::vector<std::string> lwjgl316 = {"lwjgl",        "lwjgl-jemalloc", "lwjgl-openal",
                                           "lwjgl-opengl", "lwjgl-glfw",     "lwjgl-stb"};
std::vector<std::string> lwjgl322() {
    auto names = lwjgl316;
    names.push_back("lwjgl-tinyfd");
    return names;
}

std::set<std::string> plus(std::set<std::string> files, std::initializer_list<std::string> more) {
    files.insert(more);
    return files;
}

struct Case {
    std::string document;
    std::string platform;
    size_t classPathEntries; // the libraries' files, the client jar not counted
    std::set<std::string> nativeFiles;
    std::vector<std::string> jvm;     // ${natives} is natives/<id>, ${classpath} the class path
    std::vector<std::string> present; // file names on the class path
    std::vector<std::string> absent;
};

std::vector<Case> cases() {
    const auto linux1132 = plus(natives("3.1.6", lwjgl316, "natives-linux"), {"text2speech-1.10.3-natives-linux.jar"});
    const auto mac1132 = plus(natives("3.1.6", lwjgl316, "natives-macos"), {"java-objc-bridge-1.0.0-natives-osx.jar"});
    const auto linux1165 =
        plus(natives("3.2.2", lwjgl322(), "natives-linux"), {"text2speech-1.11.3-natives-linux.jar"});
    const auto mac1165 =
        plus(natives("3.2.1", lwjgl322(), "natives-macos"), {"java-objc-bridge-1.0.0-natives-osx.jar"});
    const auto linux1182 =
        plus(natives("3.2.2", lwjgl322(), "natives-linux"), {"text2speech-1.12.4-natives-linux.jar"});
    // 45 libraries, two of them macOS-only; every lwjgl library and text2speech declare natives for all systems
    // but macOS's text2speech.
    std::vector<Case> all = {
        {"1.13.2", "linux-x86_64", 43 + 7, linux1132, plainJvm, {"lwjgl-3.1.6.jar"}, {"java-objc-bridge-1.0.0.jar"}},
        {"1.13.2", "linux-arm64", 43 + 7, linux1132, plainJvm, {"lwjgl-3.1.6.jar"}, {"java-objc-bridge-1.0.0.jar"}},
        {"1.13.2", "macos-arm64", 45 + 7, mac1132, macJvm, {"java-objc-bridge-1.0.0.jar"}, {}},
        // 57 libraries: lwjgl 3.2.1 (seven artifacts and seven natives) and objc-bridge twice for macOS only,
        // lwjgl 3.2.2 (the same fourteen) everywhere else, 27 for all.
        {"1.16.5", "linux-x86_64", 41 + 8, linux1165, plainJvm, {"lwjgl-3.2.2.jar"}, {"lwjgl-3.2.1.jar"}},
        {"1.16.5", "linux-arm64", 41 + 8, linux1165, plainJvm, {"lwjgl-3.2.2.jar"}, {"lwjgl-3.2.1.jar"}},
        {"1.16.5", "macos-arm64", 43 + 8, mac1165, macJvm, {"lwjgl-3.2.1.jar"}, {"lwjgl-3.2.2.jar"}},
        // 60 libraries in the same shape, 30 for all.
        {"1.18.2", "linux-x86_64", 44 + 8, linux1182, plainJvm, {"lwjgl-3.2.2.jar"}, {"lwjgl-3.2.1.jar"}},
        {"1.18.2", "linux-arm64", 44 + 8, linux1182, plainJvm, {"lwjgl-3.2.2.jar"}, {"lwjgl-3.2.1.jar"}},
        {"1.18.2", "macos-arm64", 46 + 8, mac1165, macJvm, {"lwjgl-3.2.1.jar"}, {"lwjgl-3.2.2.jar"}},
        // 88 libraries without natives records: 43 for all, 9 linux (two netty epoll, seven lwjgl natives-linux),
        // 15 osx (fourteen lwjgl natives-macos[-arm64] and objc-bridge), 21 windows.
        {"1.19.2",
         "linux-x86_64",
         52,
         {},
         plainJvm,
         {"netty-transport-native-epoll-4.1.77.Final-linux-x86_64.jar", "lwjgl-glfw-3.3.1-natives-linux.jar"},
         {"lwjgl-3.3.1-natives-macos-arm64.jar", "java-objc-bridge-1.1.jar", "lwjgl-3.3.1-natives-windows.jar"}},
        {"1.19.2",
         "linux-arm64",
         52,
         {},
         plainJvm,
         {"netty-transport-native-epoll-4.1.77.Final-linux-aarch_64.jar"},
         {"lwjgl-3.3.1-natives-macos-arm64.jar"}},
        {"1.19.2",
         "macos-arm64",
         58,
         {},
         macJvm,
         {"lwjgl-3.3.1-natives-macos-arm64.jar", "lwjgl-3.3.1-natives-macos.jar", "java-objc-bridge-1.1.jar"},
         {"lwjgl-3.3.1-natives-linux.jar", "netty-transport-native-epoll-4.1.77.Final-linux-x86_64.jar"}},
        {"1.20.1", "linux-x86_64", 52, {}, jvm1201, {"lwjgl-3.3.1-natives-linux.jar"}, {"java-objc-bridge-1.1.jar"}},
        {"1.20.1", "linux-arm64", 52, {}, jvm1201, {"lwjgl-3.3.1-natives-linux.jar"}, {"java-objc-bridge-1.1.jar"}},
        {"1.20.1",
         "macos-arm64",
         58,
         {},
         withMacFirst(jvm1201),
         {"lwjgl-3.3.1-natives-macos-arm64.jar"},
         {"lwjgl-3.3.1-natives-linux.jar"}},
        // 131 libraries: 54 for all, 14 linux (jtracy, two netty epoll, eleven lwjgl natives-linux), 29 osx.
        {"26.2",
         "linux-x86_64",
         68,
         {},
         jvm262,
         {"jtracy-1.0.37-natives-linux.jar", "lwjgl-vma-3.4.1-natives-linux.jar"},
         {"lwjgl-vulkan-3.4.1-natives-macos-arm64.jar", "netty-transport-native-kqueue-4.2.15.Final-osx-aarch_64.jar"}},
        {"26.2",
         "linux-arm64",
         68,
         {},
         jvm262,
         {"jtracy-1.0.37-natives-linux.jar"},
         {"jtracy-1.0.37-natives-macos.jar"}},
        {"26.2",
         "macos-arm64",
         83,
         {},
         withMacFirst(jvm262),
         {"lwjgl-vulkan-3.4.1-natives-macos-arm64.jar", "netty-transport-native-kqueue-4.2.15.Final-osx-aarch_64.jar"},
         {"jtracy-1.0.37-natives-linux.jar"}},
    };
    return all;
}

std::string fileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

TEST(PlatformDocumentsTest, EachPlatformGetsTheLibrariesNativesAndOptionsItsRulesAllow) {
    test::TempDir dir;
    for (const auto& c : cases()) {
        const std::string label = c.document + " on " + c.platform;
        const VersionPackage package = VersionPackage::decode(test::fixture("versions/" + c.document + ".json"));
        InstallationManager manager(dir.path() / "launcher", dir.path() / "game");
        manager.setPlatform(*Platform::fromName(c.platform));
        const auto libraries = manager.resolveLibraries(package);

        EXPECT_EQ(libraries.size(), c.classPathEntries) << label;
        std::set<std::string> nativeFiles, onClassPath;
        for (const auto& library : libraries) {
            EXPECT_EQ(library.localURL.relativePath().rfind("libraries/", 0), 0u) << label;
            onClassPath.insert(fileName(library.localURL.relativePath()));
            if (library.isNative)
                nativeFiles.insert(fileName(library.localURL.relativePath()));
        }
        EXPECT_EQ(nativeFiles, c.nativeFiles) << label;
        for (const auto& name : c.present)
            EXPECT_TRUE(onClassPath.count(name)) << label << " lacks " << name;
        for (const auto& name : c.absent)
            EXPECT_FALSE(onClassPath.count(name)) << label << " has " << name;

        const Location jar = manager.clientJarLocation(package);
        const auto arguments = manager.launchArguments(package, {"uuid", "Steve", "token"}, jar, 3);
        const auto end = std::find(arguments.begin(), arguments.end(), "-Xmx3G");
        ASSERT_NE(end, arguments.end()) << label;
        const std::vector<std::string> jvm(arguments.begin() + 2, end);
        std::string classPath;
        for (const auto& library : libraries)
            classPath += library.localURL.relativePath() + ":";
        classPath += "versions/" + c.document + "/" + c.document + ".jar";
        std::vector<std::string> expected;
        for (std::string option : c.jvm) {
            if (const auto at = option.find("${natives}"); at != std::string::npos)
                option.replace(at, 10, "natives/" + c.document);
            expected.push_back(option == "${classpath}" ? classPath : option);
        }
        EXPECT_EQ(jvm, expected) << label;
        EXPECT_EQ(*(end + 1), package.mainClass) << label;
    }
}

// The natives classifier's ${arch} is the platform's bitness, except on Apple silicon, which takes its key as
// written; a declared classifier without its download names the platform.
TEST(PlatformDocumentsTest, ANativesKeyWithArchIsThePlatformsBitness) {
    VersionPackage::Library library;
    library.name = "tv.twitch:twitch-platform:6.5";
    library.natives =
        VersionPackage::Library::Natives{"natives-linux-${arch}", "natives-osx-${arch}", "natives-windows-${arch}"};
    library.downloads.classifiers.emplace();
    for (const char* key :
         {"natives-linux-32", "natives-linux-64", "natives-windows-32", "natives-windows-64", "natives-osx-${arch}"})
        (*library.downloads.classifiers)[key] = {std::string("twitch/") + key + ".jar", "0", 1, "http://h/x", false};
    test::TempDir dir;
    InstallationManager manager(dir.path() / "launcher", dir.path() / "game");
    struct {
        const char* platform;
        const char* file;
    } expected[] = {{"linux-x86_64", "natives-linux-64.jar"},
                    {"linux-x86", "natives-linux-32.jar"},
                    {"windows-x86", "natives-windows-32.jar"},
                    {"windows-x86_64", "natives-windows-64.jar"},
                    {"macos-arm64", "natives-osx-${arch}.jar"}};
    for (const auto& e : expected) {
        manager.setPlatform(*Platform::fromName(e.platform));
        const auto native = manager.nativeLibraryMetadata(library);
        ASSERT_TRUE(native) << e.platform;
        EXPECT_EQ(native->localURL.relativePath(), std::string("libraries/twitch/") + e.file) << e.platform;
    }
    library.downloads.classifiers->erase("natives-linux-64");
    manager.setPlatform(*Platform::fromName("linux-x86_64"));
    try {
        manager.nativeLibraryMetadata(library);
        ADD_FAILURE() << "no download for the linux classifier";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Decoding Error: There's a natives entry for linux = natives-linux-64, but there's no "
                               "corresponding download");
    }
}

} // namespace
