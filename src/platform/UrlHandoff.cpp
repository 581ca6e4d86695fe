// SPDX-License-Identifier: MIT
#include "UrlHandoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace hm {

namespace {

// Carries one sign-in URL between two processes of the same user over a local socket. Both sides
// derive the same path from socketPath(), which yields nothing unless the folder passes
// isPrivateFolder(). The waiting side listens there, checks each peer's user, reads one line, lets
// the handler judge the URL and answers "accepted" or "ignored". The sending side, reached from
// the program's arguments, writes that line, blocks for the answer and turns it into an exit code.
// The server works through signals and needs an event loop, while the client uses blocking waits.
constexpr int clientTimeoutMs = 10000;
constexpr int connectionTimeoutMs = 5000;

void logLine(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

#ifdef Q_OS_UNIX
// A folder of this user's, not a link, that nobody else may enter: created when missing.
bool isPrivateFolder(const QString& path) {
    // The result of mkdir is not checked, because it fails whenever the folder already exists. The
    // lstat below judges what is really at the path, whoever created it.
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return false;
    // The mask 077 covers the group and other bits: mode 0700 gives 0 and passes, mode 0750 gives
    // 050 and fails.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Asks the kernel who is at the other end of the socket instead of relying on anything the peer
// sends. When the query fails, the peer counts as a stranger.
bool peerIsThisUser(qintptr descriptor) {
#if defined(SO_PEERCRED)
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(static_cast<int>(descriptor), &uid, &gid) != 0)
        return false;
    return uid == ::geteuid();
#endif
}
#else
bool isPrivateFolder(const QString& path) {
    return QDir().mkpath(path);
}
bool peerIsThisUser(qintptr) {
    return true; // the server's UserAccessOption restricts the pipe to this user
}
#endif

} // namespace

UrlHandoffServer::UrlHandoffServer(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {}

UrlHandoffServer::~UrlHandoffServer() {
    close();
}

bool UrlHandoffServer::isListening() const {
    return m_server && m_server->isListening();
}

std::optional<QString> UrlHandoffServer::listen() {
    if (isListening())
        return std::nullopt;
    const QString path = UrlHandoff::socketPath();
    if (path.isEmpty())
        return QStringLiteral("There is no private runtime folder for the sign-in hand-off.");
    {
        // A successful connection means a live process is waiting. This probe has to come before
        // removeServer(), which would otherwise take the socket away from that process.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            return QStringLiteral("Another Hearthmark sign-in is already waiting for its browser.");
        }
    }
    // Nobody answers there: whatever is left is a stale socket of an ended process.
    QLocalServer::removeServer(path);
    // Held by the unique_ptr until listen() succeeds, so a failed attempt frees the server at once
    // and m_server stays null.
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path))
        return QStringLiteral("The sign-in hand-off cannot listen: %1").arg(server->errorString());
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            take(socket);
    });
    m_server = server.release();
    return std::nullopt;
}

