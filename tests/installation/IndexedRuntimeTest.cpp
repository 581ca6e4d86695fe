// SPDX-License-Identifier: MIT
// The game vendor's Java runtimes: the real index, a manifest's tree, and installs against a loopback server.
#include "installation/IndexedRuntime.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "installation/InstallationManager.h"
#include "metadata/VersionPackage.h"

#include "support/Expect.h"
#include "support/InstallationFixture.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace hm;

namespace {

TEST(RuntimeIndexTest, TheVendorsIndexNamesEachPlatformsBuilds) {
    const RuntimeIndex index = RuntimeIndex::decode(test::fixture("runtime/all.json"));
    const auto gamma = index.find("linux", "java-runtime-gamma");
    ASSERT_TRUE(gamma);
    EXPECT_EQ(gamma->manifest.sha1, "71651340afda9fe593026fa7c56b1d9e2dbc1292");
    EXPECT_EQ(gamma->manifest.size, 82280u);
    EXPECT_EQ(gamma->manifest.url,
              "https://piston-meta.mojang.com/v1/packages/71651340afda9fe593026fa7c56b1d9e2dbc1292/"
              "manifest.json");
    EXPECT_EQ(gamma->versionName, "17.0.15");
    EXPECT_EQ(gamma->released, "2025-05-19T08:24:16+00:00");
    EXPECT_EQ(index.find("linux", "jre-legacy")->versionName, "8u202");
    EXPECT_EQ(index.find("linux-i386", "jre-legacy")->versionName, "8u202");
    EXPECT_EQ(index.find("mac-os-arm64", "java-runtime-gamma")->versionName, "17.0.15");
    // Listed with an empty list, and not listed at all.
    EXPECT_FALSE(index.find("mac-os-arm64", "jre-legacy"));
    EXPECT_FALSE(index.find("linux", "minecraft-java-exe"));
    EXPECT_FALSE(index.find("linux-arm64", "java-runtime-gamma"));
    EXPECT_FALSE(index.find("linux", "java-runtime-zeta"));
    EXPECT_EQ(index.platforms.size(), 8u);
}

TEST(RuntimeIndexTest, AManifestListsFoldersFilesAndLinks) {
    const RuntimeManifest manifest = RuntimeManifest::decode(test::fixture("runtime/manifest-small.json"));
    std::map<std::string, RuntimeManifest::Item> items;
    for (const auto& item : manifest.items)
        items[item.path] = item;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items["bin"].type, RuntimeManifest::Item::Type::directory);
    EXPECT_EQ(items["bin/java"].type, RuntimeManifest::Item::Type::file);
    EXPECT_TRUE(items["bin/java"].executable);
    EXPECT_EQ(items["bin/java"].raw.url, "http://127.0.0.1:1/runtime/java") << "raw, not lzma";
    EXPECT_EQ(items["bin/java"].raw.sha1, sha1Hex(QByteArray("#!/bin/sh\necho java\n")));
    EXPECT_FALSE(items["lib/libjava.so"].executable);
    EXPECT_EQ(items["lib/current"].type, RuntimeManifest::Item::Type::link);
    EXPECT_EQ(items["lib/current"].target, "libjava.so");
    EXPECT_FALSE(manifest.treeProblem());
}

TEST(RuntimeIndexTest, WhatIsNotAManifestFailsToDecode) {
    const char* cases[] = {
        R"({})",
        R"({"files": []})",
        R"({"files": {"../x": {"type": "directory"}}})",
        R"({"files": {"/etc/x": {"type": "directory"}}})",
        R"({"files": {"a//b": {"type": "directory"}}})",
        R"({"files": {"a": {"type": "socket"}}})",
        R"({"files": {"a": {"type": "file", "downloads": {}}}})",
        R"({"files": {"a": {"type": "file", "downloads": {"raw": {"sha1": "x", "url": "http://h/a"}}}}})",
        R"({"files": {"a": {"type": "link"}}})",
        R"({"files": {"a": {"type": "link", "target": "/etc/passwd"}}})",
        R"({"files": {"a": {"type": "link", "target": ""}}})",
    };
    for (const char* text : cases)
        EXPECT_THROW(RuntimeManifest::decode(text), DecodeError) << text;
}

