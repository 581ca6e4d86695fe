// SPDX-License-Identifier: MIT
// What the log says when a game process ends badly; a clean exit says nothing.
#pragma once

#include <QProcess>

#include <optional>
#include <string>

namespace hm {

// The log line for a game that ended with this code and status, or none for a clean exit (code 0).
std::optional<std::string> gameExitLine(int exitCode, QProcess::ExitStatus status);

// Writes that line, if any, to the log.
void logGameExit(int exitCode, QProcess::ExitStatus status);

} // namespace hm
