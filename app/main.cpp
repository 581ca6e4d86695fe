// SPDX-License-Identifier: MIT
// hearthmark: the desktop launcher. One AppState and one updater for the process, and a main window on them.
//   hearthmark [--service-url URL] [hearthmark:CALLBACK-URL]
#include "account/LauncherService.h"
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

#ifdef HEARTHMARK_TEST_HOOKS
#include "TestHook.h"
#endif

Q_IMPORT_QML_PLUGIN(HearthmarkPlugin)

int main(int argc, char** argv) {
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

    hm::HearthmarkApp hearthmark(std::make_shared<hm::KeychainSecureStore>(), hm::Updater::createDefault());
    hearthmark.newWindow();
#ifdef HEARTHMARK_TEST_HOOKS
    hm::TestHook hook(hearthmark);
#endif
    return QGuiApplication::exec();
}
