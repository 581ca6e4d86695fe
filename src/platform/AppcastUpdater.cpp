// SPDX-License-Identifier: MIT
#include "platform/AppcastUpdater.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#ifndef HEARTHMARK_APPCAST_URL
// Fetches an appcast, picks the highest version in it and reports how that compares with the
// running one. checkForUpdates starts the deadline and calls request; data gathers in m_body
// through takeData until finished either follows a redirect with another request or parses the
// feed and compares versions. A failure found during the transfer goes through fail, which aborts
// the reply so that finished still does the reporting. Every outcome ends in report, which clears
// the checking state before it announces the result. m_reply names the one running transfer and is
// null between transfers.
#define HEARTHMARK_APPCAST_URL ""
#endif

namespace hm {

namespace {

const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

struct VersionPart {
    bool number;
    QStringView text;
};

// Digits of other scripts are left out because compareNumbers relies on the code order of 0 to 9;
// such characters act as separators.
bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Splits "1.2b3" into the number 1, the number 2, the tag b and the number 3. The parts are views
// into the given text, which must outlive them. Text without digits or letters gives no parts.
std::vector<VersionPart> versionParts(QStringView version) {
    std::vector<VersionPart> parts;
    qsizetype i = 0;
    while (i < version.size()) {
        const bool digit = isAsciiDigit(version[i]);
        if (!digit && !version[i].isLetter()) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < version.size() && (digit ? isAsciiDigit(version[end]) : version[end].isLetter()))
            ++end;
        parts.push_back({digit, version.sliced(i, end - i)});
        i = end;
    }
    return parts;
}

// A text of zeros alone becomes empty, which compareEndWith uses as its test for zero.
QStringView withoutLeadingZeros(QStringView digits) {
    qsizetype i = 0;
    while (i < digits.size() && digits[i] == u'0')
        ++i;
    return digits.sliced(i);
}

// Works on the digits as text, so a number of any length cannot overflow. Without leading zeros
// the longer one is larger (10 against 9), and at equal length the character order is the numeric
// order.
int compareNumbers(QStringView a, QStringView b) {
    a = withoutLeadingZeros(a);
    b = withoutLeadingZeros(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}

// One version has ended; `rest` is the next part of the other. Returns how the ended one compares with it.
int compareEndWith(const VersionPart& rest) {
    if (!rest.number)
        return 1; // a tag after the end marks a pre-release of the ended version
    return withoutLeadingZeros(rest.text).isEmpty() ? 0 : -1;
}

// No name lookup is made: apart from localhost, the host must itself be a loopback IP address. Any
// other name leaves QHostAddress null and is refused.
bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isWebLink(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

// The item's own link is preferred over its release notes. A text that is not an absolute http or
// https URL is passed over, and an empty URL means that there is nothing to open.
QUrl webLink(const AppcastItem& item) {
    for (const QString& text : {item.link, item.releaseNotesLink}) {
        const QUrl url(text, QUrl::StrictMode);
        if (isWebLink(url))
            return url;
    }
    return {};
}

QString tooLarge() {
    return QStringLiteral("it is larger than %1 MiB").arg(AppcastUpdater::maximumFeedSize / (1024 * 1024));
}

// User name and password are dropped because the result is put into messages for the user.
QString shown(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

} // namespace

int compareVersions(QStringView a, QStringView b) {
    const auto partsA = versionParts(a);
    const auto partsB = versionParts(b);
    // Runs to the longer of the two lists, since parts left over in one version can still decide
    // the order.
    for (size_t i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        if (i >= partsA.size()) {
            if (const int order = compareEndWith(partsB[i]))
                return order;
            continue;
        }
        if (i >= partsB.size()) {
            // compareEndWith judges the version that ended, here b, so the sign is turned to speak
            // for a: for 1.2rc1 against 1.2 it returns 1, and the result is -1.
            if (const int order = compareEndWith(partsA[i]))
                return -order;
            continue;
        }
        const VersionPart& partA = partsA[i];
        const VersionPart& partB = partsB[i];
        if (partA.number != partB.number)
            return partA.number ? 1 : -1;
        const int order =
            partA.number ? compareNumbers(partA.text, partB.text) : partA.text.compare(partB.text, Qt::CaseInsensitive);
        // QStringView::compare promises just a sign, so its result is reduced to -1 or 1.
        if (order != 0)
            return (order > 0) - (order < 0);
    }
    return 0;
}

// Walks rss, channel and item with nested readNextStartElement loops, each of which ends at its
// parent's end tag. Every branch must therefore consume its element completely, or the loop around
// it would stop too early.
Appcast parseAppcast(const QByteArray& document) {
    Appcast appcast;
    QXmlStreamReader reader(document);
    bool sawRss = false;
    bool sawChannel = false;
    bool sawItem = false;
    // Requiring an empty namespace keeps elements such as an Atom link inside the channel or item
    // from being taken for the RSS element of the same name.
    auto isRss = [&](QStringView name) { return reader.namespaceUri().isEmpty() && reader.name() == name; };
    auto isSparkle = [&](QStringView name) {
        return reader.namespaceUri() == sparkleNamespace && reader.name() == name;
    };

    if (reader.readNextStartElement()) {
        sawRss = isRss(u"rss");
        if (!sawRss)
            reader.skipCurrentElement();
        while (sawRss && reader.readNextStartElement()) {
            if (!isRss(u"channel")) {
                reader.skipCurrentElement();
                continue;
            }
            sawChannel = true;
            while (reader.readNextStartElement()) {
                if (!isRss(u"item")) {
                    reader.skipCurrentElement();
                    continue;
                }
                sawItem = true;
                AppcastItem item;
                QString enclosureVersion;
                QString enclosureShortVersion;
                while (reader.readNextStartElement()) {
                    if (isRss(u"title")) {
                        // A title may hold markup, whose text is kept. The other fields are read
                        // without this option, so a child element in one of them is a reader error
                        // and rejects the feed.
                        item.title = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                    } else if (isRss(u"link")) {
                        item.link = reader.readElementText().trimmed();
                    } else if (isSparkle(u"version")) {
                        item.version = reader.readElementText().trimmed();
                    } else if (isSparkle(u"shortVersionString")) {
                        item.shortVersion = reader.readElementText().trimmed();
                    } else if (isSparkle(u"releaseNotesLink")) {
                        item.releaseNotesLink = reader.readElementText().trimmed();
                    } else if (isRss(u"enclosure")) {
                        // Only its version attributes are read; the enclosure itself is never fetched.
                        const auto attributes = reader.attributes();
                        enclosureVersion =
                            attributes.value(sparkleNamespace, QLatin1StringView("version")).toString().trimmed();
                        enclosureShortVersion =
                            attributes.value(sparkleNamespace, QLatin1StringView("shortVersionString"))
                                .toString()
                                .trimmed();
                        // Even an empty enclosure has an end element; left unread, it would end
                        // the item loop and lose the elements after it.
                        reader.skipCurrentElement();
                    } else {
                        reader.skipCurrentElement();
                    }
                }
                // The fallbacks wait until the whole item is read because the enclosure may come
                // before or after the version elements. The order matters too: shortVersion must
                // have its enclosure value before it can stand in for a missing version.
                if (item.version.isEmpty())
                    item.version = enclosureVersion;
                if (item.shortVersion.isEmpty())
                    item.shortVersion = enclosureShortVersion;
                if (item.version.isEmpty())
                    item.version = item.shortVersion;
                if (!item.version.isEmpty())
                    appcast.items.push_back(std::move(item));
            }
        }
    }
    // Reads on to the end so that a fault after the last element read, such as a cut-off document,
    // is also found. It also covers a document whose root is not rss.
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();

    if (reader.hasError())
        appcast.error = QStringLiteral("%1 (line %2, column %3)")
                            .arg(reader.errorString())
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber());
    else if (!sawRss)
        appcast.error = QStringLiteral("the document is not an RSS feed");
    else if (!sawChannel)
        appcast.error = QStringLiteral("the feed has no channel");
    else if (sawItem && appcast.items.empty())
        appcast.error = QStringLiteral("no item names a version");
    // An error leaves no items, so a feed that breaks after some good items cannot yield a partial
    // answer.
    if (!appcast.error.isEmpty())
        appcast.items.clear();
    return appcast;
}

AppcastUpdater::AppcastUpdater(QString feedUrl, QString currentVersion, QObject* parent)
    : Updater(parent), m_feedText(std::move(feedUrl)), m_feedUrl(m_feedText, QUrl::StrictMode),
      m_currentVersion(std::move(currentVersion)), m_network(new QNetworkAccessManager(this)) {
    // An unusable feed is remembered here instead of reported; checkForUpdates shows the text when
    // the user asks.
    if (m_feedText.isEmpty())
        m_unusable = QStringLiteral("This build of Hearthmark has no update feed configured.");
    else if (const QString problem = feedUrlProblem(m_feedUrl); !problem.isEmpty())
        m_unusable = QStringLiteral("The update feed %1 cannot be used: %2.")
                         .arg(m_feedUrl.isValid() ? shown(m_feedUrl) : m_feedText, problem);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no complete answer within %1 seconds").arg(timeoutMs / 1000)); });
    // Readiness is reported once the event loop runs, as Sparkle's observation does, so that an owner created
    // right after this object sees the change.
    if (m_unusable.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_ready = true;
                // If a check was started before this ran, checking is still impossible and nothing
                // changed for observers; report emits the signal when that check ends.
                if (!m_checking)
                    emit canCheckForUpdatesChanged();
            },
            Qt::QueuedConnection);
}

AppcastUpdater::~AppcastUpdater() {
    if (m_reply) {
        // abort emits finished at once, so the connections must go first or finished would report
        // from an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QString AppcastUpdater::configuredFeedUrl() {
    const QString fromEnvironment = qEnvironmentVariable("HEARTHMARK_APPCAST_URL");
    return fromEnvironment.isEmpty() ? QStringLiteral(HEARTHMARK_APPCAST_URL) : fromEnvironment;
}

QString AppcastUpdater::feedUrlProblem(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("it is not an absolute http(s) URL");
    if (url.scheme() == u"https")
        return {};
    if (url.scheme() == u"http" && isLoopbackHost(url.host()))
        return {};
    return QStringLiteral("it must use https (http only for 127.0.0.1, ::1 and localhost)");
}

bool AppcastUpdater::canCheckForUpdates() const {
    return m_ready && !m_checking;
}

QString AppcastUpdater::unavailableReason() const {
    if (m_feedText.isEmpty())
        return QStringLiteral("no update feed is configured");
    if (!m_unusable.isEmpty())
        return QStringLiteral("the update feed cannot be used");
    if (m_checking)
        return QStringLiteral("a check is running");
    return {};
}

void AppcastUpdater::checkForUpdates() {
    if (m_checking)
        return; // one check at a time
    // The report is queued so that checkFinished arrives after this call has returned, as it does
    // for a real check. m_checking stays false.
    if (!m_unusable.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { report(QStringLiteral("Update checking is not available"), m_unusable); },
            Qt::QueuedConnection);
        return;
    }
    // Taken before m_checking changes: a call made before readiness leaves canCheckForUpdates
    // false throughout, so no change is signalled.
    const bool couldCheck = canCheckForUpdates();
    m_checking = true;
    m_redirects = 0;
    // Started here and not in request, so the first transfer and its redirects share one limit of
    // 60 seconds.
    m_deadline.start(timeoutMs);
    request(m_feedUrl);
    if (couldCheck)
        emit canCheckForUpdatesChanged();
}

void AppcastUpdater::request(const QUrl& url) {
    QNetworkRequest request(url);
    // Redirects are followed here, not by the network layer, so that each one is checked like the feed's address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A cached feed could hide a new release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Hearthmark/%1").arg(m_currentVersion));

    // A redirect's own body must not end up in front of the feed that follows it.
    m_body.clear();
    m_failure.clear();
    m_currentUrl = url;
    m_reply = m_network->get(request);
    QNetworkReply* reply = m_reply;
    // Stops an oversized feed before its body arrives. The header may be missing or wrong, so
    // appendBody still counts the bytes.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maximumFeedSize)
            fail(tooLarge());
    });
    connect(reply, &QNetworkReply::readyRead, this, &AppcastUpdater::takeData);
    connect(reply, &QNetworkReply::finished, this, &AppcastUpdater::finished);
}

