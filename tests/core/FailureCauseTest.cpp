// SPDX-License-Identifier: MIT
// End to end against hearthmark-localservice: a failed launch keeps its fixed text and carries its cause, a real
// pre-1.13 document meets the version gate, a transient failure is ridden out, and a game that ends badly leaves
// a line.
#include "core/AppState.h"
#include "core/GameExit.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "installation/InstallationManager.h"

#include "localservice/Generator.h"
#include "localservice/ZipWriter.h"
#include "support/LocalServiceProcess.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace hm;

namespace {

class FailureCauseTest : public testing::Test {
protected:
    static std::filesystem::path data() { return test::LocalServiceProcess::sharedDataSet(); }

    test::TempDir copy;
    std::unique_ptr<test::LocalServiceProcess> service;
    std::unique_ptr<AppState> state;

    // A private copy of the data set, to change before serving it.
    std::filesystem::path ownData() {
        std::filesystem::copy(data(), copy.path(), std::filesystem::copy_options::recursive);
        return copy.path();
    }

    void start(const std::filesystem::path& data, const QStringList& faults = {}) {
        service = std::make_unique<test::LocalServiceProcess>(data, faults);
        state = std::make_unique<AppState>(std::make_shared<MemorySecureStore>(),
                                           LauncherService(QUrl(QString::fromStdString(service->apiURL()))));
        test::runTask(state->initialize());
        ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
        state->setCredentials(SignInResult{"8667ba71-b85a-4004-af54-457a9734eed7", "Steve", "token", "refresh"});
        service->clearRequests();
    }

    void launch(const std::string& id) {
        for (const auto& pair : state->initializationStatus().manifest->versionTypeMetadataPairs())
            if (pair.metadata.id == id) {
                test::runTask(state->launch(pair));
                return;
            }
        FAIL() << "no row for " << id;
    }

    int requestsFor(const std::string& path) const {
        const auto all = service->requests();
        return static_cast<int>(std::count(all.begin(), all.end(), path));
    }
};

TEST_F(FailureCauseTest, ARealDocumentOlderThan113MeetsTheGate) {
    const auto data = ownData();
    files::write(data / "files/versions/1.12.2.json", test::fixture("versions/1.12.2.json"));
    start(data);
    launch("1.12.2");
    EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Failed);
    EXPECT_EQ(state->launchStatus().text.toStdString(),
              "Unfortunately, This utility does not work with versions prior to 1.13");
    EXPECT_EQ(requestsFor("/versions/1.12.2.json"), 1);
    for (const auto& path : service->requests())
        EXPECT_TRUE(path.rfind("/api/", 0) == 0 || path == "/versions/1.12.2.json") << path << " fetched";
}

TEST_F(FailureCauseTest, AFailedItemKeepsItsFixedTextAndCarriesItsCause) {
    const auto index = nlohmann::json::parse(files::tryRead(data() / "files/assets/indexes/1.19.json")->toStdString());
    const std::string hash = index["objects"].begin().value()["hash"];
    const std::string object = "/objects/" + hash.substr(0, 2) + "/" + hash;
    start(data(), {"--corrupt", QString::fromStdString(object)});
    test::CapturedStdout out;
    launch("1.20.1");
    const LaunchStatus& status = state->launchStatus();
    EXPECT_EQ(status.text.toStdString(),
              "Network Error: The operation couldn\u2019t be completed. (Common.CError error 5.)");
    // The row leads with what happened, in plain words: which file and from where; both digests beneath it.
    const std::string headline = status.failure().headline;
    for (const std::string& part : {std::string("The file downloaded from "), object,
                                    std::string("is not the expected one: its SHA-1 digest differs.")})
        EXPECT_NE(headline.find(part), std::string::npos) << headline << " lacks " << part;
    EXPECT_EQ(status.failure().cause.rfind("SHA1 Mismatch: Expected " + hash + " but found ", 0), 0u)
        << status.failure().cause;
    const std::string detail = headline + "\n" + status.failure().cause;
    EXPECT_EQ(detail.find("CError"), std::string::npos) << detail;
    EXPECT_EQ(status.failure().cause.find("CError"), std::string::npos) << status.failure().cause;
    const std::string log = out.text();
    const auto line = log.find("Launch of 1.20.1 failed: Network Error: ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("Sha1 Error: Expected " + hash, line), std::string::npos) << log;
    EXPECT_NE(log.find(object, line), std::string::npos) << log;
}

TEST_F(FailureCauseTest, TransientFailuresOfAnItemAreRiddenOut) {
    InstallationManager manager;
    const auto package = VersionPackage::decode(files::tryRead(data() / "files/versions/1.20.1.json").value());
    const auto libraries = manager.resolveLibraries(package);
    ASSERT_FALSE(libraries.empty());
    const std::string url = libraries.front().downloadRequest.source.url;
    const std::string library = url.substr(std::string(tools::dataSetOrigin).size());
    start(data(), {"--fail-first", QString::fromStdString(library + "=2")});
    launch("1.20.1");
    EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Running) << state->launchStatus().text.toStdString();
    EXPECT_EQ(requestsFor(library), 3);
    EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
}

TEST_F(FailureCauseTest, AGameThatExitsNonZeroLeavesItsCodeInTheLog) {
    const auto data = ownData();
    const auto zipPath = data / "files/runtimes/exits.zip";
    {
        tools::ZipWriter zip(zipPath);
        zip.addFile("Contents/Home/bin/java", "#!/bin/sh\nexit 3\n", 0755);
    }
    const QByteArray zip = *files::tryRead(zipPath);
    const nlohmann::json descriptor = {{"version", 17},
                                       {"url", std::string(tools::dataSetOrigin) + "/runtimes/exits.zip"},
                                       {"size", zip.size()},
                                       {"sha1", sha1Hex(zip)}};
    files::write(data / "api/java/17.json", QByteArray::fromStdString(descriptor.dump()));
    start(data);
    test::CapturedStdout out;
    launch("1.19.2");
    EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
    EXPECT_NE(out.text().find("The game exited with code 3 (exit status: normal)"), std::string::npos) << out.text();
}

TEST(GameExit, LinesForEveryEnding) {
    EXPECT_EQ(gameExitLine(0, QProcess::NormalExit), std::nullopt);
    EXPECT_EQ(gameExitLine(1, QProcess::NormalExit), "The game exited with code 1 (exit status: normal)");
    EXPECT_EQ(gameExitLine(9, QProcess::CrashExit), "The game crashed (exit status: crash, code 9)");
}

} // namespace
