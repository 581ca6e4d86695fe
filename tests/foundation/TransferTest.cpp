// SPDX-License-Identifier: MIT
#include "foundation/Transfer.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"

#include "support/ClientSettings.h"
#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"
#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using namespace hm;
using hm::test::expectCError;
using hm::test::LoopbackServer;
using hm::test::runTask;

namespace {

TEST(Sha1Hex, KnownDigests) {
    // The digests of the empty input and of "abc" are the well-known SHA-1 values, written in
    // lower case, which the digest comparisons in downloads depend on.
    EXPECT_EQ(sha1Hex(QByteArray()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex(QByteArray("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // One MiB of input still gives 20 bytes, hence 40 hex digits.
    EXPECT_EQ(sha1Hex(QByteArray(1 << 20, '\0')).size(), 40u);
}

// The ways a body reaches its file: from a plain server, and over TLS with its hashing and writing done on the
// transfer thread or handed off to a body thread.
struct Route {
    const char* name;
    bool tls;
    bool handedOff;
};
constexpr Route routes[] = {{"plain", false, false}, {"tls", true, false}, {"tls-handed-off", true, true}};

class TransferTest : public testing::Test {
protected:
    LoopbackServer server;
    test::TempDir dir;

    void TearDown() override { setTlsBodiesHandedOff(std::nullopt); }

    // The source of a body that is not served (yet): what publish would return.
    Source sourceFor(const std::string& path, const std::string& body) {
        // The digest belongs to the body passed in, whatever the server sends for that path; tests
        // of mismatches pass a different one.
        return {server.url(path), sha1Hex(QByteArray::fromStdString(body)), body.size()};
    }
    Location at(const std::string& relative) { return {dir.path(), relative}; }

    // The server of the route, which from now on the client takes its bodies as the route does; the TLS one is
    // made (and trusted) on first use.
    LoopbackServer& serverFor(const Route& route) {
        setTlsBodiesHandedOff(route.handedOff);
        if (!route.tls)
            return server;
        if (!m_secure) {
            const std::string certificate = (dir.path() / "cert.pem").string();
            const std::string key = (dir.path() / "key.pem").string();
            test::writeSelfSignedCertificate(certificate, key);
            m_secure.emplace(certificate, key);
            m_settings.emplace();
            HttpClient::shared().setCaFile(certificate);
        }
        return *m_secure;
    }

private:
    std::optional<LoopbackServer> m_secure;
    std::optional<test::ClientSettingsRestorer> m_settings;
};

TEST_F(TransferTest, FetchDataReturnsBodyAndStatusOfAnyAnswer) {
    server.serve("/ok", "hello");
    server.serve("/missing", "no such thing", 404);
    auto ok = runTask(fetchData(QUrl(QString::fromStdString(server.url("/ok")))));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");
    // A 404 is an answer like any other to fetchData: the caller gets status and body and has to
    // look at the status itself.
    auto missing = runTask(fetchData(QUrl(QString::fromStdString(server.url("/missing")))));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no such thing");
}

TEST_F(TransferTest, TransferFailuresAreNetworkErrors) {
    LoopbackServer::Reply reset;
    reset.body = std::string(1000, 'x');
    // The three addresses tried below fail at different stages: a connection that is reset, a body
    // that ends early and a connection that is never made.
    reset.reset = true;
    server.serve("/reset", reset);
    LoopbackServer::Reply cut;
    cut.body = std::string(100000, 'y');
    cut.cutShort = true;
    server.serve("/cut", cut);

    for (const std::string& url : {server.url("/reset"), server.url("/cut"), std::string("http://127.0.0.1:1/")}) {
        SCOPED_TRACE(url);
        // The exception leaves the coroutine through runTask, so expectCError can catch it around
        // an ordinary call.
        auto error = expectCError([&] { runTask(fetchData(QUrl(QString::fromStdString(url)))); });
        EXPECT_EQ(error.kind(), CError::Kind::networkError);
        EXPECT_FALSE(error.text().empty());
    }
}

TEST_F(TransferTest, RedirectsAreFollowedToHttpOnly) {
    server.serve("/target", "arrived");
    test::LoopbackServer::Reply toHttp;
    // The redirect stays on the loopback server, where plain http is allowed as a target.
    toHttp.redirectTo = server.url("/target");
    server.serve("/moved", toHttp);
    EXPECT_EQ(runTask(fetchData(QUrl(QString::fromStdString(server.url("/moved"))))).body, "arrived");

    for (const char* elsewhere : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
        SCOPED_TRACE(elsewhere);
        test::LoopbackServer::Reply reply;
        reply.redirectTo = elsewhere;
        // The path is served anew for each target, so the one request address covers all three
        // schemes.
        server.serve("/sneaky", reply);
        auto error = expectCError([&] { runTask(fetchData(QUrl(QString::fromStdString(server.url("/sneaky"))))); });
        EXPECT_EQ(error.kind(), CError::Kind::networkError);
    }
}

TEST(TransferOverTls, CertificatesAreVerified) {
    test::TempDir dir;
    const std::string certificate = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    test::writeSelfSignedCertificate(certificate, key);
    test::LoopbackServer secure(certificate, key);
    secure.serve("/secret", "over tls");
    const QUrl url(QString::fromStdString(secure.url("/secret")));

    // A certificate nobody vouches for is refused.
    auto error = expectCError([&] { runTask(fetchData(url)); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
    // The handshake fails before any HTTP request is sent, so the server never gets to count one.
    EXPECT_EQ(secure.requestCount("/secret"), 0);

    // Created before the CA file is changed, so that it holds the earlier settings and can put
    // them back when the test ends, even through a failure.
    test::ClientSettingsRestorer restorer;
    HttpClient::shared().setCaFile(certificate);
    // The same address that was refused above now works; the CA file is the one thing that
    // changed.
    EXPECT_EQ(runTask(fetchData(url)).body, "over tls");
}

// The environment names the CA bundle to trust instead of the system's store, as it does for curl; the shared
// client reads it when it is made.
TEST(TransferOverTls, CaBundleFromTheEnvironment) {
    test::TempDir dir;
    const std::string certificate = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    // This second certificate is well formed but does not vouch for the server, so trusting it
    // must fail just as trusting nothing does.
    const std::string other = (dir.path() / "other.pem").string(), otherKey = (dir.path() / "other-key.pem").string();
    test::writeSelfSignedCertificate(certificate, key);
    test::writeSelfSignedCertificate(other, otherKey);
    test::LoopbackServer secure(certificate, key);
    secure.serve("/secret", "over tls");
    const QUrl url(QString::fromStdString(secure.url("/secret")));

    struct Case {
        // Null stands for a variable that is not set.
        const char* curlCaBundle;
        const char* sslCertFile;
        bool trusted;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {certificate.c_str(), nullptr, true},
        {nullptr, certificate.c_str(), true},
        {certificate.c_str(), other.c_str(), true}, // CURL_CA_BUNDLE comes first
        {other.c_str(), certificate.c_str(), false},
        {nullptr, other.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.curlCaBundle ? c.curlCaBundle : "-") + " " + (c.sslCertFile ? c.sslCertFile : "-"));
        // Both variables are set or removed in every round, so nothing carries over from the case
        // before; setenv must not be given a null value, hence the branch to unsetenv.
        for (auto [name, value] : {std::pair{"CURL_CA_BUNDLE", c.curlCaBundle}, {"SSL_CERT_FILE", c.sslCertFile}})
            value ? setenv(name, value, 1) : unsetenv(name);
        // Takes the values out of the environment at this point, so the variables can be removed
        // before the transfer starts and cannot reach later tests.
        const CaLocations locations = caLocationsFromEnvironment();
        unsetenv("CURL_CA_BUNDLE");
        unsetenv("SSL_CERT_FILE");
        test::ClientSettingsRestorer restorer;
        // The shared client may already exist and would not read the environment again, so the
        // file found is handed to it directly.
        HttpClient::shared().setCaFile(locations.file);
        auto fetch = [&]() -> QCoro::Task<HttpResponse> {
            // Asks the client itself rather than fetchData, which is why a failure arrives as
            // TransferError and not as CError. The local future lives in the coroutine's frame for
            // as long as it is awaited.
            auto future = HttpClient::shared().get(url);
            co_return co_await future;
        };
        if (c.trusted) {
            EXPECT_EQ(runTask(fetch()).body, "over tls");
        } else {
            EXPECT_THROW(runTask(fetch()), TransferError);
        }
    }
    // Three of the six cases are trusted and make one request each; the refused ones end in the
    // handshake and add nothing.
    EXPECT_EQ(secure.requestCount("/secret"), 3);
}

TEST_F(TransferTest, StalledServerTimesOutAsNetworkError) {
    test::ClientSettingsRestorer restorer;
    // The reply is held back for 4 seconds, which is within the first limit of 5 and past the
    // second of 1, so the second has to end the transfer.
    HttpClient::shared().setTimeouts(std::chrono::seconds(5), std::chrono::seconds(1));
    LoopbackServer::Reply stall;
    stall.body = "late";
    stall.stall = std::chrono::milliseconds(4000);
    server.serve("/stall", stall);
    auto error = expectCError([&] { runTask(fetchData(QUrl(QString::fromStdString(server.url("/stall"))))); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
}

TEST_F(TransferTest, FetchSourceChecksTheDigestOnlyWhenAsked) {
    server.serve("/gone", "error page", 404);
    // The digest has the right length but matches neither body served here, so a success can only
    // mean that it was not compared.
    const Source source{server.url("/gone"), std::string(40, 'a'), 0};
    // Unchecked, even the body of a 404 is returned as it came.
    EXPECT_EQ(runTask(fetchSource(source, false)), "error page");
    // Checking, the answer's status fails the fetch before any digest is compared.
    auto error = expectCError([&] { runTask(fetchSource(source, true)); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
    EXPECT_EQ(error.text(), "HTTP 404 for " + server.url("/gone"));

    server.serve("/wrong", "other bytes");
    // The recorded size of 0 does not stop these 11 bytes from arriving; it is the digest that
    // fails.
    error = expectCError([&] { runTask(fetchSource({server.url("/wrong"), std::string(40, 'a'), 0}, true)); });
    EXPECT_EQ(error.kind(), CError::Kind::sha1Error);
    EXPECT_EQ(error.expected(), std::string(40, 'a'));
    EXPECT_EQ(error.found(), sha1Hex(QByteArray("other bytes")));
}

TEST_F(TransferTest, InvalidOrNonHttpUrlsFailWithoutAnyTransfer) {
    // Covers text without a scheme, schemes other than http, a bare path and an http address
    // without a host; the strings are copied into text, so they can be used in the message below.
    for (const std::string text :
         {"not a url", "", "ftp://127.0.0.1/file", "file:///etc/passwd", "/relative/path", "http://"}) {
        SCOPED_TRACE(text);
        auto error = expectCError([&] { runTask(fetchSource({text, "", 0}, true)); });
        // An address that cannot be used is told apart from a failed transfer, which would be a
        // networkError.
        EXPECT_EQ(error.kind(), CError::Kind::unknownError);
        // The text is quoted unchanged, so for the empty string the message simply ends after
        // "from ".
        EXPECT_EQ(error.text(), "Failed to create URL from " + text);
    }
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(TransferTest, DownloadCreatesTheTreeAndWritesVerifiedBytes) {
    server.serve("/a", "alpha");
    // None of the three folders exists yet; the download has to create them before it can write.
    runTask(downloadSource(sourceFor("/a", "alpha"), at("deep/er/tree/a.bin")));
    EXPECT_EQ(files::tryRead(dir.path() / "deep/er/tree/a.bin"), QByteArray("alpha"));
}

TEST_F(TransferTest, IntactFileIsNeverFetchedEvenWithoutNetwork) {
    files::write(dir.path() / "present.bin", "alpha");
    // Any attempt to connect would throw through runTask, so passing means that the digest of the
    // file on disk settled the matter.
    const Source offline{"http://127.0.0.1:1/unreachable", sha1Hex(QByteArray("alpha")), 5};
    runTask(downloadSource(offline, at("present.bin")));
    EXPECT_EQ(files::tryRead(dir.path() / "present.bin"), QByteArray("alpha"));
}

TEST_F(TransferTest, StaleFileIsReplaced) {
    files::write(dir.path() / "stale.bin", "old bytes");
    // The digest of "old bytes" differs from the promised one, so the file on disk counts as
    // absent and one request replaces it.
    server.serve("/new", "new bytes");
    runTask(downloadSource(sourceFor("/new", "new bytes"), at("stale.bin")));
    EXPECT_EQ(files::tryRead(dir.path() / "stale.bin"), QByteArray("new bytes"));
    EXPECT_EQ(server.requestCount("/new"), 1);
}

TEST_F(TransferTest, UpperCaseDigestNeverMatches) {
    server.serve("/a", "alpha");
    Source source = sourceFor("/a", "alpha");
    // sha1Hex writes lower case and the comparison is exact, so a digest in upper case fails even
    // for the right bytes.
    std::transform(source.sha1.begin(), source.sha1.end(), source.sha1.begin(), ::toupper);
    // The second round shows that the first left no file to accept. Two requests in all also mean
    // one per round: a digest mismatch is not retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto error = expectCError([&] { runTask(downloadSource(source, at("a.bin"))); });
        EXPECT_EQ(error.kind(), CError::Kind::sha1Error);
    }
    EXPECT_EQ(server.requestCount("/a"), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.bin"));
}

TEST_F(TransferTest, FailedFetchLeavesNoOldFile) {
    files::write(dir.path() / "old.bin", "old");
    server.serve("/wrong", "unexpected");
    auto error = expectCError([&] { runTask(downloadSource(sourceFor("/wrong", "expected"), at("old.bin"))); });
    EXPECT_EQ(error.kind(), CError::Kind::sha1Error);
    // The outdated file is gone although nothing replaced it, so after a failure a caller cannot
    // mistake it for the promised one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "old.bin"));
}

TEST_F(TransferTest, UnwritableDestinationIsFilesystemError) {
    // Permission bits do not bind root, so the write would succeed and the test would have nothing
    // to see.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    std::filesystem::create_directories(dir.path() / "locked");
    ::chmod((dir.path() / "locked").c_str(), 0500);
    server.serve("/a", "alpha");
    // Mode 0500 lets the folder be entered but not changed, so creating sub fails. Write
    // permission is given back before the check, so that the tree can be removed afterwards.
    auto error = expectCError([&] { runTask(downloadSource(sourceFor("/a", "alpha"), at("locked/sub/a.bin"))); });
    ::chmod((dir.path() / "locked").c_str(), 0700);
    EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
}

// The names in a folder: what a download left there, part files included.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string randomText(size_t size, unsigned seed) {
    std::string text(size, '\0');
    for (auto& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return text;
}

TEST_F(TransferTest, ALargeBodyArrivesInPiecesAndIsStoredWhole) {
    const std::string body = randomText(5 << 20, 7);
    LoopbackServer::Reply reply;
    reply.body = body;
    reply.trickle = std::chrono::milliseconds(1); // many pieces, each hashed and written as it comes
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        const Source source = serverFor(route).publish("/big", reply);
        const std::string folder = std::string("big-") + route.name;
        std::filesystem::create_directories(dir.path() / folder);
        runTask(downloadSource(source, at(folder + "/big.bin")));
        EXPECT_EQ(files::tryRead(dir.path() / folder / "big.bin"), QByteArray::fromStdString(body));
        EXPECT_EQ(namesIn(dir.path() / folder), std::vector<std::string>{"big.bin"});
    }
}

// A file this large over plain HTTP comes in byte ranges, each on a connection of its own.
constexpr size_t piecedBody = 9 << 20;

TEST_F(TransferTest, ALargeFileOverPlainHttpComesInRangesAndIsStoredWholeOnce) {
    const std::string body = randomText(piecedBody, 21);
    // The table: how the server serves the file, and what arrives.
    struct Case {
        const char* name;
        bool ranges;        // the server answers ranges
        int firstTrickleMs; // the first piece arrives this slowly (the others overtake it)
        int rangeStatus;    // the status of an answer with a range
    };
    for (const Case& c : {Case{"ranges", true, 0, 206}, Case{"first piece last", true, 40, 206},
                          Case{"ranges answered 200", true, 0, 200}, Case{"no ranges", false, 0, 200}}) {
        SCOPED_TRACE(c.name);
        server.resetCounts();
        LoopbackServer::Reply reply;
        reply.body = body;
        reply.ranges = c.ranges;
        reply.rangeStatus = c.rangeStatus;
        const Source source = server.publish("/big.jar", reply);
        if (c.firstTrickleMs) {
            reply.trickle = std::chrono::milliseconds(c.firstTrickleMs);
            server.serveOnce("/big.jar", reply);
        }
        std::filesystem::remove_all(dir.path() / "lib");
        std::filesystem::create_directories(dir.path() / "lib");
        std::uint64_t told = 0;
        bool fell = false;
        EXPECT_EQ(runTask(downloadSource(source, at("lib/big.jar"), {},
                                         [&](std::uint64_t bytes) {
                                             fell = fell || bytes < told;
                                             told = std::max(told, bytes);
                                         })),
                  DownloadOutcome::fetched);
        EXPECT_EQ(files::tryRead(dir.path() / "lib/big.jar"), QByteArray::fromStdString(body));
        EXPECT_EQ(namesIn(dir.path() / "lib"), std::vector<std::string>{"big.jar"});
        // Every byte asked once: one request for the whole, or one per piece, each for a range.
        const int requests = server.requestCount("/big.jar");
        EXPECT_EQ(server.rangedCount("/big.jar"), requests);
        EXPECT_EQ(requests, c.ranges ? 4 : 1);
        EXPECT_LE(told, body.size());
        EXPECT_FALSE(fell);
        // Intact now: nothing is asked again.
        EXPECT_EQ(runTask(downloadSource(source, at("lib/big.jar"))), DownloadOutcome::present);
        EXPECT_EQ(server.requestCount("/big.jar"), requests);
    }
}

TEST_F(TransferTest, APieceThatFailsOnceIsAskedAgainAndTheFileStillVerifies) {
    const std::string body = randomText(piecedBody, 23);
    const Source source = server.publish("/retried.jar", body);
    // The first piece, then the first of the others, fail once each: reset, then a 503.
    LoopbackServer::Reply reset;
    reset.body = body;
    reset.reset = true;
    LoopbackServer::Reply unavailable;
    unavailable.status = 503;
    unavailable.body = "busy";
    server.serveOnce("/retried.jar", reset);
    server.serveOnce("/retried.jar", unavailable);
    std::filesystem::create_directories(dir.path() / "lib");
    EXPECT_EQ(runTask(downloadSource(source, at("lib/retried.jar"))), DownloadOutcome::fetched);
    EXPECT_EQ(files::tryRead(dir.path() / "lib/retried.jar"), QByteArray::fromStdString(body));
    EXPECT_EQ(namesIn(dir.path() / "lib"), std::vector<std::string>{"retried.jar"});
    EXPECT_EQ(server.requestCount("/retried.jar"), 4 + 2);
}

TEST_F(TransferTest, APiecedFileThatFailsLeavesNothingBehind) {
    std::filesystem::create_directories(dir.path() / "lib");
    const std::string body = randomText(piecedBody, 25);
    server.serve("/wrong.jar", body);
    // The digest of other bytes of the same size.
    const Source wrong{server.url("/wrong.jar"), sha1Hex(QByteArray::fromStdString(randomText(piecedBody, 26))),
                       body.size()};
    auto mismatch = expectCError([&] { runTask(downloadSource(wrong, at("lib/wrong.jar"))); });
    EXPECT_EQ(mismatch.kind(), CError::Kind::sha1Error);
    EXPECT_EQ(server.requestCount("/wrong.jar"), 4);

    // A declared size the file does not have: the pieces follow the file's size as the server tells it, and the
    // digest decides, as for a file fetched whole; each byte is still asked once.
    server.resetCounts();
    const Source longer{server.url("/wrong.jar"), sha1Hex(QByteArray::fromStdString(body)), body.size() + 1};
    EXPECT_EQ(runTask(downloadSource(longer, at("lib/longer.jar"))), DownloadOutcome::fetched);
    EXPECT_EQ(files::tryRead(dir.path() / "lib/longer.jar"), QByteArray::fromStdString(body));
    EXPECT_EQ(server.requestCount("/wrong.jar"), 4);
    std::filesystem::remove(dir.path() / "lib/longer.jar");
    // A file far shorter than declared comes whole in the answer to the first piece, and fails its digest.
    server.serve("/short.jar", "other bytes");
    const Source shorter{server.url("/short.jar"), sha1Hex(QByteArray::fromStdString(body)), body.size()};
    auto other = expectCError([&] { runTask(downloadSource(shorter, at("lib/short.jar"))); });
    EXPECT_EQ(other.kind(), CError::Kind::sha1Error);
    EXPECT_EQ(server.requestCount("/short.jar"), 1);

    auto missing =
        expectCError([&] { runTask(downloadSource(sourceFor("/missing.jar", body), at("lib/missing.jar"))); });
    EXPECT_EQ(missing.kind(), CError::Kind::networkError);
    EXPECT_NE(std::string(missing.what()).find("HTTP 404"), std::string::npos) << missing.what();

    // Cancelled while the pieces arrive.
    LoopbackServer::Reply slow;
    slow.body = body;
    slow.trickle = std::chrono::milliseconds(100);
    const Source source = server.publish("/slow.jar", slow);
    CancelToken token;
    bool cancelled = false;
    auto download = [&]() -> QCoro::Task<void> {
        try {
            co_await downloadSource(source, at("lib/slow.jar"), token, [&](std::uint64_t) { token.cancel(); });
        } catch (const Cancelled&) {
            cancelled = true;
        }
    };
    runTask(download());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(namesIn(dir.path() / "lib"), std::vector<std::string>{});
}

TEST_F(TransferTest, AnAnswerCutShortIsFetchedAgainIntoAFreshFile) {
    const std::string body = randomText(600 << 10, 3);
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        LoopbackServer& from = serverFor(route);
        const Source source = from.publish("/cut", body);
        LoopbackServer::Reply cut;
        cut.body = body;
        cut.cutShort = true;
        from.serveOnce("/cut", cut);
        from.resetCounts();
        const std::string folder = std::string("cut-") + route.name;
        std::filesystem::create_directories(dir.path() / folder);
        runTask(downloadSource(source, at(folder + "/cut.bin")));
        EXPECT_EQ(from.requestCount("/cut"), 2);
        EXPECT_EQ(files::tryRead(dir.path() / folder / "cut.bin"), QByteArray::fromStdString(body));
        EXPECT_EQ(namesIn(dir.path() / folder), std::vector<std::string>{"cut.bin"});
    }
}

TEST_F(TransferTest, AMismatchedOrCancelledBodyLeavesNothingBehind) {
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        LoopbackServer& from = serverFor(route);
        const std::string folder = std::string("out-") + route.name;
        std::filesystem::create_directories(dir.path() / folder);
        const std::string body = randomText(300 << 10, 5);
        from.serve("/wrong", body);
        const Source wrong{from.url("/wrong"), sha1Hex(QByteArray("something else")), body.size()};
        auto error = expectCError([&] { runTask(downloadSource(wrong, at(folder + "/wrong.bin"))); });
        EXPECT_EQ(error.kind(), CError::Kind::sha1Error);

        LoopbackServer::Reply slow;
        slow.body = randomText(4 << 20, 9);
        slow.trickle = std::chrono::milliseconds(200);
        const Source source = from.publish("/slow", slow);
        CancelToken token;
        bool cancelled = false;
        auto download = [&]() -> QCoro::Task<void> {
            try {
                co_await downloadSource(source, at(folder + "/slow.bin"), token,
                                        [&](std::uint64_t) { token.cancel(); });
            } catch (const Cancelled&) {
                cancelled = true;
            }
        };
        runTask(download());
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(namesIn(dir.path() / folder), std::vector<std::string>{});
    }
}

// Writes past a file size limit fail for root too: the limit is set while `write` runs.
template <typename Write> void withFileSizeLimit(rlim_t bytes, Write write) {
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}

TEST_F(TransferTest, ABodyThatCannotBeWrittenIsAFilesystemErrorAndLeavesNothing) {
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        LoopbackServer& from = serverFor(route);
        const std::string folder = std::string("limited-") + route.name;
        std::filesystem::create_directories(dir.path() / folder);
        const Source source = from.publish("/large", randomText(1 << 20, 11));
        withFileSizeLimit(256 << 10, [&] {
            auto error = expectCError([&] { runTask(downloadSource(source, at(folder + "/large.bin"))); });
            EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
        });
        EXPECT_EQ(namesIn(dir.path() / folder), std::vector<std::string>{});
    }
}

TEST_F(TransferTest, BodiesOfEverySizeAreStoredWholeOrLeaveNothing) {
    // Bodies are gathered into large writes: one smaller than a write, one of several, one whose declared size
    // is short of what arrives. Each is stored whole; with a wrong digest, or past a file size limit (where the
    // write happens when the answer ends, or on the way), nothing is left.
    struct Case {
        const char* name;
        size_t size;
        std::uint64_t declared; // 0: the true size
    };
    const std::vector<Case> cases = {
        {"small", 5 << 10, 0}, {"several-writes", (1 << 20) + 12345, 0}, {"declared-short", 60 << 10, 1000}};
    for (const Route& route : routes) {
        LoopbackServer& from = serverFor(route);
        for (const auto& [name, size, declared] : cases) {
            SCOPED_TRACE(std::string(route.name) + " " + name);
            const std::string folder = std::string("out-") + route.name + "-" + name;
            std::filesystem::create_directories(dir.path() / folder);
            const std::string body = randomText(size, static_cast<unsigned>(size));
            Source source = from.publish("/" + folder, body);
            if (declared)
                source.size = declared;
            runTask(downloadSource(source, at(folder + "/whole.bin")));
            EXPECT_EQ(files::tryRead(dir.path() / folder / "whole.bin"), QByteArray::fromStdString(body));

            Source wrong = source;
            wrong.sha1 = sha1Hex(QByteArray("something else"));
            auto error = expectCError([&] { runTask(downloadSource(wrong, at(folder + "/wrong.bin"))); });
            EXPECT_EQ(error.kind(), CError::Kind::sha1Error);

            withFileSizeLimit(size / 2, [&] {
                error = expectCError([&] { runTask(downloadSource(source, at(folder + "/limited.bin"))); });
                EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
            });
            EXPECT_EQ(namesIn(dir.path() / folder), std::vector<std::string>{"whole.bin"});
        }
    }
}

TEST_F(TransferTest, ARequestsHeadersGoWithItAlone) {
    // The client keeps its transfer handles for later requests: what one request asked must not go with the next.
    LoopbackServer::Reply reply;
    reply.body = "tagged";
    reply.etag = "\"v1\"";
    server.serve("/tagged", reply);
    const auto conditional = runTask(fetchReplacement(server.url("/tagged"), {"If-None-Match: \"v1\""}));
    EXPECT_EQ(conditional.status, 304);
    for (int i = 0; i < 3; ++i) {
        const auto plain = runTask(fetchData(QUrl(QString::fromStdString(server.url("/tagged")))));
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.body, QByteArray("tagged"));
    }
}

TEST_F(TransferTest, AFolderWhereTheFileBelongsIsReplacedByIt) {
    // Works as root too. Empty, nested, read-only: the folder goes and the file takes its place.
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> cases = {
        {"empty", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }},
        {"nested",
         [](const std::filesystem::path& p) {
             std::filesystem::create_directories(p / "child/grandchild");
             files::write(p / "child/grandchild/f", "x");
             // Removing the folder has to delete this link itself; following it would start on the
             // root directory.
             std::filesystem::create_symlink("/", p / "child/root-link");
         }},
        {"read-only",
         [](const std::filesystem::path& p) {
             // The file is written first, since both folders then lose write permission. Entries
             // cannot be deleted from such a folder by an ordinary user, so the removal has to
             // restore the permission before it empties them.
             std::filesystem::create_directories(p / "locked");
             files::write(p / "locked/f", "x");
             ::chmod((p / "locked").c_str(), 0500);
             ::chmod(p.c_str(), 0500);
         }},
    };
    server.serve("/a", "alpha");
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const std::string relative = std::string("objects/65/") + name;
        // Puts a folder exactly where the file belongs, for example objects/65/empty; the download
        // gets no hint of it.
        make(dir.path() / relative);
        runTask(downloadSource(sourceFor("/a", "alpha"), at(relative)));
        EXPECT_EQ(files::tryRead(dir.path() / relative), QByteArray("alpha"));
    }
    EXPECT_TRUE(std::filesystem::exists("/")) << "a link inside was removed, not followed";
}

TEST_F(TransferTest, AFolderReachedThroughALinkIsNeverRemoved) {
    // The link may lead out of the base: what lies there stays, and the failure says why.
    test::TempDir outside;
    std::filesystem::create_directories(outside.path() / "occupied/child");
    files::write(outside.path() / "occupied/child/keep", "theirs");
    std::filesystem::create_directories(dir.path() / "objects");
    // The link is a folder in the middle of the path: objects/65/occupied looks as if it lay below
    // the base but is really outside/occupied.
    std::filesystem::create_symlink(outside.path(), dir.path() / "objects/65");
    server.serve("/a", "alpha");
    auto error = expectCError([&] { runTask(downloadSource(sourceFor("/a", "alpha"), at("objects/65/occupied"))); });
    EXPECT_EQ(error.kind(), CError::Kind::filesystemError);
    // This is the system's message for removing a folder that still has entries, so the contents
    // were not deleted first.
    EXPECT_NE(failureCause(error).find("Directory not empty"), std::string::npos) << failureCause(error);
    EXPECT_EQ(files::tryRead(outside.path() / "occupied/child/keep"), QByteArray("theirs"));
    // The obstacle is found before anything is fetched, so the failure costs no request.
    EXPECT_EQ(server.requestCount("/a"), 0);
}

TEST_F(TransferTest, ThousandsOfQueuedRequestsAllComplete) {
    constexpr int count = 2000;
    // Each item has its own body, for example "21" for item 3, so that a response given to the
    // wrong request can be told.
    for (int i = 0; i < count; ++i)
        server.serve("/item/" + std::to_string(i), std::to_string(i * 7));
    std::vector<QCoro::Task<HttpResponse>> tasks;
    auto all = [&]() -> QCoro::Task<int> {
        // All requests are started before the first is awaited, so they are pending together;
        // awaiting each one right after starting it would run them one by one.
        std::vector<QFuture<HttpResponse>> futures;
        for (int i = 0; i < count; ++i)
            futures.push_back(
                HttpClient::shared().get(QUrl(QString::fromStdString(server.url("/item/" + std::to_string(i))))));
        int matching = 0;
        for (int i = 0; i < count; ++i) {
            // Awaits in index order, whatever order the transfers finish in; a future that is
            // already done simply yields its result.
            const HttpResponse response = co_await futures[i];
            // Adds 1 for a match and 0 otherwise, so the total reaches 2000 only if each response
            // belongs to its own request.
            matching += response.body == QByteArray::number(i * 7);
        }
        co_return matching;
    };
    EXPECT_EQ(runTask(all()), count);
}

// Client sockets connected to 127.0.0.1:port that the client still holds, by their local address: established,
// connecting, or closed by the server and not yet by the client (an idle connection curl keeps counts against its
// limit until it drops it).
static std::set<std::string> heldConnectionsTo(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::set<std::string> held;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon == std::string::npos || remote.substr(0, colon) != "0100007F" ||
            std::stoi(remote.substr(colon + 1), nullptr, 16) != port)
            continue;
        if (state == "01" || state == "02" || state == "08")
            held.insert(local);
    }
    return held;
}

// The most connections to the port the client held at once while it lived, sampled on a thread of its own. The
// table is read a line at a time while connections come and go, so one reading can hold both a connection that
// closed during it and the one that took its place. Only those seen in two readings one after the other count: each
// of them was open from the end of the first to the start of the second, all at once.
class HeldConnections {
public:
    explicit HeldConnections(int port)
        : m_port(port), m_sampler([this] {
              std::set<std::string> before = heldConnectionsTo(m_port);
              while (!m_done) {
                  std::set<std::string> now = heldConnectionsTo(m_port);
                  take(before, now);
                  before = std::move(now);
                  std::this_thread::yield();
              }
          }) {}
    ~HeldConnections() { stop(); }
    int most() {
        stop();
        return m_most;
    }
    // The most seen in any one reading. The last readings come once the client is done, when it still holds the
    // connections it keeps for later requests: more than none shows that the readings see its connections.
    int seen() {
        stop();
        return m_seen;
    }

private:
    void take(const std::set<std::string>& before, const std::set<std::string>& now) {
        m_seen = std::max(m_seen.load(), static_cast<int>(now.size()));
        int both = 0;
        for (const std::string& connection : now)
            both += before.contains(connection);
        m_most = std::max(m_most.load(), both);
    }
    void stop() {
        if (!m_sampler.joinable())
            return;
        m_done = true;
        m_sampler.join();
        const std::set<std::string> before = heldConnectionsTo(m_port);
        take(before, heldConnectionsTo(m_port));
    }
    const int m_port;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_most{0};
    std::atomic<int> m_seen{0};
    std::thread m_sampler;
};

TEST_F(TransferTest, PlainHttpHoldsAtMostSixtyFourConnectionsToAHost) {
    if (!std::ifstream("/proc/net/tcp"))
        GTEST_SKIP() << "no /proc/net/tcp to count sockets in";
    constexpr int count = 2000;
    test::ClientSettingsRestorer restorer;
    // As many lanes as this machine gives the client, and counts that share the 64 connections unevenly. Each
    // count talks to a server of its own, so that nothing of an earlier count is counted against it.
    for (const int lanes : {HttpClient::shared().transferLanes(), 3, 8}) {
        SCOPED_TRACE("lanes: " + std::to_string(lanes));
        LoopbackServer own;
        for (int i = 0; i < count; ++i)
            own.serve("/held/" + std::to_string(i), std::string(2048, 'h'));
        HttpClient::shared().setTransferLanes(lanes);
        HeldConnections held(own.port());
        auto all = [&]() -> QCoro::Task<int> {
            std::vector<QFuture<HttpResponse>> futures;
            for (int i = 0; i < count; ++i)
                futures.push_back(
                    HttpClient::shared().get(QUrl(QString::fromStdString(own.url("/held/" + std::to_string(i))))));
            int complete = 0;
            for (auto& future : futures)
                complete += (co_await future).body.size() == 2048;
            co_return complete;
        };
        EXPECT_EQ(runTask(all()), count);
        EXPECT_GT(held.seen(), 0);
        EXPECT_LE(held.most(), 64);
    }
}

TEST(TransferLanes, OnePerCoreTwoAtLeastEightAtMost) {
    const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {3, 3}, {5, 5}, {8, 8}, {13, 8}, {256, 8}};
    for (const auto& [cores, lanes] : cases)
        EXPECT_EQ(transferLanesFor(cores), lanes) << cores << " cores";
    test::ClientSettingsRestorer restorer;
    EXPECT_EQ(HttpClient::shared().transferLanes(), transferLanesFor(usableCores()));
    HttpClient::shared().setTransferLanes(1);
    EXPECT_EQ(HttpClient::shared().transferLanes(), 2);
    HttpClient::shared().setTransferLanes(20);
    EXPECT_EQ(HttpClient::shared().transferLanes(), 8);
}

#if defined(__linux__)
TEST(TransferLanes, UsableCoresAreThoseOfTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCores(), CPU_COUNT(&all));
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all))
            cpus.push_back(cpu);
    // A thread of its own held to one core, then to two where there are two.
    for (const size_t held : {size_t(1), size_t(2)}) {
        if (held > cpus.size())
            continue;
        int seen = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < held; ++i)
                CPU_SET(cpus[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) == 0)
                seen = usableCores();
        }).join();
        EXPECT_EQ(seen, static_cast<int>(held));
    }
}
#endif