bool AppcastUpdater::appendBody(QNetworkReply* reply) {
    // Asks for at most one byte beyond the limit, enough to tell that the feed is too large
    // without storing more. With 1,000,000 bytes held and a limit of 1,048,576, it reads up to
    // 48,577.
    m_body += reply->read(maximumFeedSize + 1 - m_body.size());
    return m_body.size() <= maximumFeedSize;
}

void AppcastUpdater::takeData() {
    if (m_reply && !appendBody(m_reply))
        fail(tooLarge());
}

void AppcastUpdater::fail(QString reason) {
    // The first reason is kept; later calls for the same transfer do nothing.
    if (!m_reply || !m_failure.isEmpty())
        return;
    m_failure = std::move(reason);
    // The reason must be stored before this, because finished runs inside abort. When abort
    // returns, the result has been reported and m_reply is null.
    m_reply->abort(); // finishes the reply, which reports the failure
}

void AppcastUpdater::finished() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // Collects bytes that readyRead did not deliver and applies the size limit to them too.
    if (m_failure.isEmpty() && reply->error() == QNetworkReply::NoError && !appendBody(reply))
        m_failure = tooLarge();
    // Cleared before anything is reported or requested, since request stores the next reply here.
    // The old reply is deleted later because this runs inside its own signal.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    const auto failed = [&](const QString& reason) {
        report(QStringLiteral("Could not check for updates"),
               QStringLiteral("The update feed %1 could not be read: %2.").arg(feedName(), reason));
    };
    // Comes before the reply's error, which after abort would just say that the operation was
    // cancelled.
    if (!m_failure.isEmpty())
        return failed(m_failure);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // A 3xx answer without a target is not followed and is reported by its status below.
    if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400 && !target.isEmpty()) {
        // https stays https; plain http only from a loopback address to a loopback address.
        const QUrl next = m_currentUrl.resolved(target);
        const bool secure = next.scheme() == u"https" && !next.host().isEmpty();
        const bool loopback = next.scheme() == u"http" && m_currentUrl.scheme() == u"http" &&
                              isLoopbackHost(m_currentUrl.host()) && isLoopbackHost(next.host());
        if (!secure && !loopback)
            return failed(QStringLiteral("it redirects to %1, which is not an https address").arg(shown(next)));
        // The count covers the whole check: five redirects are followed, the sixth fails.
        if (++m_redirects > maximumRedirects)
            return failed(QStringLiteral("it redirects more than %1 times").arg(maximumRedirects));
        return request(next);
    }
    // Tested before the reply's error so that a 404 is named by its status. A transfer that got no
    // HTTP answer has no valid status and goes on to the switch.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300))
        return failed(QStringLiteral("the server answered with HTTP status %1").arg(status.toInt()));
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return failed(QStringLiteral("the server could not be reached (%1)").arg(reply->errorString()));
    default:
        return failed(QStringLiteral("the transfer failed (%1)").arg(reply->errorString()));
    }

    const Appcast appcast = parseAppcast(m_body);
    if (!appcast.error.isEmpty())
        return failed(QStringLiteral("it is not a valid appcast: %1").arg(appcast.error));

    // Feed order is not trusted, so all items are compared; of equal versions the first is kept.
    const AppcastItem* newest = nullptr;
    for (const AppcastItem& item : appcast.items)
        if (!newest || compareVersions(item.version, newest->version) > 0)
            newest = &item;
    // A feed without items leaves newest null and counts as up to date, as does a running version
    // above all those listed.
    if (newest && compareVersions(newest->version, m_currentVersion) > 0)
        return report(
            QStringLiteral("A new version of Hearthmark is available"),
            QStringLiteral("Hearthmark %1 is available; you have %2.").arg(newest->shownVersion(), m_currentVersion),
            webLink(*newest));
    report(QStringLiteral("Hearthmark is up to date"),
           QStringLiteral("Hearthmark %1 is the newest version available.").arg(m_currentVersion));
}

// The state is reset before the signals go out, so a slot that handles checkFinished can start the
// next check at once.
void AppcastUpdater::report(QString title, QString message, QUrl link) {
    const bool wasChecking = m_checking;
    m_checking = false;
    m_deadline.stop();
    m_body.clear();
    if (wasChecking && m_ready)
        emit canCheckForUpdatesChanged();
    emit checkFinished(std::move(title), std::move(message), std::move(link));
}

// Messages name the configured feed even when the failure came after a redirect.
QString AppcastUpdater::feedName() const {
    return shown(m_feedUrl);
}

} // namespace hm
