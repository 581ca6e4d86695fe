// SPDX-License-Identifier: MIT
// The web-authentication session and the URL hand-off between processes, with real sockets and real processes.
#include "platform/UrlHandoff.h"
#include "platform/WebAuthSession.h"

#include "support/SignInSupport.h"

#include <QFile>
#include <QFileOpenEvent>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace hm;

namespace {

// Runs a WebAuthSession as the one that waits and sends it callback addresses by child process,
// raw local socket, open event or direct call. A test starts the session, whose start URL carries
// the state, and then checks whether the session completed or went on waiting. Each test gets its
// own runtime folder, where the hand-off socket lives. Session and test share one thread, so waits
// for the other side go through test::waitUntil, which keeps the event loop turning.
class UrlHandoffTest : public testing::Test {
protected:
    test::PrivateRuntime runtime;
    // The state in this URL has to equal the state member below: the session expects the one from
    // its start URL, while the tests build their callbacks from the member.
    const QUrl start{"http://127.0.0.1:9/api/auth/start?state=6F1C2A3B-0000-4000-8000-00000000ABCD"};
    const QString state = "6F1C2A3B-0000-4000-8000-00000000ABCD";

    // true is the Unix command that does nothing and exits with success, so no real browser opens.
    void SetUp() override { qputenv("BROWSER", "true"); }

    // hearthmark-cli URL, as the OS would start it; the event loop runs meanwhile.
    static std::pair<int, QString> handOff(const QString& url, const QString& program = HEARTHMARK_CLI) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {url});
        EXPECT_TRUE(process.waitForStarted(10000));
        // QProcess::waitForFinished would block this thread, and the child may be waiting for an
        // answer from the session that lives on it.
        EXPECT_TRUE(test::waitUntil([&] { return process.state() == QProcess::NotRunning; }));
        return {process.exitCode(), QString::fromUtf8(process.readAll())};
    }

    static WebAuthSession::Outcome outcome(const WebAuthSession& session) {
        // result() on an unfinished future would block the event loop that has to finish it, so
        // the wait comes first.
        EXPECT_TRUE(test::waitUntil([&] { return session.completion().isFinished(); }));
        return session.completion().result();
    }
};

TEST_F(UrlHandoffTest, SecondProcessHandsTheCallbackOver) {
    for (const QString program : {HEARTHMARK_CLI, HEARTHMARK_APP}) {
        SCOPED_TRACE(program.toStdString());
        // A session completes only once, so each program gets a new one.
        WebAuthSession session(start, "hearthmark");
        session.start();
        ASSERT_TRUE(session.isWaiting());
        const QString callback = "hearthmark://auth?signInResult=e30%3D&state=" + state;
        const auto [code, said] = handOff(callback, program);
        EXPECT_EQ(code, 0) << said.toStdString();
        EXPECT_TRUE(said.contains("Handed the sign-in over")) << said.toStdString();
        const auto result = outcome(session);
        EXPECT_EQ(result.errorCode, 0);
        EXPECT_EQ(result.callbackURL, QUrl(callback));
        EXPECT_FALSE(said.contains("signInResult"));
    }
}

TEST_F(UrlHandoffTest, NobodyWaitingExitsOne) {
    const auto [code, said] = handOff("hearthmark://auth?signInResult=e30%3D");
    // Exit code 1 also stands for a refused address, as in the next test; only the text tells the
    // two apart.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(said, "No Hearthmark sign-in is waiting for this address.\n");
}

TEST_F(UrlHandoffTest, WrongStateIsIgnoredAndTheSessionWaitsOn) {
    WebAuthSession session(start, "hearthmark");
    session.start();
    // Capturing starts after the session does, so the exact comparison below sees nothing but the
    // line about the refusal.
    test::CapturedStdout out;
    const auto [code, said] = handOff("hearthmark://auth?signInResult=e30%3D&state=00000000-0000-0000-0000-0");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(said, "The waiting Hearthmark sign-in did not take this address.\n");
    EXPECT_TRUE(session.isWaiting());
    EXPECT_FALSE(session.completion().isFinished());
    const std::string log = out.text();
    EXPECT_EQ(log, "Ignored a sign-in callback: it belongs to another sign-in\n");
}

