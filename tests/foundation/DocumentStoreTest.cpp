// SPDX-License-Identifier: MIT
// Documents kept with their validators: against the local service's real conditional answers, a kept document
// costs no body while the server says it holds, a changed one is fetched and kept anew, and a damaged or
// withdrawn one is never used. And a server that asks to be given time (429/503 with Retry-After) is waited for.
#include "foundation/DocumentStore.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "localservice/LocalService.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hm;
using hm::test::runTask;

namespace {

class DocumentStoreTest : public testing::Test {
protected:
    test::TempDir data;
    std::unique_ptr<tools::LocalService> service;
    std::thread serving;

    void SetUp() override {
        const QByteArray manifest = R"({"latest":{"release":"1.19.2","snapshot":"1.19.2"},"versions":[]})";
        std::filesystem::create_directories(data.path() / "api");
        files::write(data.path() / "api/manifest.json", manifest);
        service = std::make_unique<tools::LocalService>(tools::ServiceOptions{.data = data.path(), .port = 0});
        service->bind();
        serving = std::thread([this] { service->serve(); });
    }
    void TearDown() override {
        service->stop();
        serving.join();
    }
    QUrl url(const std::string& path) const { return QUrl(QString::fromStdString(service->origin() + path)); }
};

TEST_F(DocumentStoreTest, AKeptDocumentCostsNoBodyWhileItHolds) {
    const test::TempDir launcher;
    const DocumentStore store(launcher.path());
    auto fetchDocument = [&](const QUrl& from) { return hm::fetchDocument(from, {}, store); };
    auto storedDocument = [&](const QUrl& from) { return store.storedDocument(from); };
    const QUrl manifest = url("/api/manifest");
    const HttpResponse first = runTask(fetchDocument(manifest));
    ASSERT_EQ(first.status, 200);
    EXPECT_FALSE(first.fromStore);
    EXPECT_EQ(storedDocument(manifest), first.body) << "kept for a launcher without a network";

    const HttpResponse again = runTask(fetchDocument(manifest));
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.fromStore) << "the server answered 304 to the kept validators";
    EXPECT_EQ(again.body, first.body);

    // A kept copy the server no longer has: its tag does not match, the server's bytes come and are kept.
    const QByteArray old = "an older manifest";
    store.keep(manifest, &old, {{}, sha1Hex(old), std::uint64_t(old.size()), "\"old\"", {}});
    const HttpResponse changed = runTask(fetchDocument(manifest));
    EXPECT_FALSE(changed.fromStore);
    EXPECT_EQ(changed.body, first.body);
    EXPECT_EQ(storedDocument(manifest), first.body);

    // A kept copy damaged on disk is not a copy: the request goes without validators and the server sends all.
    const auto kept = store.directory() / (DocumentStore::key(manifest) + ".document");
    files::write(kept, "damaged");
    EXPECT_EQ(storedDocument(manifest), std::nullopt);
    const HttpResponse repaired = runTask(fetchDocument(manifest));
    EXPECT_FALSE(repaired.fromStore);
    EXPECT_EQ(repaired.body, first.body);

    // A document the server no longer has is forgotten.
    const QUrl gone = url("/api/patch/1.8.9.json");
    store.keep(gone, &old, {{}, sha1Hex(old), std::uint64_t(old.size()), "\"old\"", {}});
    EXPECT_EQ(runTask(fetchDocument(gone)).status, 404);
    EXPECT_EQ(storedDocument(gone), std::nullopt);
}

TEST(DocumentStore, EachLauncherDirectoryKeepsItsOwnDocuments) {
    const test::TempDir first, second;
    const QUrl url("https://launcher.example.com/api/manifest");
    const QByteArray bytes = "the manifest";
    const DocumentStore one(first.path()), other(second.path());
    one.keep(url, &bytes, {{}, sha1Hex(bytes), std::uint64_t(bytes.size()), "\"1\"", {}});
    EXPECT_EQ(one.storedDocument(url), bytes);
    EXPECT_EQ(one.directory(), first.path() / "documents");
    EXPECT_EQ(other.storedDocument(url), std::nullopt) << "a store of another launcher directory";
    EXPECT_EQ(DocumentStore(first.path()).storedDocument(url), bytes) << "a store is its folder, not an instance";
    // A store without a launcher directory keeps nothing and finds nothing.
    const DocumentStore none;
    none.keep(url, &bytes, {{}, sha1Hex(bytes), std::uint64_t(bytes.size()), {}, {}});
    EXPECT_EQ(none.storedDocument(url), std::nullopt);
    EXPECT_EQ(DocumentStore(std::optional<std::filesystem::path>()).directory(), std::filesystem::path());
}

TEST(RetryAfter, AServerThatAsksForTimeIsWaitedForAndAskedAgain) {
    test::LoopbackServer server;
    test::TempDir dir;
    const std::string body = "the document";
    struct Case {
        const char* name;
        int status;
        std::string retryAfter;
        bool waited; // else the answer stands
    };
    const std::vector<Case> cases = {
        {"503, seconds", 503, "1", true},
        {"429, seconds", 429, "1", true},
        {"503, longer than the launcher waits", 503, "3600", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Source source = server.publish("/doc", body);
        test::LoopbackServer::Reply busy;
        busy.status = c.status;
        busy.body = "busy";
        busy.headers = {{"Retry-After", c.retryAfter}};
        const QUrl url(QString::fromStdString(source.url));

        server.serveOnce("/doc", busy);
        server.resetCounts();
        test::CapturedStdout out;
        const HttpResponse document = runTask(fetchData(url));
        const std::string asked = urlForDetail(source.url) + ": the server asked to wait " + c.retryAfter + " s";
        EXPECT_NE(out.text().find(asked), std::string::npos) << out.text();
        EXPECT_EQ(document.status, c.waited ? 200 : c.status);
        EXPECT_EQ(server.requestCount("/doc"), c.waited ? 2 : 1);

        server.serveOnce("/doc", busy);
        server.resetCounts();
        const Location to{dir.path(), c.name};
        if (c.waited) {
            // The wait is told to whoever started the work, through its token's children, and cleared after.
            std::vector<std::string> told;
            const CancelToken launch;
            launch.setListener([&](const std::string& note) { told.push_back(note); });
            EXPECT_EQ(runTask(downloadSource(source, to, launch.child().child())), DownloadOutcome::fetched);
            EXPECT_EQ(files::tryRead(to.absolute()), QByteArray::fromStdString(body));
            EXPECT_EQ(told, (std::vector<std::string>{"the server asked to wait " + c.retryAfter + " s", ""}));
        } else {
            const CError error = test::expectCError([&] { runTask(downloadSource(source, to)); });
            EXPECT_EQ(error.text(), "HTTP " + std::to_string(c.status) + " for " + source.url);
        }
        EXPECT_EQ(server.requestCount("/doc"), c.waited ? 2 : 1);
    }
}

} // namespace
