// SPDX-License-Identifier: MIT
// Requests asked ahead: a fetch that makes the same request takes the answer in flight instead of asking again,
// and applies it as its own; a fetch that asks anything else asks its own. Real loopback servers and files.
#include "foundation/RequestsAhead.h"
#include "foundation/CError.h"
#include "foundation/Cancelled.h"
#include "foundation/DocumentStore.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace hm;

namespace {

class RequestsAheadTest : public testing::Test {
protected:
    test::TempDir dir;
    test::LoopbackServer server;
    DocumentStore store{dir.path() / "quillhaven"};

    QUrl url(const std::string& path) const { return QUrl(QString::fromStdString(server.url(path))); }
    void serveTagged(const std::string& path, const std::string& body, const std::string& tag) {
        test::LoopbackServer::Reply reply;
        reply.body = body;
        reply.etag = tag;
        server.serve(path, reply);
    }
    // The request fetchDocument makes for the path with what the store keeps.
    EarlyRequest conditional(const std::string& path) const {
        const auto kept = store.validators(url(path));
        return {url(path), kept ? kept->conditionalHeaders() : std::vector<std::string>{}, documentLimits()};
    }
    std::unique_ptr<RequestsAhead> askAheadWithoutWaiting(std::vector<EarlyRequest> requests) {
        return std::make_unique<RequestsAhead>("v", [requests](const RequestsAhead::Ask& ask) {
            for (const EarlyRequest& request : requests)
                ask(request);
        });
    }
    // Asks the requests ahead and waits until the server has answered them all.
    std::unique_ptr<RequestsAhead> askAhead(std::vector<EarlyRequest> requests, const std::string& name = "v") {
        const int before = server.totalRequests();
        const size_t count = requests.size();
        auto ahead = std::make_unique<RequestsAhead>(name, [requests](const RequestsAhead::Ask& ask) {
            for (const EarlyRequest& request : requests)
                ask(request);
        });
        EXPECT_TRUE(test::waitUntil([&] { return server.totalRequests() >= before + int(count); }));
        return ahead;
    }
};

TEST_F(RequestsAheadTest, ARevalidationAskedAheadIsSentOnceAndAnsweredAsTheFetchsOwn) {
    serveTagged("/doc", "the document", "\"d-1\"");
    test::runTask(fetchDocument(url("/doc"), {}, store));
    server.resetCounts();

    const auto ahead = askAhead({conditional("/doc")});
    const HttpResponse response = test::runTask(fetchDocument(url("/doc"), {}, store));
    EXPECT_EQ(server.requestCount("/doc"), 1) << "the fetch took the answer in flight";
    EXPECT_EQ(server.notModifiedCount("/doc"), 1);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.fromStore);
    EXPECT_EQ(response.body, "the document");

    // Each answer goes to one fetch: the next one asks again.
    test::runTask(fetchDocument(url("/doc"), {}, store));
    EXPECT_EQ(server.requestCount("/doc"), 2);
}

TEST_F(RequestsAheadTest, AnAnswerThatChangedIsAppliedAsTheFetchWouldApplyItsOwn) {
    serveTagged("/doc", "the old document", "\"d-1\"");
    test::runTask(fetchDocument(url("/doc"), {}, store));
    serveTagged("/doc", "the new document", "\"d-2\"");
    const auto ahead = askAhead({conditional("/doc")});
    // Changed once more after the request ahead was answered: the fetch takes what that request met.
    serveTagged("/doc", "a later document", "\"d-3\"");
    server.resetCounts();
    const HttpResponse response = test::runTask(fetchDocument(url("/doc"), {}, store));
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_FALSE(response.fromStore);
    EXPECT_EQ(response.body, "the new document");
    EXPECT_EQ(store.storedDocument(url("/doc")), "the new document") << "kept as the fetch keeps its own answer";
    EXPECT_EQ(store.validators(url("/doc"))->etag, "\"d-2\"");
}

