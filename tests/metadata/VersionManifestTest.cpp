// SPDX-License-Identifier: MIT
#include "metadata/VersionManifest.h"
#include "foundation/CError.h"

#include "support/LoopbackServer.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace hm;
using Type = VersionType;

namespace {

// Builds one version entry by joining text. The id goes in unescaped, so it must not contain
// quotes or backslashes. One time serves for both "time" and "releaseTime", so a malformed one
// spoils both fields.
std::string entry(const std::string& id, const std::string& time = "2022-02-28T10:42:45+00:00") {
    return R"({"id":")" + id + R"(","type":"release","time":")" + time + R"(","releaseTime":")" + time +
           R"(","url":"https://example.invalid/)" + id + R"(.json","sha1":"0123456789abcdef0123456789abcdef01234567"})";
}

// The latest ids are independent of the entries, which lets a test name a latest version that is
// not listed.
QByteArray manifest(const std::string& release, const std::string& snapshot, const std::vector<std::string>& entries) {
    std::string text = R"({"latest":{"release":")" + release + R"(","snapshot":")" + snapshot + R"("},"versions":[)";
    // The comma goes before each entry except the first, so an empty list yields "versions":[].
    for (size_t i = 0; i < entries.size(); ++i)
        text += (i ? "," : "") + entries[i];
    return QByteArray::fromStdString(text + "]}");
}

// Flattens each row to "key=id", for example "release_unspecified=1.0", so that a whole table,
// including its order, can be compared in one step.
std::vector<std::string> rowKeys(const VersionManifest& m) {
    std::vector<std::string> keys;
    for (const auto& row : m.versionTypeMetadataPairs())
        keys.push_back(row.version.keyText() + "=" + row.metadata.id);
    return keys;
}

TEST(VersionManifest, RealVendorManifestDecodes) {
    const auto m = VersionManifest::decode(test::fixture("manifest/version_manifest_v2.json"));
    EXPECT_EQ(m.versions.size(), 907u);
    EXPECT_EQ(m.latest.release, "26.2");
    EXPECT_EQ(m.latest.snapshot, "26.3-snapshot-9");
    const auto rows = m.versionTypeMetadataPairs();
    // This must be an assertion that stops the test, because the next lines index rows 0 and 1.
    ASSERT_EQ(rows.size(), 907u); // two symbolic rows stand in for their custom ones
    EXPECT_EQ(rows[0].version, Type::release());
    EXPECT_EQ(rows[0].metadata.id, "26.2");
    EXPECT_EQ(rows[1].version, Type::snapshot());
    EXPECT_EQ(rows[1].metadata.id, "26.3-snapshot-9");
    // From row 2 on everything is custom, and neither latest id turns up again: the symbolic rows
    // replace their entries instead of repeating them.
    for (size_t i = 2; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].version.kind(), Type::Kind::custom);
        EXPECT_NE(rows[i].metadata.id, "26.2");
        EXPECT_NE(rows[i].metadata.id, "26.3-snapshot-9");
    }
}

