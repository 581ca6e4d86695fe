// SPDX-License-Identifier: MIT
// hearthmark-cli's main: the URL hand-off of a sign-in, Ctrl-C, and one run of the command line (see Cli.h).
#include "Cli.h"
#include "CliText.h"

#include "core/Preferences.h"
#include "core/ProcessPlatform.h"
#include "platform/UrlHandoff.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace hm;
using namespace hm::cli;

namespace {

// Ctrl-C: a pipe the signal handler writes to, read on the main thread.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
    const char byte = 1;
    // write() may be called in a signal handler; Qt and the streams may not. A failed write on a
    // full pipe loses nothing, since the bytes already there wake the main thread.
    [[maybe_unused]] const auto written = ::write(interruptPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    // A browser handing a sign-in callback URL to the waiting hearthmark-cli signin.
    if (auto exitCode = UrlHandoff::handOffFromArguments(argc, argv))
        return *exitCode;
    QCoreApplication app(argc, argv);
    // One command and its end: the settings are read as they are when it starts.
    Preferences::watchOtherProcesses(false);
    // A file past the size limit fails its write (and says so) rather than ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication::setOrganizationName("Hearthmark");
    QCoreApplication::setApplicationName("Hearthmark");
    QCoreApplication::setApplicationVersion(HEARTHMARK_VERSION);

    if (const std::string problem = installProcessPlatform(); !problem.empty()) {
        writeLine("hearthmark-cli: " + problem);
        return exitFailure;
    }
    Cli cli(app.arguments());
    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&cli] {
            char bytes[16];
            while (::read(interruptPipe[0], bytes, sizeof bytes) > 0) {
            }
            cli.interrupt();
        });
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }

    int exitCode = exitFailure;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            exitCode = co_await cli.run();
        } catch (const std::exception& e) {
            writeLine("hearthmark-cli: " + escapeForTerminal(e.what(), 500));
            exitCode = exitFailure;
        } catch (...) {
            writeLine("hearthmark-cli: unexpected failure");
            exitCode = exitFailure;
        }
        QCoreApplication::exit(exitCode);
    };
    QTimer::singleShot(0, [&] { task(); });
    app.exec();
    return exitCode;
}
