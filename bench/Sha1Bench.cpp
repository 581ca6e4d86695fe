// SPDX-License-Identifier: MIT
// Hashes a few hundred MB of files with sha1Hex on the thread pool (read whole, then hash, as a download's
// up-to-date check does) and times it beside a parallel sha1sum over the same files.
// Usage: bench_sha1 [total MiB = 400] [file count = 400]
#include "foundation/Async.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long totalMiB = argc > 1 ? std::atol(argv[1]) : 400;
    const int count = argc > 2 ? std::atoi(argv[2]) : 400;
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();

    std::mt19937_64 random(42);
    std::vector<std::filesystem::path> paths;
    const qsizetype size = static_cast<qsizetype>(totalMiB * 1024 * 1024 / count);
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype j = 0; j + 8 <= bytes.size(); j += 8) {
            const auto word = random();
            std::memcpy(bytes.data() + j, &word, 8);
        }
        paths.push_back(root / ("f" + std::to_string(i)));
        hm::files::write(paths.back(), bytes);
    }

    // Warm the page cache for both contenders.
    std::system(("cat " + root.string() + "/* > /dev/null").c_str());

    QElapsedTimer timer;
    timer.start();
    std::vector<QFuture<std::string>> futures;
    for (const auto& path : paths)
        futures.push_back(hm::onPool([path] { return hm::sha1Hex(*hm::files::tryRead(path)); }));
    size_t digests = 0;
    for (auto& future : futures)
        digests += future.result().size() == 40;
    const double ours = timer.nsecsElapsed() / 1e9;

    timer.restart();
    const std::string baseline =
        "find " + root.string() + " -type f -print0 | xargs -0 -P$(nproc) -n64 sha1sum > /dev/null";
    if (std::system(baseline.c_str()) != 0)
        return 1;
    const double theirs = timer.nsecsElapsed() / 1e9;

    std::printf("sha1Hex on the pool: %zu files, %ld MiB, %d threads: %.3f s\n", digests, totalMiB,
                QThreadPool::globalInstance()->maxThreadCount(), ours);
    std::printf("baseline xargs -P sha1sum over the same files:      %.3f s\n", theirs);
    std::printf("ratio (ours / baseline): %.2f\n", ours / theirs);
    return 0;
}
