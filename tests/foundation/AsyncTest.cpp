// SPDX-License-Identifier: MIT
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Transfer.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

using namespace hm;

namespace {

class WhenAllTest : public testing::Test {
protected:
    test::LoopbackServer server;

    std::vector<std::string> urls(const std::vector<std::string>& paths) {
        std::vector<std::string> result;
        for (const auto& path : paths)
            result.push_back(server.url(path));
        return result;
    }

    // Fetches every URL at once; returns the bodies in the order they arrived.
    QCoro::Task<std::vector<std::string>> fetchAll(std::vector<std::string> items, CancelToken token) {
        std::vector<std::string> arrived;
        co_await whenAllStopOnFirstError(
            items, token,
            [](const std::string& url, CancelToken itemToken) {
                return fetchData(QUrl(QString::fromStdString(url)), std::move(itemToken));
            },
            [&](const std::string&, const HttpResponse& response) {
                if (response.status != 200)
                    throw CError::networkError("HTTP Status Code: " + std::to_string(response.status));
                arrived.push_back(response.body.toStdString());
            });
        co_return arrived;
    }
};

TEST_F(WhenAllTest, EverySuccessArrivesOnceAndEmptyBatchesEndAtOnce) {
    for (const char* name : {"a", "b", "c"})
        server.serve(std::string("/") + name, name);
    auto arrived = test::runTask(fetchAll(urls({"/a", "/b", "/c"}), {}));
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(test::runTask(fetchAll({}, {})).empty());
    EXPECT_THROW(test::runTask(fetchAll(urls({"/a", "/missing"}), {})), CError) << "onSuccess threw for the 404";
}

TEST_F(WhenAllTest, TheFirstFailureStopsTheRestAndIsRethrownAsItWas) {
    test::LoopbackServer::Reply slow;
    slow.body = "late";
    slow.stall = std::chrono::milliseconds(20000);
    server.serve("/slow", slow);
    CancelToken caller;
    QElapsedTimer timer;
    timer.start();
    try {
        test::runTask(fetchAll({server.url("/slow"), "http://127.0.0.1:1/refused"}, caller));
        ADD_FAILURE() << "no failure";
    } catch (const CError& e) {
        EXPECT_EQ(e.kind(), CError::Kind::networkError);
    }
    EXPECT_LT(timer.elapsed(), 15000) << "the batch waited for the stalled item";
    EXPECT_FALSE(caller.isCancelled()) << "the batch stops its own items only";
}

TEST_F(WhenAllTest, CancellingTheCallersTokenEndsTheBatchWithCancelled) {
    test::LoopbackServer::Reply slow;
    slow.stall = std::chrono::milliseconds(20000);
    server.serve("/slow", slow);
    CancelToken caller;
    auto batch = fetchAll(urls({"/slow", "/slow"}), caller);
    caller.cancel();
    EXPECT_THROW(test::runTask(std::move(batch)), Cancelled);
}

TEST(CancelToken, ChildrenFollowTheirParentButNotTheOtherWay) {
    CancelToken parent;
    const CancelToken child = parent.child();
    child.child().cancel();
    EXPECT_FALSE(child.isCancelled());
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(parent.child().isCancelled()) << "a child of a cancelled token starts cancelled";
    EXPECT_THROW(child.throwIfCancelled(), Cancelled);
}

TEST(Detached, AnEscapedFailureIsLoggedAndTheTaskRunsToItsEnd) {
    bool ran = false;
    auto failing = [](bool& ran) -> QCoro::Task<int> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        ran = true;
        throw CError::stateError("gone wrong");
    };
    QString logged;
    static QString* sink = nullptr;
    sink = &logged;
    const auto previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) { *sink += message; });
    detached(failing(ran), "The example job");
    EXPECT_TRUE(test::waitUntil([&] { return ran && !logged.isEmpty(); }, 10000));
    qInstallMessageHandler(previous);
    EXPECT_EQ(logged, "The example job failed: State Error: gone wrong");
}

} // namespace
