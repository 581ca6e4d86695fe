// SPDX-License-Identifier: MIT
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "installation/InstallationManager.h"

#include "support/Expect.h"
#include "support/InstallationFixture.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace hm;
using Library = VersionPackage::Library;
using Artifact = Library::Download::Artifact;

namespace {

// Checks how the manager turns a document's libraries into a list of files, downloads that list
// and the client jar, and fills the natives folder. The helpers put hand-made libraries into the
// real 1.18.2 document, and downloads come from the loopback server. The manager keeps the
// resolved list between calls: resolveLibraries and downloadLibraries set it, and installNatives
// works from it, so the order of calls matters.
class LibrariesTest : public test::InstallationFixture {
protected:
    // Digest and size come from what the server published, so the artifact passes verification.
    // The leading slash belongs to the URL only; the artifact path stays relative to the libraries
    // folder.
    Artifact served(const std::string& path, const std::string& body) {
        const Source source = server.publish("/" + path, body);
        return {path, source.sha1, source.size, source.url};
    }

    // Without osxNatives the library has no natives entry at all. With it, the linux and windows
    // names are filled too, so picking another system's name would look up the wrong classifier.
    static Library library(std::string name, std::optional<Artifact> artifact,
                           std::optional<std::string> osxNatives = std::nullopt,
                           std::optional<std::map<std::string, Artifact>> classifiers = std::nullopt) {
        Library library;
        library.name = std::move(name);
        library.downloads.artifact = std::move(artifact);
        library.downloads.classifiers = std::move(classifiers);
        if (osxNatives)
            library.natives = Library::Natives{"natives-linux", osxNatives, "natives-windows"};
        return library;
    }

    static VersionPackage package(std::vector<Library> libraries) {
        auto p = VersionPackage::decode(test::fixture("versions/1.18.2.json"));
        p.libraries = std::move(libraries);
        return p;
    }

    // The suffix lets one comparison cover path, native flag and order together.
    static std::vector<std::string> describe(const std::vector<LibraryMetadata>& list) {
        std::vector<std::string> out;
        for (const auto& entry : list)
            out.push_back(entry.localURL.relativePath() + (entry.isNative ? " native" : ""));
        return out;
    }
};

TEST_F(LibrariesTest, ClientJarLandsAtItsVersionPathOnce) {
    auto p = VersionPackage::decode(test::fixture("versions/1.18.2.json"));
    server.serve("/client.jar", "client bytes");
    // 12 is the length of "client bytes", so digest and size both match the served body.
    p.downloads.client = {sha1Hex(QByteArray("client bytes")), 12, server.url("/client.jar")};
    const Location jar = test::runTask(manager.downloadClientJar(p));
    EXPECT_EQ(jar.relativePath(), "versions/1.18.2/1.18.2.jar");
    EXPECT_EQ(files::tryRead(jar.absolute()), QByteArray("client bytes"));
    // The file on disk already has the right digest, so the second call must not reach the server
    // and the count stays at 1.
    test::runTask(manager.downloadClientJar(p));
    EXPECT_EQ(server.requestCount("/client.jar"), 1);
}

TEST_F(LibrariesTest, ClientJarMismatchIsSha1Error) {
    auto p = VersionPackage::decode(test::fixture("versions/1.18.2.json"));
    server.serve("/client.jar", "tampered");
    // The size of 8 is right for "tampered"; only the digest is wrong, which makes the digest
    // check the one that fails.
    p.downloads.client = {std::string(40, 'c'), 8, server.url("/client.jar")};
    const CError error = test::expectCError([&] { test::runTask(manager.downloadClientJar(p)); });
    EXPECT_EQ(error.launchFailureText(),
              "SHA1 Mismatch: Expected " + std::string(40, 'c') + " but found " + sha1Hex(QByteArray("tampered")));
}

TEST_F(LibrariesTest, ResolvesArtifactsAndMacOSNatives) {
    // This test resolves without fetching, so one-character digests and unreachable URLs are
    // enough.
    const Artifact a{"a/a-1.jar", "1", 1, "https://x/a"}, n{"a/a-1-natives-osx.jar", "2", 2, "https://x/n"};
    auto disallowed = library("c:linux-only:1", Artifact{"c.jar", "3", 3, "https://x/c"});
    disallowed.rules = std::vector<Rule>{{Rule::Action::allow, Rule::OperatingSystem{"linux", {}, {}}, {}}};
    auto otherSystems = library("d:d:1", Artifact{"d.jar", "4", 4, "https://x/d"});
    // With natives but no name for osx, the library yields only its plain artifact, and its linux
    // classifier is ignored.
    otherSystems.natives = Library::Natives{"natives-linux", std::nullopt, "natives-windows"};
    otherSystems.downloads.classifiers =
        std::map<std::string, Artifact>{{"natives-linux", {"dl.jar", "5", 5, "https://x/dl"}}};
    // Five libraries give four entries: the first gives its artifact and then its native, the
    // linux-only one nothing, the third its artifact, the fourth only its native, and the one
    // without any download nothing, without an error.
    const auto resolved = manager.resolveLibraries(package({
        library("a:a:1", a, "natives-osx", std::map<std::string, Artifact>{{"natives-osx", n}}),
        disallowed,
        otherSystems,
        library("e:natives-only:1", std::nullopt, "natives-osx",
                std::map<std::string, Artifact>{{"natives-osx", {"e-osx.jar", "6", 6, "https://x/e"}}}),
        library("f:empty:1", std::nullopt),
    }));
    EXPECT_EQ(describe(resolved),
              (std::vector<std::string>{"libraries/a/a-1.jar", "libraries/a/a-1-natives-osx.jar native",
                                        "libraries/d.jar", "libraries/e-osx.jar native"}));
    EXPECT_EQ(manager.libraryMetadata(), resolved);
    EXPECT_EQ(resolved[0].downloadRequest.destinationURL, resolved[0].localURL);
    EXPECT_EQ(resolved[1].downloadRequest.source.url, "https://x/n");
}

TEST_F(LibrariesTest, MissingNativeClassifierFailsAndKeepsThePreviousList) {
    // This successful resolve leaves a.jar in the manager, the list that the failures below must
    // not disturb.
    manager.resolveLibraries(package({library("a:a:1", Artifact{"a.jar", "1", 1, "https://x/a"})}));
    // Both shapes lack the named download: no classifiers map at all, and a map without the key.
    // They have to fail alike.
    for (const auto& classifiers :
         {std::optional<std::map<std::string, Artifact>>{},
          std::optional<std::map<std::string, Artifact>>{std::map<std::string, Artifact>{}}}) {
        const CError error = test::expectCError(
            [&] { manager.resolveLibraries(package({library("b:b:1", std::nullopt, "natives-osx", classifiers)})); });
        EXPECT_EQ(error.kind(), CError::Kind::decodingError);
        EXPECT_EQ(error.text(),
                  "There's a natives entry for macOS = natives-osx, but there's no corresponding download");
        EXPECT_EQ(describe(manager.libraryMetadata()), std::vector<std::string>{"libraries/a.jar"});
    }
}

TEST_F(LibrariesTest, PathsThatLeaveTheLibrariesFolderAreRefused) {
    // The last path begins inside the folder: "a/.." cancels out and the next ".." climbs above
    // libraries. Looking only at the start of a path would miss it.
    for (const char* path : {"../../evil.jar", "/etc/evil.jar", "a/../../evil.jar"}) {
        const CError error = test::expectCError([&] {
            manager.resolveLibraries(package({library("a:a:1", Artifact{path, "1", 1, "https://x/a"})}));
        });
        EXPECT_EQ(error.kind(), CError::Kind::filesystemError) << path;
    }
    auto p = package({});
    // The id becomes part of the client jar's path, so it is held to the same rule. Here
    // "versions/../escape" would land beside the versions folder, and the refusal must come before
    // anything is created there.
    p.id = "../escape";
    const CError error = test::expectCError([&] { test::runTask(manager.downloadClientJar(p)); });
    EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "launcher/escape"));
}

