// SPDX-License-Identifier: MIT
// hearthmark-localservice refuses what would make it serve the wrong data: a port another service already
// listens on, and a folder that holds no data set. It answers a byte range as a real server does.
#include "foundation/HttpClient.h"
#include "support/LocalServiceProcess.h"
#include "support/TestEnvironment.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// An exitCode of -1 marks a run that did not end by itself; the refusals checked here are expected
// to give 2.
struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs the service to its end. Merging the channels puts standard output and standard error into
// one text, so the tests need not know which stream a message uses.
Outcome runService(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(HEARTHMARK_LOCALSERVICE, arguments);
    // A refusal ends the process by itself, but a service that started serving would keep running.
    // The limit turns that case into a -1 outcome, and the kill stops it from outliving the test.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, "still running: " + process.readAll().toStdString()};
    }
    return {process.exitCode(), process.readAll().toStdString()};
}

class LocalServiceTest : public testing::Test {
protected:
    static std::filesystem::path dataSet() { return hm::test::LocalServiceProcess::sharedDataSet(); }
    static QString data() { return QString::fromStdString(dataSet().string()); }
};

TEST_F(LocalServiceTest, APortInUseIsRefused) {
    const hm::test::LocalServiceProcess first(dataSet());
    const std::string port = first.base().substr(first.base().rfind(':') + 1);
    const Outcome second = runService({"--data", data(), "--port", QString::fromStdString(port)});
    EXPECT_EQ(second.exitCode, 2) << second.output;
    EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.output;
}

TEST_F(LocalServiceTest, AFolderWithoutADataSetIsRefused) {
    const hm::test::TempDir empty;
    // Two cases: a folder that exists but is empty, and a path that does not exist.
    for (const QString& folder :
         {QString::fromStdString(empty.path().string()), QString::fromStdString((empty.path() / "missing").string())}) {
        SCOPED_TRACE(folder.toStdString());
        // Port 0 lets the system pick a free port, so a port already in use cannot be the reason
        // for the refusal.
        const Outcome outcome = runService({"--data", folder, "--port", "0"});
        EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
        EXPECT_NE(outcome.output.find("no data set in"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("Listening on"), std::string::npos) << outcome.output;
    }
}

// A launcher asks a large file in ranges and takes an answer's range from a 206: one that said 200 would claim to
// be the whole file.
TEST_F(LocalServiceTest, ARangeIsAnsweredAsAPartOfTheFile) {
    const hm::test::LocalServiceProcess service(dataSet());
    const QUrl url(QString::fromStdString(service.apiURL() + "/manifest"));
    auto asking = hm::HttpClient::shared().get(url);
    asking.waitForFinished();
    const hm::HttpResponse whole = asking.result();
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), 10);
    asking = hm::HttpClient::shared().get(url, {}, {}, {"Range: bytes=0-9"});
    asking.waitForFinished();
    const hm::HttpResponse part = asking.result();
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.left(10));
    EXPECT_EQ(part.header("Content-Range"), "bytes 0-9/" + std::to_string(whole.body.size()));
}

} // namespace
