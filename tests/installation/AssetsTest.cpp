// SPDX-License-Identifier: MIT
#include "installation/Assets.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Sha1.h"
#include "installation/InstallationManager.h"
#include "installation/VersionPatch.h"

#include "support/Expect.h"
#include "support/InstallationFixture.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace hm;

namespace {

TEST(AssetsIndex, UrlFallsBackToTheAssetServer) {
    const auto index = AssetsIndex::decode(R"({"objects":{
        "a":{"hash":"0123456789abcdef0123456789abcdef01234567","size":1},
        "b":{"hash":"fedcba9876543210fedcba9876543210fedcba98","size":2,"url":"http://127.0.0.1/b"},
        "c":{"hash":"aa23456789abcdef0123456789abcdef01234567","size":3,"url":12}}})");
    EXPECT_EQ(index.objects.at("a").url,
              "https://resources.download.minecraft.net/01/0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(index.objects.at("b").url, "http://127.0.0.1/b");
    EXPECT_EQ(index.objects.at("c").url,
              "https://resources.download.minecraft.net/aa/aa23456789abcdef0123456789abcdef01234567");
    for (const char* bad : {R"({"objects":{"a":{"size":1}}})", R"({"objects":{"a":{"hash":"x","size":-1}}})", R"({})"})
        EXPECT_THROW(AssetsIndex::decode(bad), DecodeError) << bad;
}

TEST(AssetsIndex, RealIndexesDecode) {
    const auto small = AssetsIndex::decode(test::fixture("assets/indexes/1.12.json"));
    EXPECT_EQ(small.objects.size(), 1305u);
    const auto large = AssetsIndex::decode(test::fixture("assets/indexes/1.19.json"));
    EXPECT_EQ(large.objects.size(), 3390u);
    std::uint64_t total = 0;
    for (const auto& [name, metadata] : large.objects)
        total += metadata.size;
    EXPECT_EQ(total, 557023211u);
}

// The document-tree reading of an index, as the decoding layer does it; the streaming reader must agree.
AssetsIndex decodedThroughTheTree(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        AssetsIndex index;
        root["objects"].forEachMember([&](const std::string& name, const JsonValue& entry) {
            AssetsIndex::Metadata metadata{entry["hash"].string(), entry["size"].uint64(), {}};
            const auto url = entry.raw().find("url");
            metadata.url =
                url != entry.raw().end() && url->is_string()
                    ? url->get<std::string>()
                    : std::string(AssetsIndex::assetServerBaseURL) + metadata.hash.substr(0, 2) + "/" + metadata.hash;
            index.objects.emplace(name, std::move(metadata));
        });
        return index;
    });
}

TEST(AssetsIndex, StreamingReaderAgreesWithTheDecodingLayer) {
    const char* h = "0123456789abcdef0123456789abcdef01234567";
    std::vector<std::string> cases = {
        R"({"objects":{}})",
        R"({"objects":{"a":{"hash":"H","size":1}},"extra":[1,{"x":[]}],"more":null})",
        R"({"pre":{"objects":1},"objects":{"a":{"size":2.0,"hash":"H","url":{"nested":["x"]},"k":[[]]}}})",
        R"({"objects":{"a":{"hash":"H","size":1,"url":null},"b":{"hash":"H","size":3,"url":"http://x/b"}}})",
        R"({"objects":{"a":{"hash":"H","size":1},"a":{"hash":"H","size":9}}})",
        R"({"objects":{"a":{"hash":"H","size":-1}}})",
        R"({"objects":{"a":{"hash":"H","size":1.5}}})",
        R"({"objects":{"a":{"hash":"H","size":"1"}}})",
        R"({"objects":{"a":{"hash":null,"size":1}}})",
        R"({"objects":{"a":{"hash":{"x":1},"size":1}}})",
        R"({"objects":{"a":{"hash":["x"],"size":1}}})",
        R"({"objects":{"a":{"size":1}}})",
        R"({"objects":{"a":{"hash":"H"}}})",
        R"({"objects":{"a":[]}})",
        R"({"objects":{"a":null}})",
        R"({"objects":{"a":"x"}})",
        R"({"objects":[]})",
        R"({"objects":null})",
        R"({"other":{}})",
        R"([])",
        R"("objects")",
        R"({"objects":{"a":{"hash":"H","size":1}})",
        R"({"objects":{}} trailing)",
        "{\"objects\":{\"\xff\":{\"hash\":\"H\",\"size\":1}}}",
        "",
    };
    for (auto& text : cases) {
        for (size_t at = text.find('H'); at != std::string::npos; at = text.find('H', at + 40))
            text.replace(at, 1, h);
        SCOPED_TRACE(text);
        const QByteArray bytes = QByteArray::fromStdString(text);
        std::optional<AssetsIndex> expected;
        std::optional<DecodeError::Kind> expectedFailure;
        try {
            expected = decodedThroughTheTree(bytes);
        } catch (const DecodeError& e) {
            expectedFailure = e.kind();
        }
        try {
            const AssetsIndex found = AssetsIndex::decode(bytes);
            ASSERT_TRUE(expected) << "decoded what the decoding layer refuses";
            EXPECT_EQ(found.objects, expected->objects);
        } catch (const DecodeError& e) {
            ASSERT_TRUE(expectedFailure) << "refused what the decoding layer reads: " << e.what();
            EXPECT_EQ(e.kind(), *expectedFailure) << e.what();
        }
    }
}

