// SPDX-License-Identifier: MIT
#include "installation/DownloadManager.h"
#include "foundation/Sha1.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"
#include <QElapsedTimer>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace hm;
using Request = DownloadManager::DownloadRequest;

namespace {

class DownloadManagerTest : public testing::Test {
protected:
    test::LoopbackServer server;
    test::TempDir dir;

    Request item(const std::string& name, size_t size, std::chrono::milliseconds stall = {}) {
        test::LoopbackServer::Reply reply;
        reply.body = std::string(size, name[0]);
        reply.stall = stall;
        return {server.publish("/" + name, std::move(reply)), {dir.path(), name}};
    }

    std::vector<double> run(std::vector<Request> batch, std::optional<std::string> name = std::nullopt) {
        std::vector<double> seen;
        DownloadManager manager(std::move(batch), std::move(name));
        test::runTask(manager.download([&](double fraction) { seen.push_back(fraction); }));
        return seen;
    }
};

TEST_F(DownloadManagerTest, ProgressFollowsFinishingOrder) {
    using namespace std::chrono_literals;
    EXPECT_EQ(run({item("a", 100), item("b", 100), item("c", 200, 1500ms)}), (std::vector<double>{0.25, 0.5, 1.0}));
    std::filesystem::remove_all(dir.path() / "a");
    std::filesystem::remove_all(dir.path() / "b");
    std::filesystem::remove_all(dir.path() / "c");
    EXPECT_EQ(run({item("a", 100, 1500ms), item("b", 100, 1500ms), item("c", 200)}),
              (std::vector<double>{0.5, 0.75, 1.0}));
}

TEST_F(DownloadManagerTest, EmptyBatchWritesItsLinesOnly) {
    {
        test::CapturedStdout out;
        EXPECT_TRUE(run({}, "Nothing").empty());
        EXPECT_EQ(out.text(),
                  "==== Starting Download Batch : Nothing ====\n==== Finished Download Batch : Nothing ====\n");
    }
    test::CapturedStdout out;
    EXPECT_EQ(run({item("a", 10)}), std::vector<double>{1.0});
    EXPECT_EQ(out.text(), "");
}

TEST_F(DownloadManagerTest, IntactFilesAreCountedWithoutTransfer) {
    auto batch = std::vector<Request>{item("a", 100), item("b", 300)};
    run(batch);
    server.resetCounts();
    const auto seen = run(batch);
    EXPECT_EQ(server.totalRequests(), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 1.0);
}

// What the batch's own progress handler saw of it, last report first.
std::vector<FileCounts> counting(std::vector<DownloadManager::DownloadRequest> batch, std::string name) {
    std::vector<FileCounts> seen;
    DownloadManager manager(std::move(batch), std::move(name));
    test::runTask(manager.download([&](const FileCounts& counts) { seen.push_back(counts); }));
    std::reverse(seen.begin(), seen.end());
    return seen;
}

TEST_F(DownloadManagerTest, TheCountsTellFetchedFromPresent) {
    auto batch = std::vector<Request>{item("a", 100), item("b", 300), item("c", 50)};
    auto last = counting(batch, "Counted");
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().itemsDone, 0u) << "the first report comes before any item ends";
    EXPECT_FALSE(last.back().started());
    EXPECT_EQ(last.back().itemsTotal, 3u) << "the first report tells what is to come";
    EXPECT_EQ(last.back().bytesExpected, 450u);
    EXPECT_EQ(last.front().itemsDone, 3u);
    EXPECT_EQ(last.front().itemsPresent, 0u);
    EXPECT_EQ(last.front().bytesFetched, 450u);
    EXPECT_EQ(last.front().bytesReceived, 450u);

    std::filesystem::remove(dir.path() / "b");
    last = counting(batch, "Counted");
    EXPECT_EQ(last.front().itemsDone, 3u);
    EXPECT_EQ(last.front().itemsPresent, 2u);
    EXPECT_EQ(last.front().bytesFetched, 300u);
    EXPECT_EQ(last.front().bytesReceived, 450u);
}

TEST_F(DownloadManagerTest, ALargeFileTellsItsBytesAsTheyArrive) {
    using namespace std::chrono_literals;
    test::LoopbackServer::Reply reply;
    reply.body = std::string(4 << 20, 'L');
    reply.trickle = 100ms;
    const Request large{server.publish("/large", std::move(reply)), {dir.path(), "large"}};
    const auto seen = run({large});
    // Sixteen pieces a tenth of a second apart: several fractions between none and all.
    EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 1; }), 3) << seen.size();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);
}