// Bodies of many sizes, published at /<prefix>/<index>.
struct Batch {
    std::vector<std::string> bodies;
    std::vector<Source> sources;

    Batch(LoopbackServer& server, const std::string& prefix, int count,
          std::function<void(int, LoopbackServer::Reply&)> shape = {}) {
        const size_t sizes[] = {0, 1, 5000, 16 << 10, 100 << 10, (300 << 10) + 7, 1 << 20};
        for (int i = 0; i < count; ++i) {
            LoopbackServer::Reply reply;
            reply.body = randomText(sizes[i % 7], static_cast<unsigned>(i + 1));
            if (shape)
                shape(i, reply);
            bodies.push_back(reply.body);
            sources.push_back(server.publish(prefix + "/" + std::to_string(i), reply));
        }
    }
};

// Many bodies at once over each count of lanes, from a plain server and one over TLS: every one lands whole
// under its name, verified, and a host never holds more than 64 connections.
TEST_F(TransferTest, ManyBodiesAtOnceOverSeveralLanesAllLandVerified) {
    const std::string certificate = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    test::writeSelfSignedCertificate(certificate, key);
    test::ClientSettingsRestorer restorer;
    HttpClient::shared().setCaFile(certificate);
    constexpr int count = 300;
    for (const bool tls : {false, true}) {
        // Each count of lanes talks to a server of its own (see PlainHttpHoldsAtMostSixtyFourConnectionsToAHost).
        for (const int lanes : {2, 3, 8}) {
            const std::string folder = (tls ? "tls-" : "plain-") + std::to_string(lanes);
            SCOPED_TRACE(folder);
            auto from = tls ? std::make_unique<LoopbackServer>(certificate, key) : std::make_unique<LoopbackServer>();
            const Batch batch(*from, "/many", count);
            HttpClient::shared().setTransferLanes(lanes);
            HeldConnections held(from->port());
            auto all = [&]() -> QCoro::Task<int> {
                std::vector<QCoro::Task<DownloadOutcome>> downloads;
                for (int i = 0; i < count; ++i)
                    downloads.push_back(downloadSource(batch.sources[i], at(folder + "/" + std::to_string(i))));
                int fetched = 0;
                for (auto& download : downloads)
                    fetched += co_await std::move(download) == DownloadOutcome::fetched;
                co_return fetched;
            };
            EXPECT_EQ(runTask(all()), count);
            EXPECT_LE(held.most(), 64);
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(files::tryRead(dir.path() / folder / std::to_string(i)),
                          QByteArray::fromStdString(batch.bodies[i]))
                    << i;
            EXPECT_EQ(namesIn(dir.path() / folder).size(), static_cast<size_t>(count));
        }
    }
}

