// SPDX-License-Identifier: MIT
#include "GameExit.h"

#include "foundation/Log.h"

namespace hm {

std::optional<std::string> gameExitLine(int exitCode, QProcess::ExitStatus status) {
    if (status == QProcess::CrashExit)
        return "The game crashed (exit status: crash, code " + std::to_string(exitCode) + ")";
    if (exitCode != 0)
        return "The game exited with code " + std::to_string(exitCode) + " (exit status: normal)";
    return std::nullopt;
}

void logGameExit(int exitCode, QProcess::ExitStatus status) {
    if (const auto line = gameExitLine(exitCode, status))
        logLine(*line);
}

} // namespace hm
