// SPDX-License-Identifier: MIT
// What the launcher keeps between runs is never trusted more than the answer it stands for: a kept digest or
// validator that disagrees with the bytes is forgotten and the file fetched once without conditions, and every
// kept record is read through the checks of the network answer. And nothing kept is written through a link out
// of the launcher directory, while a folder where a kept file belongs is cleared. Real loopback servers and files.
#include "core/OfflineStore.h"
#include "foundation/DocumentStore.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "installation/InstallationManager.h"
#include "installation/VersionPatch.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

using namespace hm;
using Artifact = VersionPackage::Library::Download::Artifact;

namespace {

// A launcher directory of the test's own, and its document store.
class KeptStateTest : public testing::Test {
protected:
    test::TempDir dir;
    test::LoopbackServer server;
    std::filesystem::path launcher = dir.path() / "quillhaven";
    // What is kept for offline use belongs to one service's address.
    QUrl service = QUrl("http://127.0.0.1:9/api");
    std::filesystem::path kept = std::filesystem::path("offline") / OfflineStore::folderName(service);
    DocumentStore store{launcher};

    QUrl url(const std::string& path) const { return QUrl(QString::fromStdString(server.url(path))); }
    std::filesystem::path validatorsOf(const std::string& path) const {
        return launcher / "documents" / (DocumentStore::key(url(path)) + ".validators");
    }
    void serveTagged(const std::string& path, const QByteArray& bytes, const std::string& tag) {
        test::LoopbackServer::Reply reply;
        reply.body = bytes.toStdString();
        reply.etag = tag;
        server.serve(path, reply);
    }
    // A document with one library that the patch replaces with the file at /r.jar.
    static VersionPackage package() {
        auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
        VersionPackage::Library library;
        library.name = "org.lwjgl:lwjgl-glfw:3.2.1";
        library.downloads.artifact = Artifact{"org/lwjgl/lwjgl-glfw/3.2.1/lwjgl-glfw-3.2.1.jar", "x", 1, "https://a/b"};
        package.libraries = {library};
        return package;
    }
    VersionPatch patch() const {
        return {"1.19.2", std::nullopt, false, {{"lwjgl-glfw", {"3.3.1", server.url("/r.jar"), std::nullopt}}}};
    }
};

TEST_F(KeptStateTest, AKeptRecordIsReadAsStrictlyAsTheAnswerItStandsFor) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const QByteArray jar = test::smallJar("the replacement");
    const std::vector<Case> cases = {
        {"a kept replacement digest of forty zeros",
         [&] {
             serveTagged("/r.jar", jar, "\"r-1\"");
             test::runTask(applyPatch(package(), patch(), {}, nullptr, store));
             auto json = nlohmann::json::parse(files::tryRead(validatorsOf("/r.jar"))->toStdString());
             json["sha1"] = std::string(40, '0');
             files::write(validatorsOf("/r.jar"), QByteArray::fromStdString(json.dump()));
             server.resetCounts();
             const VersionPackage patched = test::runTask(applyPatch(package(), patch(), {}, nullptr, store));
             EXPECT_EQ(patched.libraries[0].downloads.artifact->sha1, sha1Hex(jar));
             EXPECT_EQ(server.requestCount("/r.jar"), 1);
             EXPECT_EQ(server.notModifiedCount("/r.jar"), 0) << "fetched without conditions";
         }},
        {"a server that keeps its tag while the bytes change",
         [&] {
             InstallationManager manager(launcher, dir.path() / "minecraft");
             auto install = [&] {
                 const auto fetched = std::make_shared<FetchedFiles>();
                 const VersionPackage patched = test::runTask(applyPatch(package(), patch(), {}, fetched, store));
                 test::runTask(manager.placeFetchedFiles(patched, *fetched));
                 test::runTask(manager.downloadLibraries(patched, {}));
                 return manager.libraryMetadata().at(0).localURL.absolute();
             };
             serveTagged("/r.jar", jar, "\"r-1\"");
             const auto installed = install();
             serveTagged("/r.jar", test::smallJar("rebuilt under the same tag"), "\"r-1\"");
             files::write(installed, "damaged between runs");
             EXPECT_EQ(files::tryRead(install()), jar) << "the kept file the server vouched for";
         }},
        {"a kept document that does not read",
         [&] {
             const QByteArray manifest = test::fixture("manifest/version_manifest_v2.json");
             serveTagged("/manifest", manifest, "\"m-1\"");
             const QByteArray garbage = "not a manifest";
             store.keep(url("/manifest"), &garbage,
                        {{}, sha1Hex(garbage), std::uint64_t(garbage.size()), "\"m-1\"", {}});
             const HttpResponse response = test::runTask(fetchDocument(
                 url("/manifest"), {}, store, [](const QByteArray& kept) { VersionManifest::decode(kept); }));
             EXPECT_EQ(response.body, manifest);
             EXPECT_FALSE(response.fromStore);
             EXPECT_EQ(store.storedDocument(url("/manifest")), manifest);
         }},
        {"a kept validator with a line break",
         [&] {
             const QByteArray document = "the document";
             serveTagged("/doc", document, "\"d-1\"");
             test::runTask(fetchDocument(url("/doc"), {}, store));
             auto json = nlohmann::json::parse(files::tryRead(validatorsOf("/doc"))->toStdString());
             json["etag"] = "\"d-1\"\r\nX-Planted: 1";
             files::write(validatorsOf("/doc"), QByteArray::fromStdString(json.dump()));
             EXPECT_EQ(store.validators(url("/doc")), std::nullopt);
             server.resetCounts();
             EXPECT_EQ(test::runTask(fetchDocument(url("/doc"), {}, store)).body, document);
             EXPECT_EQ(server.notModifiedCount("/doc"), 0);
         }},
        {"a kept player beyond what a sign-in accepts",
         [&] {
             const OfflineStore offline(launcher, service);
             std::filesystem::create_directories(launcher / kept);
             for (const std::string& name : {std::string(10'000'000, 'M'), std::string("Al\x1b[2Jex\x07")}) {
                 files::write(launcher / kept / "player.json",
                              QByteArray::fromStdString(nlohmann::json{{"id", "0123"}, {"name", name}}.dump()));
                 EXPECT_EQ(offline.player(), std::nullopt) << name.size();
             }
             offline.keepPlayer(OfflineStore::Player{"0123", "Alex"});
             EXPECT_EQ(offline.player(), (OfflineStore::Player{"0123", "Alex"}));
         }},
        {"a kept manifest larger than a document may be",
         [&] {
             const OfflineStore offline(launcher, service);
             offline.keepManifest("{}");
             std::filesystem::resize_file(launcher / kept / "manifest.json", (64 << 20) + 1);
             EXPECT_EQ(offline.manifest(), std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST_F(KeptStateTest, NothingKeptIsWrittenThroughALinkAndAFolderInTheWayIsCleared) {
    test::TempDir outside;
    const QByteArray document = "the document";
    serveTagged("/doc", document, "\"d-1\"");
    const OfflineStore offline(launcher, service);
    const OfflineStore::Player alex{"0123", "Alex"};
    struct Case {
        const char* name;
        std::filesystem::path relative; // made a link to `outside`, or a folder
        bool link;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"documents/ a link out", "documents", true,
         [&] {
             EXPECT_EQ(test::runTask(fetchDocument(url("/doc"), {}, store)).body, document);
             EXPECT_EQ(store.storedDocument(url("/doc")), std::nullopt);
         }},
        {"offline/ a link out", "offline", true,
         [&] {
             EXPECT_THROW(offline.keepPlayer(alex), PlatformError);
             files::write(outside.path() / "player.json", R"({"id":"1","name":"Mallory"})");
             EXPECT_EQ(offline.player(), std::nullopt) << "nothing is read through it either";
             offline.keepPlayer(std::nullopt);
             EXPECT_TRUE(std::filesystem::exists(outside.path() / "player.json")) << "nor removed";
             std::filesystem::remove(outside.path() / "player.json");
         }},
        {"a version's folder a link out", kept / "versions/1.19.2", true,
         [&] {
             OfflineStore::Version version;
             version.package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
             EXPECT_THROW(offline.keepVersion(version), PlatformError);
             EXPECT_EQ(offline.version("1.19.2"), std::nullopt);
         }},
        {"a folder where a kept document belongs", "documents/" + DocumentStore::key(url("/doc")) + ".document", false,
         [&] {
             test::CapturedStdout out;
             EXPECT_EQ(test::runTask(fetchDocument(url("/doc"), {}, store)).body, document);
             EXPECT_EQ(store.storedDocument(url("/doc")), document);
             EXPECT_EQ(out.text().find("Could not keep"), std::string::npos) << out.text();
         }},
        {"a folder where the kept player belongs", kept / "player.json", false,
         [&] {
             offline.keepPlayer(alex);
             EXPECT_EQ(offline.player(), alex);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(launcher);
        const auto at = launcher / c.relative;
        std::filesystem::create_directories(at.parent_path());
        if (c.link) {
            std::filesystem::create_directory_symlink(outside.path(), at);
        } else {
            std::filesystem::create_directories(at / "child");
            files::write(at / "child/file", "in the way");
        }
        c.run();
        EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "nothing written outside";
    }
}

} // namespace
