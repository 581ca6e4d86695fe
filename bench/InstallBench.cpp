// SPDX-License-Identifier: MIT
// The installation benchmark's own side: makes the synthetic data (asset objects with the real size mix of an
// index, a runtime zip), and times downloadAssets and installJava the way a launch calls them.
//   bench_install generate-assets INDEX ROOT BASE_URL   objects under ROOT/objects, index at ROOT/index.json
//   bench_install generate-runtime ROOT BASE_URL MIB     ROOT/runtime.zip and ROOT/api/java/17.json
//   bench_install assets LAUNCHER_DIR INDEX_URL SHA1 SIZE [CA_FILE]
//   bench_install java LAUNCHER_DIR SERVICE_BASE [CA_FILE]
// Timed modes print "seconds=<s> maxrss_mb=<m>".
#include "RandomBytes.h"
#include "foundation/Files.h"
#include "foundation/HttpClient.h"
#include "foundation/Sha1.h"
#include "installation/InstallationManager.h"
#include "installation/VersionPatch.h"
#include "localservice/ZipWriter.h"
#include "platform/Allocator.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <random>

using namespace hm;
using bench::randomBytes;

namespace {

// Makes repeatable test data and times an installation against it, one mode for each run of the
// process. The two generate modes write files plus a JSON description whose URLs begin with the
// given base, so something has to serve the output directory at that base before a timed mode
// runs. The timed modes build a small version package, run one manager task to its end and report
// from a timer started just before it. A command line that fits no mode ends with exit code 2.
void report(const QElapsedTimer& timer) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss counts KiB, so 204800 prints as 200.0. It is the peak of the whole
    // process so far, start-up included, not of the timed part alone.
    std::printf("seconds=%.3f maxrss_mb=%.1f\n", timer.nsecsElapsed() / 1e9, usage.ru_maxrss / 1024.0);
}

// Takes only names and sizes from the source index; hashes and URLs are computed anew from the
// generated bytes. The printed index_sha1 and index_size are what the assets mode expects as SHA1
// and SIZE.
int generateAssets(const char* indexPath, const std::filesystem::path& root, const std::string& base) {
    const auto source = nlohmann::json::parse(files::tryRead(indexPath)->toStdString());
    // The fixed seed gives the same bytes, and so the same hashes, for the same source index on
    // each run.
    std::mt19937_64 random(7);
    nlohmann::json index = {{"objects", nlohmann::json::object()}};
    std::uint64_t total = 0;
    // A parsed object iterates in key order, so the random bytes go to the same entries whatever
    // order the source file lists them in.
    for (const auto& [name, entry] : source["objects"].items()) {
        const QByteArray bytes = randomBytes(random, entry["size"].get<size_t>());
        const std::string hash = sha1Hex(bytes);
        // A hash that begins with ab is stored under objects/ab; the URL written into the index
        // has to follow the same layout.
        const auto dir = root / "objects" / hash.substr(0, 2);
        std::filesystem::create_directories(dir);
        files::write(dir / hash, bytes);
        index["objects"][name] = {
            {"hash", hash}, {"size", bytes.size()}, {"url", base + "/objects/" + hash.substr(0, 2) + "/" + hash}};
        total += bytes.size();
    }
    const QByteArray text = QByteArray::fromStdString(index.dump());
    files::write(root / "index.json", text);
    std::printf("objects=%zu bytes=%llu index_sha1=%s index_size=%lld\n", index["objects"].size(),
                static_cast<unsigned long long>(total), sha1Hex(text).c_str(), static_cast<long long>(text.size()));
    return 0;
}

int generateRuntime(const std::filesystem::path& root, const std::string& base, long mib) {
    // A runtime-like tree: a few large modules, many small classes and libraries, some executables.
    std::mt19937_64 random(11);
    const auto zipPath = root / "runtime.zip";
    {
        // The enclosing block destroys the writer before the archive is read back for its size and
        // hash.
        tools::ZipWriter zip(zipPath);
        zip.addDirectory("Contents/Home/bin");
        zip.addFile("Contents/Home/bin/java", "#!/bin/sh\n", 0755);
        std::uint64_t written = 0;
        int i = 0;
        // Counts uncompressed bytes, and the cast applies before the shift: 64 MiB becomes
        // 67108864. The last file may pass the target by almost 8 MiB.
        while (written < std::uint64_t(mib) << 20) {
            // Files 0, 50, 100 and so on are 8 MiB; the others have 4096 to 266239 bytes, as the
            // remainder is at most 262143.
            const size_t size = i % 50 == 0 ? (8u << 20) : (4096 + random() % (256u << 10));
            QByteArray bytes = randomBytes(random, size);
            // Half of every file compresses, like class files and libraries do.
            std::memset(bytes.data(), 'a' + i % 26, static_cast<size_t>(bytes.size() / 2));
            // A hundred files share a directory, so file 250 goes to part2.
            zip.addFile("Contents/Home/lib/part" + std::to_string(i / 100) + "/file" + std::to_string(i), bytes,
                        i % 7 == 0 ? 0755 : 0644);
            written += size;
            ++i;
        }
    }
    const QByteArray archive = *files::tryRead(zipPath);
    std::filesystem::create_directories(root / "api/java");
    // Size and hash describe the zip as it is downloaded, not its unpacked contents.
    const nlohmann::json descriptor = {
        {"version", 17}, {"url", base + "/runtime.zip"}, {"size", archive.size()}, {"sha1", sha1Hex(archive)}};
    files::write(root / "api/java/17.json", QByteArray::fromStdString(descriptor.dump()));
    std::printf("runtime_zip_mb=%.1f\n", archive.size() / 1048576.0);
    return 0;
}

VersionPackage packageWithAssetIndex(const std::string& url, const std::string& sha1, std::uint64_t size) {
    VersionPackage package;
    package.id = "bench";
    package.assetIndex = {"bench", sha1, size, 0, url};
    package.javaVersion = VersionPackage::JavaVersion{"java-runtime-gamma", 17};
    return package;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::tuneAllocator(); // as the launcher's state does
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "generate-assets" && argc == 5)
        return generateAssets(argv[2], argv[3], argv[4]);
    if (mode == "generate-runtime" && argc == 5)
        return generateRuntime(argv[2], argv[3], std::atol(argv[4]));
    if (mode == "assets" && argc >= 6) {
        if (argc > 6)
            HttpClient::shared().setCaFile(argv[6]);
        InstallationManager manager{std::filesystem::path(argv[2]), std::filesystem::path(argv[2]) / "game"};
        const auto package = packageWithAssetIndex(argv[3], argv[4], std::stoull(argv[5]));
        // Started only once the manager and the package exist, so that building them stays out of
        // the measured time.
        QElapsedTimer timer;
        timer.start();
        test::runTask(manager.downloadAssets(package, std::nullopt, {}));
        report(timer);
        return 0;
    }
    if (mode == "java" && argc >= 4) {
        if (argc > 4)
            HttpClient::shared().setCaFile(argv[4]);
        InstallationManager manager{std::filesystem::path(argv[2]), std::filesystem::path(argv[2]) / "game"};
        const auto package = packageWithAssetIndex("", "", 0);
        QElapsedTimer timer;
        timer.start();
        test::runTask(manager.installJava(QUrl(argv[3]), package));
        report(timer);
        return 0;
    }
    return 2;
}