void UrlHandoffServer::close() {
    if (!m_server)
        return;
    // Deleted later: close() may run inside the handler of one of its connections.
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

void UrlHandoffServer::take(QLocalSocket* socket) {
    // The connection outlives the server when the URL it brings ends the wait.
    socket->setParent(nullptr);
    // Without a parent nothing else owns the socket, so its disconnection has to trigger its
    // deletion.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The check comes before any byte is read, so another user's data never reaches the URL parser
    // or the handler.
    if (!peerIsThisUser(socket->socketDescriptor())) {
        logLine("Ignored a sign-in hand-off from another user");
        socket->abort();
        socket->deleteLater();
        return;
    }
    // One line per connection; a client that sends nothing is dropped after a while.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
        logLine("Ignored a sign-in hand-off that sent no URL");
        socket->abort();
    });
    timer->start(connectionTimeoutMs);
    // The buffer and the done flag are shared by the calls of readLine, since a line may arrive in
    // several pieces. Once done is set, later data on the connection is left unread.
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto readLine = [this, socket, buffer, done, timer] {
        if (*done)
            return;
        // Reads at most one byte beyond the limit in total, which leaves room for the newline. A
        // URL of 16384 bytes and its newline fill the 16385 bytes exactly; 16385 bytes without a
        // newline are too long.
        buffer->append(socket->read(maximumLength + 1 - buffer->size()));
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0) {
            if (buffer->size() > maximumLength) {
                *done = true;
                timer->stop();
                logLine("Ignored a sign-in hand-off longer than 16384 bytes");
                socket->abort();
            }
            return;
        }
        *done = true;
        timer->stop();
        const QUrl url = QUrl::fromEncoded(buffer->left(end), QUrl::StrictMode);
        // The handler may close this server while it runs. The answer can still be written,
        // because the socket was detached from the server above.
        const bool accepted = url.isValid() && m_handler && m_handler(url);
        socket->write(accepted ? "accepted\n" : "ignored\n");
        socket->flush();
        socket->disconnectFromServer();
    };
    // With this object as the context, the connection ends when the server object is destroyed, so
    // readLine cannot run with a dangling pointer to it.
    connect(socket, &QLocalSocket::readyRead, this, readLine);
    // Bytes that arrived before the connect above may not be announced again, so they are handled
    // right away.
    if (socket->bytesAvailable() > 0)
        readLine();
}

namespace UrlHandoff {

// Creates the folder as a side effect when it is missing, on the sending side as well as the
// waiting one.
QString socketPath() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString folder = runtime + QStringLiteral("/hearthmark");
    if (!isPrivateFolder(folder))
        return {};
    return folder + QStringLiteral("/signin");
}

Result send(const QUrl& url) {
    const QString path = socketPath();
    if (path.isEmpty())
        return Result::nobodyWaiting;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(clientTimeoutMs))
        return Result::nobodyWaiting;
    QByteArray line = url.toEncoded();
    // The server's limit is applied before anything is sent; the newline appended below does not
    // count towards it. A newline inside the URL would end the line early.
    if (line.size() > UrlHandoffServer::maximumLength || line.contains('\n'))
        return Result::ignored;
    line.append('\n');
    socket.write(line);
    if (!socket.waitForBytesWritten(clientTimeoutMs))
        return Result::nobodyWaiting;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < 64) {
        // Buffered bytes are checked first, since waitForReadyRead() waits for new data only. A
        // timeout or a closed connection leaves the answer incomplete, which is reported as
        // ignored.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(clientTimeoutMs))
            break;
        answer.append(socket.read(64));
    }
    return answer.startsWith("accepted\n") ? Result::accepted : Result::ignored;
}

std::optional<int> handOffFromArguments(int argc, char** argv) {
    std::optional<QUrl> url;
    for (int i = 1; i < argc && !url; ++i) {
        const QByteArray argument(argv[i]);
        // The prefix "hearthmark:" has 11 characters, so an argument needs at least one more to
        // count. Case does not matter, and the first match ends the search.
        if (argument.size() > 11 && argument.left(11).toLower() == "hearthmark:")
            url = QUrl::fromEncoded(argument, QUrl::StrictMode);
    }
    if (!url)
        return std::nullopt;
    // The socket classes want an application object; a process that only hands a URL over has none yet.
    std::unique_ptr<QCoreApplication> application;
    int applicationArgc = 1;
    // Only the program's name is passed on, so the application object does not see the URL or the
    // other arguments.
    char* applicationArgv[] = {argv[0], nullptr};
    if (!QCoreApplication::instance())
        application = std::make_unique<QCoreApplication>(applicationArgc, applicationArgv);
    switch (send(*url)) {
    case Result::accepted:
        std::fputs("Handed the sign-in over to the waiting Hearthmark.\n", stderr);
        return 0;
    case Result::ignored:
        std::fputs("The waiting Hearthmark sign-in did not take this address.\n", stderr);
        return 1;
    case Result::nobodyWaiting:
        break;
    }
    std::fputs("No Hearthmark sign-in is waiting for this address.\n", stderr);
    return 1;
}

} // namespace UrlHandoff

} // namespace hm