// A batch over several lanes cancelled while some bodies are halfway: those that completed are whole, the others
// end as cancelled and leave nothing, plain and over TLS.
TEST_F(TransferTest, ABatchCancelledHalfwayOverSeveralLanesLeavesOnlyWholeFiles) {
    const std::string certificate = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    test::writeSelfSignedCertificate(certificate, key);
    LoopbackServer secure(certificate, key);
    test::ClientSettingsRestorer restorer;
    HttpClient::shared().setCaFile(certificate);
    HttpClient::shared().setTransferLanes(5);
    constexpr int count = 200;
    for (LoopbackServer* from : {&server, &secure}) {
        // Every twentieth body (1 MiB; fewer than a lane has connections) sends its first 256 KiB and then waits, past
        // the end of the test.
        const Batch batch(*from, "/halfway", count, [](int i, LoopbackServer::Reply& reply) {
            if (i % 20 == 6) {
                reply.body = randomText(1 << 20, static_cast<unsigned>(i));
                reply.trickle = std::chrono::seconds(60);
            }
        });
        const std::string folder = from == &server ? "plain" : "tls";
        SCOPED_TRACE(folder);
        CancelToken token;
        std::vector<int> outcome(count, -1); // 1 fetched, 0 cancelled
        int whole = 0;
        auto one = [&](int i) -> QCoro::Task<void> {
            try {
                co_await downloadSource(batch.sources[i], at(folder + "/" + std::to_string(i)), token);
                outcome[i] = 1;
                // Once the quick ones are in, the batch is cancelled.
                if (++whole == count - count / 20)
                    token.cancel();
            } catch (const Cancelled&) {
                outcome[i] = 0;
            } catch (const CError& e) {
                ADD_FAILURE() << i << ": " << e.description();
                token.cancel();
            }
        };
        auto all = [&]() -> QCoro::Task<void> {
            std::vector<QCoro::Task<void>> downloads;
            for (int i = 0; i < count; ++i)
                downloads.push_back(one(i));
            for (auto& download : downloads)
                co_await std::move(download);
        };
        runTask(all());
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            ASSERT_NE(outcome[i], -1) << i;
            EXPECT_EQ(outcome[i], i % 20 == 6 ? 0 : 1) << i;
            if (outcome[i] == 1) {
                expected.push_back(std::to_string(i));
                EXPECT_EQ(files::tryRead(dir.path() / folder / std::to_string(i)),
                          QByteArray::fromStdString(batch.bodies[i]))
                    << i;
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(dir.path() / folder), expected);
    }
}

