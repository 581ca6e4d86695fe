// SPDX-License-Identifier: MIT
// Texts of the command line: outside text made safe for a terminal, and numbers and sizes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace hm::cli {

// Text from outside (ids, names, service messages, error texts) as it may reach a terminal: control characters
// (C0, DEL, C1, so ESC sequences and newlines too), NUL, backslashes and bytes that are not UTF-8 are written as
// escapes (\n, \t, \r, \\, \xNN, \u{NNNN}); beyond `limit` characters the text is cut and ends in "…".
std::string escapeForTerminal(std::string_view text, size_t limit = 200);

// Writes one status or error line to standard error: the only way such a line reaches the terminal. Control
// characters left in it (outside text a caller did not escape) are written as escapes, so no line can move the
// cursor, retitle the terminal or forge further lines; text already escaped passes unchanged.
void writeLine(std::string_view line);

// 1234567 as "1,234,567"; bytes as "1.2 MB".
std::string groupedNumber(std::uint64_t value);
std::string byteSize(std::uint64_t bytes);

} // namespace hm::cli
