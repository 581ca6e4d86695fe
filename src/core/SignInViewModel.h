// Stand-in; the real one comes from the sign-in branch.
// The sign-in action of the account view: its progress, its error alert, and the credentials it stores.
#pragma once

#include "AppState.h"

#include <QObject>
#include <QPointer>

namespace hm {

class SignInViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(bool errorMessageShown READ errorMessageShown NOTIFY errorMessageShownChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    explicit SignInViewModel(QObject* parent = nullptr);
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void dismissError();

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    bool signingIn() const { return m_signingIn; }
    bool errorMessageShown() const { return m_errorMessageShown; }
    QString errorMessage() const { return m_errorMessage; }

signals:
    void appStateChanged();
    void signingInChanged();
    void errorMessageShownChanged();
    void errorMessageChanged();

private:
    void fail(const QString& message);

    QPointer<AppState> m_appState;
    bool m_signingIn = false;
    bool m_errorMessageShown = false;
    QString m_errorMessage;
};

} // namespace hm
