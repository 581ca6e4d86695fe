// SPDX-License-Identifier: MIT
// hearthmark-cli install and launch: the launch pipeline with each step as a phase of the progress display.
#include "Cli.h"
#include "CliAccount.h"
#include "CliText.h"

#include "core/StartupFailure.h"
#include "installation/DownloadManager.h"

#include <QElapsedTimer>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace hm::cli {

QCoro::Task<int> Cli::install(const QString& versionName, bool startGame, std::optional<int> memory) {
    const auto pair = versionOrSay(versionName);
    if (!pair)
        co_return exitFailure;
    const std::string id = escapeForTerminal(pair->metadata.id);
    AppState& state = *m_state;
    if (startGame) {
        if (!co_await ensureSignedIn(state, m_settings.quiet))
            co_return exitFailure;
    } else if (!state.credentials()) {
        // Installing needs no account: the pipeline only copies the credentials, and no install step uses them.
        state.setCredentials(SignInResult{});
    }

    // Live lines only on a terminal, and not between diagnostic lines.
    const bool terminal = ::isatty(STDERR_FILENO) && qEnvironmentVariable("TERM") != "dumb" && !m_settings.verbose;
    const bool color = terminal && !qEnvironmentVariableIsSet("NO_COLOR");
    m_progress = std::make_unique<Progress>(m_settings.quiet ? Progress::Mode::quiet
                                            : terminal       ? Progress::Mode::live
                                                             : Progress::Mode::plain,
                                            color);
    Progress& progress = *m_progress;
    QElapsedTimer clock;
    clock.start();

    // The launch's report becomes phases, with the counts and bytes of each step's files and what it waits for.
    const VersionType version = pair->version;
    LaunchPhases phases(progress);
    QObject context;
    QObject::connect(&state, &AppState::versionLaunchStatusChanged, &context, [&](const VersionType& changed) {
        if (changed == version)
            phases.show(state.launchStatus(version));
    });
    // The service may go away during the launch: the launch goes on offline, and says so.
    QObject::connect(&state, &AppState::initializationStatusChanged, &context, [&] {
        if (state.offline()) {
            progress.say(offlineText);
            progress.say("  " + escapeForTerminal(describeFailure(state.initializationStatus().error).headline, 500));
        }
    });
    m_onInterrupt = [&] {
        progress.say("Interrupted: stopping the downloads. The next run resumes where this one stopped.");
        state.cancelLaunch();
    };
    LaunchOptions options;
    options.startGame = startGame;
    options.memoryGigabytes = memory;
    status(std::string(startGame ? "Launching " : "Installing ") + id);
    co_await state.launch(*pair, options);
    m_onInterrupt = {};

    const LaunchStatus launch = state.launchStatus(version);
    if (m_interrupted) {
        progress.end();
        error("Interrupted. The next run resumes where this one stopped.");
        co_return exitInterrupted;
    }
    if (launch.kind == LaunchStatus::Kind::Failed) {
        progress.end();
        m_progress.reset();
        failure(launch.failure());
        co_return exitFailure;
    }
    progress.end();
    if (!startGame) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", double(clock.elapsed()) / 1000);
        const FileCounts& files = progress.totals();
        const std::uint64_t fetched = files.itemsDone - files.itemsPresent;
        status("Installed " + id + " in " + elapsed + ": " + groupedNumber(files.itemsDone) + " files verified, " +
               (fetched ? groupedNumber(fetched) + " fetched (" + byteSize(files.bytesFetched) + ")"
                        : std::string("nothing fetched")));
        co_return 0;
    }

    // The game runs: wait for its end and take its exit status.
    if (launch.kind != LaunchStatus::Kind::Running || !launch.process) {
        status("The game has ended");
        co_return 0;
    }
    co_return co_await waitForGame(launch.process);
}

} // namespace hm::cli
