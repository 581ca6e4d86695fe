// SPDX-License-Identifier: MIT
// What the player reads when something fails: the launcher's fixed text, and beneath it which address or file it
// was and why, in plain words. Parser details never reach the window.
#include "core/AppState.h"
#include "core/ExportVersion.h"
#include "core/StartupFailure.h"
#include "foundation/CError.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "installation/VersionPatch.h"
#include "metadata/VersionPackage.h"

#include "support/Expect.h"
#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

using namespace hm;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return probe.serverPort();
}

class FailureTextsTest : public testing::Test {
protected:
    test::LoopbackServer server;
    test::TempDir folder;
    QByteArray document = test::fixture("versions/1.19.2.json");
    AppState state{std::make_shared<MemorySecureStore>(),
                   LauncherService(QUrl(QString::fromStdString(server.url("/api"))))};

    VersionManifest::VersionMetadata entry(const std::string& url, const std::string& sha1) {
        return {"1.19.2", "release", {}, {}, url, sha1};
    }
};

TEST_F(FailureTextsTest, EveryExportFailureLeadsWithWhatHappened) {
    const std::string documentURL = server.url("/v/1.19.2.json");
    const std::string refusedURL = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v/1.19.2.json";
    const std::string digest = sha1Hex(document);
    const QByteArray old = test::fixture("versions/1.12.2.json");
    const std::filesystem::path plainFile = folder.path() / "plain-file";
    std::ofstream(plainFile) << "not a folder";
    std::filesystem::create_directories(folder.path() / "a-folder.json");

    struct Case {
        const char* name;
        std::function<void()> arrange;
        VersionManifest::VersionMetadata metadata;
        std::filesystem::path destination;
        std::vector<std::string> shown; // all of these, in the alert's message
    };
    const auto saved = folder.path() / "out.json";
    const std::vector<Case> cases = {
        {"connection refused",
         [] {},
         entry(refusedURL, digest),
         saved,
         {"Could not download " + refusedURL + ": the connection was refused"}},
        {"document missing on the server",
         [&] { server.serve("/v/1.19.2.json", "no such file", 404); },
         entry(documentURL, digest),
         saved,
         {"The server has no file at " + documentURL + " (HTTP 404)."}},
        {"document digest differs",
         [&] { server.serve("/v/1.19.2.json", "other bytes"); },
         entry(documentURL, digest),
         saved,
         {"The file downloaded from " + documentURL + " is not the expected one", sha1Hex(QByteArray("other bytes")),
          digest}},
        {"patch service fails",
         [&] { server.serve("/api/patch/1.19.2.json", "busy", 503); },
         entry(documentURL, digest),
         saved,
         {"The server answered HTTP status 503 (Service Unavailable) for " + server.url("/api/patch/1.19.2.json")}},
        {"patch is not JSON",
         [&] { server.serve("/api/patch/1.19.2.json", "{not json"); },
         entry(documentURL, digest),
         saved,
         {"The ARM patch from " + server.url("/api/patch/1.19.2.json") + " is not valid JSON."}},
        {"destination is a folder",
         [] {},
         entry(documentURL, digest),
         folder.path() / "a-folder.json",
         {"Cannot save to " + (folder.path() / "a-folder.json").string() + ": a folder of that name exists."}},
        {"folder does not exist",
         [] {},
         entry(documentURL, digest),
         folder.path() / "missing" / "out.json",
         {"Could not write " + (folder.path() / "missing/out.json").string() + ": the folder " +
          (folder.path() / "missing").string() + " does not exist."}},
        {"folder is a plain file",
         [] {},
         entry(documentURL, digest),
         plainFile / "out.json",
         {"Could not write " + (plainFile / "out.json").string() + ": " + plainFile.string() +
          " is a file, not a folder."}},
        {"version older than 1.13",
         [&] { server.serve("/v/1.19.2.json", old.toStdString()); },
         entry(documentURL, sha1Hex(old)),
         saved,
         {"Unfortunately, This utility does not work with versions prior to 1.13"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.remove("/api/patch/1.19.2.json");
        server.serve("/v/1.19.2.json", document.toStdString());
        c.arrange();
        test::runTask(exportModifiedVersion(state, c.metadata, c.destination));
        EXPECT_EQ(state.alertTitle(), "Failed to save JSON");
        const std::string message = state.alertMessage().toStdString();
        for (const auto& part : c.shown)
            EXPECT_TRUE(contains(message, part)) << message << "\nlacks: " << part;
        // What happened leads the message; the generic sentence, naming an ordinal, is not shown.
        EXPECT_TRUE(message.starts_with(c.shown.front())) << message;
        for (const char* jargon : {"dataCorrupted", "json.exception", "document root", "parse_error", "CError",
                                   "Network Error", "couldn\u2019t be completed"})
            EXPECT_FALSE(contains(message, jargon)) << message;
        EXPECT_FALSE(std::filesystem::is_regular_file(c.destination));
    }
}

// Real failures as every front end shows them: what happened leads, in plain words; the generic sentence and a
// kind's label that is not true stay in the log line.
TEST_F(FailureTextsTest, RealFailuresLeadWithWhatHappened) {
    test::TempDir certificates;
    const std::string certificate = (certificates.path() / "cert.pem").string();
    const std::string key = (certificates.path() / "key.pem").string();
    test::writeSelfSignedCertificate(certificate, key);
    test::LoopbackServer untrusted(certificate, key);
    untrusted.serve("/api/manifest", "{}");
    test::LoopbackServer::Reply silent;
    silent.body = "{}";
    silent.stall = std::chrono::milliseconds(60000);
    server.serve("/silent/manifest", silent);
    server.serve("/missing.jar", "no such file", 404);
    server.serve("/broken.jar", "oops", 500);
    server.serve("/file.jar", "some bytes");
    server.serve("/not-an-archive.jar", "not an archive at all");
    std::filesystem::create_directories(folder.path() / "in-the-way.json");
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/api";
    const std::string wrongDigest(40, 'a');
    const std::string objectPath = "/launcher/assets/objects/ab/abcd";

    auto failureOf = [](auto task) -> std::exception_ptr {
        try {
            test::runTask(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return {};
    };
    // As start-up and a launch show a failure of the launcher service at that address.
    auto ofService = [&](const std::string& api) {
        const QUrl service(QString::fromStdString(api));
        auto fetching = fetchDocument(QUrl(QString::fromStdString(api + "/manifest")));
        std::exception_ptr error;
        try {
            const HttpResponse response = test::runTask(std::move(fetching));
            test::runTask(VersionManifest::decodeResponse(response, service));
        } catch (...) {
            error = std::current_exception();
        }
        return describeStartupFailure(error, service, std::nullopt).error;
    };
    // A file operation of a download batch's item, as the system reports it (this machine's tests run as root,
    // which no permission stops, and no disk here fills up on demand).
    auto ofItem = [](const std::string& path, const std::exception& system) {
        return std::make_exception_ptr(networkErrorWrapping(std::make_exception_ptr(
            CError::filesystemError(genericDescription(system)).withCause(cause::file("write", path, system)))));
    };
    struct Case {
        const char* name;
        std::function<std::exception_ptr()> fail;
        std::string headline;
        std::string cause = {}; // the line beneath it
    };
    const std::vector<Case> cases = {
        {"unreachable", [&] { return ofService(refused); },
         "The launcher service at " + refused + " cannot be reached: the connection was refused."},
        {"host not found", [&] { return ofService("http://nonexistent.invalid/api"); },
         "The launcher service at http://nonexistent.invalid/api cannot be reached: the name nonexistent.invalid "
         "was not found."},
        {"timed out", [&] { return ofService(server.url("/silent")); },
         "The launcher service at " + server.url("/silent") + " cannot be reached: it did not answer in time."},
        {"untrusted certificate", [&] { return ofService(untrusted.url("/api")); },
         "The launcher service at " + untrusted.url("/api") + " is not trusted: its certificate was not accepted."},
        {"404",
         [&] {
             return failureOf(fetchSource({server.url("/missing.jar"), wrongDigest, 0}, true));
         },
         "The server has no file at " + server.url("/missing.jar") + " (HTTP 404)."},
        {"500",
         [&] {
             return failureOf(fetchSource({server.url("/broken.jar"), wrongDigest, 0}, true));
         },
         "The server answered HTTP status 500 (Internal Server Error) for " + server.url("/broken.jar") + "."},
        {"digest mismatch",
         [&] {
             return failureOf(fetchSource({server.url("/file.jar"), wrongDigest, 0}, true));
         },
         "The file downloaded from " + server.url("/file.jar") + " is not the expected one: its SHA-1 digest differs.",
         "SHA1 Mismatch: Expected " + wrongDigest + " but found " + sha1Hex(QByteArray("some bytes"))},
        {"disk full",
         [&] {
             return ofItem(objectPath, std::filesystem::filesystem_error(
                                           "write", objectPath, std::make_error_code(std::errc::no_space_on_device)));
         },
         "The disk is full: " + objectPath},
        {"permission denied",
         [&] { return ofItem(objectPath, PlatformError("write \"" + objectPath + "\": Permission denied")); },
         "Cannot save to " + objectPath + ": permission denied."},
        {"a folder in the way",
         [&] {
             return failureOf(exportVersion(state.service().launcherServiceBaseURL,
                                            entry(server.url("/v/1.19.2.json"), sha1Hex(document)),
                                            folder.path() / "in-the-way.json"));
         },
         "Cannot save to " + (folder.path() / "in-the-way.json").string() + ": a folder of that name exists."},
        {"a damaged archive",
         [&] {
             const VersionPatch patch{"1.19.2", server.url("/not-an-archive.jar"), false, {}};
             return failureOf(applyPatch(VersionPackage::decode(document), patch));
         },
         "The file at " + server.url("/not-an-archive.jar") + " is damaged: it is not an intact archive."},
    };
    server.serve("/v/1.19.2.json", document.toStdString());
    const auto limit = documentTimeLimit();
    setDocumentTimeLimit(std::chrono::milliseconds(1500));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedStdout out;
        const std::exception_ptr error = c.fail();
        ASSERT_TRUE(error);
        const FailureText shown = describeFailure(error);
        EXPECT_EQ(shown.headline, c.headline);
        EXPECT_EQ(shown.cause, c.cause);
        for (const std::string& text : {shown.headline, shown.cause})
            for (const char* hidden : {"CError", "couldn\u2019t be completed", "Network Error", "Filesystem Error"})
                EXPECT_FALSE(contains(text, hidden)) << text;
        // The log line keeps the launcher's own text (for a batch's item, the generic sentence).
        const CError own = test::expectCError([&] { std::rethrow_exception(error); });
        EXPECT_TRUE(contains(shown.detail, own.text())) << shown.detail;
    }
    setDocumentTimeLimit(limit);
}

TEST(FailureTexts, TransferReasonsInPlainWords) {
    const std::string url = "http://127.0.0.1:1/x?token=secret";
    struct Case {
        std::string message; // the transfer's own
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Connection refused", "the connection was refused"},
        {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", "the connection was refused"},
        {"Could not resolve host: launcher.invalid", "the host name could not be found"},
        {"Operation timed out after 60001 milliseconds with 0 bytes received", "the server did not answer in time"},
        {"SSL certificate problem: unable to get local issuer certificate", "the server's certificate is not trusted"},
        {"Recv failure: Connection reset by peer", "the connection was reset"},
        {"Something new", "Something new."},
    };
    for (const auto& c : cases) {
        const std::string shown = cause::transfer(url, c.message);
        EXPECT_TRUE(shown.starts_with("Could not download http://127.0.0.1:1/x: " + c.shown)) << shown;
        EXPECT_FALSE(contains(shown, "secret")) << shown;
    }
}

TEST(FailureTexts, DiskFailuresNameThePathAndTheSystemsReason) {
    const std::filesystem::filesystem_error full("write", "/launcher/assets/objects/ab/abcd",
                                                 std::make_error_code(std::errc::no_space_on_device));
    EXPECT_EQ(describeFailure(std::make_exception_ptr(full)).headline,
              "The disk is full: /launcher/assets/objects/ab/abcd");
    const CError writing = CError::filesystemError(genericDescription(full))
                               .withCause(cause::file("write", "/launcher/assets/objects/ab/abcd", full));
    EXPECT_EQ(describeFailure(std::make_exception_ptr(writing)).headline,
              "The disk is full: /launcher/assets/objects/ab/abcd");
    // A download batch's wrapper keeps the item's cause for the player; its own text goes to the log.
    const CError wrapped = networkErrorWrapping(std::make_exception_ptr(writing));
    EXPECT_EQ(wrapped.launchFailureText(), "Network Error: The operation couldn\u2019t be completed. (Common.CError "
                                           "error 3.)");
    EXPECT_EQ(wrapped.cause(), writing.cause());
    const FailureText shown = describeFailure(std::make_exception_ptr(wrapped));
    EXPECT_EQ(shown.headline, writing.cause());
    EXPECT_TRUE(contains(shown.detail, "(Common.CError error 3.)")) << shown.detail;
}

} // namespace
