// SPDX-License-Identifier: MIT
// The updater off Apple platforms: reads a Sparkle-format appcast (RSS 2.0 with the sparkle namespace), compares the
// newest version it lists with the running one and tells the user. It never downloads an enclosure or runs anything.
#pragma once

#include "platform/Updater.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <QUrl>

#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace hm {

// Orders two version texts: negative when a is older than b, 0 when they are the same version, positive when newer.
// A version is read as a sequence of numbers (runs of digits) and tags (runs of letters); every other character
// only separates them. The sequences are compared part by part:
// - numbers numerically, whatever their length (1.10 > 1.9, 1.02 == 1.2);
// - tags case-insensitively in alphabetical order (a < alpha < b < beta < rc);
// - a number is newer than a tag in the same place (1.2.1 > 1.2b3, 1.2.0 > 1.2b3);
// - where one version has ended, it counts as zero against a number of the other (1.0 == 1.0.0, 1.0.1 > 1.0) and as
//   the release against a tag of the other, which marks a pre-release (1.2 > 1.2rc1 > 1.2b3).
int compareVersions(QStringView a, QStringView b);

struct AppcastItem {
    QString title;
    QString version;          // sparkle:version, the version compared with the running one
    QString shortVersion;     // sparkle:shortVersionString, the version shown to the user; may be empty
    QString link;             // the item's link, as written
    QString releaseNotesLink; // sparkle:releaseNotesLink, as written

    QString shownVersion() const { return shortVersion.isEmpty() ? version : shortVersion; }
};

struct Appcast {
    std::vector<AppcastItem> items; // only items that name a version, in feed order
    QString error;                  // why the document is not an appcast; empty when it is one
};

// Reads a feed. sparkle:version and sparkle:shortVersionString are read from the item's own elements or, where an
// item has none, from its enclosure's attributes; an item with a shortVersionString only is compared by that.
// sparkle:minimumSystemVersion only concerns macOS and is ignored. Items that name no version are left out; a feed
// whose items all name none is not an appcast, a feed without items is one that lists no release.
Appcast parseAppcast(const QByteArray& document);

class AppcastUpdater : public Updater {
    Q_OBJECT
public:
    static constexpr qint64 maximumFeedSize = 1024 * 1024;
    static constexpr int timeoutMs = 60'000;
    static constexpr int maximumRedirects = 5;

    // feedUrl: the appcast's address; empty when no feed is configured. currentVersion: the running version.
    AppcastUpdater(QString feedUrl, QString currentVersion, QObject* parent = nullptr);
    ~AppcastUpdater() override;

    // The environment variable HEARTHMARK_APPCAST_URL when it is set and not empty, else the build's feed (empty
    // when the build has none).
    static QString configuredFeedUrl();
    // Why the URL cannot be a feed (it must be https, or http to a loopback host), or empty when it can.
    static QString feedUrlProblem(const QUrl& url);

    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    QString unavailableReason() const override;

private:
    void request(const QUrl& url);
    bool appendBody(QNetworkReply* reply); // false once the body is over the size limit
    void takeData();
    void fail(QString reason);
    void finished();
    void report(QString title, QString message, QUrl link = {});
    QString feedName() const;

    QString m_feedText;
    QUrl m_feedUrl;
    QString m_unusable; // why the updater cannot check, empty when it can
    QString m_currentVersion;
    bool m_ready = false;
    bool m_checking = false;
    int m_redirects = 0;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QUrl m_currentUrl; // the address of the running request, after the redirects followed so far
    QByteArray m_body;
    QString m_failure; // set when the check stopped the transfer itself
    QTimer m_deadline;
};

} // namespace hm
