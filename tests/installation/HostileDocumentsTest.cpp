// SPDX-License-Identifier: MIT
// Hostile answers for every document the launcher reads (manifest, version document, patch, runtime descriptor,
// asset index, preflight): deep nesting, wrong types, invalid UTF-8, NUL bytes, a large document, a body shorter
// than announced, a redirect loop. Each ends in a CError (the preflight in "continue"), never a crash, a hang or
// another exception; nothing is written for a document that fails.
#include "account/LauncherService.h"
#include "foundation/CError.h"
#include "foundation/HttpClient.h"
#include "foundation/Sha1.h"
#include "installation/Assets.h"
#include "installation/InstallationManager.h"
#include "installation/JavaRuntime.h"
#include "installation/VersionPatch.h"
#include "metadata/VersionManifest.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

using namespace hm;
using hm::test::LoopbackServer;

namespace {

// Builds open repeated depth times, then inner, then close repeated depth times, so nested(2, "[",
// "", "]") gives "[[]]". The nesting is balanced only if close matches open.
std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    // The sum is the exact final length, so appending never reallocates. For the 100,000 deep
    // objects that is 100,000 * (5 + 1) + 1 = 600,001 bytes.
    text.reserve(static_cast<size_t>(depth) * (open.size() + close.size()) + inner.size());
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// One answer the server can give, with the name that shows up in the trace when a read of it goes
// wrong.
struct HostileBody {
    const char* name;
    LoopbackServer::Reply reply;
};

// Returns the twelve answers that the tests below run through. They are shared by all document
// types, so the objects mix the fields of several documents. loopURL must be the address the
// answers are served at, as the last one redirects there.
std::vector<HostileBody> hostileBodies(const std::string& loopURL) {
    auto body = [](std::string text) {
        LoopbackServer::Reply reply;
        reply.body = std::move(text);
        return reply;
    };
    // The text is well-formed JSON with keys from several documents, so that the missing end, not
    // odd content, is what the reader has to notice.
    LoopbackServer::Reply cut =
        body(R"({"latest":{"release":"1","snapshot":"2"},"versions":[],"objects":{},"id":"x"})");
    cut.cutShort = true;
    LoopbackServer::Reply loop;
    // The redirect points back at the address it is served from, so following it never reaches a
    // body.
    loop.redirectTo = loopURL;
    // The entry with a NUL passes an explicit length, because building a string from the bare
    // literal would stop at the NUL. "null" is valid JSON but no object, and the open arrays are
    // never closed, unlike the two balanced nestings above them.
    return {
        {"empty", body("")},
        {"null", body("null")},
        {"arrays 100,000 deep", body(nested(100000, "[", "", "]"))},
        {"objects 100,000 deep", body(nested(100000, R"({"a":)", "1", "}"))},
        {"open arrays 100,000 deep", body(std::string(100000, '['))},
        {"wrong types",
         body(R"({"latest":5,"versions":"x","objects":[],"id":[],"removeIcon":"yes","libraries":5,"version":"17",)"
              R"("url":[],"size":-1,"sha1":1,"message":7,"minimumLauncherVersion":"21"})")},
        {"invalid UTF-8", body("{\"id\":\"\xff\xfe\xc0\xaf\",\"objects\":{\"\xed\xa0\x80\":{}}}")},
        {"NUL bytes", body(std::string("{\"id\":\"a\0b\"}", 13))},
        {"8 MB string", body(R"({"pad":")" + std::string(8 << 20, 'x') + R"("})")},
        {"200,000 wrong entries", body(R"({"objects":{)" +
                                       [] {
                                           // Yields "k0":{"hash":1,"size":"x"},"k1":{...} and so
                                           // on. The comma goes before each entry but the first,
                                           // which keeps the JSON well formed, so only the types
                                           // of the values are wrong.
                                           std::string entries;
                                           for (int i = 0; i < 200000; ++i)
                                               entries += (i ? "," : "") + std::string(R"("k)") + std::to_string(i) +
                                                          R"(":{"hash":1,"size":"x"})";
                                           return entries;
                                       }() +
                                       "}}")},
        {"shorter than announced", cut},
        {"redirect loop", loop},
    };
}

