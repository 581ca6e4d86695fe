// SPDX-License-Identifier: MIT
#include "metadata/VersionPackage.h"
#include "foundation/CError.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>
#include <tuple>

using namespace hm;

namespace {

const std::vector<std::string> decodableFixtures = {"1.13.2", "1.16.5", "1.18.2", "22w16a", "1.19.2", "1.20.1", "26.2"};

VersionPackage fixturePackage(const std::string& id) {
    return VersionPackage::decode(test::fixture("versions/" + id + ".json"));
}

// A document with the given JSON members replaced (null removes a member).
QByteArray edited(const std::string& id, const nlohmann::json& patch) {
    auto document = nlohmann::json::parse(test::fixture("versions/" + id + ".json").toStdString());
    document.merge_patch(patch);
    return QByteArray::fromStdString(document.dump());
}

CError decodeFailure(const QByteArray& bytes) {
    test::CapturedStdout out;
    try {
        VersionPackage::decode(bytes);
    } catch (const CError& e) {
        EXPECT_FALSE(out.text().empty()) << "no description on standard output";
        return e;
    }
    ADD_FAILURE() << "decoded";
    return CError::unknownError("");
}

TEST(VersionPackage, VendorDocumentsRoundTripInCamelCase) {
    for (const auto& id : decodableFixtures) {
        SCOPED_TRACE(id);
        const VersionPackage package = fixturePackage(id);
        EXPECT_EQ(package.id, id);
        const QByteArray written = VersionPackage::encode(package);
        EXPECT_EQ(VersionPackage::decode(written), package);
        // No key is written in snake case.
        const std::regex snakeKey(R"("[A-Za-z0-9]+_[A-Za-z0-9_]*"\s*:)");
        std::string text = written.toStdString();
        std::smatch match;
        EXPECT_FALSE(std::regex_search(text, match, snakeKey)) << match.str();
    }
}

TEST(VersionPackage, DocumentWithoutArgumentsFailsToDecode) {
    const CError error = decodeFailure(test::fixture("versions/1.12.2.json"));
    EXPECT_EQ(error.kind(), CError::Kind::decodingError);
    EXPECT_EQ(error.text(), "The data couldn\u2019t be read because it is missing.");
}

TEST(VersionPackage, SnakeCaseMappingsComeBackInCamelCase) {
    const VersionPackage package = fixturePackage("1.16.5");
    ASSERT_TRUE(package.downloads.clientMappings.has_value());
    ASSERT_TRUE(package.downloads.serverMappings.has_value());
    const auto written = nlohmann::json::parse(VersionPackage::encode(package).toStdString());
    EXPECT_TRUE(written["downloads"].contains("clientMappings"));
    EXPECT_TRUE(written["downloads"].contains("serverMappings"));
    EXPECT_FALSE(written["downloads"].contains("client_mappings"));
}

TEST(VersionPackage, WritesFieldsInDeclarationOrderAndTimesInUtc) {
    const auto package = VersionPackage::decode(edited("1.18.2", {{"releaseTime", "2022-02-28T10:42:45+02:00"}}));
    const std::string text = VersionPackage::encode(package).toStdString();
    EXPECT_NE(text.find(R"("releaseTime":"2022-02-28T08:42:45Z")"), std::string::npos);
    const std::vector<std::string> order = {"\"id\"",          "\"complianceLevel\"",
                                            "\"mainClass\"",   "\"minimumLauncherVersion\"",
                                            "\"releaseTime\"", "\"time\"",
                                            "\"type\"",        "\"arguments\"",
                                            "\"assetIndex\"",  "\"assets\"",
                                            "\"downloads\"",   "\"libraries\"",
                                            "\"logging\"",     "\"javaVersion\""};
    size_t at = 0;
    for (const auto& key : order) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " out of order";
        at = found;
    }
}

