// SPDX-License-Identifier: MIT
// The credential refresh view: exchanges the stored refresh token for credentials as soon as it appears.
#pragma once

#include "core/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace hm {

class RefreshViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
public:
    explicit RefreshViewModel(QObject* parent = nullptr);

    Q_INVOKABLE void start(); // called when RefreshAuthView appears

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    bool signingIn() const { return m_signingIn; }
    QString message() const { return m_message; }

signals:
    void appStateChanged();
    void signingInChanged();
    void messageChanged();

private:
    QCoro::Task<void> refresh();
    void setSigningIn(bool value);
    void setMessage(const QString& message);

    QPointer<AppState> m_appState;
    bool m_signingIn = false;
    QString m_message;
};

} // namespace hm
