// SPDX-License-Identifier: MIT
#include "CliText.h"

#include <cstdio>
#include <iostream>

namespace hm::cli {

namespace {

// The length of the UTF-8 sequence starting at `at` and its code point, or 0 when it is not well formed.
size_t utf8Sequence(std::string_view text, size_t at, char32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80)
        return codePoint = lead, 1;
    if ((lead & 0xE0) == 0xC0)
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

std::string hexEscape(unsigned value, const char* format) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Backslashes are kept when `escapeBackslashes` is false, so text that was escaped once is not escaped twice.
std::string escaped(std::string_view text, size_t limit, bool escapeBackslashes) {
    std::string out;
    size_t characters = 0;
    for (size_t at = 0; at < text.size();) {
        if (characters == limit) {
            out += "\u2026";
            break;
        }
        char32_t codePoint = 0;
        const size_t length = utf8Sequence(text, at, codePoint);
        if (length == 0) {
            out += hexEscape(static_cast<unsigned char>(text[at]), "\\x%02X");
            at += 1;
        } else {
            if (codePoint == '\n')
                out += "\\n";
            else if (codePoint == '\t')
                out += "\\t";
            else if (codePoint == '\r')
                out += "\\r";
            else if (codePoint == '\\' && escapeBackslashes)
                out += "\\\\";
            else if (codePoint < 0x20 || codePoint == 0x7F)
                out += hexEscape(codePoint, "\\x%02X");
            else if (codePoint >= 0x80 && codePoint < 0xA0)
                out += hexEscape(codePoint, "\\u{%04X}");
            else
                out.append(text.substr(at, length));
            at += length;
        }
        ++characters;
    }
    return out;
}

} // namespace

std::string escapeForTerminal(std::string_view text, size_t limit) {
    return escaped(text, limit, true);
}

void writeLine(std::string_view line) {
    std::string out = escaped(line, std::string_view::npos, false);
    std::cerr << out << std::endl;
}

std::string groupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

std::string byteSize(std::uint64_t bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 4)
        value /= 1000, ++unit;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return buffer;
}

} // namespace hm::cli
