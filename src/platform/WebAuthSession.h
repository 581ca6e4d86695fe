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
    // Offers a callback URL. Accepted only while this session waits, with the session's scheme, and, when the URL
    // carries "state", only with the state of the start URL; anything else is ignored and logged without contents.
    bool deliver(const QUrl& callbackURL);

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
