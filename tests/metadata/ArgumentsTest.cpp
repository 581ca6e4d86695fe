// SPDX-License-Identifier: MIT
#include "metadata/Arguments.h"

#include <gtest/gtest.h>

using namespace hm;
using Argument = Arguments::Argument;

namespace {

// Entries are read as element 0 of an array, so paths start with "[0]".
Argument read(const std::string& entry) {
    // The brackets turn one entry into a one-element list, so "--demo" becomes ["--demo"]. The
    // entry must hold exactly one JSON value.
    const auto document = nlohmann::json::parse("[" + entry + "]");
    // front() relies on that single element; a failed decode throws before it is reached.
    return JsonValue(document, true).array(&Argument::decode).front();
}

TEST(ArgumentEntry, ReadsEachFormAndWritesTheShortest) {
    struct Case {
        const char* entry;
        std::vector<std::string> values;
        size_t ruleCount;
        const char* written;
    };
    // A lone value without rules shrinks to a bare string, and a lone value with rules turns from
    // a list into a string. Lists of zero or two values keep the object form, even with empty
    // rules. The undeclared key "extra" is dropped.
    const std::vector<Case> cases = {
        {R"("--demo")", {"--demo"}, 0, R"("--demo")"},
        {R"({"value":"-Xss1M","rules":[]})", {"-Xss1M"}, 0, R"("-Xss1M")"},
        {R"({"value":["-XstartOnFirstThread"],"rules":[{"action":"allow","os":{"name":"osx"}}]})",
         {"-XstartOnFirstThread"},
         1,
         R"({"value":"-XstartOnFirstThread","rules":[{"action":"allow","os":{"name":"osx"}}]})"},
        {R"({"value":[],"rules":[]})", {}, 0, R"({"value":[],"rules":[]})"},
        {R"({"value":["--width","${w}"],"rules":[{"action":"allow"}],"extra":1})",
         {"--width", "${w}"},
         1,
         R"({"value":["--width","${w}"],"rules":[{"action":"allow"}]})"},
        {R"({"value":["a","b"],"rules":[]})", {"a", "b"}, 0, R"({"value":["a","b"],"rules":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const Argument argument = read(c.entry);
        EXPECT_EQ(argument.values, c.values);
        EXPECT_EQ(argument.rules.size(), c.ruleCount);
        // Comparing dumped text also pins key order: "value" must come before "rules".
        EXPECT_EQ(argument.toJson().dump(), c.written);
        // Shortening must lose nothing: the one-element list written as a string reads back equal.
        EXPECT_EQ(read(argument.toJson().dump()), argument);
    }
}

TEST(ArgumentEntry, ReportsTheMostTellingFailure) {
    using Kind = DecodeError::Kind;
    struct Case {
        const char* entry;
        Kind kind;
        const char* path;
    };
    // The forms are tried in turn and one failure is reported. For ["a",1] the list form gets as
    // far as element 1, so its longer path [0].value[1] beats a mismatch at [0].
    const std::vector<Case> cases = {
        // Missing "rules": the list attempt's mismatch at "value" has the longest path.
        {R"({"value":"x"})", Kind::typeMismatch, "[0].value"},
        {R"({"value":["a",1],"rules":[]})", Kind::typeMismatch, "[0].value[1]"},
        {"12", Kind::typeMismatch, "[0]"},
        {"true", Kind::typeMismatch, "[0]"},
        {"null", Kind::valueNotFound, "[0]"},
        // The corrupt action ranks last; the list attempt's mismatch at "value" wins.
        {R"({"value":"x","rules":[{"action":"sometimes"}]})", Kind::typeMismatch, "[0].value"},
        // Equal ranks and path lengths keep the attempt order: the plain form is reported.
        {R"({"rules":[]})", Kind::typeMismatch, "[0]"},
        {R"({"value":["a"],"rules":[{"action":"allow","os":{"name":3}}]})", Kind::typeMismatch, "[0].rules[0].os.name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        try {
            read(c.entry);
            // FAIL returns from the test, so later cases do not run after an entry decodes
            // unexpectedly.
            FAIL() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_EQ(describePath(e.path()), c.path) << e.what();
        }
    }
}

} // namespace
