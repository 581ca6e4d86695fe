// Diagnostics: single plain lines on standard output. Never pass a credential here.
#pragma once

#include <string_view>

namespace hm {

void logLine(std::string_view line);

} // namespace hm
