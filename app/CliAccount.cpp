// SPDX-License-Identifier: MIT
#include "CliAccount.h"
#include "CliText.h"

#include "core/BrowserSignIn.h"
#include "core/OfflineStore.h"
#include "core/RefreshViewModel.h"
#include "foundation/Async.h"
#include "installation/InstallationManager.h"
#include "platform/WebAuthSession.h"

#include <QSocketNotifier>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <iostream>
#include <unistd.h>
#include <utility>

namespace hm::cli {

namespace {

void tell(const QString& line) {
    writeLine(line.toStdString());
}

// A status line: left out under --quiet.
void say(bool quiet, const QString& line) {
    if (!quiet)
        tell(line);
}

// The player name and the service's messages are outside text.
QString outside(const QString& text) {
    return QString::fromStdString(escapeForTerminal(text.toStdString(), 500));
}

QCoro::Task<void> restored(AppState& state) {
    QFuture<void> restoring = state.tokenRestored();
    co_await restoring;
}

QCoro::Task<void> stored(AppState& state) {
    QFuture<void> storing = state.tokenStored();
    if (storing.isValid())
        co_await storing;
}

// The stored refresh token turned into credentials, as the app does at start: empty on success, else what the
// service or the refresh said.
QCoro::Task<QString> refreshSilently(AppState& state) {
    RefreshViewModel refresh;
    refresh.setAppState(&state);
    refresh.start();
    while (refresh.signingIn())
        co_await qCoro(&refresh, &RefreshViewModel::signingInChanged);
    if (state.credentials()) {
        co_await stored(state);
        co_return QString();
    }
    co_return refresh.message().isEmpty() ? QStringLiteral("The stored sign-in could not be used.") : refresh.message();
}

// Callback URLs pasted on standard input, for a machine whose browser cannot start this program. Each line that
// is a "hearthmark:" URL is offered to the waiting sign-in; the text is never echoed.
class PastedCallbacks {
public:
    PastedCallbacks() : m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readSome(); });
    }

private:
    void readSome() {
        char chunk[4096];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count <= 0) {
            m_notifier.setEnabled(false); // end of input: the hand-off may still come
            return;
        }
        m_buffer.append(chunk, count);
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            // The rest of a line that was too long is dropped with it.
            if (std::exchange(m_overlong, false)) {
                tell(notThisSignInText);
                continue;
            }
            if (line.isEmpty())
                continue;
            if (!deliverPastedAddress(line))
                tell(notThisSignInText);
        }
        // A line longer than any callback is refused, as the hand-off and the window refuse it, without being
        // kept whole.
        if (m_buffer.size() > WebAuthSession::maximumCallbackLength) {
            m_buffer.clear();
            m_overlong = true;
        }
    }

    QSocketNotifier m_notifier;
    QByteArray m_buffer;
    bool m_overlong = false; // the line being read is past the bound
};

} // namespace

QCoro::Task<int> signIn(AppState& state, bool quiet) {
    co_await restored(state);
    BrowserAuthSession session;
    PastedCallbacks pasted;
    session.onStarted = [quiet](WebAuthSession& web) {
        // Without a browser the address is what the player needs to go on, quiet or not.
        const bool opened = web.browserOpened();
        say(quiet && opened, opened ? QStringLiteral("Sign in in the web browser. If no page opens, open this address:")
                                    : QStringLiteral("No web browser could be opened. Open this address to sign in:"));
        say(quiet && opened, QStringLiteral("  ") + QString::fromUtf8(web.startURL().toEncoded()));
        say(quiet, QStringLiteral("Waiting for the sign-in to finish (or paste the hearthmark: address the browser "
                                  "was sent to, then press Enter)..."));
    };
    std::exception_ptr failure;
    try {
        const SignInResult result = co_await signInThroughBrowser(state, session);
        const QString name = QString::fromStdString(result.name);
        co_await stored(state);
        say(quiet, QStringLiteral("Signed in as ") + outside(name) + QStringLiteral("."));
        co_return 0;
    } catch (...) {
        failure = std::current_exception();
    }
    QString message = signInFailureMessage(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const AuthSessionError& e) {
        // The browser text of the desktop view means nothing here; the session's own reason does.
        if (e.code() != AuthSessionError::cancelled)
            message = QString::fromStdString(e.what());
    } catch (...) {
    }
    tell(outside(message));
    co_return 1;
}

QCoro::Task<int> signOut(AppState& state, bool quiet) {
    co_await restored(state);
    const bool signedIn = !state.azureRefreshToken().isEmpty();
    state.signOut();
    co_await stored(state);
    say(quiet, signedIn ? QStringLiteral("Signed out.") : QStringLiteral("Signed out (no sign-in was stored)."));
    co_return 0;
}

QCoro::Task<int> status(AppState& state) {
    co_await restored(state);
    // A new process holds only the stored token: the player is the one kept at the last sign-in, read without
    // asking the service (status changes nothing, not even a token the service would now refuse).
    std::optional<std::string> player;
    if (const auto& credentials = state.credentials())
        player = credentials->name;
    else if (!state.azureRefreshToken().isEmpty()) {
        if (const auto store = OfflineStore::atDefaultLocation(state.service().launcherServiceBaseURL)) {
            auto reading = onPool([store = *store] { return store.player(); });
            try {
                if (const auto kept = co_await reading)
                    player = kept->name;
            } catch (...) {
            }
        }
    }
    std::optional<std::filesystem::path> launcher = state.launcherDirectory();
    std::optional<std::filesystem::path> game = state.minecraftDirectory();
    if (!launcher || !game) {
        auto creating = onPool([] {
            const InstallationManager manager;
            return std::pair(manager.baseDirectory(), manager.gameDirectory());
        });
        try {
            std::tie(launcher, game) = co_await creating;
        } catch (...) {
        }
    }
    std::cout << "player: " << (player ? escapeForTerminal(*player) : std::string("none")) << "\n"
              << "refresh token: " << (state.azureRefreshToken().isEmpty() ? "none" : "stored") << "\n"
              << "launcher directory: " << (launcher ? launcher->string() : std::string("unavailable")) << "\n"
              << "game directory: " << (game ? game->string() : std::string("unavailable")) << "\n"
              << "service: "
              << (state.service().isConfigured() ? state.service().launcherServiceBaseURL.toString().toStdString()
                                                 : std::string("none configured"))
              << "\n"
              << "platform: " << currentPlatform().profile << std::endl;
    co_return 0;
}

QCoro::Task<bool> ensureSignedIn(AppState& state, bool quiet) {
    co_await restored(state);
    if (state.credentials())
        co_return true;
    if (state.azureRefreshToken().isEmpty()) {
        tell(QStringLiteral("Not signed in. Sign in first with: hearthmark-cli signin"));
        co_return false;
    }
    say(quiet, QStringLiteral("Retrieving Minecraft Credentials..."));
    if (const QString problem = co_await refreshSilently(state); !problem.isEmpty()) {
        tell(outside(problem));
        // A refused sign-in is gone; one the service could not renew just now is kept for the next command.
        if (state.hasRefreshToken())
            tell(QStringLiteral("The saved sign-in is kept: run the command again to try again."));
        else
            tell(QStringLiteral("Sign in again with: hearthmark-cli signin"));
        co_return false;
    }
    say(quiet, QStringLiteral("Signed in as ") + outside(QString::fromStdString(state.credentials()->name)) +
                   QStringLiteral("."));
    co_return true;
}

} // namespace hm::cli
