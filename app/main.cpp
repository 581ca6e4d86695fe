// SPDX-License-Identifier: MIT
// hearthmark: the desktop launcher. One AppState and one updater for the process, and a main window on them.
//   hearthmark [--service-url URL] [hearthmark:CALLBACK-URL]
#include "ManPage.h"

#include "account/LauncherService.h"
#include "core/ProcessPlatform.h"
#include "platform/SecureStore.h"
#include "platform/Updater.h"
#include "platform/UrlHandoff.h"
#include "platform/WebAuthSession.h"
#include "ui/HearthmarkApp.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef HEARTHMARK_TEST_HOOKS
#include "TestHook.h"
#endif

Q_IMPORT_QML_PLUGIN(HearthmarkPlugin)

namespace {

// hearthmark(1), for the package: written without opening a window, so a build machine needs no display.
std::string manPage() {
    hm::ManPage page("HEARTHMARK", "hearthmark " HEARTHMARK_VERSION);
    page.section("NAME");
    page.name("hearthmark", "a launcher for Minecraft: Java Edition");
    page.section("SYNOPSIS");
    page.synopsis("hearthmark", "[--service-url URL] [hearthmark:URL]");
    page.section("DESCRIPTION");
    page.paragraph("hearthmark opens a window with every version of the game, the latest release and snapshot on "
                   "top and the player's favourites first. It signs the player in with a Microsoft account through "
                   "the launcher service, installs the chosen version (its version document, client jar, Java "
                   "runtime, assets, libraries and natives) into its own directory and runs the game, showing each "
                   "step's progress on the version's row. It exports a version's document as a JSON file, and its "
                   "settings hold the memory the game may use.");
    page.paragraph("hearthmark-cli(1) does the same on the command line, with the same preferences and secure store.");
    page.section("OPTIONS");
    page.item("--service-url URL", "the launcher service to use in place of HEARTHMARK_SERVICE_URL or the built-in "
                                   "one; it must use https, except on loopback hosts");
    page.item("--version", "write the version and end");
    page.item("--print-man-page", "write this page in roff and end");
    page.item("hearthmark:URL", "the address the web browser is sent to at the end of a sign-in: it is handed to "
                                "the hearthmark already running, which finishes that sign-in, and this process ends. "
                                "The desktop entry registers hearthmark for these addresses.");
    page.section("ENVIRONMENT");
    page.item("HEARTHMARK_SERVICE_URL", "the launcher service, when --service-url does not name one");
    page.item("HEARTHMARK_JAVA_RUNTIME_INDEX", "the game vendor's Java runtime index the runtimes come from off "
                                               "Apple silicon, in place of the built-in one");
    page.item("HEARTHMARK_PLATFORM", "the platform to play as instead of this machine's (macos-arm64, linux-x86_64, "
                                     "linux-arm64, ...), for tests and development");
    page.item("QT_QUICK_CONTROLS_STYLE", "the look of the window's controls (Fusion when unset)");
    page.launcherFiles();
    page.section("SEE ALSO");
    page.paragraph("hearthmark-cli(1)");
    return page.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-man-page") == 0) {
        const std::string page = manPage();
        std::fwrite(page.data(), 1, page.size(), stdout);
        return 0;
    }
    // The same version as the package and hearthmark-cli, without opening a window.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("hearthmark " HEARTHMARK_VERSION);
        return 0;
    }
    // A sign-in callback opened by the browser goes to the launcher that is already running.
    if (const std::optional<int> handedOff = hm::UrlHandoff::handOffFromArguments(argc, argv))
        return *handedOff;

#ifndef Q_OS_MACOS
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
#endif
    QGuiApplication app(argc, argv);
    // A file past the size limit fails its write (and the alert says so) rather than ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QGuiApplication::setOrganizationName(QStringLiteral("Hearthmark"));
    QGuiApplication::setApplicationName(QStringLiteral("Hearthmark"));
    QGuiApplication::setApplicationVersion(QStringLiteral(HEARTHMARK_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("hearthmark"));
    hm::WebAuthSession::receiveOpenedUrls();
    const QStringList arguments = QGuiApplication::arguments();

    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--service-url"))
            continue;
        if (i + 1 >= arguments.size()) {
            std::fputs("--service-url needs a URL\n", stderr);
            return 2;
        }
        if (const auto problem = hm::LauncherService::configure(arguments[++i])) {
            std::fprintf(stderr, "%s\n", qPrintable(*problem));
            return hm::HearthmarkApp::showStartupProblem(*problem);
        }
    }
    // Opened from a menu there is no terminal to read: the problem is shown in a window too.
    if (const auto base = hm::LauncherService::configuredBaseURL(); std::holds_alternative<QString>(base)) {
        std::fprintf(stderr, "%s\n", qPrintable(std::get<QString>(base)));
        return hm::HearthmarkApp::showStartupProblem(std::get<QString>(base));
    }

    if (const std::string problem = hm::installProcessPlatform(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return hm::HearthmarkApp::showStartupProblem(QString::fromStdString(problem));
    }

    hm::HearthmarkApp hearthmark(std::make_shared<hm::KeychainSecureStore>(), hm::Updater::createDefault());
    hearthmark.newWindow();
#ifdef HEARTHMARK_TEST_HOOKS
    hm::TestHook hook(hearthmark);
#endif
    return QGuiApplication::exec();
}
