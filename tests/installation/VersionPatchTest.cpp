// SPDX-License-Identifier: MIT
#include "installation/VersionPatch.h"
#include "foundation/Sha1.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace hm;
using Artifact = VersionPackage::Library::Download::Artifact;

namespace {

class VersionPatchTest : public testing::Test {
protected:
    test::LoopbackServer server;
    QUrl base = QUrl(QString::fromStdString(server.url("/api")));

    static VersionPackage::Library library(const std::string& name, std::optional<Artifact> artifact) {
        VersionPackage::Library library;
        library.name = name;
        library.downloads.artifact = std::move(artifact);
        return library;
    }

    static VersionPackage withLibraries(std::vector<VersionPackage::Library> libraries) {
        auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
        package.libraries = std::move(libraries);
        return package;
    }

    VersionPatch patchFor(std::map<std::string, VersionPatch::LibraryPatch> libraries) {
        return {"1.19.2", std::nullopt, false, std::move(libraries)};
    }
};

TEST_F(VersionPatchTest, ReplacesLibraryVersionSourceAndPath) {
    const QByteArray jar = test::smallJar("new lwjgl bytes");
    server.serve("/lwjgl-3.3.1.jar", jar.toStdString());
    const auto package = withLibraries(
        {library("org.lwjgl:lwjgl:3.2.1", Artifact{"org/lwjgl/lwjgl/3.2.1/lwjgl-3.2.1.jar", std::string(40, 'a'), 10,
                                                   "https://old.example/l.jar"})});
    const auto patch = patchFor({{"lwjgl", {"3.3.1", server.url("/lwjgl-3.3.1.jar"), std::nullopt}}});
    const auto patched = test::runTask(applyPatch(package, patch));
    ASSERT_EQ(patched.libraries.size(), 1u);
    const auto& result = patched.libraries[0];
    EXPECT_EQ(result.name, "org.lwjgl:lwjgl:3.3.1");
    EXPECT_EQ(result.downloads.artifact->path, "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar");
    EXPECT_EQ(result.downloads.artifact->url, server.url("/lwjgl-3.3.1.jar"));
    EXPECT_EQ(result.downloads.artifact->sha1, sha1Hex(jar));
    EXPECT_EQ(result.downloads.artifact->size, static_cast<std::uint64_t>(jar.size()));
    // The input is not changed.
    EXPECT_EQ(package.libraries[0].name, "org.lwjgl:lwjgl:3.2.1");
}

TEST_F(VersionPatchTest, NativesRulesAndUnpatchedLibraries) {
    const QByteArray nativeJar = test::smallJar("native archive");
    server.serve("/art.jar", test::smallJar("artifact").toStdString());
    server.serve("/native.jar", nativeJar.toStdString());
    auto withNatives = library("org.lwjgl:lwjgl-glfw:3.2.1:natives-macos",
                               Artifact{"org/lwjgl/lwjgl-glfw/3.2.1/lwjgl-glfw-3.2.1.jar", "x", 1, "https://a/b"});
    withNatives.natives = VersionPackage::Library::Natives{std::nullopt, "natives-osx", std::nullopt};
    withNatives.downloads.classifiers = std::map<std::string, Artifact>{
        {"natives-osx", {"org/lwjgl/lwjgl-glfw/3.2.1/lwjgl-glfw-3.2.1-natives-osx.jar", "y", 2, "https://a/n"}},
        {"natives-linux", {"linux.jar", "z", 3, "https://a/l"}}};
    auto windowsOnly = library("com.example:windows-only:1.0", Artifact{"w.jar", "w", 1, "https://a/w"});
    windowsOnly.rules = std::vector<Rule>{{Rule::Action::allow, Rule::OperatingSystem{"windows", {}, {}}, {}}};
    auto untouched = library("com.example:other:2.0", Artifact{"o.jar", "o", 1, "https://a/o"});
    auto nativeWithoutClassifier =
        library("org.lwjgl:lwjgl-openal:3.2.1", Artifact{"al-3.2.1.jar", "q", 1, "https://a/q"});
    nativeWithoutClassifier.natives = VersionPackage::Library::Natives{std::nullopt, "natives-osx", std::nullopt};

    const auto package = withLibraries({withNatives, windowsOnly, untouched, nativeWithoutClassifier});
    const auto patch = patchFor({
        {"lwjgl-glfw", {"3.3.1", server.url("/art.jar"), server.url("/native.jar")}},
        {"windows-only", {"9", server.url("/art.jar"), std::nullopt}},
        {"lwjgl-openal", {"3.3.1", server.url("/art.jar"), server.url("/native.jar")}},
    });
    const auto patched = test::runTask(applyPatch(package, patch));
    ASSERT_EQ(patched.libraries.size(), 3u) << "the windows-only library is dropped";
    const auto& glfw = patched.libraries[0];
    EXPECT_EQ(glfw.name, "org.lwjgl:lwjgl-glfw:3.3.1");
    const auto& native = glfw.downloads.classifiers->at("natives-osx");
    EXPECT_EQ(native.path, "org/lwjgl/lwjgl-glfw/3.3.1/lwjgl-glfw-3.3.1-natives-osx.jar");
    EXPECT_EQ(native.sha1, sha1Hex(nativeJar));
    EXPECT_EQ(glfw.downloads.classifiers->at("natives-linux").url, "https://a/l");
    EXPECT_EQ(patched.libraries[1], untouched);
    EXPECT_EQ(patched.libraries[2].downloads.artifact->path, "al-3.3.1.jar");
    EXPECT_FALSE(patched.libraries[2].downloads.classifiers.has_value());
}

TEST_F(VersionPatchTest, ClientJarAndTimes) {
    const QByteArray jar = test::smallJar("patched client");
    server.serve("/client.jar", jar.toStdString());
    const auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    auto patch = patchFor({});
    auto unchanged = test::runTask(applyPatch(package, patch));
    EXPECT_EQ(unchanged.downloads.client, package.downloads.client);
    patch.clientJarURL = server.url("/client.jar");
    const auto patched = test::runTask(applyPatch(package, patch));
    EXPECT_EQ(patched.downloads.client.url, server.url("/client.jar"));
    EXPECT_EQ(patched.downloads.client.sha1, sha1Hex(jar));
    EXPECT_EQ(patched.downloads.client.size, static_cast<std::uint64_t>(jar.size()));
    EXPECT_GE(patched.time, before);
    EXPECT_EQ(patched.releaseTime, package.releaseTime);
}

TEST_F(VersionPatchTest, UnreachableReplacementFailsTheWholePatch) {
    auto patch = patchFor({});
    patch.clientJarURL = "not a url";
    const auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    const CError error = test::expectCError([&] { test::runTask(applyPatch(package, patch)); });
    EXPECT_EQ(error.kind(), CError::Kind::unknownError);
    EXPECT_EQ(error.text(), "Failed to create URL from not a url");
}

TEST_F(VersionPatchTest, OnlyASuccessfulAnswerIsAReplacement) {
    for (int status : {404, 500, 302}) {
        SCOPED_TRACE(status);
        server.serve("/art.jar", "<html>error page</html>", status);
        server.serve("/client.jar", "<html>error page</html>", status);
        const auto package = withLibraries({library("org.lwjgl:lwjgl:3.2.1", Artifact{"a.jar", "", 1, "https://x/a"})});
        for (const auto& patch : {patchFor({{"lwjgl", {"3.3.1", server.url("/art.jar"), std::nullopt}}}),
                                  VersionPatch{"1.19.2", server.url("/client.jar"), false, {}}}) {
            const CError error = test::expectCError([&] { test::runTask(applyPatch(package, patch)); });
            EXPECT_EQ(error.kind(), CError::Kind::networkError);
            EXPECT_EQ(error.text(), "HTTP Status Code: " + std::to_string(status));
        }
    }
    const QByteArray accepted = test::smallJar("accepted");
    server.serve("/art.jar", accepted.toStdString(), 203);
    const auto package = withLibraries({library("org.lwjgl:lwjgl:3.2.1", Artifact{"a.jar", "", 1, "https://x/a"})});
    const auto patched =
        test::runTask(applyPatch(package, patchFor({{"lwjgl", {"3.3.1", server.url("/art.jar"), std::nullopt}}})));
    EXPECT_EQ(patched.libraries[0].downloads.artifact->sha1, sha1Hex(accepted));
}

TEST_F(VersionPatchTest, FetchByStatus) {
    server.serve("/api/patch/1.19.2.json",
                 R"({"id":"1.19.2","removeIcon":true,"libraries":{"lwjgl":{"newLibraryVersion":"3.3.1",)"
                 R"("artifactURL":"https://x/l.jar","macOSNativeURL":"https://x/n.jar"}},"ignored":1})");
    const auto patch = test::runTask(fetchVersionPatch(base, "1.19.2"));
    ASSERT_TRUE(patch.has_value());
    EXPECT_TRUE(patch->removeIcon);
    EXPECT_EQ(patch->libraries.at("lwjgl").macOSNativeURL, "https://x/n.jar");

    EXPECT_FALSE(test::runTask(fetchVersionPatch(base, "1.8.9")).has_value()) << "404 is no patch";

    server.serve("/api/patch/1.18.2.json", "oops", 500);
    const CError status = test::expectCError([&] { test::runTask(fetchVersionPatch(base, "1.18.2")); });
    EXPECT_EQ(status.launchFailureText(), "Network Error: HTTP Status Code: 500");

    server.serve("/api/patch/1.17.json", R"({"id":"1.17","libraries":{}})");
    const CError decoding = test::expectCError([&] { test::runTask(fetchVersionPatch(base, "1.17")); });
    EXPECT_EQ(decoding.kind(), CError::Kind::decodingError);
}

TEST_F(VersionPatchTest, IdsWithSpacesAndSlashesStayOneSegment) {
    server.serve("/api/patch/1.14 Pre-Release 5.json", R"({"id":"p","removeIcon":false,"libraries":{}})");
    EXPECT_TRUE(test::runTask(fetchVersionPatch(base, "1.14 Pre-Release 5")).has_value());
    EXPECT_EQ(versionPatchURL(QUrl("https://s.example/api"), "../../x?y#z").toString(QUrl::FullyEncoded),
              "https://s.example/api/patch/..%2F..%2Fx%3Fy%23z.json");
}

TEST_F(VersionPatchTest, FetchPackageVerifiesBeforeDecoding) {
    const QByteArray document = test::fixture("versions/1.19.2.json");
    server.serve("/v/1.19.2.json", document.toStdString());
    VersionManifest::VersionMetadata entry{"1.19.2",         "release", {}, {}, server.url("/v/1.19.2.json"),
                                           sha1Hex(document)};
    EXPECT_EQ(test::runTask(fetchPackage(entry, std::nullopt)), VersionPackage::decode(document));

    entry.sha1 = std::string(40, 'f');
    test::CapturedStdout out;
    const CError error = test::expectCError([&] { test::runTask(fetchPackage(entry, std::nullopt)); });
    EXPECT_EQ(error.kind(), CError::Kind::sha1Error);
    EXPECT_EQ(error.found(), sha1Hex(document));
    EXPECT_EQ(out.text(), "") << "a document with a wrong digest is never decoded";
}

TEST_F(VersionPatchTest, DocumentsOlderThan113MeetTheGateBeforeTheyAreDecoded) {
    // The real 1.12.2 document has no "arguments": decoding alone fails, the gate reads its format level first.
    const QByteArray document = test::fixture("versions/1.12.2.json");
    ASSERT_EQ(VersionPackage::peekMinimumLauncherVersion(document), 18u);
    server.serve("/v/1.12.2.json", document.toStdString());
    const VersionManifest::VersionMetadata entry{"1.12.2",         "release", {}, {}, server.url("/v/1.12.2.json"),
                                                 sha1Hex(document)};
    test::CapturedStdout out;
    EXPECT_THROW(test::runTask(fetchPackage(entry, std::nullopt, VersionGate::refuseUnsupported)),
                 UnsupportedVersionError);
    EXPECT_EQ(test::expectCError([&] { test::runTask(fetchPackage(entry, std::nullopt)); }).kind(),
              CError::Kind::decodingError);

    // A supported document passes the gate; bytes that carry no readable level go on to the full decode.
    const QByteArray current = test::fixture("versions/1.13.2.json");
    server.serve("/v/1.13.2.json", current.toStdString());
    const VersionManifest::VersionMetadata supported{"1.13.2",        "release", {}, {}, server.url("/v/1.13.2.json"),
                                                     sha1Hex(current)};
    EXPECT_EQ(test::runTask(fetchPackage(supported, std::nullopt, VersionGate::refuseUnsupported)).id, "1.13.2");
    for (const char* bytes : {"", "[]", R"({"minimumLauncherVersion":-1})", R"({"minimumLauncherVersion":"18"})"})
        EXPECT_EQ(VersionPackage::peekMinimumLauncherVersion(bytes), std::nullopt) << bytes;
    EXPECT_EQ(VersionPackage::peekMinimumLauncherVersion(R"({"minimum_launcher_version":4})"), 4u);
}

} // namespace

namespace {

// A replacement jar large enough that its middle byte lies inside an entry's compressed data.
QByteArray replacementJar(const std::string& name) {
    std::string text;
    for (int line = 0; line < 400; ++line)
        text += name + " line " + std::to_string(line * 7919 % 1000) + "\n";
    return test::smallJar(text);
}

QByteArray withMiddleByteFlipped(QByteArray bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    return bytes;
}

VersionPackage glfwPackage() {
    auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    VersionPackage::Library glfw;
    glfw.name = "org.lwjgl:lwjgl-glfw:3.2.1";
    glfw.downloads.artifact = Artifact{"org/lwjgl/lwjgl-glfw/3.2.1/lwjgl-glfw-3.2.1.jar", "x", 1, "https://a/b"};
    glfw.natives = VersionPackage::Library::Natives{std::nullopt, "natives-osx", std::nullopt};
    glfw.downloads.classifiers = std::map<std::string, Artifact>{
        {"natives-osx", {"org/lwjgl/lwjgl-glfw/3.2.1/lwjgl-glfw-3.2.1-natives-osx.jar", "y", 2, "https://a/n"}}};
    package.libraries = {glfw};
    return package;
}

} // namespace

TEST_F(VersionPatchTest, AKeptReplacementDigestStandsWhileTheServerSaysTheFileHolds) {
    auto serveJar = [&](const std::string& path, const QByteArray& bytes, const std::string& tag) {
        test::LoopbackServer::Reply reply;
        reply.body = bytes.toStdString();
        reply.etag = tag;
        server.serve(path, reply);
    };
    serveJar("/glfw.jar", replacementJar("glfw"), "\"glfw-1\"");
    serveJar("/glfw-natives.jar", replacementJar("natives"), "\"natives-1\"");
    serveJar("/client.jar", replacementJar("client"), "\"client-1\"");
    const VersionPatch patch{"1.19.2",
                             server.url("/client.jar"),
                             false,
                             {{"lwjgl-glfw", {"3.3.1", server.url("/glfw.jar"), server.url("/glfw-natives.jar")}}}};
    // The digests learnt are kept below the launcher directory of the launch that learnt them.
    const test::TempDir launcher;
    const DocumentStore store(launcher.path());
    auto applyPatch = [&](VersionPackage package, VersionPatch patch) {
        return hm::applyPatch(std::move(package), std::move(patch), {}, nullptr, store);
    };
    const VersionPackage fresh = test::runTask(applyPatch(glfwPackage(), patch));

    VersionPackage kept = test::runTask(applyPatch(glfwPackage(), patch));
    for (const char* path : {"/glfw.jar", "/glfw-natives.jar", "/client.jar"})
        EXPECT_EQ(server.notModifiedCount(path), 1) << path << ": asked whether it changed, not fetched";
    kept.time = fresh.time;
    EXPECT_EQ(kept, fresh) << "the same document as with the files fetched";

    // Changed on the server: fetched again, and the new digest is the one written.
    const QByteArray newer = replacementJar("glfw, rebuilt");
    serveJar("/glfw.jar", newer, "\"glfw-2\"");
    const VersionPackage changed = test::runTask(applyPatch(glfwPackage(), patch));
    EXPECT_EQ(changed.libraries[0].downloads.artifact->sha1, sha1Hex(newer));
    EXPECT_EQ(changed.libraries[0].downloads.artifact->size, static_cast<std::uint64_t>(newer.size()));
}

TEST_F(VersionPatchTest, ADamagedReplacementFailsThePatchNamingItsURL) {
    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"client jar", "/client.jar"}, {"library", "/glfw.jar"}, {"native archive", "/glfw-natives.jar"}};
    const VersionPatch patch{"1.19.2",
                             server.url("/client.jar"),
                             false,
                             {{"lwjgl-glfw", {"3.3.1", server.url("/glfw.jar"), server.url("/glfw-natives.jar")}}}};
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        for (const auto& c : cases) {
            const QByteArray jar = replacementJar(c.name);
            server.serve(c.path, (c.path == damaged.path ? withMiddleByteFlipped(jar) : jar).toStdString());
        }
        const CError error = test::expectCError([&] { test::runTask(applyPatch(glfwPackage(), patch)); });
        EXPECT_EQ(error.kind(), CError::Kind::networkError);
        EXPECT_EQ(error.text(), "The file at " + server.url(damaged.path) + " is damaged: it is not an intact archive");
    }
    server.serve("/glfw-natives.jar", replacementJar("native archive").toStdString());
    server.serve("/glfw.jar", "not an archive at all");
    const CError error = test::expectCError([&] { test::runTask(applyPatch(glfwPackage(), patch)); });
    EXPECT_NE(error.text().find(server.url("/glfw.jar")), std::string::npos) << error.text();
}