// A forged callback carries credentials of the sender's account: without the waiting sign-in's own state, once,
// in the query, it is ignored on every way in (the OS's open event, the hand-off socket, a direct or pasted
// delivery), and the sign-in goes on waiting for the real one.
TEST_F(UrlHandoffTest, CallbackWithoutTheExactStateIsIgnoredOnEveryWayIn) {
    // Has to come before the open events are sent, since it is what lets the application pass them
    // to the waiting session.
    WebAuthSession::receiveOpenedUrls();
    const QString mallory = "signInResult=eyJpZCI6IjEiLCJuYW1lIjoiTWFsbG9yeSJ9";
    struct Case {
        const char* name;
        QString url;
    };
    // The comparison must be exact in length and case: the state has 36 characters, so left(35)
    // lacks the final D and the case with an added 0 has 37. In "right then wrong" the first value
    // matches, so looking at that one alone would accept the address.
    const std::vector<Case> forged = {
        {"no state", "hearthmark://auth?" + mallory},
        {"state only in the fragment", "hearthmark://auth?" + mallory + "#state=" + state},
        {"key in capitals", "hearthmark://auth?" + mallory + "&State=" + state},
        {"key with a blank", "hearthmark://auth?" + mallory + "&state%20=" + state},
        {"state doubled", "hearthmark://auth?" + mallory + "&state=" + state + "&state=" + state},
        {"right then wrong", "hearthmark://auth?" + mallory + "&state=" + state + "&state=WRONG"},
        {"bare key", "hearthmark://auth?" + mallory + "&state"},
        {"empty value", "hearthmark://auth?" + mallory + "&state="},
        {"prefix of the state", "hearthmark://auth?" + mallory + "&state=" + state.left(35)},
        {"state with more after it", "hearthmark://auth?" + mallory + "&state=" + state + "0"},
        {"lower-case state", "hearthmark://auth?" + mallory + "&state=" + state.toLower()},
        {"state in the path", "hearthmark://auth/state=" + state + "?" + mallory},
    };
    // One session faces all the cases in turn, so an address that ended the wait would also fail
    // those after it.
    WebAuthSession session(start, "hearthmark");
    session.start();
    for (const auto& c : forged) {
        SCOPED_TRACE(c.name);
        const QUrl url(c.url);
        EXPECT_FALSE(WebAuthSession::carriesState(url, state));
        EXPECT_FALSE(session.deliver(url));
        EXPECT_FALSE(WebAuthSession::deliverToWaiting(url));
        QFileOpenEvent event(url);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
        QLocalSocket socket;
        socket.connectToServer(UrlHandoff::socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // The newline marks the end of the address. toEncoded keeps escapes such as %20, so the
        // server receives the key just as the case spells it.
        socket.write(url.toEncoded() + "\n");
        QByteArray answer;
        // The server closes the connection after its answer, so the disconnect marks the end of
        // the reply.
        ASSERT_TRUE(test::waitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        }));
        // Bytes can still be in the buffer when the socket is already unconnected, so one last
        // readAll completes the answer.
        EXPECT_EQ(answer + socket.readAll(), "ignored\n");
        EXPECT_TRUE(session.isWaiting());
    }
    // A session whose start URL has no state takes no callback at all, not even one with an empty state.
    EXPECT_FALSE(WebAuthSession::carriesState(QUrl("hearthmark://auth?state="), QString()));
    // The real callback, with its state once (percent-encoded or not), still completes the wait.
    const QUrl real("hearthmark://auth?" + mallory + "&st%61te=" + state);
    // %61 is the letter a, so the key decodes to state and counts as the one occurrence.
    EXPECT_TRUE(WebAuthSession::carriesState(real, state));
    EXPECT_TRUE(session.deliver(real));
    EXPECT_EQ(outcome(session).callbackURL, real);
}

TEST_F(UrlHandoffTest, OneURLPerConnection) {
    WebAuthSession session(start, "hearthmark");
    session.start();
    QLocalSocket socket;
    socket.connectToServer(UrlHandoff::socketPath());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Both addresses go out in one write. The second has the right state and would complete the
    // wait if it were read, so a single "ignored" and a session still waiting prove that it was
    // not.
    socket.write("hearthmark://auth?state=WRONG\nhearthmark://auth?state=" + state.toLatin1() + "\n");
    QByteArray answer;
    ASSERT_TRUE(test::waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QLocalSocket::UnconnectedState;
    }));
    answer += socket.readAll();
    EXPECT_EQ(answer, "ignored\n");
    EXPECT_TRUE(session.isWaiting()); // the second line was never read as a URL
}

