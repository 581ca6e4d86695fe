// SPDX-License-Identifier: MIT
#include "metadata/Rule.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

std::optional<std::vector<Rule>> rules(const char* json) {
    const auto document = nlohmann::json::parse(json);
    return Rule::decodeList(JsonValue(document, true));
}

bool allowed(const char* json, RuleProcessor::FeatureSet features = RuleProcessor::currentFeatures) {
    return RuleProcessor::evaluate(rules(json), features);
}

TEST(RuleProcessor, EvaluatesForMacOSWithoutFeatures) {
    struct Case {
        const char* rules;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {R"([])", true},
        {R"([{"action":"allow"}])", true},
        {R"([{"action":"disallow"}])", false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", false},
        {R"([{"action":"allow","os":{"name":"osx"}}])", true},
        {R"([{"action":"allow","os":{"name":"macos"}}])", true},
        {R"([{"action":"allow","os":{"name":"linux"}}])", false},
        {R"([{"action":"disallow","os":{"name":"linux"}}])", false},
        {R"([{"action":"allow","os":{"name":"OSX"}}])", false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", true},
        {R"([{"action":"allow","os":{"name":"macos","arch":"x86"}}])", true},
        {R"([{"action":"allow","os":{"arch":"arm64"}}])", false},
        {R"([{"action":"allow","os":{"name":"osx","version":"^10\\.5\\.\\d$"}}])", true},
        {R"([{"action":"allow","os":{"version":"anything"}}])", true},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
        {R"([{"action":"allow","features":{"has_custom_resolution":false}}])", true},
        {R"([{"action":"allow","features":{"isDemoUser":false,"hasCustomResolution":false}}])", true},
        {R"([{"action":"allow","features":{"unknownKey":"x"}}])", true},
        // Features this launcher does not support never hold.
        {R"([{"action":"allow","features":{"has_quick_plays_support":true}}])", false},
        {R"([{"action":"allow","features":{"is_quick_play_realms":false}}])", true},
        {R"([{"action":"allow"},{"action":"disallow","features":{"is_quick_play_singleplayer":true}}])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        EXPECT_EQ(allowed(c.rules), c.allowed);
    }
    EXPECT_TRUE(RuleProcessor::evaluate(std::nullopt, RuleProcessor::currentFeatures));
}

TEST(RuleProcessor, FeatureConditionsFollowTheFeatureSet) {
    using FS = RuleProcessor::FeatureSet;
    EXPECT_TRUE(allowed(R"([{"action":"allow","features":{"is_demo_user":true}}])", FS::isDemoUser()));
    EXPECT_FALSE(allowed(R"([{"action":"allow","features":{"has_custom_resolution":true}}])", FS::isDemoUser()));
    EXPECT_TRUE(allowed(R"([{"action":"allow","features":{"hasCustomResolution":true,"isDemoUser":true}}])",
                        FS{FS::isDemoUser(), FS::hasCustomResolution()}));
}

TEST(FeatureSet, SetOperationsOnRawBits) {
    using FS = RuleProcessor::FeatureSet;
    const FS both{FS::hasCustomResolution(), FS::isDemoUser()};
    EXPECT_EQ(both.rawValue(), 3);
    EXPECT_TRUE(FS().isEmpty());
    EXPECT_TRUE(RuleProcessor::currentFeatures.isEmpty());
    EXPECT_TRUE(both.contains(FS::isDemoUser()));
    EXPECT_TRUE(FS::isDemoUser().isSubset(both));
    EXPECT_TRUE(both.isSuperset(FS::hasCustomResolution()));
    EXPECT_EQ(both.intersection(FS::isDemoUser()), FS::isDemoUser());
    EXPECT_EQ(both.symmetricDifference(FS::isDemoUser()), FS::hasCustomResolution());
    EXPECT_EQ(FS::isDemoUser().unionWith(FS::hasCustomResolution()), both);
    FS set;
    set.insert(FS::isDemoUser());
    EXPECT_EQ(set.rawValue(), 2);
    set.remove(FS::isDemoUser());
    EXPECT_TRUE(set.isEmpty());
}

TEST(RuleJson, WritesAbsentPartsAsNothingAndEmptyObjects) {
    const auto list = rules(R"([{"action":"allow","os":{},"features":{"has_quick_plays_support":true}},
                               {"action":"disallow","os":{"name":"osx","version":"1","arch":"x86"},
                                "features":{"is_demo_user":true}}])");
    // A requirement on a feature this launcher does not know is written back, so the rule keeps refusing.
    EXPECT_EQ((*list)[0].toJson().dump(), R"({"action":"allow","os":{},"features":{"hasQuickPlaysSupport":true}})");
    EXPECT_EQ((*list)[1].toJson().dump(),
              R"({"action":"disallow","os":{"name":"osx","version":"1","arch":"x86"},"features":{"isDemoUser":true}})");
}

TEST(RuleJson, UnknownFeatureRequirementsSurviveTheWrittenFormAndCountInEquality) {
    const auto read = rules(R"([{"action":"allow","features":{"is_quick_play_realms":true,"has_x":false}}])");
    const auto back = rules((*read)[0].toJson().dump().insert(0, "[").append("]").c_str());
    EXPECT_EQ(*read, *back);
    EXPECT_FALSE(RuleProcessor::evaluate(back, RuleProcessor::currentFeatures));
    EXPECT_NE((*rules(R"([{"action":"allow","features":{"is_quick_play_realms":true}}])"))[0],
              (*rules(R"([{"action":"allow","features":{}}])"))[0]);
}

TEST(RuleJson, UnknownActionIsCorruptDataAtTheActionKey) {
    try {
        rules(R"([{"action":"maybe"}])");
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.kind(), DecodeError::Kind::dataCorrupted);
        EXPECT_EQ(describePath(e.path()), "[0].action");
    }
}

} // namespace

