// SPDX-License-Identifier: MIT
// Hands a "hearthmark:" URL from a process the OS started with it to the process that waits for a sign-in, over a
// local socket in a private runtime folder that only the same user can reach.
#pragma once

#include "WebAuthSession.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace hm {

// The waiting side: takes one URL per connection, at most maximumLength bytes, and answers whether the handler
// accepted it.
class UrlHandoffServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maximumLength = WebAuthSession::maximumCallbackLength;
    // Returns true when the URL was accepted.
    using Handler = std::function<bool(const QUrl&)>;

    explicit UrlHandoffServer(Handler handler, QObject* parent = nullptr);
    ~UrlHandoffServer() override;

    // Starts listening; an explanation when it cannot (no private folder, another process already waits).
    std::optional<QString> listen();
    void close();
    bool isListening() const;

private:
    void take(QLocalSocket* socket);

    Handler m_handler;
    QLocalServer* m_server = nullptr;
};

namespace UrlHandoff {

enum class Result { accepted, ignored, nobodyWaiting };

// The socket's path below the user's runtime folder; empty when that folder is not private to the user.
QString socketPath();

// Passes the URL to the waiting process and waits for its answer.
Result send(const QUrl& url);

// For main(), first thing: when the arguments carry a "hearthmark:" URL, hands it over, says on standard error what
// happened and returns the exit code (0 handed over, 1 nobody waits or the URL was not taken). Otherwise returns
// nothing and the program goes on as usual.
std::optional<int> handOffFromArguments(int argc, char** argv);

} // namespace UrlHandoff

} // namespace hm
