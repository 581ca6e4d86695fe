// SPDX-License-Identifier: MIT
// The game's process: the runtime's java with the launch arguments, run in the launcher directory. Its output
// goes on to the launcher's own standard output and error, and into the launch's log.
#pragma once

#include "foundation/Location.h"

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <string>
#include <vector>

class QProcess;

namespace hm {

class GameLog;

// The process, not started. It has no parent, so quitting the launcher does not end the game, and it deletes
// itself when the game ends; the log (if any) then stops following it.
QProcess* createGameProcess(const std::filesystem::path& java, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory, GameLog* log = nullptr);

// Starts the process and resumes once it runs. When it cannot start, the process is deleted and the failure is
// thrown ("The game could not be started: ...").
QCoro::Task<void> startGameProcess(QProcess* process);

} // namespace hm