TEST(VersionManifest, RowsForUnusualLatestIds) {
    struct Case {
        const char* name;
        QByteArray document;
        std::vector<std::string> rows;
    };
    // When both latest ids are "1.0", one entry yields two symbolic rows, so two versions give
    // three rows. A latest id that is not listed yields no symbolic row, as with "2.1" in the last
    // case. Repeated ids are not merged.
    const std::vector<Case> cases = {
        {"release and snapshot share an id",
         manifest("1.0", "1.0", {entry("1.0"), entry("0.9")}),
         {"release_unspecified=1.0", "snapshot_unspecified=1.0", "custom_0.9=0.9"}},
        {"latest ids not listed", manifest("9.9", "9.9-pre", {entry("1.0")}), {"custom_1.0=1.0"}},
        {"empty versions", manifest("1.0", "1.1", {}), {}},
        {"duplicate ids are both custom rows",
         manifest("2.0", "2.1", {entry("2.0"), entry("x"), entry("x")}),
         {"release_unspecified=2.0", "custom_x=x", "custom_x=x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowKeys(VersionManifest::decode(c.document)), c.rows);
    }
}

TEST(VersionManifest, LookupReturnsFirstMatchOrUnknownError) {
    // Two entries share the id "2.0" and differ in their time, which reveals which one a lookup
    // picked. The latest snapshot "2.1" is not listed.
    auto m = VersionManifest::decode(
        manifest("2.0", "2.1", {entry("2.0", "2020-01-01T00:00:00Z"), entry("2.0", "2021-01-01T00:00:00Z")}));
    EXPECT_EQ(m.metadata(Type::release()).time, *parseTimestamp("2020-01-01T00:00:00Z"));
    // The symbolic and the custom form of the same id lead to the same first entry.
    EXPECT_EQ(m.metadata(Type::custom("2.0")).time, *parseTimestamp("2020-01-01T00:00:00Z"));
    try {
        // The manifest names a latest snapshot but has no entry for it, so the lookup throws
        // instead of returning an empty result.
        m.metadata(Type::snapshot());
        FAIL();
    } catch (const CError& e) {
        EXPECT_EQ(e.kind(), CError::Kind::unknownError);
    }
}

TEST(VersionManifest, UndecodableDocumentsFailAsAWhole) {
    // One bad entry rejects the whole manifest: the fractional seconds sit in a single version,
    // yet nothing is returned. The "missing key" case lacks the latest snapshot id.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"html error page", "<html><body>502 Bad Gateway</body></html>"},
        {"fractional seconds", manifest("1", "1", {entry("1", "2022-02-28T10:42:45.123+00:00")})},
        {"missing key", R"({"latest":{"release":"1"},"versions":[]})"},
        {"wrong type", R"({"latest":{"release":"1","snapshot":2},"versions":[]})"},
        {"empty", ""},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        // Capturing has to start before decode, which prints the details of the failure. A new
        // capture per case keeps the output of one case from satisfying the check of the next.
        test::CapturedStdout out;
        try {
            VersionManifest::decode(document);
            FAIL();
        } catch (const CError& e) {
            EXPECT_EQ(e.kind(), CError::Kind::decodingError);
            // The text is the same for each cause; the particulars go to standard output.
            EXPECT_EQ(e.text(), "Failed to decode Version Manifest");
        }
        EXPECT_FALSE(out.text().empty());
    }
}

TEST(VersionManifest, ErrorPageFromServerIsDecodingNotNetworkError) {
    test::LoopbackServer server;
    // The reply has both an error status and a body that is not JSON. The body is still handed to
    // the decoder, so the outcome is a decoding error and not one about status 500.
    server.serve("/manifest", "<html>Internal Server Error</html>", 500);
    test::CapturedStdout out;
    try {
        test::runTask(VersionManifest::fetch(QUrl(QString::fromStdString(server.url("/manifest")))));
        FAIL();
    } catch (const CError& e) {
        EXPECT_EQ(e.kind(), CError::Kind::decodingError);
        EXPECT_EQ(e.text(), "Failed to decode Version Manifest");
    }
    // The printed details name the kind of decode failure, which the short error text leaves out.
    EXPECT_NE(out.text().find("dataCorrupted"), std::string::npos);
}

TEST(VersionManifest, FetchesFromTheServer) {
    test::LoopbackServer server;
    server.serve("/manifest", test::fixture("manifest/version_manifest_v2.json").toStdString());
    const auto m = test::runTask(VersionManifest::fetch(QUrl(QString::fromStdString(server.url("/manifest")))));
    EXPECT_EQ(m.versions.size(), 907u);
}

TEST(VersionTypeJson, WritesAndReadsTheStoredForm) {
    // Each type is stored as an object with a single key. The two symbolic types hold an empty
    // object, while a custom type keeps its id under "_0".
    const std::vector<Type> types = {Type::release(), Type::snapshot(), Type::custom("1.13")};
    const QByteArray text = encodeVersionTypes(types);
    EXPECT_EQ(text, R"([{"release":{}},{"snapshot":{}},{"custom":{"_0":"1.13"}}])");
    EXPECT_EQ(decodeVersionTypes(text), types);
    // Extra keys are tolerated on both levels, next to "_0" and next to "custom". Only recognised
    // keys count towards the limit of one.
    EXPECT_EQ(decodeVersionTypes(R"([{"custom":{"_0":"x","other":1},"unrelated":true}])"),
              std::vector<Type>{Type::custom("x")});
}

TEST(VersionTypeJson, RejectsObjectsWithoutExactlyOneRecognisedKey) {
    for (const char* text : {R"([{}])", R"([{"release":{},"snapshot":{}}])", R"([{"custom":{}}])", R"([{"release":1}])",
                             R"({"release":{}})"}) {
        SCOPED_TRACE(text);
        try {
            decodeVersionTypes(text);
            FAIL();
        } catch (const DecodeError& e) {
            // Three of the five inputs are checked in detail: a custom object without "_0" lacks a
            // key, while no recognised key and two of them give the message about the number of
            // keys. For a number under "release" and for a top level that is not a list, throwing
            // a DecodeError is enough.
            if (std::string(text).find("custom\":{}") != std::string::npos)
                EXPECT_EQ(e.kind(), DecodeError::Kind::keyNotFound);
            else if (std::string(text).find("snapshot") != std::string::npos || std::string(text) == "[{}]")
                EXPECT_EQ(e.detail(), "Invalid number of keys found, expected one.");
        }
    }
}

TEST(VersionTypeJson, AKeyHoldingNullIsStillAKey) {
    struct Case {
        const char* text;
        DecodeError::Kind kind;
    };
    // If null counted as absent, the first two inputs would decode as custom 1.13. Counting it
    // gives two keys and so a mismatch. Alone, the key is accepted and its null value is what
    // fails.
    for (const Case& c : {Case{R"([{"release":null,"custom":{"_0":"1.13"}}])", DecodeError::Kind::typeMismatch},
                          Case{R"([{"snapshot":null,"custom":{"_0":"1.13"}}])", DecodeError::Kind::typeMismatch},
                          Case{R"([{"custom":null}])", DecodeError::Kind::valueNotFound},
                          Case{R"([{"release":null}])", DecodeError::Kind::valueNotFound}}) {
        SCOPED_TRACE(c.text);
        try {
            decodeVersionTypes(c.text);
            // ADD_FAILURE records the problem and lets the remaining cases run, unlike FAIL.
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
    }
}

TEST(VersionTypeEquality, SymbolicAndCustomDiffer) {
    // Even when 26.2 is the latest release, "the latest release" and "version 26.2" are different
    // choices and must not compare equal.
    EXPECT_NE(Type::release(), Type::custom("26.2"));
    EXPECT_NE(std::hash<Type>()(Type::release()), std::hash<Type>()(Type::custom("26.2")));
    EXPECT_EQ(Type::custom("a"), Type::custom("a"));
    EXPECT_NE(Type::custom("a"), Type::custom("b"));
    // The repeated custom "a" collapses, so four items leave three. This needs hash and equality
    // to agree.
    const std::unordered_set<Type> set = {Type::release(), Type::snapshot(), Type::custom("a"), Type::custom("a")};
    EXPECT_EQ(set.size(), 3u);
}

TEST(VersionTypeText, NamesAndKeysReadBack) {
    const struct {
        const char* name;
        Type fromName;
    } names[] = {
        {"release", Type::release()},
        {"snapshot", Type::snapshot()},
        {"1.20.1", Type::custom("1.20.1")},
        {"Release", Type::custom("Release")},
        {"1.14 Pre-Release 5", Type::custom("1.14 Pre-Release 5")},
        {"", Type::custom("")},
    };
    for (const auto& c : names) {
        EXPECT_EQ(Type::fromName(c.name), c.fromName) << c.name;
        // Key text carries a prefix, such as "custom_1.20.1", so each kind can be told apart when
        // it is read back.
        EXPECT_EQ(Type::fromKeyText(c.fromName.keyText()), c.fromName) << c.name;
    }
    // Near misses are refused rather than guessed at: a bare kind without its underscore, a
    // trailing space, a capital letter. The key of an empty custom id does have the underscore,
    // which is why it reads back above while "custom" does not.
    for (const char* key : {"", "release", "custom", "snapshot_unspecified ", "Custom_1.0"})
        EXPECT_FALSE(Type::fromKeyText(key)) << key;
}

TEST(Timestamps, ParseAndFormat) {
    // Offsets are taken off to get UTC: 10:42:45 at +02:00 becomes 08:42:45Z.
    EXPECT_EQ(formatTimestamp(*parseTimestamp("2022-02-28T10:42:45+02:00")), "2022-02-28T08:42:45Z");
    // A negative offset moves the time forward: 23:30 plus one hour passes midnight, and as 2022
    // is not a leap year, the day after 28 February is 1 March.
    EXPECT_EQ(formatTimestamp(*parseTimestamp("2022-02-28T23:30:00-01:00")), "2022-03-01T00:30:00Z");
    EXPECT_EQ(formatTimestamp(*parseTimestamp("2009-05-13T20:11:00Z")), "2009-05-13T20:11:00Z");
    // Refused are a fraction, a day that does not exist, a space in place of "T", no offset, hour
    // 24, an offset without a colon, and empty text. The result is an empty optional, not an
    // exception.
    for (const char* bad : {"2022-02-28T10:42:45.5Z", "2022-02-30T10:42:45Z", "2022-02-28 10:42:45Z",
                            "2022-02-28T10:42:45", "2022-02-28T24:00:00Z", "2022-02-28T10:42:45+0200", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseTimestamp(bad).has_value());
    }
}

} // namespace