TEST_F(TransferTest, CancelledRequestsResumePromptly) {
    LoopbackServer::Reply stall;
    stall.stall = std::chrono::milliseconds(10000);
    server.serve("/slow", stall);
    CancelToken token;
    auto future = HttpClient::shared().get(QUrl(QString::fromStdString(server.url("/slow"))), token);
    QElapsedTimer timer;
    timer.start();
    // The lambda holds a copy of the token, and cancelling the copy must reach the request that
    // was given the original. The timer fires once the event loop runs, after the await below has
    // begun.
    QTimer::singleShot(100, [token] { token.cancel(); });
    auto awaitIt = [&]() -> QCoro::Task<bool> {
        try {
            // Cancellation comes out of the await as an exception of its own type; a normal result
            // falls through to false, and any other exception fails the test.
            co_await future;
        } catch (const Cancelled&) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(runTask(awaitIt()));
    // Lies well between the cancel at 100 ms and the reply at 10 seconds, so waiting for the
    // server would be noticed.
    EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace

namespace {

// A server on 127.0.0.1 that answers every connection with a header announcing `length` bytes, then sends
// one byte every `interval` for as long as the client listens.
class DripServer {
public:
    // Socket, port and listen queue are ready when the constructor returns, so a client may
    // connect at once even if the thread has not reached accept yet.
    DripServer(std::chrono::milliseconds interval, long long length) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing leaves the port at 0, which makes bind pick a free one; getsockname then reads
        // back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 4);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // Starts last, because it uses the listening socket. Interval and length are captured by
        // value, as the parameters end with the constructor.
        m_thread = std::thread([this, interval, length] {
            const int client = ::accept(m_socket, nullptr, nullptr);
            // This is the way out when the destructor shuts the socket down before any client has
            // come.
            if (client < 0)
                return;
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
            // MSG_NOSIGNAL turns a client that has hung up into an error result; without it
            // SIGPIPE would end the whole test process.
            bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            // Ends when the announced length is sent, when the client is gone or when the
            // destructor asks; the flag is looked at once per interval, so stopping takes about
            // that long.
            for (long long sent = 0; open && sent < length && !m_stop; ++sent) {
                std::this_thread::sleep_for(interval);
                open = ::send(client, "x", 1, MSG_NOSIGNAL) == 1;
            }
            ::close(client);
        });
    }
    ~DripServer() {
        // The order matters: the flag ends a running drip, the shutdown wakes a waiting accept,
        // and only then can join return. Leaving out the join would end the process, since a
        // thread may not be destroyed while joinable.
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/manifest.json"; }

private:
    int m_socket = -1;
    int m_port = 0;
    // Atomic because the destructor sets it on one thread while the server thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(TransferTest, BodiesPastTheirCapAreNetworkErrors) {
    // A document past the ceiling, announced or not.
    server.serve("/huge", std::string(documentSizeCeiling + 1, 'x'));
    // One byte over the ceiling is enough; fetchData has no recorded size to go by, so the ceiling
    // is its limit.
    auto error = expectCError([&] { runTask(fetchData(QUrl(QString::fromStdString(server.url("/huge"))))); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);

    // A file larger than its record says, by more than the slack.
    const std::string body(1 << 20, 'y');
    server.serve("/lying", body);
    // The digest is right and only the size is wrong, 1000 against 1048576 bytes, so it is the
    // size that has to stop the download.
    const Source lying{server.url("/lying"), sha1Hex(QByteArray::fromStdString(body)), 1000};
    error = expectCError([&] { runTask(downloadSource(lying, Location{dir.path(), "lying"})); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lying"));

    // Within the record's size plus slack it arrives.
    const Source honest{server.url("/lying"), lying.sha1, body.size()};
    runTask(downloadSource(honest, Location{dir.path(), "honest"}));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "honest"), body.size());
}

TEST_F(TransferTest, ADocumentDrippedSlowlyEndsAtTheTimeLimit) {
    // A byte comes every tenth of a second, so the connection never falls silent for long, while
    // the full body would take about 10000 seconds. Only a limit on the whole transfer can end
    // this.
    DripServer drip(std::chrono::milliseconds(100), 100000);
    const auto saved = documentTimeLimit();
    // The limit is a global setting, so the old value is kept and put back right after the
    // transfer. At 1500 ms the client has seen about 15 bytes.
    setDocumentTimeLimit(std::chrono::milliseconds(1500));
    auto error = expectCError([&] { runTask(fetchData(QUrl(QString::fromStdString(drip.url())))); });
    setDocumentTimeLimit(saved);
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
}

} // namespace
