// SPDX-License-Identifier: MIT
// The three date forms of HTTP headers, and texts that are none of them.
#include "foundation/HttpDate.h"

#include <gtest/gtest.h>

using namespace hm;
using namespace std::chrono;

TEST(HttpDate, TheFixedFormAndBothObsoleteFormsAreRead) {
    const auto nov6_1994 = sys_days(year(1994) / November / 6) + 8h + 49min + 37s;
    const auto now = sys_days(year(2027) / January / 2);
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> expected;
    };
    const std::vector<Case> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6_1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6_1994},
        {"Sun Nov  6 08:49:37 1994", nov6_1994},
        {"Sat, 02 Jan 2027 00:00:20 GMT", now + 20s},
        // A two-digit year more than 50 years ahead is in the past century.
        {"Friday, 01-Jan-77 00:00:00 GMT", sys_days(year(2077) / January / 1)},
        {"Thursday, 01-Jan-78 00:00:00 GMT", sys_days(year(1978) / January / 1)},
        {"Sun Nov 16 08:49:37 1994", nov6_1994 + days(10)},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
        {"120", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHttpDate(c.text, now), c.expected);
    }
}
