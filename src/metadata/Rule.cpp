// SPDX-License-Identifier: MIT
#include "Rule.h"

#include <algorithm>

namespace hm {

bool Rule::Feature::requiresUnsupportedFeature() const {
    return std::any_of(otherFeatures.begin(), otherFeatures.end(), [](const auto& entry) { return entry.second; });
}

Rule Rule::decode(const JsonValue& value) {
    Rule rule;
    const JsonValue action = value["action"];
    const std::string actionText = action.string();
    if (actionText == "allow")
        rule.action = Action::allow;
    else if (actionText == "disallow")
        rule.action = Action::disallow;
    else
        throw DecodeError(DecodeError::Kind::dataCorrupted, action.path(),
                          "Cannot initialize Action from invalid String value " + actionText);

    if (const auto os = value.optional("os")) {
        os->requireObject();
        rule.os =
            OperatingSystem{os->optionalString("name"), os->optionalString("version"), os->optionalString("arch")};
    }
    if (const auto features = value.optional("features")) {
        Feature feature{features->optionalBool("isDemoUser"), features->optionalBool("hasCustomResolution"), {}};
        features->forEachMember([&](const std::string& key, const JsonValue& member) {
            const std::string camel = camelCaseFromSnakeCase(key);
            if (camel != "isDemoUser" && camel != "hasCustomResolution" && member.raw().is_boolean())
                feature.otherFeatures[camel] = member.raw().get<bool>();
        });
        rule.features = feature;
    }
    return rule;
}

std::vector<Rule> Rule::decodeList(const JsonValue& value) {
    return value.array(&Rule::decode);
}

nlohmann::ordered_json Rule::toJson() const {
    nlohmann::ordered_json json;
    json["action"] = action == Action::allow ? "allow" : "disallow";
    if (os) {
        auto object = nlohmann::ordered_json::object();
        if (os->name)
            object["name"] = *os->name;
        if (os->version)
            object["version"] = *os->version;
        if (os->arch)
            object["arch"] = *os->arch;
        json["os"] = std::move(object);
    }
    if (features) {
        auto object = nlohmann::ordered_json::object();
        if (features->isDemoUser)
            object["isDemoUser"] = *features->isDemoUser;
        if (features->hasCustomResolution)
            object["hasCustomResolution"] = *features->hasCustomResolution;
        for (const auto& [key, required] : features->otherFeatures)
            object[key] = required;
        json["features"] = std::move(object);
    }
    return json;
}

bool RuleProcessor::matches(const Rule& rule, FeatureSet features, const Platform& platform) {
    if (rule.os) {
        if (rule.os->name && !platform.matchesOsName(*rule.os->name))
            return false;
        if (rule.os->arch && !platform.matchesArch(*rule.os->arch))
            return false;
        if (rule.os->version && !platform.matchesOsVersion(*rule.os->version))
            return false;
    }
    if (rule.features) {
        if (rule.features->requiresUnsupportedFeature())
            return false;
        if (rule.features->isDemoUser && *rule.features->isDemoUser != features.contains(FeatureSet::isDemoUser()))
            return false;
        if (rule.features->hasCustomResolution &&
            *rule.features->hasCustomResolution != features.contains(FeatureSet::hasCustomResolution()))
            return false;
    }
    return true;
}

bool RuleProcessor::evaluate(const std::optional<std::vector<Rule>>& rules, FeatureSet features) {
    return evaluate(rules, features, currentPlatform());
}

bool RuleProcessor::evaluate(const std::optional<std::vector<Rule>>& rules, FeatureSet features,
                             const Platform& platform) {
    if (!rules || rules->empty())
        return true;
    Rule::Action verdict = Rule::Action::disallow;
    for (const auto& rule : *rules)
        if (matches(rule, features, platform))
            verdict = rule.action;
    return verdict == Rule::Action::allow;
}

} // namespace hm
