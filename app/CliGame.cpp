// SPDX-License-Identifier: MIT
// hearthmark-cli launch, once the game runs: wait for its end (Ctrl-C stops it) and take its exit status.
#include "Cli.h"
#include "CliText.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace hm::cli {

QCoro::Task<int> Cli::waitForGame(QProcess* game) {
    AppState& state = *m_state;
    // Listening from here on: the game cannot end unheard while the lines below are written.
    auto ended = qCoro(game, &QProcess::finished);
    status("The game is running (Ctrl-C stops it)");
    bool stopped = false;
    m_onInterrupt = [&] {
        stopped = true;
        status("Stopping the game...");
        state.stopGame();
    };
    const auto [code, exitStatus] = co_await std::move(ended);
    m_onInterrupt = {};
    if (stopped) {
        error("The game was stopped");
        co_return exitInterrupted;
    }
    if (exitStatus == QProcess::CrashExit) {
        error("The game crashed");
        co_return exitFailure;
    }
    if (code != 0) {
        error("The game ended with exit code " + std::to_string(code));
        co_return std::clamp(code, 1, 255);
    }
    status("The game has ended");
    co_return 0;
}

} // namespace hm::cli