TEST_F(RequestsAheadTest, AFetchThatAsksSomethingElseAsksItsOwn) {
    struct Case {
        const char* name;
        std::function<void()> differ; // between the request ahead and the fetch
        std::function<QCoro::Task<HttpResponse>()> fetch;
    };
    const std::vector<Case> cases = {
        {"the kept copy no longer agrees with its validators: the fetch asks without them",
         [&] { files::write(store.directory() / (DocumentStore::key(url("/doc")) + ".document"), "damaged"); },
         [&] { return fetchDocument(url("/doc"), {}, store); }},
        {"the same URL as another kind of request (other limits)", [] {},
         [&] { return fetchReplacement(url("/doc").toString().toStdString(), conditional("/doc").headers); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveTagged("/doc", "the document", "\"d-1\"");
        test::runTask(fetchDocument(url("/doc"), {}, store));
        server.resetCounts();
        const auto ahead = askAhead({conditional("/doc")});
        c.differ();
        const HttpResponse response = test::runTask(c.fetch());
        EXPECT_EQ(server.requestCount("/doc"), 2);
        EXPECT_TRUE(response.status == 200 || response.status == 304) << response.status;
    }
}

TEST_F(RequestsAheadTest, WhatNoFetchTookIsDroppedWithTheRequestsAhead) {
    serveTagged("/doc", "the document", "\"d-1\"");
    askAhead({conditional("/doc")}).reset();
    test::runTask(fetchDocument(url("/doc"), {}, store));
    EXPECT_EQ(server.requestCount("/doc"), 2) << "the fetch asked its own";
}

TEST_F(RequestsAheadTest, OneOfTheSameNameAsksNothingMore) {
    serveTagged("/doc", "the document", "\"d-1\"");
    const auto first = askAhead({conditional("/doc")});
    const RequestsAhead second("v", [&](const RequestsAhead::Ask& ask) { ask(conditional("/doc")); });
    test::runTask(fetchDocument(url("/doc"), {}, store));
    test::runTask(fetchDocument(url("/doc"), {}, store));
    EXPECT_EQ(server.requestCount("/doc"), 2) << "one taken, one the second fetch's own";
}

TEST_F(RequestsAheadTest, ATakenRequestStopsWithTheFetchThatTookIt) {
    test::LoopbackServer::Reply slow;
    slow.body = "late";
    slow.stall = std::chrono::seconds(30);
    server.serve("/slow", slow);
    const auto ahead = askAheadWithoutWaiting({{url("/slow"), {}, documentLimits()}});
    const CancelToken token;
    QTimer::singleShot(0, [&] {
        test::waitUntil([&] { return server.requestCount("/slow") == 1; });
        token.cancel();
    });
    EXPECT_THROW(test::runTask(fetchData(url("/slow"), token)), Cancelled) << "not the answer of the stalled server";
    EXPECT_EQ(server.requestCount("/slow"), 1);
}

} // namespace

namespace {

// Two listings running at once (a command's and its start-up's) that name the same requests ask each of them
// once, however their asks interleave.
TEST_F(RequestsAheadTest, TwoListingsRunningAtOnceAskASharedRequestOnce) {
    std::vector<EarlyRequest> requests;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "/shared/" + std::to_string(i);
        server.serve(path, test::LoopbackServer::Reply{});
        requests.push_back({url(path), {}, documentLimits()});
    }
    for (int round = 0; round < 5; ++round) {
        server.resetCounts();
        const auto first = askAheadWithoutWaiting(requests);
        const auto second = std::make_unique<RequestsAhead>("w", [requests](const RequestsAhead::Ask& ask) {
            for (const EarlyRequest& request : requests)
                ask(request);
        });
        ASSERT_TRUE(test::waitUntil([&] { return server.totalRequests() >= int(requests.size()); }));
        // Whatever a listing asked is in flight by now; a second ask of one would have reached the server too.
        for (const EarlyRequest& request : requests)
            (void)test::runTask(RequestsAhead::take(request.url, request.headers, request.limits, {}));
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(server.requestCount("/shared/" + std::to_string(i)), 1) << "round " << round << ", " << i;
    }
}

// A listing that runs late (behind the pool's other work), after a fetch took what another listing asked, does
// not ask it again.
TEST_F(RequestsAheadTest, ALateListingDoesNotAskWhatAFetchTookAlready) {
    server.serve("/late", test::LoopbackServer::Reply{});
    const EarlyRequest request{url("/late"), {}, documentLimits()};
    const auto first = askAhead({request});
    const auto answer = test::runTask(RequestsAhead::take(request.url, request.headers, request.limits, {}));
    ASSERT_TRUE(answer.has_value());
    const auto late = askAhead({}, "late");
    const auto lateListing =
        std::make_unique<RequestsAhead>("late listing", [request](const RequestsAhead::Ask& ask) { ask(request); });
    EXPECT_FALSE(test::runTask(RequestsAhead::take(request.url, request.headers, request.limits, {})).has_value());
    EXPECT_EQ(server.requestCount("/late"), 1);
}

} // namespace

namespace {

TEST_F(RequestsAheadTest, AVerifiedDocumentAskedAheadIsFetchedOnceAndAKeptOneIsNotAskedAtAll) {
    const std::string body = "the asset index";
    server.serve("/index.json", body);
    const Source source{server.url("/index.json"), sha1Hex(QByteArray::fromStdString(body)), body.size()};
    // Not kept yet: the request is the fetch's own, and the fetch takes its answer.
    const std::optional<EarlyRequest> request = documentSourceRequest(source, store);
    ASSERT_TRUE(request);
    const auto ahead = askAhead({*request});
    EXPECT_EQ(test::runTask(fetchSource(source, true, {}, true, store)), QByteArray::fromStdString(body));
    EXPECT_EQ(server.requestCount("/index.json"), 1);
    // Kept with the expected digest now: nothing to ask, and the fetch asks nothing either.
    EXPECT_FALSE(documentSourceRequest(source, store));
    EXPECT_EQ(test::runTask(fetchSource(source, true, {}, true, store)), QByteArray::fromStdString(body));
    EXPECT_EQ(server.requestCount("/index.json"), 1);
    // Kept with another digest (the version names a new index): asked again.
    const Source changed{source.url, sha1Hex(QByteArray("a newer index")), 13};
    EXPECT_TRUE(documentSourceRequest(changed, store));
}

} // namespace
