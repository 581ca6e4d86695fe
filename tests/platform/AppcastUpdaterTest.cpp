// SPDX-License-Identifier: MIT
// The appcast updater against feeds served on 127.0.0.1, and the version order it compares with.
#include "platform/AppcastUpdater.h"

#include "support/LoopbackServer.h"
#include "support/QtPrinting.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace hm;

namespace {

// Holds the three arguments of the checkFinished signal. The link stays empty when there is
// nothing to open.
struct CheckResult {
    QString title;
    QString message;
    QUrl link;
};

// Starts a check and waits for what it reports.
CheckResult check(Updater& updater) {
    std::optional<CheckResult> result;
    // Connecting before the check starts matters because a refused feed may be reported at once,
    // from within checkForUpdates.
    const auto connection =
        QObject::connect(&updater, &Updater::checkFinished, [&](QString title, QString message, QUrl link) {
            result = CheckResult{title, message, link};
        });
    updater.checkForUpdates();
    // Waits up to 120,000 milliseconds, two minutes, so that a slow machine does not fail the
    // test.
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, 120'000)) << "the check never finished";
    // The slot writes to a local variable by reference. Left connected, a later signal from the
    // same updater would write to it after this function has returned.
    QObject::disconnect(connection);
    // After a timeout the caller gets empty texts, so its own comparisons fail instead of an empty
    // optional being read.
    return result.value_or(CheckResult{});
}

std::string fixtureFeed(const test::LoopbackServer& server) {
    QFile file(QStringLiteral(HEARTHMARK_FIXTURES "/appcast/appcast.xml"));
    // ASSERT_TRUE cannot be used in a function that returns a value, so a file that does not open
    // is recorded and the feed comes back empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // The fixture marks its own links with @BASE@. Replacing it with the address of this server
    // keeps the enclosures local, where requests for them are counted.
    return file.readAll().replace("@BASE@", QByteArray::fromStdString(server.base())).toStdString();
}

// Puts the items into a feed that declares the sparkle prefix. They are inserted as they are,
// which lets a test pass broken markup on purpose.
std::string feedWithItems(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Hearthmark</title>)" +
           items + "</channel></rss>";
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// These four titles tell the outcomes of a check apart: newer version, nothing newer, failed
// attempt, and no usable feed.
const QString newVersionTitle = QStringLiteral("A new version of Hearthmark is available");
const QString upToDateTitle = QStringLiteral("Hearthmark is up to date");
const QString failureTitle = QStringLiteral("Could not check for updates");
const QString unavailableTitle = QStringLiteral("Update checking is not available");

TEST(VersionOrder, ComparesAsTheTableSays) {
    struct Row {
        const char* a;
        const char* b;
        int order; // how a compares with b
    };
    // Numbers compare by value, so 1.10 is above 1.9, and zeros at the front of a part or at the
    // end of the version change nothing. The 20-digit pair is too large for a signed 64-bit number
    // and differs in its last digit. Letters mark something before the release: 1.2a1, 1.2b1,
    // 1.2rc1, 1.2 is rising order. Case and separators do not count, but "beta" and "b" are
    // different words. Empty text equals 0.
    const Row rows[] = {
        {"1.10", "1.9", 1},
        {"1.0", "1.0.0", 0},
        {"1", "1.0.0.0", 0},
        {"1.0.1", "1.0", 1},
        {"1.02", "1.2", 0},
        {"2.0", "1.99.99", 1},
        {"0.1.0", "0.2", -1},
        {"10.0", "9.9", 1},
        {"12345678901234567890.1", "12345678901234567889.9", 1},
        {"1.2b3", "1.2", -1},
        {"1.2b3", "1.2b4", -1},
        {"1.2b10", "1.2b9", 1},
        {"1.2a1", "1.2b1", -1},
        {"1.2b9", "1.2rc1", -1},
        {"1.2rc1", "1.2", -1},
        {"1.2rc1", "1.2.0", -1},
        {"1.2b3", "1.2.1", -1},
        {"1.2.0b1", "1.2", -1},
        {"1.2B3", "1.2b3", 0},
        {"1.2-beta-3", "1.2 beta 3", 0},
        {"1.2beta3", "1.2b3", 1},
        {"", "0", 0},
        {"", "0.0.1", -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(compareVersions(QString::fromUtf8(row.a), QString::fromUtf8(row.b)), row.order)
            << row.a << " against " << row.b;
        // Swapping the two versions must flip the sign, which also catches a comparison that
        // treats its sides differently.
        EXPECT_EQ(compareVersions(QString::fromUtf8(row.b), QString::fromUtf8(row.a)), -row.order)
            << row.b << " against " << row.a;
    }
}

TEST(AppcastUpdater, ComparesTheFeedsNewestVersionWithTheRunningOneAndNeverFetchesAnEnclosure) {
    test::LoopbackServer server;
    server.serve("/appcast.xml", fixtureFeed(server));
    // The downloads are really served, so a fetch would succeed and show up in the request count
    // instead of failing unnoticed.
    for (const char* path :
         {"/downloads/Hearthmark-1.9.0.zip", "/downloads/Hearthmark-1.10.0.zip", "/downloads/Hearthmark-1.10.0b2.zip"})
        server.serve(path, std::string(4096, 'x'));

    struct Row {
        QString running;
        QString title;
        QString message;
        QUrl link;
    };
    const QUrl releaseLink("https://hearthmark.example/releases/1.10");
    // The beta 1.10.0b3 precedes 1.10.0 and is offered the update. Both 1.10.0 and 1.10 equal the
    // newest version, and 2.0 is beyond it, so these three are up to date and get no link. An
    // update message shows the feed's short form, 1.10.
    const Row rows[] = {
        {"1.9.0", newVersionTitle, "Hearthmark 1.10 is available; you have 1.9.0.", releaseLink},
        {"1.10.0b3", newVersionTitle, "Hearthmark 1.10 is available; you have 1.10.0b3.", releaseLink},
        {"1.10.0", upToDateTitle, "Hearthmark 1.10.0 is the newest version available.", {}},
        {"1.10", upToDateTitle, "Hearthmark 1.10 is the newest version available.", {}},
        {"2.0", upToDateTitle, "Hearthmark 2.0 is the newest version available.", {}},
    };
    for (const Row& row : rows) {
        AppcastUpdater updater(qs(server.url("/appcast.xml")), row.running);
        const CheckResult result = check(updater);
        EXPECT_EQ(result.title, row.title) << row.running.toStdString();
        EXPECT_EQ(result.message, row.message) << row.running.toStdString();
        EXPECT_EQ(result.link, row.link) << row.running.toStdString();
    }
    EXPECT_EQ(server.requestCount("/appcast.xml"), int(std::size(rows)));
    // Five rows make five checks and so five requests. A total that is also five leaves no room
    // for a download.
    EXPECT_EQ(server.totalRequests(), int(std::size(rows))) << "only the feed is ever requested";
}

TEST(AppcastUpdater, NamesTheFeedAndTheReasonWhenItCannotBeRead) {
    test::LoopbackServer server;
    test::LoopbackServer::Reply failing;
    failing.status = 500;
    failing.body = "internal error";
    server.serve("/status-500.xml", failing);
    // The closing tag of the item is cut short, so the XML breaks off in the middle of a tag.
    server.serve("/malformed.xml", feedWithItems("<item><sparkle:version>2.0</sparkle:version></it"));
    server.serve("/html.xml", "<html><body>Not a feed</body></html>");
    server.serve("/no-channel.xml", "<rss version=\"2.0\"></rss>");
    server.serve("/no-versions.xml", feedWithItems("<item><title>Version 2</title></item>"));
    // The sparkle prefix is used without being declared, which a parser that knows namespaces
    // rejects.
    server.serve("/undeclared-prefix.xml",
                 "<rss version=\"2.0\"><channel><item><sparkle:version>2</sparkle:version></item></channel></rss>");
    // The title alone takes 1024 * 1024 bytes, exactly 1 MiB, so the markup around it pushes the
    // feed over the limit. It is otherwise well formed and has a version, which leaves size as the
    // one reason to refuse it.
    server.serve("/huge.xml", feedWithItems("<item><title>" + std::string(1024 * 1024, 'x') +
                                            "</title><sparkle:version>2.0</sparkle:version></item>"));
    server.serve("/empty.xml", "");
    std::string closedPortFeed;
    {
        // The server lives only in this block. Its URL is kept, and once it is destroyed nothing
        // listens there, so the connection is refused.
        test::LoopbackServer closed;
        closedPortFeed = closed.url("/appcast.xml");
    }

    // Reasons that end in a colon and a space are followed by the parser's own words, which are
    // not compared. The address "/missing.xml" was not registered, hence status 404.
    const std::pair<std::string, QString> rows[] = {
        {server.url("/status-500.xml"), "the server answered with HTTP status 500"},
        {server.url("/missing.xml"), "the server answered with HTTP status 404"},
        {server.url("/malformed.xml"), "it is not a valid appcast: "},
        {server.url("/html.xml"), "it is not a valid appcast: the document is not an RSS feed"},
        {server.url("/no-channel.xml"), "it is not a valid appcast: the feed has no channel"},
        {server.url("/no-versions.xml"), "it is not a valid appcast: no item names a version"},
        {server.url("/undeclared-prefix.xml"), "it is not a valid appcast: "},
        {server.url("/huge.xml"), "it is larger than 1 MiB"},
        {server.url("/empty.xml"), "it is not a valid appcast: "},
        {closedPortFeed, "the server could not be reached (Connection refused)"},
    };
    for (const auto& [feed, reason] : rows) {
        AppcastUpdater updater(qs(feed), "1.0");
        const CheckResult result = check(updater);
        EXPECT_EQ(result.title, failureTitle) << feed;
        // Compares just the beginning, because of those open-ended reasons.
        EXPECT_TRUE(result.message.startsWith("The update feed " + qs(feed) + " could not be read: " + reason))
            << result.message.toStdString();
        EXPECT_TRUE(result.link.isEmpty()) << feed;
        EXPECT_TRUE(updater.canCheckForUpdates()) << "a failed check may be tried again: " << feed;
    }
}

TEST(AppcastUpdater, AFeedWithoutReleasesMeansUpToDate) {
    test::LoopbackServer server;
    // A channel without any items is a valid feed that offers nothing. That differs from items
    // that carry no version, which the previous test expects to be an error.
    server.serve("/appcast.xml", feedWithItems(""));
    AppcastUpdater updater(qs(server.url("/appcast.xml")), "1.0");
    const CheckResult result = check(updater);
    EXPECT_EQ(result.title, upToDateTitle);
    EXPECT_EQ(result.message, "Hearthmark 1.0 is the newest version available.");
}

TEST(AppcastUpdater, RefusesAnHttpsFeedWhoseCertificateIsNotTrusted) {
    // Declared before the server, so the folder with the certificate files is deleted after the
    // server is gone.
    QTemporaryDir folder;
    const std::string certificate = folder.filePath("cert.pem").toStdString();
    const std::string key = folder.filePath("key.pem").toStdString();
    test::writeSelfSignedCertificate(certificate, key);
    test::LoopbackServer server(certificate, key);
    // The feed offers 2.0 to a running 1.0. If the certificate were accepted, the title would
    // announce a new version, so the failure title shows that the feed was not used.
    server.serve("/appcast.xml", feedWithItems("<item><sparkle:version>2.0</sparkle:version></item>"));
    AppcastUpdater updater(qs(server.url("/appcast.xml")), "1.0");
    const CheckResult result = check(updater);
    EXPECT_EQ(result.title, failureTitle);
    // What follows the bracket comes from the network library and is not compared.
    EXPECT_TRUE(result.message.startsWith("The update feed " + qs(server.url("/appcast.xml")) +
                                          " could not be read: the transfer failed ("))
        << result.message.toStdString();
}

TEST(AppcastUpdater, PassesOnlyWebLinks) {
    // Links with the schemes javascript, file and hearthmark are dropped, as is an http link
    // without a host. When the item's link is refused, the release notes link takes its place. An
    // item with no link at all is also fine.
    const std::pair<std::string, QUrl> rows[] = {
        {"<link>javascript:alert(document.cookie)</link>", {}},
        {"<link>file:///etc/passwd</link>", {}},
        {"<link>hearthmark://auth?signInResult=x</link>", {}},
        {"<link>http:relative</link>", {}},
        {"<link>http://hearthmark.example/releases/2.0</link>", QUrl("http://hearthmark.example/releases/2.0")},
        {"<link>javascript:void(0)</link>"
         "<sparkle:releaseNotesLink>https://hearthmark.example/notes/2.0</sparkle:releaseNotesLink>",
         QUrl("https://hearthmark.example/notes/2.0")},
        {"", {}},
    };
    test::LoopbackServer server;
    for (const auto& [link, expected] : rows) {
        // Serving the same path again puts the feed for this row in place of the one before it.
        server.serve("/appcast.xml", feedWithItems("<item><title>Version 2.0</title>" + link +
                                                   "<sparkle:version>2.0</sparkle:version></item>"));
        AppcastUpdater updater(qs(server.url("/appcast.xml")), "1.0");
        const CheckResult result = check(updater);
        // A refused link does not hide the update: the new version is still announced, just with
        // nothing to open.
        EXPECT_EQ(result.title, newVersionTitle) << link;
        EXPECT_EQ(result.link, expected) << link;
    }
}

TEST(AppcastUpdater, RefusesAFeedThatIsNeitherHttpsNorLoopback) {
    // The third feed begins like a loopback address but is a domain name, so the whole host has to
    // be judged and not its first characters. A loopback host does not help when the scheme is
    // ftp, and a bare file name is not an absolute URL.
    const std::pair<QString, QString> rows[] = {
        {"", "This build of Hearthmark has no update feed configured."},
        {"http://hearthmark.example/appcast.xml",
         "The update feed http://hearthmark.example/appcast.xml cannot be used: it must use https (http only for "
         "127.0.0.1, ::1 and localhost)."},
        {"http://127.0.0.1.hearthmark.example/appcast.xml",
         "The update feed http://127.0.0.1.hearthmark.example/appcast.xml cannot be used: it must use https (http "
         "only for 127.0.0.1, ::1 and localhost)."},
        {"ftp://127.0.0.1/appcast.xml",
         "The update feed ftp://127.0.0.1/appcast.xml cannot be used: it must use https (http only for 127.0.0.1, "
         "::1 and localhost)."},
        {"appcast.xml", "The update feed appcast.xml cannot be used: it is not an absolute http(s) URL."},
    };
    for (const auto& [feed, message] : rows) {
        AppcastUpdater updater(feed, "1.0");
        int changes = 0;
        QObject::connect(&updater, &Updater::canCheckForUpdatesChanged, [&] { ++changes; });
        // Gives any queued change of the flag a chance to arrive, so that the count of zero below
        // means something.
        QCoreApplication::processEvents();
        EXPECT_FALSE(updater.canCheckForUpdates()) << feed.toStdString();
        // Asking for a check anyway still yields a result that explains the problem, so a caller
        // that waits for checkFinished is not left hanging.
        const CheckResult result = check(updater);
        EXPECT_EQ(result.title, unavailableTitle) << feed.toStdString();
        EXPECT_EQ(result.message, message);
        EXPECT_FALSE(updater.canCheckForUpdates()) << feed.toStdString();
        EXPECT_EQ(changes, 0) << feed.toStdString();
        // The menu says why it is disabled.
        EXPECT_EQ(updater.unavailableReason(),
                  feed.isEmpty() ? "no update feed is configured" : "the update feed cannot be used");
    }
}

TEST(AppcastUpdater, FeedAddressRule) {
    // Plain http is accepted for the whole 127 block, for the IPv6 loopback address and for
    // localhost in either case. The neighbouring 128 block, the next IPv6 address and a domain
    // that merely begins with localhost are refused. So is an https URL without a host.
    const std::pair<const char*, bool> rows[] = {
        {"https://hearthmark.example/appcast.xml", true},
        {"http://127.0.0.1:8080/appcast.xml", true},
        {"http://127.1.2.3/appcast.xml", true},
        {"http://[::1]:8080/appcast.xml", true},
        {"http://localhost/appcast.xml", true},
        {"http://LocalHost/appcast.xml", true},
        {"http://hearthmark.example/appcast.xml", false},
        {"http://128.0.0.1/appcast.xml", false},
        {"http://[::2]/appcast.xml", false},
        {"http://localhost.hearthmark.example/appcast.xml", false},
        {"file:///tmp/appcast.xml", false},
        {"https:///appcast.xml", false},
    };
    // feedUrlProblem describes what is wrong, so an empty text means that the feed can be used.
    for (const auto& [url, usable] : rows)
        EXPECT_EQ(AppcastUpdater::feedUrlProblem(QUrl(url, QUrl::StrictMode)).isEmpty(), usable) << url;
}

TEST(AppcastUpdater, FollowsRedirectsOnlyToSafeAddressesAndOnlySoFar) {
    test::LoopbackServer server;
    server.serve("/appcast.xml", feedWithItems("<item><sparkle:version>2.0</sparkle:version></item>"));
    // Registers a reply at the path that sends the client on to the target. The target is passed
    // as it is, so it may be relative.
    auto redirect = [&](const std::string& path, const std::string& target) {
        test::LoopbackServer::Reply reply;
        reply.redirectTo = target;
        server.serve(path, reply);
    };
    redirect("/moved.xml", server.url("/appcast.xml"));
    redirect("/moved-relative.xml", "/appcast.xml");
    redirect("/to-plain-http.xml", "http://198.51.100.7/appcast.xml");
    redirect("/to-file.xml", "file:///etc/passwd");
    // Builds a chain in which hop0 leads to hop1 and so on up to hop7, longer than the limit, so
    // that the limit and not the end of the chain stops the updater.
    for (int i = 0; i < 8; ++i)
        redirect("/hop" + std::to_string(i) + ".xml", server.url("/hop" + std::to_string(i + 1) + ".xml"));

    // Both kinds of move reach the feed. The plain http and file targets are refused by the same
    // rule as a configured feed, and the message names the target. It also quotes the configured
    // address, not the one reached last.
    const std::pair<std::string, QString> rows[] = {
        {"/moved.xml", "Hearthmark 2.0 is available; you have 1.0."},
        {"/moved-relative.xml", "Hearthmark 2.0 is available; you have 1.0."},
        {"/to-plain-http.xml", "The update feed " + qs(server.url("/to-plain-http.xml")) +
                                   " could not be read: it redirects to http://198.51.100.7/appcast.xml, which is "
                                   "not an https address."},
        {"/to-file.xml", "The update feed " + qs(server.url("/to-file.xml")) +
                             " could not be read: it redirects to file:///etc/passwd, which is not an https address."},
        {"/hop0.xml",
         "The update feed " + qs(server.url("/hop0.xml")) + " could not be read: it redirects more than 5 times."},
    };
    for (const auto& [path, message] : rows) {
        AppcastUpdater updater(qs(server.url(path)), "1.0");
        EXPECT_EQ(check(updater).message, message) << path;
    }
    // Five redirects lead from hop0 to hop5. The answer of hop5 would be the sixth, so the updater
    // gives up before asking for hop6.
    EXPECT_EQ(server.requestCount("/hop6.xml"), 0);
}

TEST(AppcastUpdater, CannotCheckUntilReadyNorWhileACheckRuns) {
    test::LoopbackServer server;
    server.serve("/appcast.xml", feedWithItems("<item><sparkle:version>1.0</sparkle:version></item>"));
    AppcastUpdater updater(qs(server.url("/appcast.xml")), "1.0");
    std::vector<bool> reported;
    // Records the flag as seen inside the slot, which shows that it has already changed when the
    // signal is sent.
    QObject::connect(&updater, &Updater::canCheckForUpdatesChanged,
                     [&] { reported.push_back(updater.canCheckForUpdates()); });
    std::optional<bool> flagWhenFinished;
    int results = 0;
    QObject::connect(&updater, &Updater::checkFinished, [&] {
        ++results;
        flagWhenFinished = updater.canCheckForUpdates();
    });

    // The updater is not ready straight after construction. It becomes ready later, so a listener
    // connected in between still hears of the change.
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(test::waitUntil([&] { return updater.canCheckForUpdates(); }));
    EXPECT_EQ(reported, std::vector<bool>{true});

    updater.checkForUpdates();
    // The flag drops before checkForUpdates returns, without waiting for the event loop. A menu
    // item bound to it is therefore disabled at once.
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
    updater.checkForUpdates(); // ignored while the first check runs
    ASSERT_TRUE(test::waitUntil([&] { return results > 0; }));
    // When the result arrives the flag is already true again, so a slot may start the next check
    // right away.
    EXPECT_EQ(flagWhenFinished, true);
    EXPECT_EQ(reported, (std::vector<bool>{true, false, true}));
    // Lets a stray second result come in before the count; had the ignored call been queued, it
    // could show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(results, 1);
    EXPECT_EQ(server.requestCount("/appcast.xml"), 1);
}

TEST(AppcastUpdater, TheDefaultUpdaterReadsTheFeedNamedByTheEnvironment) {
    test::LoopbackServer server;
    server.serve("/appcast.xml", feedWithItems("<item><sparkle:version>0.9</sparkle:version></item>"));
    // The variable has to be set before createDefault, which takes the feed address from it.
    qputenv("HEARTHMARK_APPCAST_URL", QByteArray::fromStdString(server.url("/appcast.xml")));
    // The application version is shared by the whole process, so it is kept here and put back
    // after the check for the sake of other tests.
    const QString previousVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("1.0.0");
    EXPECT_EQ(AppcastUpdater::configuredFeedUrl(), qs(server.url("/appcast.xml")));
    const auto updater = Updater::createDefault();
    // Cleared before the check begins, which shows that the updater keeps the address it got at
    // creation and does not read the variable again.
    qunsetenv("HEARTHMARK_APPCAST_URL");
    ASSERT_TRUE(test::waitUntil([&] { return updater->canCheckForUpdates(); }));
    const CheckResult result = check(*updater);
    QCoreApplication::setApplicationVersion(previousVersion);
    // The feed offers 0.9, which is older than the running 1.0.0, so it is not announced as an
    // update.
    EXPECT_EQ(result.title, upToDateTitle);
    EXPECT_EQ(result.message, "Hearthmark 1.0.0 is the newest version available.");
    EXPECT_EQ(server.requestCount("/appcast.xml"), 1);
}

} // namespace
