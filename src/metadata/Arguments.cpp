// SPDX-License-Identifier: MIT
#include "Arguments.h"

#include <algorithm>

namespace hm {

namespace {

// Converts launch-argument entries between JSON and values with rules. Decoding tries three forms
// in order, collects the DecodeError of each form that fails, and returns at the first that fits;
// ranksEarly then helps choose which failure to throw. Writing picks the form from the number of
// values and rules, so that decode can read it back.
bool ranksEarly(DecodeError::Kind kind) {
    return kind == DecodeError::Kind::typeMismatch || kind == DecodeError::Kind::keyNotFound;
}

} // namespace

Arguments::Argument Arguments::Argument::decode(const JsonValue& value) {
    std::vector<DecodeError> failures;
    auto attempt = [&](auto form) -> std::optional<Argument> {
        try {
            return form();
        } catch (const DecodeError& e) {
            failures.push_back(e);
            return std::nullopt;
        }
    };
    if (auto plain = attempt([&] { return Argument{{value.string()}, {}}; }))
        return *plain;
    if (auto single = attempt([&] {
            value.requireObject();
            std::vector<std::string> values{value["value"].string()};
            return Argument{std::move(values), Rule::decodeList(value["rules"])};
        }))
        return *single;
    if (auto list = attempt([&] {
            value.requireObject();
            auto values = value["value"].array([](const JsonValue& v) { return v.string(); });
            return Argument{std::move(values), Rule::decodeList(value["rules"])};
        }))
        return *list;

    // Type mismatches and missing keys go before other kinds, and among them the longest path
    // first, since the form that got deepest into the entry explains the fault best. With a string
    // "value" and a number as the first rule's "action", the single form fails at that action,
    // deeper than the other two, and is thrown. Ties keep the order of the attempts.
    std::stable_sort(failures.begin(), failures.end(), [](const DecodeError& a, const DecodeError& b) {
        const bool aEarly = ranksEarly(a.kind()), bEarly = ranksEarly(b.kind());
        if (aEarly != bEarly)
            return aEarly;
        return aEarly && a.path().size() > b.path().size();
    });
    throw failures.front();
}

nlohmann::ordered_json Arguments::Argument::toJson() const {
    if (rules.empty() && values.size() == 1)
        return values.front();
    nlohmann::ordered_json json;
    if (values.size() == 1)
        json["value"] = values.front();
    else
        json["value"] = values;
    // The list is written even when empty, because decode requires "rules" in both object forms:
    // two values without rules become an object with "rules": [].
    auto ruleList = nlohmann::ordered_json::array();
    for (const auto& rule : rules)
        ruleList.push_back(rule.toJson());
    json["rules"] = std::move(ruleList);
    return json;
}

Arguments Arguments::decode(const JsonValue& value) {
    return {value["game"].array(&Argument::decode), value["jvm"].array(&Argument::decode)};
}

nlohmann::ordered_json Arguments::toJson() const {
    auto list = [](const std::vector<Argument>& entries) {
        auto array = nlohmann::ordered_json::array();
        for (const auto& entry : entries)
            array.push_back(entry.toJson());
        return array;
    };
    nlohmann::ordered_json json;
    json["game"] = list(game);
    json["jvm"] = list(jvm);
    return json;
}

} // namespace hm
