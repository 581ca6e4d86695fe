// SPDX-License-Identifier: MIT
// A delay line for the benchmarks (the kernel here has no netem): bridges two network interfaces and holds every
// frame for a fixed time in each direction. Run it in a namespace of its own between two veth pairs.
//   bench_delay_line IFACE_A IFACE_B DELAY_MS
// Frames keep their offload header (PACKET_VNET_HDR), so large segments cross whole and checksums stay the
// sender's. Ends on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif

namespace {

volatile std::sig_atomic_t stopping = 0;

std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int openInterface(const char* name) {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        std::perror("socket");
        std::exit(1);
    }
    const int on = 1;
    const int buffer = 64 << 20;
    setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on);
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(name));
    if (address.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "bench_delay_line: cannot bind %s: %s\n", name, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

struct Frame {
    std::int64_t due;
    std::string bytes;
};

struct Direction {
    int in;
    int out;
    std::deque<Frame> queue;
    size_t queuedBytes = 0;
};

constexpr size_t maxQueuedBytes = 512u << 20;

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_delay_line IFACE_A IFACE_B DELAY_MS\n");
        return 2;
    }
    const int a = openInterface(argv[1]);
    const int b = openInterface(argv[2]);
    const std::int64_t delay = std::atoll(argv[3]) * 1'000'000;
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    Direction directions[2] = {{a, b, {}, 0}, {b, a, {}, 0}};
    static char buffer[1 << 17];
    while (!stopping) {
        std::int64_t now = nowNs();
        std::int64_t next = now + 100'000'000;
        for (auto& direction : directions)
            if (!direction.queue.empty())
                next = std::min(next, direction.queue.front().due);
        const std::int64_t wait = std::max<std::int64_t>(0, next - now);
        const timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        ppoll(fds, 2, &timeout, nullptr);

        now = nowNs();
        for (auto& direction : directions) {
            for (int i = 0; i < 1024; ++i) {
                const ssize_t n = recv(direction.in, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                if (direction.queuedBytes + size_t(n) > maxQueuedBytes)
                    continue; // a full line drops, like a router's queue
                direction.queue.push_back({now + delay, std::string(buffer, size_t(n))});
                direction.queuedBytes += size_t(n);
            }
        }
        now = nowNs();
        for (auto& direction : directions) {
            while (!direction.queue.empty() && direction.queue.front().due <= now) {
                const auto& frame = direction.queue.front().bytes;
                if (send(direction.out, frame.data(), frame.size(), 0) < 0 &&
                    (errno == EAGAIN || errno == ENOBUFS || errno == EINTR))
                    break; // try again on the next turn
                direction.queuedBytes -= frame.size();
                direction.queue.pop_front();
            }
        }
    }
    close(a);
    close(b);
    return 0;
}
