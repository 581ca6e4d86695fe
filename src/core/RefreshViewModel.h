// SPDX-License-Identifier: MIT
// The credential refresh view: exchanges the stored refresh token for credentials as soon as it appears.
#pragma once

#include "core/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace hm {

class RefreshViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    // The exchange ended without credentials and may be tried again (the token is kept).
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY signingInChanged)
public:
    explicit RefreshViewModel(QObject* parent = nullptr);

    // Called when RefreshAuthView appears, and by its Try Again. The exchange begins on the next turn of the
    // event loop, never inside the change that made the view appear (an answer that is in already would be
    // applied inside it, where the views miss it), and ends within exchangeBound() whatever the request does.
    Q_INVOKABLE void start();
    static std::chrono::milliseconds exchangeBound();

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    bool signingIn() const { return m_signingIn; }
    bool canRetry() const {
        return !m_signingIn && !m_message.isEmpty() && m_appState && m_appState->hasRefreshToken();
    }
    QString message() const { return m_message; }

signals:
    void appStateChanged();
    void signingInChanged();
    void messageChanged();

private:
    QCoro::Task<void> refresh(quint64 exchange, CancelToken token);
    void setSigningIn(bool value);
    void setMessage(const QString& message);

    QPointer<AppState> m_appState;
    bool m_signingIn = false;
    QString m_message;
    quint64 m_exchange = 0; // exchanges begun; an outcome of an earlier one is dropped
    CancelToken m_token;    // the running exchange's
};

} // namespace hm
