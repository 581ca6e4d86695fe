// SPDX-License-Identifier: MIT
// The web-authentication session: opens a start URL in the system browser and waits for the one callback URL of
// its scheme, which reaches it through the URL hand-off or deliver(). Completes exactly once.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QUrl>

#include <memory>

namespace hm {

class UrlHandoffServer;

class WebAuthSession : public QObject {
    Q_OBJECT
public:
    static constexpr int cancelledCode = 1; // the user cancelled the sign-in
    static constexpr int failedCode = 2;    // the session could not wait for a callback
    // The longest callback URL taken, however it arrives (the OS, the hand-off socket, a pasted address).
    static constexpr qsizetype maximumCallbackLength = 16384;

    // Either a callback URL or an error code with a readable message.
    struct Outcome {
        QUrl callbackURL;
        int errorCode = 0;
        QString errorMessage;
    };

    WebAuthSession(QUrl startURL, QString callbackScheme, QObject* parent = nullptr);
    // A session still waiting ends as cancelled.
    ~WebAuthSession() override;

    // Waits for callbacks, then opens the start URL in the browser: `$BROWSER URL` when BROWSER is set, otherwise
    // the desktop's URL handler in a GUI application, otherwise xdg-open (open on macOS).
    void start();
    // Ends the wait as cancelled.
    void cancel();
    // Offers a callback URL. Accepted only while this session waits, with the session's scheme and the state of
    // the start URL (see carriesState), and at most maximumCallbackLength long encoded; anything else is ignored
    // and logged without contents, and the wait goes on.
    bool deliver(const QUrl& callbackURL);
    // Whether the URL's query carries the item "state" exactly once, with exactly this value (compared in constant
    // time). Every way a callback reaches a sign-in (the OS, the hand-off, a pasted address) is judged by this.
    static bool carriesState(const QUrl& callbackURL, const QString& state);

    bool isWaiting() const { return m_waiting; }
    bool browserOpened() const { return m_browserOpened; }
    const QUrl& startURL() const { return m_startURL; }
    QFuture<Outcome> completion() const { return m_promise->future(); }

    // The session of this process that waits, if any, and an entry for URLs the OS hands to the application.
    static WebAuthSession* waiting();
    static bool deliverToWaiting(const QUrl& callbackURL);
    // Takes the URLs the OS hands to the application as open events (macOS: the bundle's URL type) and offers
    // those of the scheme to the waiting session. Call once, after creating the application object.
    static void receiveOpenedUrls(const QString& callbackScheme = QStringLiteral("hearthmark"));

signals:
    void completed();

private:
    void finish(Outcome outcome);

    QUrl m_startURL;
    QString m_scheme;
    QString m_state;
    bool m_started = false;
    bool m_waiting = false;
    bool m_browserOpened = false;
    std::shared_ptr<QPromise<Outcome>> m_promise;
    UrlHandoffServer* m_handoff = nullptr;
};

} // namespace hm
