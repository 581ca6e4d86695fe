// SPDX-License-Identifier: MIT
// The sign-in action of the account view: runs the web sign-in and turns its failures into the alert's text.
#pragma once

#include "core/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace hm {

class BrowserAuthSession;

class SignInViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(bool errorMessageShown READ errorMessageShown NOTIFY errorMessageShownChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // While waiting: the sign-in page's address, for a player whose browser did not open it, and whether it did.
    Q_PROPERTY(QString startAddress READ startAddress NOTIFY signingInChanged)
    Q_PROPERTY(bool browserOpened READ browserOpened NOTIFY signingInChanged)
    Q_PROPERTY(QString browserHint READ browserHint CONSTANT)
    // Why the last pasted address was not taken; empty when none was refused.
    Q_PROPERTY(QString pasteMessage READ pasteMessage NOTIFY pasteMessageChanged)
    // A quiet word on how the last attempt ended when it is no error ("Login cancelled."); empty otherwise.
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
public:
    explicit SignInViewModel(QObject* parent = nullptr);
    ~SignInViewModel() override;

    Q_INVOKABLE void signIn();       // the "Sign In" action (does nothing while signingIn)
    Q_INVOKABLE void cancel();       // the Cancel control while waiting: ends the wait with "Login cancelled."
    Q_INVOKABLE void dismissError(); // the alert's "OK": hides the alert and empties credentials
    // The "hearthmark:" address the browser was sent to, pasted by the player; true when the sign-in took it.
    Q_INVOKABLE bool usePastedAddress(const QString& address);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    bool signingIn() const { return m_signingIn; }
    bool errorMessageShown() const { return m_errorMessageShown; }
    QString errorMessage() const { return m_errorMessage; }
    QString startAddress() const;
    bool browserOpened() const;
    QString browserHint() const;
    QString pasteMessage() const { return m_pasteMessage; }
    QString note() const { return m_note; }

signals:
    void appStateChanged();
    void signingInChanged();
    void errorMessageShownChanged();
    void errorMessageChanged();
    void pasteMessageChanged();
    void noteChanged();

private:
    QCoro::Task<void> run();
    void setSigningIn(bool value);
    void setPasteMessage(const QString& message);
    void setNote(const QString& note);

    QPointer<AppState> m_appState;
    bool m_signingIn = false;
    bool m_errorMessageShown = false;
    QString m_errorMessage;
    QString m_pasteMessage;
    QString m_note;
    std::shared_ptr<BrowserAuthSession> m_session; // while waiting
};

} // namespace hm
