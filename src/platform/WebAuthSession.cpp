// SPDX-License-Identifier: MIT
#include "WebAuthSession.h"

#include "UrlHandoff.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUrlQuery>

#include <cstdio>
#include <optional>

namespace hm {

namespace {

WebAuthSession* waitingSession = nullptr;

void logLine(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// `$BROWSER URL`: the first of its colon-separated commands, with "%s" standing for the URL when it is given.
bool openWithBrowserVariable(const QString& variable, const QUrl& url) {
    const QString command = variable.section(QLatin1Char(':'), 0, 0).trimmed();
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    const QString text = QString::fromUtf8(url.toEncoded());
    bool substituted = false;
    for (QString& argument : arguments) {
        if (argument.contains(QLatin1String("%s"))) {
            argument.replace(QLatin1String("%s"), text);
            substituted = true;
        }
    }
    if (!substituted)
        arguments << text;
    return QProcess::startDetached(program, arguments);
}

} // namespace

// The desktop's URL handler, which receiveOpenedUrls (DesktopUrls.cpp, the GUI's side) brings along: the command
// line then does without the GUI libraries.
bool (*desktopOpener)(const QUrl&) = nullptr;

namespace {

bool openInBrowser(const QUrl& url) {
    if (const QString browser = qEnvironmentVariable("BROWSER"); !browser.trimmed().isEmpty())
        return openWithBrowserVariable(browser, url);
    if (desktopOpener && QCoreApplication::instance() && QCoreApplication::instance()->inherits("QGuiApplication"))
        return desktopOpener(url);
#ifdef Q_OS_MACOS
    return QProcess::startDetached(QStringLiteral("open"), {QString::fromUtf8(url.toEncoded())});
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromUtf8(url.toEncoded())});
#endif
}

// Equal texts, in a time that does not tell how much of a guess was right.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

bool WebAuthSession::carriesState(const QUrl& callbackURL, const QString& state) {
    if (state.isEmpty())
        return false;
    // Items of the query only: a "state" in the fragment or under another spelling of the key does not count.
    std::optional<QByteArray> found;
    for (const QByteArray& item : callbackURL.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray key = QByteArray::fromPercentEncoding(equals < 0 ? item : item.left(equals));
        if (key != "state")
            continue;
        if (found || equals < 0)
            return false; // doubled, or without a value
        found = QByteArray::fromPercentEncoding(item.mid(equals + 1));
    }
    return found && equalInConstantTime(*found, state.toUtf8());
}

WebAuthSession::WebAuthSession(QUrl startURL, QString callbackScheme, QObject* parent)
    : QObject(parent), m_startURL(std::move(startURL)), m_scheme(std::move(callbackScheme)),
      m_state(QUrlQuery(m_startURL).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)),
      m_promise(std::make_shared<QPromise<Outcome>>()) {
    m_promise->start();
}

WebAuthSession::~WebAuthSession() {
    if (!m_promise->future().isFinished())
        finish({{}, cancelledCode, QStringLiteral("Login cancelled.")});
}

WebAuthSession* WebAuthSession::waiting() {
    return waitingSession;
}

bool WebAuthSession::deliverToWaiting(const QUrl& callbackURL) {
    if (!waitingSession) {
        logLine("Ignored a sign-in callback: no sign-in is waiting");
        return false;
    }
    return waitingSession->deliver(callbackURL);
}

void WebAuthSession::start() {
    if (m_started)
        return;
    m_started = true;
    if (waitingSession) {
        finish({{}, failedCode, QStringLiteral("Another sign-in is already waiting for its browser.")});
        return;
    }
    m_handoff = new UrlHandoffServer([this](const QUrl& url) { return deliver(url); }, this);
    if (auto problem = m_handoff->listen()) {
        finish({{}, failedCode, *problem});
        return;
    }
    m_waiting = true;
    waitingSession = this;
    m_browserOpened = openInBrowser(m_startURL);
    if (!m_browserOpened)
        logLine("Could not open a web browser for the sign-in page");
}

void WebAuthSession::cancel() {
    if (m_waiting)
        finish({{}, cancelledCode, QStringLiteral("Login cancelled.")});
}

bool WebAuthSession::deliver(const QUrl& callbackURL) {
    if (!m_waiting) {
        logLine("Ignored a sign-in callback: no sign-in is waiting");
        return false;
    }
    if (!callbackURL.isValid() || callbackURL.scheme().compare(m_scheme, Qt::CaseInsensitive) != 0) {
        logLine("Ignored a sign-in callback: not a URL of this launcher");
        return false;
    }
    if (callbackURL.toEncoded().size() > maximumCallbackLength) {
        logLine("Ignored a sign-in callback longer than 16384 bytes");
        return false;
    }
    if (!carriesState(callbackURL, m_state)) {
        logLine("Ignored a sign-in callback: it belongs to another sign-in");
        return false;
    }
    finish({callbackURL, 0, {}});
    return true;
}

void WebAuthSession::finish(Outcome outcome) {
    m_waiting = false;
    if (waitingSession == this)
        waitingSession = nullptr;
    if (m_handoff) {
        m_handoff->close();
        // Closed now; deleted later, since the URL that completes the session may come from its own connection.
        m_handoff->deleteLater();
        m_handoff = nullptr;
    }
    m_promise->addResult(std::move(outcome));
    m_promise->finish();
    emit completed();
}

} // namespace hm