TEST(FilterAssetObjects, DropsIconsOnlyWhenThePatchAsks) {
    std::map<std::string, AssetsIndex::Metadata> objects;
    for (const char* name :
         {"icons/icon_16x16.png", "minecraft/icons/minecraft.icns", "Icons/x", "minecraft/lang/en_us.json"})
        objects[name] = {};
    auto names = [](const std::map<std::string, AssetsIndex::Metadata>& m) {
        std::vector<std::string> out;
        for (const auto& [name, _] : m)
            out.push_back(name);
        return out;
    };
    VersionPatch patch{"x", std::nullopt, false, {}};
    EXPECT_EQ(filterAssetObjects(objects, std::nullopt).size(), 4u);
    EXPECT_EQ(filterAssetObjects(objects, patch).size(), 4u);
    patch.removeIcon = true;
    EXPECT_EQ(names(filterAssetObjects(objects, patch)),
              (std::vector<std::string>{"Icons/x", "minecraft/lang/en_us.json"}));
}

class DownloadAssetsTest : public test::InstallationFixture {
protected:
    VersionPackage package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));

    // Serves objects and an index naming them; returns their hashes by name.
    std::map<std::string, std::string> serveIndex(const std::map<std::string, std::string>& objects) {
        nlohmann::json index = {{"objects", nlohmann::json::object()}};
        std::map<std::string, std::string> hashes;
        for (const auto& [name, body] : objects) {
            const std::string hash = sha1Hex(QByteArray::fromStdString(body));
            hashes[name] = hash;
            const Source object = server.publish("/objects/" + hash, body);
            index["objects"][name] = {{"hash", object.sha1}, {"size", object.size}, {"url", object.url}};
        }
        serveIndexText(index.dump());
        return hashes;
    }

    void serveIndexText(const std::string& text) {
        const Source index = server.publish("/index.json", text);
        package.assetIndex.url = index.url;
        package.assetIndex.sha1 = index.sha1;
        package.assetIndex.size = index.size;
    }
};

TEST_F(DownloadAssetsTest, InstallsIndexAndObjectsByHash) {
    const auto hashes = serveIndex({{"minecraft/sounds/a.ogg", "sound"},
                                    {"icons/icon_32x32.png", "icon"},
                                    {"minecraft/lang/en_us.json", "lang"},
                                    {"copy/of/sound.ogg", "sound"}});
    std::vector<double> progress;
    test::CapturedStdout out;
    test::runTask(manager.downloadAssets(package, std::nullopt, [&](double f) { progress.push_back(f); }));
    EXPECT_NE(out.text().find("==== Finished Download Batch : Asset Collection ===="), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "launcher/assets/indexes" / (package.assetIndex.id + ".json")));
    for (const auto& [name, hash] : hashes)
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "launcher/assets/objects" / hash.substr(0, 2) / hash)) << name;
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(server.requestCount("/objects/" + hashes.at("copy/of/sound.ogg")), 1);

    // Again: the index is the kept copy with the same digest, and no object is fetched.
    server.resetCounts();
    test::runTask(manager.downloadAssets(package, std::nullopt, {}));
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(DownloadAssetsTest, FoldersWhereFilesBelongAreReplacedAtTheNextLaunch) {
    const auto hashes = serveIndex({{"minecraft/sounds/a.ogg", "sound"}});
    const std::string hash = hashes.at("minecraft/sounds/a.ogg");
    auto p = VersionPackage::decode(test::fixture("versions/1.18.2.json"));
    server.serve("/client.jar", "client bytes");
    p.downloads.client = {sha1Hex(QByteArray("client bytes")), 12, server.url("/client.jar")};
    const auto launcher = dir.path() / "launcher";
    for (const auto& folder : {launcher / "assets/objects" / hash.substr(0, 2) / hash / "in/the/way",
                               launcher / "assets/indexes" / (package.assetIndex.id + ".json") / "in/the/way",
                               launcher / "versions/1.18.2/1.18.2.jar/in/the/way"}) {
        std::filesystem::create_directories(folder);
        files::write(folder / "file", "x");
    }
    test::CapturedStdout out;
    test::runTask(manager.downloadAssets(package, std::nullopt, {}));
    EXPECT_EQ(files::tryRead(launcher / "assets/objects" / hash.substr(0, 2) / hash), QByteArray("sound"));
    EXPECT_TRUE(files::tryRead(launcher / "assets/indexes" / (package.assetIndex.id + ".json")));
    EXPECT_EQ(files::tryRead(test::runTask(manager.downloadClientJar(p)).absolute()), QByteArray("client bytes"));
}

