// SPDX-License-Identifier: MIT
#include "HearthmarkApp.h"

#include "core/Preferences.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QUrl>

namespace hm {

HearthmarkApp::HearthmarkApp(std::shared_ptr<SecureStore> secureStore, std::unique_ptr<Updater> updater,
                             std::optional<ServiceChoice> service, QObject* parent)
    : QObject(parent), m_appState(std::make_unique<AppState>(
                           std::move(secureStore), service ? std::move(*service) : AppState::chooseService())),
      m_updater(std::make_unique<UpdaterViewModel>(std::move(updater))) {
    // Qt 6.4 places the module's files under qrc:/Hearthmark.
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    // Quit (the menu item and its shortcut) ends the application. Queued, so that the item's handler returns
    // before the windows go away.
    connect(&m_engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    // The command line may have changed the settings while the window was in the background; the watcher
    // normally tells already, a read on activation makes sure.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                Preferences::shared().reload();
        });
}

HearthmarkApp::~HearthmarkApp() {
    // The windows bind to the state: they go first.
    for (const auto& window : m_windows)
        delete window.data();
}

QQuickWindow* HearthmarkApp::newWindow() {
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Hearthmark/MainWindow.qml")));
    QObject* object = component.createWithInitialProperties({
        {QStringLiteral("appState"), QVariant::fromValue(m_appState.get())},
        {QStringLiteral("updater"), QVariant::fromValue(m_updater.get())},
        {QStringLiteral("app"), QVariant::fromValue(this)},
    });
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        qFatal("MainWindow could not be created: %s", qPrintable(component.errorString()));
    }
    // A closed window is hidden; it goes away then (the last one closing quits the application).
    connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (!visible)
            window->deleteLater();
    });
    m_windows.append(window);
    window->show();
    return window;
}

int HearthmarkApp::showStartupProblem(const QString& message) {
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    connect(&engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    engine.setInitialProperties({{QStringLiteral("message"), message}});
    engine.load(QUrl(QStringLiteral("qrc:/Hearthmark/StartupProblem.qml")));
    if (engine.rootObjects().isEmpty())
        return 2;
    QGuiApplication::exec();
    return 2;
}

bool HearthmarkApp::openDirectory(const QString& path) const {
    if (path.isEmpty())
        return false;
    const QFileInfo folder(path);
    QString reason;
    if (!folder.exists())
        reason = QStringLiteral("the folder does not exist");
    else if (!folder.isDir())
        reason = QStringLiteral("it is not a folder");
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        reason = QStringLiteral("no file browser could be started to show it");
    if (reason.isEmpty())
        return true;
    m_appState->presentAlert(QStringLiteral("Could not open the folder"), path + ": " + reason + ".");
    return false;
}

} // namespace hm