namespace {

// The same rules on the host profiles: the os name, the arch and the version pattern are the platform's.
TEST(RuleProcessor, EvaluatesForEachPlatformAsItsRulesSpellIt) {
    const Platform linux64 = *Platform::fromName("linux-x86_64", std::string("6.1.0-18-amd64"));
    const Platform linuxArm = *Platform::fromName("linux-arm64");
    const Platform linux32 = *Platform::fromName("linux-x86");
    const Platform windows10 = *Platform::fromName("windows-x86_64", std::string("10.0"));
    const Platform windows7 = *Platform::fromName("windows-x86_64", std::string("6.1"));
    const Platform mac = Platform::appleSilicon();
    const Platform intelMac = *Platform::fromName("macos-x86_64", std::string("13.4"));
    struct Case {
        const char* rules;
        const Platform& platform;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {R"([{"action":"allow","os":{"name":"linux"}}])", linux64, true},
        {R"([{"action":"allow","os":{"name":"linux"}}])", linuxArm, true},
        {R"([{"action":"allow","os":{"name":"linux"}}])", mac, false},
        {R"([{"action":"allow","os":{"name":"osx"}}])", linux64, false},
        {R"([{"action":"allow","os":{"name":"osx"}}])", intelMac, true},
        {R"([{"action":"allow","os":{"name":"macos"}}])", intelMac, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", linux64, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", mac, false},
        // "x86" is 32-bit x86 off Apple silicon; the Apple-silicon launcher has always read it as its own.
        {R"([{"action":"allow","os":{"arch":"x86"}}])", linux64, false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", linux32, true},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", mac, true},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", intelMac, false},
        {R"([{"action":"allow","os":{"arch":"arm64"}}])", linuxArm, true},
        {R"([{"action":"allow","os":{"arch":"arm64"}}])", mac, false},
        // A version pattern is searched in the platform's version where it has one.
        {R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", windows10, true},
        {R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", windows7, false},
        {R"([{"action":"allow","os":{"name":"linux","version":"^6\\."}}])", linux64, true},
        {R"([{"action":"allow","os":{"name":"linux","version":"^5\\."}}])", linux64, false},
        {R"([{"action":"allow","os":{"name":"linux","version":"^5\\."}}])", linuxArm, true},
        {R"([{"action":"allow","os":{"name":"osx","version":"^10\\.5\\.\\d$"}}])", mac, true},
        {R"([{"action":"allow","os":{"name":"osx","version":"^10\\.5\\.\\d$"}}])", intelMac, false},
        {R"([{"action":"allow","os":{"name":"linux","version":"(unclosed"}}])", linux64, false},
        {R"([{"action":"allow","os":{"name":"Linux"}}])", linux64, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RuleProcessor::evaluate(rules(c.rules), RuleProcessor::currentFeatures, c.platform), c.allowed)
            << c.rules << " on " << c.platform.profile << " " << c.platform.osVersion.value_or("(no version)");
}

} // namespace