TEST_F(UrlHandoffTest, OversizedHandOffIsDroppedUnread) {
    WebAuthSession session(start, "hearthmark");
    session.start();
    test::CapturedStdout out;
    QLocalSocket socket;
    socket.connectToServer(UrlHandoff::socketPath());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // The state is right, so length is the only ground for dropping this. With a limit of 16384
    // the padding alone is 16484 bytes, over the limit whatever the text before it adds.
    socket.write("hearthmark://auth?state=" + state.toLatin1() +
                 "&pad=" + QByteArray(UrlHandoffServer::maximumLength + 100, 'a') + "\n");
    // Only the closed connection is awaited here; the reason is found in the log.
    ASSERT_TRUE(test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(session.isWaiting());
    EXPECT_EQ(out.text(), "Ignored a sign-in hand-off longer than 16384 bytes\n");
    // The wait goes on: a proper hand-off still completes it.
    EXPECT_EQ(handOff("hearthmark://auth?state=" + state).first, 0);
    EXPECT_EQ(outcome(session).errorCode, 0);
}

TEST_F(UrlHandoffTest, SocketIsReachableOnlyByItsUser) {
    WebAuthSession session(start, "hearthmark");
    session.start();
    const QString path = UrlHandoff::socketPath();
    EXPECT_EQ(path.toStdString(), (runtime.path() / "hearthmark/signin").string());
    // The keyword struct is needed because stat is also the name of the function called below.
    struct stat folder {};
    ASSERT_EQ(::stat((runtime.path() / "hearthmark").c_str(), &folder), 0);
    // The mask 0777 strips the file type from st_mode and leaves the permission bits, which must
    // be exactly read, write and search for the owner.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    struct stat socketInfo {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &socketInfo), 0);
    EXPECT_TRUE(S_ISSOCK(socketInfo.st_mode));
    // Looser than for the folder: just the group and other bits must be clear, so 0600 and 0700
    // would both pass.
    EXPECT_EQ(socketInfo.st_mode & 077, 0u);
}

// Another user: the private folder keeps it out, and when the folder and socket are opened up by mistake, the
// peer check still refuses what it sends.
TEST_F(UrlHandoffTest, AnotherUserCannotHandOff) {
    // Changing to another user id takes root, so without it the test is skipped, not failed.
    if (::geteuid() != 0 || !QFile::exists("/usr/bin/setpriv") || !QFile::exists("/usr/bin/python3"))
        GTEST_SKIP() << "needs root, setpriv and python3 to act as another user";
    WebAuthSession session(start, "hearthmark");
    session.start();
    const QString path = UrlHandoff::socketPath();
    auto asNobody = [&] {
        QProcess process;
        // Python reports an uncaught exception on stderr, and the check for PermissionError needs
        // that text along with the normal output.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                           "import socket, sys\n"
                                           "s = socket.socket(socket.AF_UNIX)\n"
                                           "s.connect(sys.argv[1])\n"
                                           "s.sendall(sys.argv[2].encode() + b'\\n')\n"
                                           "print('answer:', s.recv(64))\n",
                                           path, "hearthmark://auth?state=" + state});
        // The script blocks in recv until this process answers or closes, so the event loop has to
        // run meanwhile.
        EXPECT_TRUE(test::waitUntil([&] { return process.state() == QProcess::NotRunning; }));
        return QString::fromUtf8(process.readAll());
    };
    // The script already fails in connect, because the folder's mode 0700 lets no other user
    // through.
    EXPECT_TRUE(asNobody().contains("PermissionError"));
    EXPECT_TRUE(session.isWaiting());

    ::chmod((runtime.path()).c_str(), 0711);
    ::chmod((runtime.path() / "hearthmark").c_str(), 0711);
    ::chmod(QFile::encodeName(path).constData(), 0777);
    // With 0711 other users may pass through both folders, and with 0777 they may connect to the
    // socket, so this second attempt gets past the file permissions and meets the check of the
    // peer.
    test::CapturedStdout out;
    const QString said = asNobody();
    // The script may print a reply or fail on a closed connection, so this only rules out
    // acceptance; the log line below gives the reason.
    EXPECT_FALSE(said.contains("accepted")) << said.toStdString();
    EXPECT_TRUE(session.isWaiting());
    EXPECT_EQ(out.text(), "Ignored a sign-in hand-off from another user\n");
}

