// SPDX-License-Identifier: MIT
// Every verified fetch fails as the answer's status, naming the URL, before any digest is compared: an error page
// is never reported as a digest mismatch. A wrong body with a success status stays a digest mismatch.
#include "installation/DownloadManager.h"
#include "installation/InstallationManager.h"
#include "installation/JavaRuntime.h"
#include "installation/VersionPatch.h"

#include "foundation/CError.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"

#include "support/Expect.h"
#include "support/InstallationFixture.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <functional>

using namespace hm;

namespace {

// Drives six ways of fetching a file with a known digest through the same two situations: an error
// status with an HTML body, and a success status with the wrong bytes. Each table row only knows
// how to start its fetch for a given URL; the loop sets up the server, catches the error and
// checks its wording. A new fetch path is covered by adding a row.
class StatusBeforeDigestTest : public test::InstallationFixture {
protected:
    const QByteArray document = test::fixture("versions/1.19.2.json");
    // These bytes are never served. They only supply the digest and size that the records
    // announce, so whatever the server sends is bound to mismatch.
    const std::string realBytes = "the file the record names";
    const std::string realSha1 = sha1Hex(QByteArray::fromStdString(realBytes));

    // The fixture's version document with the one record that the path fetches pointing at `url`.
    VersionPackage packageWith(const std::function<void(VersionPackage&)>& point) const {
        // Decodes anew on each call, so a record changed for one path cannot leak into another.
        auto package = VersionPackage::decode(document);
        point(package);
        return package;
    }
};

TEST_F(StatusBeforeDigestTest, EveryVerifiedFetchPath) {
    struct Path {
        const char* name;
        std::function<void(const std::string& url)> fetch;
    };
    const std::vector<Path> paths = {
        {"version document",
         [&](const std::string& url) {
             test::runTask(fetchPackage({"1.19.2", "release", {}, {}, url, realSha1}, std::nullopt));
         }},
        {"asset index",
         [&](const std::string& url) {
             // The record announces realSha1 for the index, so even the error page would fail the
             // digest check if the status were not looked at first.
             const auto package = packageWith([&](VersionPackage& p) {
                 p.assetIndex.url = url;
                 p.assetIndex.sha1 = realSha1;
             });
             test::runTask(manager.downloadAssets(package, std::nullopt, {}));
         }},
        {"client jar",
         [&](const std::string& url) {
             const auto package = packageWith([&](VersionPackage& p) {
                 p.downloads.client.url = url;
                 p.downloads.client.sha1 = realSha1;
             });
             test::runTask(manager.downloadClientJar(package));
         }},
        {"runtime archive",
         [&](const std::string& url) {
             test::runTask(manager.installJava(JavaVersionInfo{17, url, realBytes.size(), realSha1}));
         }},
        {"download",
         [&](const std::string& url) {
             test::runTask(downloadSource({url, realSha1, realBytes.size()}, {dir.path(), "one/file"}));
         }},
        {"batch item",
         [&](const std::string& url) {
             // A batch of one item, so the failure that comes out of download() can only belong to
             // this URL.
             DownloadManager batch({{{url, realSha1, realBytes.size()}, {dir.path(), "batch/file"}}}, "Libraries");
             test::runTask(batch.download());
         }},
    };
    for (const auto& path : paths) {
        for (int status : {404, 403, 500}) {
            SCOPED_TRACE(std::string(path.name) + ", " + std::to_string(status));
            // The status is part of the address, so a message naming the URL of an earlier round
            // would not match.
            const std::string url = server.url("/" + std::to_string(status) + "/file");
            server.serve("/" + std::to_string(status) + "/file", "<html>error page</html>", status);
            const CError error = test::expectCError([&] { path.fetch(url); });
            EXPECT_EQ(error.kind(), CError::Kind::networkError);
            // The kind alone would not show what the user reads, so the error is wrapped again and
            // its full cause text is searched.
            const std::string cause = failureCause(std::make_exception_ptr(error));
            EXPECT_NE(cause.find("HTTP " + std::to_string(status) + " for " + url), std::string::npos) << cause;
            EXPECT_EQ(cause.find("Sha1"), std::string::npos) << cause;
        }
        SCOPED_TRACE(std::string(path.name) + ", wrong bytes");
        // The body has 11 bytes against the 25 that some rows announce. The failure must still be
        // worded as a digest mismatch, not as a wrong size.
        server.serve("/wrong/file", "other bytes");
        const CError error = test::expectCError([&] { path.fetch(server.url("/wrong/file")); });
        const std::string cause = failureCause(std::make_exception_ptr(error));
        EXPECT_NE(cause.find("Sha1 Error: Expected " + realSha1 + " but found " + sha1Hex(QByteArray("other bytes"))),
                  std::string::npos)
            << cause;
    }
}

} // namespace