// Runs the reading functions against a loopback server that gives every hostile answer in turn.
// Documents read by a plain fetch go through expectCError. The version document and the asset
// index have their own loops, because the expected digest must be computed anew for each body. The
// last two tests serve bodies too big to read and accept a networkError alone.
class HostileDocumentsTest : public testing::Test {
protected:
    LoopbackServer server;
    // Built from the server's address, so it must stay declared after server: members are
    // initialised in the order of their declaration.
    QUrl api = QUrl(QString::fromStdString(server.url("/api")));
    int tried = 0;

    // Serves the body at the path and runs the read; it must end in a CError of one of the kinds.
    void expectCError(const std::string& document, const std::string& path, const std::function<void()>& read,
                      std::initializer_list<CError::Kind> kinds) {
        // The address passed in is that of the same path, which turns the redirect entry into a
        // loop. The path must be the one read() requests, or the hostile bodies would never be
        // seen.
        for (const auto& [name, reply] : hostileBodies(server.url(path))) {
            SCOPED_TRACE(document + ", " + name);
            server.serve(path, reply);
            ++tried;
            test::CapturedStdout quiet;
            try {
                read();
                // ADD_FAILURE records the failure without leaving the function, so the remaining
                // bodies are still tried.
                ADD_FAILURE() << "read without an error";
            } catch (const CError& e) {
                // Any of the listed kinds passes for any body; the test does not tie a given body
                // to a given kind.
                EXPECT_NE(std::find(kinds.begin(), kinds.end(), e.kind()), kinds.end()) << e.description();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not a CError: " << e.what();
            }
        }
    }
};

TEST_F(HostileDocumentsTest, Manifest) {
    expectCError(
        "manifest", "/api/manifest",
        [&] { test::runTask(VersionManifest::fetch(QUrl(QString::fromStdString(server.url("/api/manifest"))))); },
        {CError::Kind::decodingError, CError::Kind::networkError});
}

// The digest in the entry is taken from the hostile body itself, so a body that arrives whole
// passes a digest check and its content has to be refused by the decoder.
TEST_F(HostileDocumentsTest, VersionDocumentWhoseDigestMatches) {
    for (const auto& [name, reply] : hostileBodies(server.url("/v.json"))) {
        SCOPED_TRACE(name);
        server.serve("/v.json", reply);
        ++tried;
        // Rebuilt for each body, since a digest left over from the previous one would end the read
        // before decoding.
        const VersionManifest::VersionMetadata entry{
            "1.19.2", "release", {}, {}, server.url("/v.json"), sha1Hex(QByteArray::fromStdString(reply.body))};
        test::CapturedStdout quiet;
        // Each body is read once per gate, 24 reads in all. The try block sits inside this loop so
        // that the error from the first gate does not skip the second.
        for (const auto gate : {VersionGate::none, VersionGate::refuseUnsupported}) {
            try {
                test::runTask(fetchPackage(entry, std::nullopt, gate));
                ADD_FAILURE() << "decoded";
            } catch (const CError& e) {
                EXPECT_TRUE(e.kind() == CError::Kind::decodingError || e.kind() == CError::Kind::networkError ||
                            e.kind() == CError::Kind::sha1Error)
                    << e.description();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not a CError: " << e.what();
            }
        }
    }
}

TEST_F(HostileDocumentsTest, Patch) {
    expectCError("patch", "/api/patch/1.19.2.json", [&] { test::runTask(fetchVersionPatch(api, "1.19.2")); },
                 {CError::Kind::decodingError, CError::Kind::networkError});
}

// An unreadable descriptor is reported as unknownError, not decodingError, so the accepted kinds
// differ from those of the manifest and the patch. The fixture's package needs Java 17, which
// gives the path its number.
TEST_F(HostileDocumentsTest, RuntimeDescriptor) {
    auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    expectCError("runtime descriptor", "/api/java/17.json", [&] { test::runTask(fetchJavaVersionInfo(api, package)); },
                 {CError::Kind::unknownError, CError::Kind::networkError});
}