TEST_F(UrlHandoffTest, SharedFolderIsRefused) {
    const auto folder = runtime.path() / "hearthmark";
    // The mode of a new directory is cut down by the umask, so the chmod that follows is what
    // really opens it to everyone.
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    // An empty path is how socketPath says that it found no folder fit for use.
    EXPECT_EQ(UrlHandoff::socketPath(), QString());
    WebAuthSession session(start, "hearthmark");
    // With no place for the socket the session does not wait: it completes with failedCode and a
    // message, so a caller awaiting the future is not left hanging.
    session.start();
    const auto result = outcome(session);
    EXPECT_EQ(result.errorCode, WebAuthSession::failedCode);
    EXPECT_EQ(result.errorMessage, "There is no private runtime folder for the sign-in hand-off.");
    // The second process meets the same folder and exits with 1 as well.
    EXPECT_EQ(handOff("hearthmark://auth?state=" + state).first, 1);
}

TEST_F(UrlHandoffTest, CancelCompletesOnceWithCodeOne) {
    WebAuthSession session(start, "hearthmark");
    QSignalSpy completed(&session, &WebAuthSession::completed);
    session.start();
    // The first cancel completes the session. The second one and the delivery with the right state
    // come too late, so the signal count and the future's result count both stay at one.
    session.cancel();
    session.cancel();
    EXPECT_FALSE(session.deliver(QUrl("hearthmark://auth?state=" + state)));
    EXPECT_EQ(completed.count(), 1);
    const auto result = outcome(session);
    EXPECT_EQ(result.errorCode, WebAuthSession::cancelledCode);
    EXPECT_EQ(session.completion().resultCount(), 1);
    EXPECT_EQ(WebAuthSession::waiting(), nullptr);
    // The address is free again for the next sign-in.
    EXPECT_EQ(handOff("hearthmark://auth?state=" + state).first, 1);
}

TEST_F(UrlHandoffTest, EndingAWaitingSessionCancelsIt) {
    // Kept outside the block because a QFuture shares its state with the promise and can still be
    // read after the session is destroyed.
    QFuture<WebAuthSession::Outcome> completion;
    {
        WebAuthSession session(start, "hearthmark");
        session.start();
        completion = session.completion();
    }
    // Checked without running the event loop, so the cancelling has to happen inside the
    // destructor.
    ASSERT_TRUE(completion.isFinished());
    EXPECT_EQ(completion.result().errorCode, WebAuthSession::cancelledCode);
    EXPECT_EQ(WebAuthSession::waiting(), nullptr);
}

TEST_F(UrlHandoffTest, UrlOpenedByTheSystemReachesTheWaitingSession) {
    WebAuthSession::receiveOpenedUrls();
    WebAuthSession session(start, "hearthmark");
    session.start();
    QFileOpenEvent other(QUrl("hearthmark://auth?state=WRONG"));
    // sendEvent delivers before it returns, so the session's reaction can be checked on the next
    // line.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &other);
    EXPECT_TRUE(session.isWaiting());
    QFileOpenEvent event(QUrl("hearthmark://auth?state=" + state));
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    EXPECT_EQ(outcome(session).callbackURL, QUrl("hearthmark://auth?state=" + state));
}

TEST_F(UrlHandoffTest, BrowserVariableOpensTheStartURL) {
    const auto script = runtime.path() / "browser";
    {
        std::ofstream out(script);
        // Writes each argument on its own line to the script's own path plus .out, which shows how
        // the command was split and where the URL went.
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$0.out\"\n";
    }
    ::chmod(script.c_str(), 0700);
    const QString output = QString::fromStdString(script.string() + ".out");
    // A command without %s gets the URL as an extra argument; otherwise the URL takes the place of
    // %s. The colon separates alternatives, so ":other" must not show up in the arguments, and the
    // split has to come before the URL is filled in, as the URL contains colons too.
    for (const QString& variable : {QString::fromStdString(script.string()),
                                    QString::fromStdString(script.string()) + " --new-tab --url=%s:other"}) {
        SCOPED_TRACE(variable.toStdString());
        // A file left by the previous round would end the wait below before this round's script
        // had run.
        QFile::remove(output);
        qputenv("BROWSER", variable.toUtf8());
        WebAuthSession session(start, "hearthmark");
        session.start();
        EXPECT_TRUE(session.browserOpened());
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(output); }));
        // The shell creates the file before printf fills it, so existence alone is too early to
        // read. The condition is never true, which turns this call into a plain pause with the
        // event loop running.
        test::waitUntil([] { return false; }, 100);
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString expected =
            variable.contains("%s") ? "--new-tab\n--url=" + start.toString() + "\n" : start.toString() + "\n";
        EXPECT_EQ(QString::fromUtf8(file.readAll()).toStdString(), expected.toStdString());
    }
}

} // namespace
