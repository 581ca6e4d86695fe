// SPDX-License-Identifier: MIT
// Transfers name their cause in the error's detail (URL without its query, status, digests, file), and an item
// download retries transient failures twice before it fails.
#include "foundation/CError.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace hm;
using hm::test::LoopbackServer;
using hm::test::runTask;

namespace {

// Provokes failed downloads from a loopback server into a temporary directory and inspects the
// error that comes out. A test serves one body and, through sourceFor, promises the same or
// another one; at() names the destination below the directory. The error's kind, text and detail
// are then compared with what was served, and the server's request count tells how often the item
// was tried.
class TransferCauseTest : public testing::Test {
protected:
    LoopbackServer server;
    test::TempDir dir;

    // Describes a body without serving it: the digest and size come from the argument, so a test
    // can promise bytes that the server will not send.
    Source sourceFor(const std::string& path, const std::string& body) {
        return {server.url(path), sha1Hex(QByteArray::fromStdString(body)), body.size()};
    }
    Location at(const std::string& relative) { return {dir.path(), relative}; }
    bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(TransferCauseTest, DigestMismatchNamesTheSourceStatusAndBothDigests) {
    // This body has 21 bytes and the promised one 18, so the "21 bytes" looked for below is the
    // size received, not the size recorded.
    server.serve("/wrong", "not what was promised", 200);
    const Source source = sourceFor("/wrong", "the promised bytes");
    const CError error = test::expectCError([&] { runTask(downloadSource(source, at("x/file"))); });
    EXPECT_EQ(error.kind(), CError::Kind::sha1Error);
    const std::string found = sha1Hex(QByteArray("not what was promised"));
    // The error carries both digests as separate values, so a caller need not parse them out of
    // the detail.
    EXPECT_EQ(error.expected(), source.sha1);
    EXPECT_EQ(error.found(), found);
    for (const std::string& part : {server.url("/wrong"), std::string("HTTP status 200"), std::string("21 bytes")})
        EXPECT_TRUE(contains(error.detail(), part)) << error.detail() << " lacks " << part;
}

TEST_F(TransferCauseTest, TransferFailureNamesTheURLButNeverItsQuery) {
    // Relies on nothing listening on port 1: the connection fails before there is any status, and
    // the detail has to make do with method and address.
    const QUrl url("http://127.0.0.1:1/api/auth/refresh?refreshToken=very-secret");
    const CError error = test::expectCError([&] { runTask(fetchData(url)); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
    EXPECT_TRUE(contains(error.detail(), "GET http://127.0.0.1:1/api/auth/refresh")) << error.detail();
    EXPECT_FALSE(contains(error.detail(), "very-secret"));
    // Text and detail are separate strings, so the query has to be kept out of each.
    EXPECT_FALSE(contains(error.text(), "very-secret"));
}

TEST_F(TransferCauseTest, FileSystemFailureNamesTheFile) {
    // A folder reached through a link is never removed, so the write cannot happen.
    std::filesystem::create_directories(dir.path() / "elsewhere/occupied/child");
    // The destination linked/occupied thus names an existing folder with a child in it, reached
    // through a link.
    std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "linked");
    server.serve("/a", "alpha");
    const CError error =
        test::expectCError([&] { runTask(downloadSource(sourceFor("/a", "alpha"), at("linked/occupied"))); });
    EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
    // The path appears as the caller gave it, by way of the link, and not as the resolved
    // elsewhere/occupied.
    EXPECT_TRUE(contains(error.detail(), (dir.path() / "linked/occupied").string())) << error.detail();
}

TEST_F(TransferCauseTest, TransientFailuresAreRetriedTwicePerItem) {
    struct Case {
        const char* name;
        LoopbackServer::Reply reply;
        // Counts the first try as well: 3 stands for one request and two retries, 1 for a failure
        // that is final at once.
        int requests;
        CError::Kind kind;
    };
    auto answer = [](int status, std::string body) {
        LoopbackServer::Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    };
    const LoopbackServer::Reply serverError = answer(500, "busy");
    const LoopbackServer::Reply unavailable = answer(503, "later");
    LoopbackServer::Reply reset;
    reset.body = "never sent";
    // A reset breaks the connection itself, whereas the cut reply below ends in the middle of its
    // body; both count as transient.
    reset.reset = true;
    LoopbackServer::Reply cut;
    cut.body = std::string(1000, 'c');
    cut.cutShort = true;
    const LoopbackServer::Reply missing = answer(404, "no such file");
    const std::vector<Case> cases = {
        {"500", serverError, 3, CError::Kind::networkError},
        {"503", unavailable, 3, CError::Kind::networkError},
        {"connection reset", reset, 3, CError::Kind::networkError},
        {"body cut short", cut, 3, CError::Kind::networkError},
        {"404 is not transient", missing, 1, CError::Kind::networkError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is given a new reply in each round, so its count must be cleared too, or
        // the requests of earlier cases would add up.
        server.serve("/item", c.reply);
        server.resetCounts();
        const CError error =
            test::expectCError([&] { runTask(downloadSource(sourceFor("/item", "the real bytes"), at("item"))); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(server.requestCount("/item"), c.requests);
        // Holds after the retries too: a partial body, as in the cut case, must not stay behind as
        // the item.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "item"));
    }
    // A plain document fetch is one request: its caller decides.
    server.serve("/doc", serverError);
    server.resetCounts();
    // The same reply that made downloadSource try three times is returned here as an ordinary
    // response with status 500, without an exception.
    EXPECT_EQ(runTask(fetchData(QUrl(QString::fromStdString(server.url("/doc"))))).status, 500);
    EXPECT_EQ(server.requestCount("/doc"), 1);
}

} // namespace
