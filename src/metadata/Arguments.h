// SPDX-License-Identifier: MIT
// The launch-argument entries of a version document: a plain string, or one or more strings guarded by rules.
#pragma once

#include "Rule.h"
#include "foundation/Json.h"

#include <string>
#include <vector>

namespace hm {

struct Arguments {
    struct Argument {
        std::vector<std::string> values; // JSON key "value"
        std::vector<Rule> rules;         // empty: always applies
        bool operator==(const Argument&) const = default;

        // Tries the plain, the conditional single and the conditional list form in turn; when none fits,
        // reports the most telling of the three failures.
        static Argument decode(const JsonValue& value);
        // The shortest form that reads back as this entry.
        nlohmann::ordered_json toJson() const;
    };

    std::vector<Argument> game;
    std::vector<Argument> jvm;
    bool operator==(const Arguments&) const = default;

    static Arguments decode(const JsonValue& value);
    nlohmann::ordered_json toJson() const;
};

} // namespace hm
