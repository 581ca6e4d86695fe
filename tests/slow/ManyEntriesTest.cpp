// SPDX-License-Identifier: MIT
// Documents and archives with a million entries: decoded and listed in linear time, installed without a
// per-entry cost of kilobytes, refused fast where they pass a limit. Run alone under /usr/bin/time -v to see
// the peak memory; the durations are printed, not asserted.
#include "core/VersionRows.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "foundation/Zip.h"
#include "installation/InstallationManager.h"
#include "installation/VersionPatch.h"
#include "metadata/VersionManifest.h"

#include "localservice/ZipWriter.h"
#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>

using namespace hm;

namespace {

// Generates oversized inputs as JSON text or as an archive on disk, hands them to the decoder,
// installer or unpacker, and checks the count, the order or the kind of failure that comes back.
// This constant scales the manifest, asset index and archive; the version document grows by bytes
// instead. A Stopwatch times the rest of its scope, so where it is declared decides what the
// printed figure covers.
constexpr int entries = 1'000'000;

// Prints from its destructor, so the time also appears when a failed ASSERT or an exception leaves
// the scope early.
class Stopwatch {
public:
    explicit Stopwatch(std::string what) : m_what(std::move(what)) {}
    ~Stopwatch() {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
        std::cerr << m_what << ": " << ms.count() << " ms\n";
    }

private:
    std::string m_what;
    // Declared after m_what, so the clock starts once the label is stored.
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Pads to 40 hex digits, the length of a SHA-1 digest, and differs for each index: 255 gives 38
// zeros and then "ff". The 41st byte of the buffer holds the terminator.
std::string hexOf(int i) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040x", i);
    return hash;
}

TEST(ManyEntries, AMillionEntryManifestDecodesAndListsInLinearTime) {
    std::string json = R"({"latest":{"release":"v0","snapshot":"v1"},"versions":[)";
    // An entry takes just under 200 bytes, so the text grows without being reallocated and copied.
    json.reserve(std::size_t(entries) * 200);
    for (int i = 0; i < entries; ++i) {
        // Even entries are released one second later than odd ones (v0 at :01, v1 at :00), so the
        // manifest does not arrive sorted by release time.
        json += (i ? "," : "") + std::string(R"({"id":"v)") + std::to_string(i) +
                R"(","type":"release","url":"https://127.0.0.1/v.json","time":"2024-01-01T00:00:00+00:00",)" +
                R"("releaseTime":"2023-01-01T00:00:)" + (i % 2 ? "00" : "01") + R"(+00:00","sha1":")" + hexOf(i) +
                R"("})";
    }
    json += "]}";
    const QByteArray bytes = QByteArray::fromStdString(json);
    // clear() keeps the capacity; shrink_to_fit() asks for it back, so that the text and its byte
    // copy are not both held while decoding.
    json.clear();
    json.shrink_to_fit();
    VersionManifest manifest;
    {
        Stopwatch watch("decode a million-entry manifest");
        manifest = VersionManifest::decode(bytes);
    }
    ASSERT_EQ(manifest.versions.size(), std::size_t(entries));
    std::vector<VersionRow> rows;
    {
        Stopwatch watch("order a million version rows");
        // The custom version names the manifest's last entry. It has to come out as the first row,
        // and the row count must stay at one million, so it may not add a row of its own.
        rows = orderedVersionRows(manifest, {VersionType::custom("v999999")});
    }
    ASSERT_EQ(rows.size(), std::size_t(entries));
    EXPECT_EQ(rows.front().pair.metadata.id, "v999999");
    EXPECT_EQ(rows[1].pair.version, VersionType::release());
}

TEST(ManyEntries, AMillionEntryAssetIndexFailsAtItsFirstObjectWithoutGigabytes) {
    test::LoopbackServer server;
    // Every object of the index points at this one path. Its 14-byte body matches neither the
    // listed size of 1 nor the listed digests, so the first object fetched already fails.
    server.serve("/object", "not the object");
    const std::string url = server.url("/object");
    std::string json = R"({"objects":{)";
    json.reserve(std::size_t(entries) * 120);
    for (int i = 0; i < entries; ++i)
        json += (i ? ",\"" : "\"") + std::to_string(i) + R"(":{"hash":")" + hexOf(i) + R"(","size":1,"url":")" + url +
                "\"}";
    json += "}}";
    server.serve("/index.json", json);
    const QByteArray bytes = QByteArray::fromStdString(json);
    json.clear();
    json.shrink_to_fit();

    test::TempDir dir;
    InstallationManager manager{dir.path() / "launcher", dir.path() / "game"};
    VersionPackage package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    package.assetIndex = {"huge", sha1Hex(bytes), static_cast<std::uint64_t>(bytes.size()), 0,
                          server.url("/index.json")};
    test::CapturedStdout out;
    Stopwatch watch("a million-entry asset index up to its first failed object");
    const CError error =
        test::expectCError([&] { test::runTask(manager.downloadAssets(package, std::nullopt, nullptr)); });
    EXPECT_EQ(error.kind(), CError::Kind::networkError);
}

TEST(ManyEntries, AFiftyMegabyteVersionDocumentDecodesWithoutGigabytes) {
    // A real document whose library list is repeated, with distinct names, up to 50 MB; written as text, so that
    // the test holds no tree of it.
    nlohmann::json document = nlohmann::json::parse(test::fixture("versions/1.19.2.json").toStdString());
    // Taken out before the dump, so that the document's text holds an empty array where the
    // generated entries go.
    const nlohmann::json libraries = std::move(document["libraries"]);
    document["libraries"] = nlohmann::json::array();
    std::string text = document.dump();
    // The 13 characters kept run up to and including the opening bracket; the tail then starts
    // with the closing one. The search relies on dump() writing no spaces.
    const std::string head = text.substr(0, text.find("\"libraries\":[]") + 13);
    const std::string tail = text.substr(head.size());
    text = head;
    size_t count = 0;
    // The size is tested only between passes over the whole list, so the text ends somewhat above
    // 50 MiB.
    while (text.size() < (50 << 20)) {
        for (nlohmann::json library : libraries) {
            // The loop variable is a copy, so suffixes do not pile up over the passes: a name ends
            // in "-0" or "-57", never in both.
            library["name"] = library["name"].get<std::string>() + "-" + std::to_string(count);
            text += (count++ ? "," : "") + library.dump();
        }
    }
    text += tail;
    QByteArray bytes = QByteArray::fromStdString(text);
    text = {};
    // The label reads the size before the bytes are moved into the call below.
    Stopwatch watch("decode a " + std::to_string(bytes.size() >> 20) + " MB version document");
    const VersionPackage package =
        test::runTask(packageFromDocument(std::move(bytes), std::nullopt, VersionGate::refuseUnsupported));
    // The suffixes keep names distinct, so an entry that was dropped or merged would show here.
    EXPECT_EQ(package.libraries.size(), count);
}

TEST(ManyEntries, AMillionEntryArchiveIsRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    const auto archive = dir.path() / "many.zip";
    {
        // The inner scope also destroys the writer before extractZip opens the archive.
        Stopwatch watch("write a million-entry zip");
        tools::ZipWriter zip(archive);
        for (int i = 0; i < entries; ++i)
            zip.addFile("f/" + std::to_string(i), {}, 0644, false);
    }
    Stopwatch watch("refuse a million-entry zip");
    EXPECT_THROW(extractZip(archive, dir.path() / "bundle"), PlatformError);
    // The target folder itself must be absent, not merely empty: the refusal has to come before it
    // is created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bundle"));
}

} // namespace
