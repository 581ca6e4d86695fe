// SPDX-License-Identifier: MIT
#include "core/ExportVersion.h"
#include "core/AppState.h"
#include "foundation/Sha1.h"
#include "metadata/VersionPackage.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

using namespace hm;

namespace {

class ExportVersionTest : public testing::Test {
protected:
    test::LoopbackServer server;
    test::TempDir folder;
    QByteArray document = test::fixture("versions/1.19.2.json");
    VersionManifest::VersionMetadata entry{"1.19.2",         "release", {}, {}, server.url("/v/1.19.2.json"),
                                           sha1Hex(document)};
    AppState state{std::make_shared<MemorySecureStore>(),
                   LauncherService(QUrl(QString::fromStdString(server.url("/api"))))};

    void SetUp() override { server.serve("/v/1.19.2.json", document.toStdString()); }

    QByteArray read(const std::filesystem::path& path) {
        QFile file(QString::fromStdString(path.string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(ExportVersionTest, SavesThePatchedDocumentInTheWritingForm) {
    server.serve("/api/patch/1.19.2.json", R"({"id":"1.19.2","clientJarURL":")" + server.url("/arm-client.jar") +
                                               R"(","removeIcon":false,"libraries":{}})");
    const QByteArray jar = test::smallJar("patched client");
    server.serve("/arm-client.jar", jar.toStdString());
    const auto destination = folder.path() / "1.19.2.json";
    {
        std::ofstream existing(destination);
        existing << "an older export";
    }
    test::CapturedStdout out;
    test::runTask(exportModifiedVersion(state, entry, destination));

    EXPECT_EQ(out.text(), "Saved json...\n");
    EXPECT_TRUE(state.alertPresented());
    EXPECT_EQ(state.alertTitle(), "Saved JSON");
    EXPECT_EQ(state.alertMessage().toStdString(), "Saved to " + destination.string());
    const VersionPackage saved = VersionPackage::decode(read(destination));
    EXPECT_EQ(saved.downloads.client.url, server.url("/arm-client.jar"));
    EXPECT_EQ(saved.downloads.client.sha1, sha1Hex(jar));
    // The same bytes a launch's document encodes to.
    EXPECT_EQ(read(destination), VersionPackage::encode(saved));
    EXPECT_TRUE(read(destination).contains("\"clientMappings\"")) << "camel-case names whatever form was read";
}

TEST_F(ExportVersionTest, WithoutAPatchSavesTheUnpatchedDocument) {
    const auto destination = folder.path() / "plain.json";
    test::runTask(exportModifiedVersion(state, entry, destination));
    EXPECT_EQ(state.alertTitle(), "Saved JSON");
    EXPECT_EQ(read(destination), VersionPackage::encode(VersionPackage::decode(document)));
}

TEST_F(ExportVersionTest, FailuresSayWhatHappenedAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool missingFolder;
    };
    const std::vector<Case> cases = {
        {"patch service fails", [&] { server.serve("/api/patch/1.19.2.json", "oops", 500); }, false},
        {"document digest differs", [&] { entry.sha1 = std::string(40, 'a'); }, false},
        {"destination folder missing", [] {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.remove("/api/patch/1.19.2.json");
        entry.sha1 = sha1Hex(document);
        c.arrange();
        const auto destination =
            c.missingFolder ? folder.path() / "no-such-folder" / "out.json" : folder.path() / "kept.json";
        if (!c.missingFolder) {
            std::ofstream existing(destination);
            existing << "kept";
        }
        const CError expected = test::expectCError(
            [&] { test::runTask(exportVersion(state.service().launcherServiceBaseURL, entry, destination)); });
        if (!c.missingFolder)
            EXPECT_EQ(read(destination), "kept");

        test::runTask(exportModifiedVersion(state, entry, destination));
        EXPECT_TRUE(state.alertPresented());
        EXPECT_EQ(state.alertTitle(), "Failed to save JSON");
        // What happened, in plain words; the generic description names only an ordinal and is not shown.
        EXPECT_FALSE(expected.cause().empty());
        const std::string beneath = describeFailure(std::make_exception_ptr(expected)).cause;
        EXPECT_EQ(state.alertMessage().toStdString(), expected.cause() + (beneath.empty() ? "" : "\n" + beneath));
        EXPECT_FALSE(state.alertMessage().contains(QString::fromStdString(genericDescription(expected))));
        if (!c.missingFolder)
            EXPECT_EQ(read(destination), "kept") << "nothing is written on failure";
        else
            EXPECT_FALSE(std::filesystem::exists(destination));
    }
}

TEST_F(ExportVersionTest, AnEarlierFailureMessageDoesNotStayUnderSavedJSON) {
    state.presentAlert("Failed to save JSON", QString("Network Error: HTTP Status Code: 500"));
    test::runTask(exportModifiedVersion(state, entry, folder.path() / "again.json"));
    EXPECT_EQ(state.alertTitle(), "Saved JSON");
    EXPECT_EQ(state.alertMessage().toStdString(), "Saved to " + (folder.path() / "again.json").string());
}

} // namespace

namespace {

// The export is the document patched for Apple silicon on every platform: the libraries the patch keeps are
// macOS's wherever it runs. Only the time of patching differs between two exports.
TEST_F(ExportVersionTest, TheExportIsTheSamePatchedDocumentOnEveryPlatform) {
    server.serve("/api/patch/1.19.2.json", R"({"id":"1.19.2","removeIcon":true,"libraries":{}})");
    auto exported = [&](const char* platform) {
        setCurrentPlatform(*Platform::fromName(platform));
        struct Restore {
            ~Restore() { setCurrentPlatform(Platform::appleSilicon()); }
        } restore;
        const auto destination = folder.path() / (std::string(platform) + ".json");
        test::CapturedStdout out;
        test::runTask(exportModifiedVersion(state, entry, destination));
        VersionPackage saved = VersionPackage::decode(read(destination));
        saved.time = {};
        return saved;
    };
    const VersionPackage mac = exported("macos-arm64");
    EXPECT_EQ(exported("linux-x86_64"), mac);
    EXPECT_EQ(exported("windows-x86_64"), mac);
    EXPECT_EQ(mac.libraries.size(), 58u) << "43 for all and 15 for macOS";
}

} // namespace