TEST_F(LibrariesTest, DownloadsTheBatchAndRefillsTheNativesFolder) {
    const Artifact art = served("org/x/x-1.jar", "x jar");
    const Artifact nat = served("org/x/x-1-natives-osx.jar", "x natives");
    const Artifact other = served("org/y/y-natives-osx.jar", "y natives");
    // Two libraries make three files, because the second has a native but no artifact.
    const auto p = package(
        {library("org:x:1", art, "natives-osx", std::map<std::string, Artifact>{{"natives-osx", nat}}),
         library("org:y:1", std::nullopt, "natives-osx", std::map<std::string, Artifact>{{"natives-osx", other}})});
    std::vector<double> progress;
    test::CapturedStdout out;
    const auto list = test::runTask(manager.downloadLibraries(p, [&](double f) { progress.push_back(f); }));
    EXPECT_NE(out.text().find("==== Starting Download Batch : Libraries ===="), std::string::npos);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(files::tryRead(dir.path() / "launcher/libraries/org/x/x-1.jar"), QByteArray("x jar"));

    // Each version has its own natives folder.
    const auto folder = manager.nativesDirectory().absolute();
    EXPECT_EQ(manager.nativesDirectory().relativePath(), "natives/" + p.id);
    std::filesystem::create_directories(folder);
    // A leftover file shows that installNatives empties the folder before filling it.
    files::write(folder / "stale.dylib", "old");
    // Natives land flat under their file names, without the org/x folders, and the plain x-1.jar
    // is not among them.
    test::runTask(manager.installNatives());
    std::vector<std::string> natives;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        natives.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(natives.begin(), natives.end());
    EXPECT_EQ(natives, (std::vector<std::string>{"x-1-natives-osx.jar", "y-natives-osx.jar"}));

    // An empty list still clears the folder but keeps it: is_empty would throw if the folder were
    // gone.
    manager.setLibraryMetadata({});
    test::runTask(manager.installNatives());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace
