// SPDX-License-Identifier: MIT
// Many requests at once, each with its own body and digest, while the machine is busy: every request gets its
// own body, never another's.
#include "foundation/CError.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace hm;
using hm::test::LoopbackServer;

namespace {

// Bodies of many sizes whose bytes depend on their index, so that any mix-up changes the digest.
std::string bodyFor(int index) {
    const int sizes[] = {0, 1, 17, 1000, 16 * 1024, 64 * 1024 + 3, 300 * 1024};
    std::string body(static_cast<size_t>(sizes[index % 7]), '\0');
    std::uint32_t state = static_cast<std::uint32_t>(index) * 2654435761u + 1;
    for (auto& c : body) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return "#" + std::to_string(index) + ":" + body;
}

QCoro::Task<int> fetchAll(const LoopbackServer& server, int count) {
    std::vector<QCoro::Task<QByteArray>> fetches;
    for (int i = 0; i < count; ++i) {
        const std::string body = bodyFor(i);
        fetches.push_back(fetchSource({server.url("/o/" + std::to_string(i)), sha1Hex(QByteArray::fromStdString(body)),
                                       static_cast<std::uint64_t>(body.size())},
                                      true, {}, false));
    }
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = co_await std::move(fetches[static_cast<size_t>(i)]);
        if (bytes.toStdString() != bodyFor(i))
            ++wrong;
    }
    co_return wrong;
}

TEST(ConcurrentTransfers, EveryRequestGetsItsOwnBodyUnderLoad) {
    constexpr int count = 3000;
    LoopbackServer server;
    for (int i = 0; i < count; ++i) {
        LoopbackServer::Reply reply;
        reply.body = bodyFor(i);
        // A few answers come late, so that completions arrive out of order.
        if (i % 97 == 0)
            reply.stall = std::chrono::milliseconds(30 + i % 50);
        server.serve("/o/" + std::to_string(i), reply);
    }
    // Keep every core busy meanwhile.
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
        load.emplace_back([&stop] {
            QByteArray block(1 << 20, 'x');
            while (!stop)
                block[0] = QCryptographicHash::hash(block, QCryptographicHash::Sha1)[0];
        });
    int wrong = -1;
    try {
        for (int round = 0; round < 2; ++round)
            wrong = std::max(wrong, test::runTask(fetchAll(server, count)));
    } catch (const CError& e) {
        ADD_FAILURE() << e.description();
    }
    stop = true;
    for (auto& thread : load)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(server.totalRequests(), 2 * count);
}

} // namespace