TEST(RuntimeIndexTest, ATreeThatWouldLeaveItsFolderIsNamed) {
    struct Case {
        const char* manifest;
        const char* problem; // empty: none
    } cases[] = {
        {R"({"files": {"a/l": {"type": "link", "target": "../b"}}})", ""},
        {R"({"files": {"l": {"type": "link", "target": "../b"}}})", "the link \"l\" points outside"},
        {R"({"files": {"a/b/l": {"type": "link", "target": "../../../etc"}}})", "the link \"a/b/l\" points outside"},
        // Inside by its text, outside through another link.
        {R"({"files": {"d": {"type": "link", "target": "."}, "d/l": {"type": "link", "target": "../x"}}})",
         "lies below \"d\""},
        {R"({"files": {"p": {"type": "link", "target": ".."}, "q": {"type": "link", "target": "p/x"}}})",
         "the link \"p\" points outside"},
        {R"({"files": {"a/p": {"type": "link", "target": ".."}, "q": {"type": "link", "target": "a/p/../x"}}})",
         "the link \"q\" points outside"},
        {R"({"files": {"a": {"type": "link", "target": "b"}, "b": {"type": "link", "target": "a"}}})",
         "points outside"},
        {R"({"files": {"f": {"type": "file", "downloads": {"raw": {"sha1": "x", "size": 1, "url": "http://h/f"}}},
             "f/g": {"type": "directory"}}})",
         "\"f/g\" lies below \"f\""},
    };
    for (const auto& c : cases) {
        const auto problem = RuntimeManifest::decode(c.manifest).treeProblem();
        if (std::string(c.problem).empty())
            EXPECT_FALSE(problem) << c.manifest << ": " << problem.value_or("");
        else
            EXPECT_TRUE(problem && problem->find(c.problem) != std::string::npos)
                << c.manifest << ": " << problem.value_or("none");
    }
}

// A runtime index and a manifest on the loopback server, and installs of it.
class IndexedRuntimeTest : public test::InstallationFixture {
protected:
    VersionPackage package = VersionPackage::decode(test::fixture("versions/1.18.2.json")); // java-runtime-beta, 17
    Platform linux = *Platform::fromName("linux-x86_64");
    std::map<std::string, std::string> bodies = {
        {"bin/java", "#!/bin/sh\necho java\n"}, {"lib/libjava.so", "library bytes"}, {"lib/modules", "modules"}};
    Source manifestSource;

    QUrl indexURL() const { return QUrl(QString::fromStdString(server.url("/runtimes/all.json"))); }

    // The manifest for `bodies` (with `extra` items), and an index that names it for linux java-runtime-beta.
    void publish(nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json files = {
            {"bin", {{"type", "directory"}}}, {"lib", {{"type", "directory"}}}, {"legal", {{"type", "directory"}}}};
        for (const auto& [path, body] : bodies) {
            const Source raw = server.publish("/runtime/" + path, body);
            files[path] = {{"type", "file"},
                           {"executable", path == "bin/java"},
                           {"downloads", {{"raw", {{"sha1", raw.sha1}, {"size", raw.size}, {"url", raw.url}}}}}};
        }
        files["legal/LICENSE"] = {{"type", "link"}, {"target", "../lib/libjava.so"}};
        for (const auto& [path, item] : extra.items())
            files[path] = item;
        manifestSource = server.publish("/runtime/manifest.json", nlohmann::json{{"files", files}}.dump());
        const nlohmann::json entry = {
            {"availability", {{"group", 1}, {"progress", 100}}},
            {"manifest", {{"sha1", manifestSource.sha1}, {"size", manifestSource.size}, {"url", manifestSource.url}}},
            {"version", {{"name", "17.0.15"}, {"released", "2025-05-19T08:24:16+00:00"}}}};
        const nlohmann::json index = {
            {"linux", {{"java-runtime-beta", {entry}}, {"jre-legacy", nlohmann::json::array()}}},
            {"mac-os", {{"java-runtime-beta", {entry}}}}};
        server.serve("/runtimes/all.json", index.dump());
    }

    std::filesystem::path root() const { return dir.path() / "launcher/runtimes/java-runtime-beta/linux"; }

    Location install() {
        const IndexedRuntime runtime = test::runTask(findIndexedRuntime(indexURL(), package, linux));
        test::CapturedStdout out;
        return test::runTask(manager.installIndexedRuntime(runtime));
    }
    int fileRequests() const {
        int count = 0;
        for (const auto& [path, body] : bodies)
            count += server.requestCount("/runtime/" + path);
        return count;
    }
};