TEST(VersionPackage, OptionalPartsAbsentOrNullAreLeftOut) {
    const auto package = VersionPackage::decode(
        edited("1.18.2", {{"javaVersion", nullptr}, {"downloads", {{"client_mappings", nullptr}}}}));
    EXPECT_FALSE(package.javaVersion.has_value());
    EXPECT_FALSE(package.downloads.clientMappings.has_value());
    const std::string text = VersionPackage::encode(package).toStdString();
    EXPECT_EQ(text.find("javaVersion"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);

    // Explicit null is absent too.
    auto document = nlohmann::json::parse(test::fixture("versions/1.18.2.json").toStdString());
    document["javaVersion"] = nullptr;
    document["libraries"][0]["rules"] = nullptr;
    const auto nulled = VersionPackage::decode(QByteArray::fromStdString(document.dump()));
    EXPECT_FALSE(nulled.javaVersion.has_value());
    EXPECT_FALSE(nulled.libraries[0].rules.has_value());
}

TEST(VersionPackage, LibraryWithoutDownloadsIsWrittenWithAnEmptyObject) {
    auto document = nlohmann::json::parse(test::fixture("versions/1.19.2.json").toStdString());
    document["libraries"] = nlohmann::json::array({{{"name", "a:b:1"}, {"downloads", nlohmann::json::object()}}});
    const auto package = VersionPackage::decode(QByteArray::fromStdString(document.dump()));
    EXPECT_FALSE(package.libraries[0].downloads.artifact.has_value());
    EXPECT_FALSE(package.libraries[0].downloads.classifiers.has_value());
    EXPECT_NE(VersionPackage::encode(package).toStdString().find(R"({"name":"a:b:1","downloads":{}})"),
              std::string::npos);
}

TEST(VersionPackage, NativesAndClassifiersAreRead) {
    const auto package = fixturePackage("1.13.2");
    int withNatives = 0;
    for (const auto& library : package.libraries) {
        if (!library.natives || !library.natives->osx)
            continue;
        ++withNatives;
        ASSERT_TRUE(library.downloads.classifiers.has_value()) << library.name;
    }
    EXPECT_GT(withNatives, 0);
}

TEST(VersionPackage, UnknownOsKeyIsIgnored) {
    const auto package = fixturePackage("26.2");
    const std::string text = VersionPackage::encode(package).toStdString();
    EXPECT_NE(test::fixture("versions/26.2.json").indexOf("versionRange"), -1);
    EXPECT_EQ(text.find("versionRange"), std::string::npos);
}

TEST(VersionPackage, InvalidDocumentsFailWithDecodingError) {
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"unknown release type", edited("1.18.2", {{"type", "old_beta"}})},
        {"negative launcher version", edited("1.18.2", {{"minimumLauncherVersion", -21}})},
        {"fractional launcher version", edited("1.18.2", {{"minimumLauncherVersion", 21.5}})},
        {"launcher version as text", edited("1.18.2", {{"minimumLauncherVersion", "21"}})},
        {"fractional seconds", edited("1.18.2", {{"time", "2022-02-28T10:42:45.5Z"}})},
        {"missing game arguments", edited("1.18.2", {{"arguments", {{"game", nullptr}}}})},
        {"null main class", edited("1.18.2", {{"mainClass", nullptr}})},
        {"negative size", edited("1.18.2", {{"assetIndex", {{"size", -1}}}})},
        {"not json", "{\"id\": "},
        {"not an object", "[1,2,3]"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decodeFailure(bytes).kind(), CError::Kind::decodingError);
    }
}

// A document within the size cap that holds one enormous text is refused as it is read, with what was too large,
// never by copying the text on.
TEST(VersionPackage, OversizedFieldsAreRefusedAsTheParserReadsThem) {
    const std::string huge(50'000'000, '7');
    const std::vector<std::tuple<const char*, QByteArray>> cases = {
        {"an id of 50 MB", edited("1.18.2", {{"id", huge}})},
        {"a key of 50 MB", edited("1.18.2", {{huge, 1}})},
        {"a library path of 50 MB",
         edited("1.18.2", {{"libraries", {{{"name", "a:b:1"}, {"downloads", {{"artifact", {{"path", huge}}}}}}}}})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const CError error = decodeFailure(bytes);
        EXPECT_EQ(error.kind(), CError::Kind::decodingError);
        EXPECT_NE(error.detail().find("a text of 50000000 bytes; at most 1048576"), std::string::npos)
            << error.detail().substr(0, 300);
        EXPECT_LT(error.detail().size(), 1000u) << "the text is not carried along";
    }
    EXPECT_EQ(fixturePackage("1.20.1").id, "1.20.1") << "real documents stay within the bounds";
}

TEST(VersionPackage, QuickPlayEntriesNeverApply) {
    const auto package = fixturePackage("1.20.1");
    std::vector<std::string> admitted;
    for (const auto* list : {&package.arguments.jvm, &package.arguments.game})
        for (const auto& entry : *list)
            if (RuleProcessor::evaluate(entry.rules, RuleProcessor::currentFeatures))
                admitted.insert(admitted.end(), entry.values.begin(), entry.values.end());
    auto has = [&](const std::string& value) {
        return std::find(admitted.begin(), admitted.end(), value) != admitted.end();
    };
    EXPECT_TRUE(has("-XstartOnFirstThread"));
    EXPECT_TRUE(has("-Xss1M"));
    for (const char* quickPlay : {"--quickPlayPath", "--quickPlaySingleplayer", "--quickPlayMultiplayer",
                                  "--quickPlayRealms", "--demo", "--width"})
        EXPECT_FALSE(has(quickPlay)) << quickPlay;
    // The written form keeps the quick-play requirements (in camel case), so an exported document read back
    // still refuses every quick-play option and equals the one it was written from.
    const std::string written = VersionPackage::encode(package).toStdString();
    EXPECT_EQ(written.find("quick_play"), std::string::npos);
    EXPECT_NE(written.find(R"("isQuickPlayMultiplayer":true)"), std::string::npos);
    const auto exported = VersionPackage::decode(QByteArray::fromStdString(written));
    EXPECT_EQ(exported, package);
    for (const auto* list : {&exported.arguments.jvm, &exported.arguments.game})
        for (const auto& entry : *list)
            if (RuleProcessor::evaluate(entry.rules, RuleProcessor::currentFeatures))
                for (const auto& value : entry.values)
                    EXPECT_EQ(value.find("quickPlay"), std::string::npos) << value;
}

} // namespace
