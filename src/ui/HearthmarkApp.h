// SPDX-License-Identifier: MIT
// The desktop application: owns the one AppState and the one UpdaterViewModel for the life of the process and
// opens main windows that all show them.
#pragma once

#include "core/AppState.h"
#include "core/UpdaterViewModel.h"
#include "platform/SecureStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <QQuickWindow>

namespace hm {

class HearthmarkApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The process has one HearthmarkApp")
public:
    // The state uses `service` (by default the one AppState::chooseService finds).
    HearthmarkApp(std::shared_ptr<SecureStore> secureStore, std::unique_ptr<Updater> updater,
                  std::optional<ServiceChoice> service = std::nullopt, QObject* parent = nullptr);
    ~HearthmarkApp() override;

    AppState& appState() { return *m_appState; }
    UpdaterViewModel& updater() { return *m_updater; }
    QQmlApplicationEngine& engine() { return m_engine; }

    // Opens another main window on the same state; start-up runs only once per process.
    Q_INVOKABLE QQuickWindow* newWindow();
    // Shows a folder in the system's file browser; an empty path does nothing. When the folder is gone or no
    // browser opens it, the application-wide alert says so with the path and the reason; returns whether it opened.
    Q_INVOKABLE bool openDirectory(const QString& path) const;

    // Shows why the launcher cannot start in a window of its own until the user quits; returns the exit status
    // for that (2, as for a bad setting on the command line).
    static int showStartupProblem(const QString& message);

private:
    QQmlApplicationEngine m_engine;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<UpdaterViewModel> m_updater;
    QList<QPointer<QQuickWindow>> m_windows;
};

} // namespace hm
