// SPDX-License-Identifier: MIT
// hearthmark: the desktop launcher. One AppState and one updater for the process, and a main window on them.
//   hearthmark [--service-url URL] [hearthmark:CALLBACK-URL]
#include "ManPage.h"

#include "account/LauncherService.h"
#include "core/AppState.h"
#include "core/ProcessPlatform.h"
#include "platform/SecureStore.h"
#include "platform/Updater.h"
#include "platform/UrlHandoff.h"
#include "platform/WebAuthSession.h"
#include "ui/HearthmarkApp.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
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
    page.item("-h, --help", "write a summary of the options and end");
    page.item("--version", "write the version and end");
    page.item("--print-man-page", "write this page in roff and end");
    page.item("hearthmark:URL", "the address the web browser is sent to at the end of a sign-in: it is handed to "
                                "the hearthmark already running, which finishes that sign-in, and this process ends. "
                                "The desktop entry registers hearthmark for these addresses.");
    page.section("ENVIRONMENT");
    page.item("HEARTHMARK_SERVICE_URL", "the launcher service, when --service-url does not name one; without either, "
                                        "the address entered in the window (kept in the settings) is used");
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

constexpr const char* usage =
    "Usage: hearthmark [--service-url URL] [hearthmark:URL]\n"
    "Opens the launcher's window: every version of the game, sign-in, install and play.\n"
    "\n"
    "  --service-url URL  the launcher service for this run (else HEARTHMARK_SERVICE_URL, else the address\n"
    "                     entered in the window, kept in the settings); https, or http on this computer\n"
    "  -h, --help         this help\n"
    "  --version          the version\n"
    "  hearthmark:URL     the address a sign-in ends on: handed to the hearthmark that waits for it\n"
    "\n"
    "hearthmark-cli does the same on the command line; see hearthmark(1) and hearthmark-cli(1).\n";

// Qt's own options, which the application object takes; those marked take a value.
struct QtOption {
    const char* name;
    bool value;
};
constexpr QtOption qtOptions[] = {
    {"-platform", true},      {"-platformpluginpath", true},
    {"-platformtheme", true}, {"-plugin", true},
    {"-qmljsdebugger", true}, {"-qwindowgeometry", true},
    {"-geometry", true},      {"-qwindowtitle", true},
    {"-title", true},         {"-qwindowicon", true},
    {"-icon", true},          {"-display", true},
    {"-style", true},         {"-stylesheet", true},
    {"-session", true},       {"-name", true},
    {"-reverse", false},      {"-nograb", false},
    {"-dograb", false},       {"-widgetcount", false},
};

// What is wrong with the command line, before any window: an unknown option, a missing value, an unexpected
// argument; empty when every word is taken.
std::string commandLineProblem(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--service-url") {
            if (i + 1 >= argc)
                return "--service-url needs a URL";
            ++i;
            continue;
        }
        if (word.rfind("--service-url=", 0) == 0 || word.rfind("hearthmark:", 0) == 0)
            continue;
        const auto qt = std::find_if(std::begin(qtOptions), std::end(qtOptions), [&](const QtOption& option) {
            return word == option.name || word == std::string("-") + option.name;
        });
        if (qt != std::end(qtOptions)) {
            i += qt->value ? 1 : 0;
            continue;
        }
        // Outside text on a terminal: only printable ASCII, and not much of it.
        std::string shown;
        for (const char c : word.substr(0, 80))
            shown += (c >= 0x20 && c < 0x7f) ? c : '?';
        if (word.size() > 1 && word[0] == '-')
            return "unknown option " + shown;
        return "unexpected argument " + shown;
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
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
    if (const std::string problem = commandLineProblem(argc, argv); !problem.empty()) {
        std::fprintf(stderr, "hearthmark: %s (hearthmark --help lists the options)\n", problem.c_str());
        return 2;
    }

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
        QString address;
        if (arguments[i] == QLatin1String("--service-url"))
            address = arguments[++i];
        else if (arguments[i].startsWith(QLatin1String("--service-url=")))
            address = arguments[i].mid(int(std::strlen("--service-url=")));
        else
            continue;
        if (const auto problem = hm::LauncherService::configure(address)) {
            std::fprintf(stderr, "%s\n", qPrintable(*problem));
            return hm::HearthmarkApp::showStartupProblem(*problem);
        }
    }
    // An address the option, the environment or the build names must be usable; opened from a menu there is no
    // terminal to read, so the problem is shown in a window too. No address, or a stored one that cannot be used:
    // the start view asks for one.
    hm::ServiceChoice service = hm::AppState::chooseService();
    if (!service.problem.isEmpty() && service.source != hm::ServiceSource::stored) {
        std::fprintf(stderr, "%s\n", qPrintable(service.problem));
        return hm::HearthmarkApp::showStartupProblem(service.problem);
    }

    if (const std::string problem = hm::installProcessPlatform(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return hm::HearthmarkApp::showStartupProblem(QString::fromStdString(problem));
    }

    hm::HearthmarkApp hearthmark(std::make_shared<hm::KeychainSecureStore>(), hm::Updater::createDefault(),
                                 std::move(service));
    hearthmark.newWindow();
#ifdef HEARTHMARK_TEST_HOOKS
    hm::TestHook hook(hearthmark);
#endif
    return QGuiApplication::exec();
}