// Points the package at each hostile index with a matching digest, and checks that the failure
// comes before any object is requested or stored.
TEST_F(HostileDocumentsTest, AssetIndexWhoseDigestMatches) {
    test::TempDir dir;
    InstallationManager manager(dir.path() / "launcher", dir.path() / "game");
    auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    for (const auto& [name, reply] : hostileBodies(server.url("/index.json"))) {
        SCOPED_TRACE(name);
        server.serve("/index.json", reply);
        ++tried;
        package.assetIndex.url = server.url("/index.json");
        package.assetIndex.sha1 = sha1Hex(QByteArray::fromStdString(reply.body));
        // The server's counter keeps running across the bodies, so only the difference belongs to
        // this one.
        const int before = server.totalRequests();
        try {
            test::runTask(manager.downloadAssets(package, std::nullopt, {}));
            ADD_FAILURE() << "installed";
        } catch (const CError& e) {
            EXPECT_TRUE(e.kind() == CError::Kind::decodingError || e.kind() == CError::Kind::networkError ||
                        e.kind() == CError::Kind::sha1Error)
                << e.description();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a CError: " << e.what();
        }
        // One request is the index itself, so a single object request would exceed the limit. The
        // redirect loop gets a higher limit because each hop is a request of its own. Comparing
        // with a std::string compares the text; two char pointers would compare addresses.
        EXPECT_LE(server.totalRequests() - before, name == std::string("redirect loop") ? 21 : 1)
            << "no object is fetched for an index that fails";
    }
    // Checked once after the loop, so it covers all the bodies. is_empty throws if the folder is
    // missing; the manager's constructor has created it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "launcher/assets/objects"));
}

TEST_F(HostileDocumentsTest, PreflightAlwaysLetsTheLauncherContinue) {
    const LauncherService service(api);
    for (const auto& [name, reply] : hostileBodies(server.url("/api/preflight"))) {
        SCOPED_TRACE(name);
        server.serve("/api/preflight", reply);
        ++tried;
        // Here no answer may turn into an error: even the redirect loop has to give a success. An
        // exception would leave the loop and fail the test.
        EXPECT_TRUE(test::runTask(preflight(service)).isSuccess());
    }
}

// Without the document body ceiling and the per-request caps, a body that never ends grows until the allocation
// fails and the process aborts.
TEST_F(HostileDocumentsTest, EndlessBodiesEndInANetworkError) {
    LoopbackServer::Reply endless;
    // 65,536 opening brackets: however many arrive, they never make a complete document.
    endless.body = std::string(1 << 16, '[');
    endless.endless = true;
    server.serve("/api/manifest", endless);
    server.serve("/api/patch/1.19.2.json", endless);
    server.serve("/api/java/17.json", endless);
    auto package = VersionPackage::decode(test::fixture("versions/1.19.2.json"));
    // The functions are kept as std::function because each lambda has a type of its own. They run
    // one after another, each against its own path served above.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { test::runTask(VersionManifest::fetch(QUrl(QString::fromStdString(server.url("/api/manifest"))))); },
             [&] { test::runTask(fetchVersionPatch(api, "1.19.2")); },
             [&] { test::runTask(fetchJavaVersionInfo(api, package)); }}) {
        try {
            read();
            ADD_FAILURE() << "read an endless body";
        } catch (const CError& e) {
            // A decodingError would not do here, since it would mean that the body had been taken
            // as finished and handed to the decoder.
            EXPECT_EQ(e.kind(), CError::Kind::networkError) << e.description();
        }
    }
}

// The body is well-formed JSON of 104,857,610 bytes: 100 << 20 fill characters and 10 bytes around
// them. A decodingError would show that it had reached the decoder, so only networkError passes.
TEST_F(HostileDocumentsTest, ADocumentPastTheCeilingIsRefusedBeforeItIsDecoded) {
    server.serve("/api/manifest", R"({"pad":")" + std::string(100 << 20, 'x') + R"("})");
    try {
        test::runTask(VersionManifest::fetch(QUrl(QString::fromStdString(server.url("/api/manifest")))));
        ADD_FAILURE() << "read a 100 MB manifest";
    } catch (const CError& e) {
        EXPECT_EQ(e.kind(), CError::Kind::networkError) << e.description();
    }
}

} // namespace
