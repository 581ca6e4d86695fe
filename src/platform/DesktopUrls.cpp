// SPDX-License-Identifier: MIT
// The GUI's side of the web sign-in: URLs the OS hands to the application as open events, and the desktop's URL
// handler for the browser. Apart from WebAuthSession.cpp so that only a program that takes open events links the
// GUI libraries.
#include "WebAuthSession.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileOpenEvent>

namespace hm {

extern bool (*desktopOpener)(const QUrl&);

namespace {

// Offers the application's URL open events of one scheme to the waiting session.
class OpenedUrlFilter : public QObject {
public:
    OpenedUrlFilter(QString scheme, QObject* parent) : QObject(parent), m_scheme(std::move(scheme)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FileOpen) {
            const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
            if (url.scheme().compare(m_scheme, Qt::CaseInsensitive) == 0) {
                WebAuthSession::deliverToWaiting(url);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_scheme;
};

} // namespace

void WebAuthSession::receiveOpenedUrls(const QString& callbackScheme) {
    desktopOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(new OpenedUrlFilter(callbackScheme, application));
}

} // namespace hm
