// SPDX-License-Identifier: MIT
// Rules that say on which systems, and with which game features, a library or an argument entry applies, and
// their evaluation for the platform the launcher plays on, with no feature enabled.
#pragma once

#include "foundation/Json.h"
#include "foundation/Platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hm {

struct Rule {
    enum class Action { allow, disallow };

    struct OperatingSystem {
        std::optional<std::string> name;
        std::optional<std::string> version; // read and written back, never evaluated
        std::optional<std::string> arch;
        bool operator==(const OperatingSystem&) const = default;
    };

    struct Feature {
        std::optional<bool> isDemoUser;
        std::optional<bool> hasCustomResolution;
        // Boolean conditions on features this launcher does not know (quick play, say), by camel-case key. One
        // required true never matches; they are written back, so an exported document keeps refusing them.
        std::map<std::string, bool> otherFeatures;

        bool requiresUnsupportedFeature() const;
        bool operator==(const Feature&) const = default;
    };

    Action action = Action::allow;
    std::optional<OperatingSystem> os;
    std::optional<Feature> features;

    bool operator==(const Rule&) const = default;

    static Rule decode(const JsonValue& value);
    static std::vector<Rule> decodeList(const JsonValue& value);
    nlohmann::ordered_json toJson() const;
};

// Feature flags as the bits of a signed 64-bit raw value.
class RuleFeatureSet {
public:
    static constexpr std::int64_t hasCustomResolutionBit = 1;
    static constexpr std::int64_t isDemoUserBit = 2;

    constexpr RuleFeatureSet() = default;
    constexpr explicit RuleFeatureSet(std::int64_t rawValue) : m_rawValue(rawValue) {}
    constexpr RuleFeatureSet(std::initializer_list<RuleFeatureSet> members) {
        for (auto member : members)
            m_rawValue |= member.m_rawValue;
    }
    static constexpr RuleFeatureSet hasCustomResolution() { return RuleFeatureSet(hasCustomResolutionBit); }
    static constexpr RuleFeatureSet isDemoUser() { return RuleFeatureSet(isDemoUserBit); }

    constexpr std::int64_t rawValue() const { return m_rawValue; }
    constexpr bool isEmpty() const { return m_rawValue == 0; }
    constexpr bool contains(RuleFeatureSet member) const {
        return (m_rawValue & member.m_rawValue) == member.m_rawValue;
    }
    constexpr bool isSubset(RuleFeatureSet of) const { return (m_rawValue & ~of.m_rawValue) == 0; }
    constexpr bool isSuperset(RuleFeatureSet of) const { return of.isSubset(*this); }
    constexpr RuleFeatureSet unionWith(RuleFeatureSet other) const {
        return RuleFeatureSet(m_rawValue | other.m_rawValue);
    }
    constexpr RuleFeatureSet intersection(RuleFeatureSet other) const {
        return RuleFeatureSet(m_rawValue & other.m_rawValue);
    }
    constexpr RuleFeatureSet symmetricDifference(RuleFeatureSet other) const {
        return RuleFeatureSet(m_rawValue ^ other.m_rawValue);
    }
    constexpr void insert(RuleFeatureSet member) { m_rawValue |= member.m_rawValue; }
    constexpr void remove(RuleFeatureSet member) { m_rawValue &= ~member.m_rawValue; }
    constexpr bool operator==(const RuleFeatureSet&) const = default;

private:
    std::int64_t m_rawValue = 0;
};

struct RuleProcessor {
    using FeatureSet = RuleFeatureSet;

    // The features the launcher evaluates against: none, always.
    static constexpr FeatureSet currentFeatures{};

    // True when an item with these rules applies on the platform (the process's unless given). An absent or
    // empty list allows; otherwise the last matching rule decides and no match disallows.
    static bool evaluate(const std::optional<std::vector<Rule>>& rules, FeatureSet features);
    static bool evaluate(const std::optional<std::vector<Rule>>& rules, FeatureSet features, const Platform& platform);
    static bool matches(const Rule& rule, FeatureSet features, const Platform& platform = currentPlatform());
};

} // namespace hm