TEST_F(DownloadAssetsTest, PartFilesOfKilledRunsGoWhenTheFolderIsWrittenAgain) {
    const auto hashes = serveIndex({{"minecraft/sounds/a.ogg", "sound"}});
    const std::string hash = hashes.at("minecraft/sounds/a.ogg");
    const auto objects = dir.path() / "launcher/assets/objects" / hash.substr(0, 2);
    const auto indexes = dir.path() / "launcher/assets/indexes";
    std::filesystem::create_directories(objects);
    // What SIGKILL leaves: part files without a writer (an empty one among them), made as a killed run made
    // them, not through a write of this process (which would sweep the folder first).
    std::ofstream(objects / (".hm-part-0123456789ab-" + hash)).flush();
    std::ofstream(indexes / ".hm-part-0123456789ab-1.19.json") << "{\"objects\":";
    {
        test::CapturedStdout out;
        test::runTask(manager.downloadAssets(package, std::nullopt, {}));
    }
    std::vector<std::string> left;
    for (const auto& folder : {objects, indexes})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
    std::vector<std::string> whole = {hash, package.assetIndex.id + ".json"};
    std::sort(left.begin(), left.end());
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(left, whole);
}

TEST_F(DownloadAssetsTest, PatchCanLeaveIconsOut) {
    const auto hashes = serveIndex({{"icons/icon_32x32.png", "icon"}, {"minecraft/lang/en_us.json", "lang"}});
    test::runTask(manager.downloadAssets(package, VersionPatch{"1.19.2", std::nullopt, true, {}}, {}));
    const auto icon = hashes.at("icons/icon_32x32.png");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "launcher/assets/objects" / icon.substr(0, 2) / icon));
    EXPECT_EQ(server.requestCount("/objects/" + icon), 0);
}

TEST_F(DownloadAssetsTest, UndecodableIndexStaysOnDisk) {
    serveIndexText(R"({"objects":{"a":{"hash":12}}})");
    test::CapturedStdout out;
    const CError error = test::expectCError([&] { test::runTask(manager.downloadAssets(package, std::nullopt, {})); });
    EXPECT_EQ(error.kind(), CError::Kind::decodingError);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "launcher/assets/indexes" / (package.assetIndex.id + ".json")));
}

TEST_F(DownloadAssetsTest, ObjectMismatchIsANetworkErrorOfTheBatch) {
    auto index =
        nlohmann::json{{"objects", {{"a", {{"hash", std::string(40, 'b')}, {"size", 3}, {"url", server.url("/o")}}}}}};
    server.serve("/o", "abc");
    serveIndexText(index.dump());
    test::CapturedStdout out;
    const CError error = test::expectCError([&] { test::runTask(manager.downloadAssets(package, std::nullopt, {})); });
    EXPECT_EQ(error.launchFailureText(),
              "Network Error: The operation couldn\u2019t be completed. (Common.CError error 5.)");
}

TEST_F(DownloadAssetsTest, HashesThatAreNotDigestsAreRefused) {
    for (const std::string& hash :
         {std::string("../../../../etc/passwd"), std::string("ab"), std::string(39, 'a') + "/"}) {
        auto index = nlohmann::json{{"objects", {{"a", {{"hash", hash}, {"size", 3}, {"url", server.url("/o")}}}}}};
        serveIndexText(index.dump());
        test::CapturedStdout out;
        const CError error =
            test::expectCError([&] { test::runTask(manager.downloadAssets(package, std::nullopt, {})); });
        EXPECT_EQ(error.kind(), CError::Kind::filesystemError) << hash;
    }
    EXPECT_EQ(server.requestCount("/o"), 0);
}

TEST_F(DownloadAssetsTest, IndexMismatchFailsBeforeWriting) {
    serveIndexText(R"({"objects":{}})");
    package.assetIndex.sha1 = std::string(40, 'e');
    const CError error = test::expectCError([&] { test::runTask(manager.downloadAssets(package, std::nullopt, {})); });
    EXPECT_EQ(error.kind(), CError::Kind::sha1Error);
}

} // namespace
