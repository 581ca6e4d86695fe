// SPDX-License-Identifier: MIT
// hearthmark-cli install and launch: the launch pipeline with each step as a phase of the progress display.
#include "Cli.h"
#include "CliAccount.h"
#include "CliText.h"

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
        if (!co_await ensureSignedIn(state))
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

    // Steps become phases; the batches, which run at once, give each phase its counts and bytes.
    enum class Batch { none, java, assets, libraries };
    auto batchOf = [](const std::string& name) {
        return name == "Asset Collection"                          ? Batch::assets
               : name == "Libraries"                               ? Batch::libraries
               : name == "client jar" || name.starts_with("Java ") ? Batch::java // "Java 17 runtime"
                                                                   : Batch::none;
    };
    std::map<std::string, FileCounts> batches; // the latest counts of each batch, by name
    Batch shown = Batch::none;
    // The shown phase's counts: those of its batches together.
    auto show = [&](Batch batch) {
        if (batch == Batch::none || batch != shown)
            return;
        std::optional<FileCounts> sum;
        for (const auto& [name, counts] : batches) {
            if (batchOf(name) != batch)
                continue;
            if (!sum)
                sum.emplace();
            *sum += counts;
            if (name.starts_with("Java "))
                progress.rename(escapeForTerminal(name));
        }
        if (sum)
            progress.setCounts(*sum);
    };
    auto begin = [&](std::string phase, Batch batch, WhenIntact whenIntact = WhenIntact::countFiles) {
        progress.begin(std::move(phase), whenIntact);
        shown = batch;
        show(batch);
    };
    QObject context;
    QObject::connect(&state, &AppState::launchStatusChanged, &context, [&] {
        const LaunchStatus& launch = state.launchStatus();
        if (launch.kind != LaunchStatus::Kind::starting)
            return;
        if (launch.text == "Patching for ARM")
            begin("version", Batch::none);
        else if (launch.text == "Starting Java Download")
            begin("Java runtime", Batch::java, WhenIntact::upToDate);
        else if (launch.text == "Starting Asset Download")
            begin("assets", Batch::assets);
        else if (launch.text == "Starting Library Download")
            begin("libraries", Batch::libraries);
        else if (launch.text == "Installing Natives")
            begin("natives", Batch::none);
        else if (launch.text == "Launching game")
            progress.end();
    });
    QObject::connect(&state, &AppState::javaDownloadChanged, &context, [&] {
        if (state.javaDownload() > 0)
            progress.setFraction(state.javaDownload());
    });
    QObject::connect(&state, &AppState::assetDownloadChanged, &context,
                     [&] { progress.setFraction(state.assetDownload()); });
    QObject::connect(&state, &AppState::libraryDownloadChanged, &context,
                     [&] { progress.setFraction(state.libraryDownload()); });
    DownloadManager::setObserver([&](const DownloadManager::BatchProgress& batch) {
        const Batch which = batchOf(batch.name);
        if (which == Batch::none)
            return;
        batches[batch.name] = FileCounts{batch.finishedItems, batch.presentItems, batch.totalItems,
                                         batch.finishedBytes, batch.fetchedBytes, batch.totalBytes};
        show(which);
    });

    auto failure = std::make_shared<std::exception_ptr>();
    m_onInterrupt = [&] {
        progress.say("Interrupted: stopping the downloads. The next run resumes where this one stopped.");
        state.cancelLaunch();
    };
    LaunchOptions options;
    options.startGame = startGame;
    options.memoryGigabytes = memory;
    options.onFailure = [failure](std::exception_ptr error) { *failure = error; };
    status(std::string(startGame ? "Launching " : "Installing ") + id);
    co_await state.launch(*pair, options);
    DownloadManager::setObserver({});
    m_onInterrupt = {};

    const LaunchStatus launch = state.launchStatus();
    if (m_interrupted) {
        progress.end();
        error("Interrupted. The next run resumes where this one stopped.");
        co_return exitInterrupted;
    }
    if (launch.kind == LaunchStatus::Kind::failed) {
        progress.end();
        m_progress.reset();
        error(escapeForTerminal(launch.text.toStdString(), 500));
        if (const std::string detail = failureDetail(*failure); !detail.empty())
            error("  " + escapeForTerminal(detail, 500));
        co_return exitFailure;
    }
    progress.end();
    if (!startGame) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", double(clock.elapsed()) / 1000);
        const FileCounts& files = progress.totals();
        const std::uint64_t fetched = files.items - files.presentItems;
        status("Installed " + id + " in " + elapsed + ": " + groupedNumber(files.items) + " files verified, " +
               (fetched ? groupedNumber(fetched) + " fetched (" + byteSize(files.fetchedBytes) + ")"
                        : std::string("nothing fetched")));
        co_return 0;
    }

    // The game runs: wait for its end and take its exit status.
    if (launch.kind != LaunchStatus::Kind::running || !launch.process) {
        status("The game has ended");
        co_return 0;
    }
    co_return co_await waitForGame(launch.process);
}

} // namespace hm::cli
