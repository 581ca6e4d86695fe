// Stand-in; the real one comes from the sign-in branch.
// The silent credential refresh of the start view: exchanges the stored refresh token for credentials.
#pragma once

#include "AppState.h"

#include <QObject>
#include <QPointer>

namespace hm {

class RefreshViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
public:
    explicit RefreshViewModel(QObject* parent = nullptr);
    Q_INVOKABLE void start();

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    bool signingIn() const { return m_signingIn; }
    QString message() const { return m_message; }

signals:
    void appStateChanged();
    void signingInChanged();
    void messageChanged();

private:
    QPointer<AppState> m_appState;
    bool m_signingIn = false;
    QString m_message;
};

} // namespace hm