TEST_F(DownloadManagerTest, DigestMismatchSurfacesAsNetworkError) {
    auto bad = item("bad", 50);
    bad.source.sha1 = std::string(40, '0');
    test::CapturedStdout out;
    const CError error = test::expectCError([&] { run({item("good", 10), bad}, "Mixed"); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
    EXPECT_EQ(error.text(), "The operation couldn\u2019t be completed. (Common.CError error 5.)");
    EXPECT_EQ(out.text().find("Finished"), std::string::npos);
}

TEST_F(DownloadManagerTest, FirstFailureCancelsWhatStillRuns) {
    using namespace std::chrono_literals;
    std::vector<Request> batch = {item("slow", 1000, 20000ms)};
    batch.push_back({{server.url("/missing"), std::string(40, '1'), 5}, {dir.path(), "missing"}});
    QElapsedTimer timer;
    timer.start();
    const CError error = test::expectCError([&] { run(batch); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
    EXPECT_LT(timer.elapsed(), 15000) << "the batch waited for the stalled item";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "slow"));
}

TEST_F(DownloadManagerTest, SharedDestinationIsFetchedOnceAndCountedTwice) {
    auto first = item("same", 100);
    auto second = first;
    const auto seen = run({first, second, item("other", 200)});
    EXPECT_EQ(server.requestCount("/same"), 1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), 1.0);
}

TEST_F(DownloadManagerTest, EmptyFilesCountByItems) {
    const auto seen = run({item("a", 0), item("b", 0)});
    EXPECT_EQ(seen, (std::vector<double>{0.5, 1.0}));
}

TEST_F(DownloadManagerTest, ThousandsOfItemsAtOnce) {
    std::vector<Request> batch;
    for (int i = 0; i < 3000; ++i)
        batch.push_back(item("n" + std::to_string(i), 64 + i % 200));
    const auto seen = run(batch, "Many");
    ASSERT_EQ(seen.size(), 3000u);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Items whose sources are named while the batch runs: counted among the items from the start, their bytes once
// each has ended (the fraction only rises), a destination named already counted with it and not fetched again.
TEST_F(DownloadManagerTest, LaterItemsAreCountedFromTheStartAndFetchedOnceNamed) {
    const Request a = item("a", 100), b = item("b", 100), c = item("c", 200);
    QPromise<void> named;
    named.start();
    std::vector<FileCounts> seen;
    DownloadManager manager({a, b}, "Later");
    manager.setLater(2, [&]() -> QCoro::Task<std::vector<Request>> {
        co_await named.future();
        co_return std::vector<Request>{c, a};
    });
    std::string lines;
    {
        test::CapturedStdout out;
        test::runTask(manager.download([&](const FileCounts& counts) {
            seen.push_back(counts);
            // The sources come once the batch's own items are done.
            if (counts.itemsDone == 2 && !named.future().isFinished())
                named.finish();
        }));
        lines = out.text();
    }
    EXPECT_EQ(lines, "==== Starting Download Batch : Later ====\n==== Finished Download Batch : Later ====\n");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().itemsTotal, 4u);
    EXPECT_EQ(seen.front().bytesExpected, 200u);
    EXPECT_EQ(seen.back(), (FileCounts{4, 0, 4, 500, 400, 500})); // a, b and c fetched; a counted twice
    for (size_t at = 1; at < seen.size(); ++at)
        EXPECT_GE(seen[at].fraction(), seen[at - 1].fraction()) << at;
    EXPECT_EQ(server.requestCount("/a"), 1);
    EXPECT_EQ(server.requestCount("/c"), 1);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "c"));
}

TEST_F(DownloadManagerTest, LaterItemsThatFailOrNeverComeEndTheBatch) {
    auto bad = item("bad", 50);
    bad.source.sha1 = std::string(40, '0');
    struct Case {
        const char* name;
        std::function<std::vector<Request>()> later;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {"a later item fails", [&] { return std::vector<Request>{bad}; }, false},
        {"they never come", []() -> std::vector<Request> { throw Cancelled(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "good");
        DownloadManager manager({item("good", 10)}, "Later");
        manager.setLater(1, [&]() -> QCoro::Task<std::vector<Request>> { co_return c.later(); });
        std::string lines;
        std::exception_ptr failure;
        {
            test::CapturedStdout out;
            try {
                test::runTask(manager.download());
            } catch (...) {
                failure = std::current_exception();
            }
            lines = out.text();
        }
        ASSERT_TRUE(failure) << "the batch succeeded";
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const CError& error) {
            EXPECT_EQ(error.kind(), CError::Kind::networkError);
        }
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(lines.find("Finished"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad"));
    }
}

} // namespace