TEST_F(IndexedRuntimeTest, AFreshInstallPlacesEveryVerifiedFileWithItsBitsAndLinks) {
    publish();
    const Location folder = install();
    EXPECT_EQ(folder.relativePath(), "runtimes/java-runtime-beta/linux");
    for (const auto& [path, body] : bodies)
        EXPECT_EQ(files::tryRead(root() / path), QByteArray::fromStdString(body)) << path;
    struct stat info {};
    ASSERT_EQ(::stat((root() / "bin/java").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((root() / "lib/libjava.so").c_str(), &info), 0);
    EXPECT_FALSE(info.st_mode & S_IXUSR);
    EXPECT_EQ(std::filesystem::read_symlink(root() / "legal/LICENSE"), "../lib/libjava.so");
    EXPECT_EQ(files::tryRead(root() / "legal/LICENSE"), "library bytes");
    EXPECT_EQ(manager.javaBundle(), folder);
    EXPECT_EQ(fileRequests(), 3);
    // The real JDK's java runs from such a tree just the same: the executable is the platform's.
    EXPECT_EQ(linux.runtimeExecutable(), "bin/java");
}

TEST_F(IndexedRuntimeTest, ASecondLaunchFetchesNothingAndADamagedOrMissingFileIsFetchedAlone) {
    publish();
    install();
    server.resetCounts();
    install();
    EXPECT_EQ(fileRequests(), 0) << "an intact tree is only checked";
    EXPECT_EQ(server.requestCount("/runtime/manifest.json"), 0) << "the kept manifest serves";

    files::write(root() / "lib/libjava.so", "damaged");
    std::filesystem::remove(root() / "lib/modules");
    ::chmod((root() / "bin/java").c_str(), 0644);
    std::filesystem::remove(root() / "legal/LICENSE");
    server.resetCounts();
    install();
    EXPECT_EQ(server.requestCount("/runtime/lib/libjava.so"), 1);
    EXPECT_EQ(server.requestCount("/runtime/lib/modules"), 1);
    EXPECT_EQ(server.requestCount("/runtime/bin/java"), 0) << "its bytes were intact, only its bit was not";
    EXPECT_EQ(files::tryRead(root() / "lib/libjava.so"), "library bytes");
    EXPECT_EQ(files::tryRead(root() / "lib/modules"), "modules");
    struct stat info {};
    ASSERT_EQ(::stat((root() / "bin/java").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(std::filesystem::read_symlink(root() / "legal/LICENSE"), "../lib/libjava.so");
}

TEST_F(IndexedRuntimeTest, AFileOrFolderReplacedByALinkOutIsPutBackInsideAndNothingOutsideIsTouched) {
    publish();
    install();
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    files::write(outside / "libjava.so", "library bytes"); // same bytes: a link to it would pass a digest check
    std::filesystem::remove(root() / "lib/libjava.so");
    std::filesystem::create_symlink(outside / "libjava.so", root() / "lib/libjava.so");
    std::filesystem::remove_all(root() / "bin");
    std::filesystem::create_directory_symlink(outside, root() / "bin");
    install();
    EXPECT_FALSE(std::filesystem::is_symlink(root() / "lib/libjava.so"));
    EXPECT_FALSE(std::filesystem::is_symlink(root() / "bin"));
    EXPECT_EQ(files::tryRead(root() / "bin/java"), "#!/bin/sh\necho java\n");
    EXPECT_FALSE(std::filesystem::exists(outside / "java"));
    EXPECT_EQ(files::tryRead(outside / "libjava.so"), "library bytes");
}

TEST_F(IndexedRuntimeTest, AManifestWithALinkOutIsRefusedBeforeAnythingIsWritten) {
    publish({{"lib/escape", {{"type", "link"}, {"target", "../../../../../etc"}}}});
    const IndexedRuntime runtime = test::runTask(findIndexedRuntime(indexURL(), package, linux));
    const CError error = test::expectCError([&] { test::runTask(manager.installIndexedRuntime(runtime)); });
    EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
    EXPECT_NE(error.description().find("the link \"lib/escape\" points outside the runtime's folder"),
              std::string::npos)
        << error.description();
    EXPECT_FALSE(std::filesystem::exists(root()));
    EXPECT_EQ(fileRequests(), 0);
}

TEST_F(IndexedRuntimeTest, AFileWhoseBytesDoNotMatchTheManifestIsNotPlaced) {
    publish();
    server.serve("/runtime/lib/modules", "tampered");
    const IndexedRuntime runtime = test::runTask(findIndexedRuntime(indexURL(), package, linux));
    test::CapturedStdout out;
    test::expectCError([&] { test::runTask(manager.installIndexedRuntime(runtime)); });
    EXPECT_FALSE(std::filesystem::exists(root() / "lib/modules"));
}

TEST_F(IndexedRuntimeTest, AManifestWhoseDigestIsNotTheIndexsIsRefused) {
    publish();
    IndexedRuntime runtime = test::runTask(findIndexedRuntime(indexURL(), package, linux));
    runtime.entry.manifest.sha1 = std::string(40, '0');
    const CError error = test::expectCError([&] { test::runTask(manager.installIndexedRuntime(runtime)); });
    EXPECT_EQ(error.kind(), CError::Kind::sha1Error) << error.description();
    EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(IndexedRuntimeTest, AComponentOrPlatformTheIndexLacksIsNamedInTheFailure) {
    publish();
    struct Case {
        const char* document;
        const char* platform;
        std::string text;
    } cases[] = {
        {"versions/1.16.5.json", "linux-x86_64", "No Java runtime jre-legacy for linux in the runtime index at "},
        {"versions/26.2.json", "linux-x86_64",
         "No Java runtime java-runtime-epsilon for linux in the runtime index at "},
        {"versions/1.18.2.json", "linux-arm64",
         "No Java runtime java-runtime-beta for linux-arm64 in the runtime index at "},
    };
    for (const auto& c : cases) {
        const VersionPackage document = VersionPackage::decode(test::fixture(c.document));
        const CError error = test::expectCError(
            [&] { test::runTask(findIndexedRuntime(indexURL(), document, *Platform::fromName(c.platform))); });
        EXPECT_EQ(error.launchFailureText(), c.text + server.url("/runtimes/all.json")) << c.document;
        EXPECT_NE(error.hint().find("hearthmark-cli settings java PATH"), std::string::npos) << error.hint();
    }
    // Found for mac-os (an Intel Mac) as well.
    EXPECT_EQ(test::runTask(findIndexedRuntime(indexURL(), package, *Platform::fromName("macos-x86_64"))).platformKey,
              "mac-os");
}

TEST_F(IndexedRuntimeTest, AnIndexThatCannotBeReadOrIsNotThereSaysSo) {
    server.serve("/runtimes/all.json", "not json");
    EXPECT_EQ(test::expectCError([&] { test::runTask(findIndexedRuntime(indexURL(), package, linux)); }).kind(),
              CError::Kind::decodingError);
    server.serve("/runtimes/all.json", "gone", 404);
    const CError missing = test::expectCError([&] { test::runTask(findIndexedRuntime(indexURL(), package, linux)); });
    EXPECT_EQ(missing.launchFailureText(), "Network Error: HTTP Status Code: 404");
    EXPECT_EQ(test::expectCError([&] {
                  test::runTask(findIndexedRuntime(QUrl("file:///etc/all.json"), package, linux));
              }).kind(),
              CError::Kind::unknownError);
}

TEST_F(IndexedRuntimeTest, ConcurrentInstallsOfOneRuntimeBothEndWithTheWholeTree) {
    publish();
    const IndexedRuntime runtime = test::runTask(findIndexedRuntime(indexURL(), package, linux));
    InstallationManager other{dir.path() / "launcher", dir.path() / "game"};
    test::CapturedStdout out;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Each round repairs a tree without its link and with a file missing.
        std::filesystem::remove(root() / "legal/LICENSE");
        std::filesystem::remove(root() / "lib/modules");
        auto both = [&]() -> QCoro::Task<void> {
            auto first = manager.installIndexedRuntime(runtime);
            auto second = other.installIndexedRuntime(runtime);
            co_await std::move(first);
            co_await std::move(second);
        };
        test::runTask(both());
        EXPECT_EQ(files::tryRead(root() / "lib/modules"), "modules");
        EXPECT_EQ(std::filesystem::read_symlink(root() / "legal/LICENSE"), "../lib/libjava.so");
    }
}

TEST(IndexedRuntimeSettingTest, TheIndexAddressIsTheEnvironmentsElseTheBuiltInVendorIndex) {
    qunsetenv("HEARTHMARK_JAVA_RUNTIME_INDEX");
    EXPECT_EQ(javaRuntimeIndexURL().host(), "launchermeta.mojang.com");
    EXPECT_TRUE(javaRuntimeIndexURL().path().endsWith("/all.json"));
    qputenv("HEARTHMARK_JAVA_RUNTIME_INDEX", "http://127.0.0.1:9/runtimes/all.json");
    EXPECT_EQ(javaRuntimeIndexURL(), QUrl("http://127.0.0.1:9/runtimes/all.json"));
    qunsetenv("HEARTHMARK_JAVA_RUNTIME_INDEX");
}

TEST(IndexedRuntimeSettingTest, TheComponentIsTheDocumentsElseTheLegacyOne) {
    VersionPackage package = VersionPackage::decode(test::fixture("versions/1.20.1.json"));
    EXPECT_EQ(runtimeComponent(package), "java-runtime-gamma");
    EXPECT_EQ(runtimeMajorVersion(package), 17);
    package.javaVersion.reset();
    EXPECT_EQ(runtimeComponent(package), "jre-legacy");
    EXPECT_EQ(runtimeMajorVersion(package), 8);
}

} // namespace
