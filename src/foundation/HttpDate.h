// SPDX-License-Identifier: MIT
// The dates of HTTP headers (Retry-After, Last-Modified): the IMF-fixdate form and the two obsolete forms a
// recipient must still accept.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace hm {

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or "Sun Nov  6 08:49:37 1994", as UTC;
// nothing for any other text. A two-digit year is the most recent one with those digits that is not more than 50
// years after `now`.
std::optional<std::chrono::system_clock::time_point>
parseHttpDate(std::string_view text, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace hm
