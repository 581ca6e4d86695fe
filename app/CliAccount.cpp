// Stand-in; the real one comes from the sign-in branch.
// Signs in through the local demo service's /auth/demo endpoint as HEARTHMARK_TEST_PLAYER (default Steve); the
// credentials last for the run only.
#include "CliAccount.h"

#include "CliText.h"
#include "foundation/Transfer.h"

#include <qcoro/qcorofuture.h>

#include <iostream>

namespace hm::cli {

namespace {

QCoro::Task<bool> demoSignIn(AppState& state) {
    const QString player = qEnvironmentVariable("HEARTHMARK_TEST_PLAYER", QStringLiteral("Steve"));
    QUrl url = state.service().authStartURL.resolved(QUrl("demo"));
    url.setQuery("name=" + QString::fromLatin1(QUrl::toPercentEncoding(player)));
    try {
        const HttpResponse response = co_await fetchData(url);
        if (response.status == 200) {
            SignInResult result = SignInResult::decode(response.body);
            state.setAzureRefreshToken(QString::fromStdString(result.refresh));
            state.setCredentials(std::move(result));
            co_return true;
        }
    } catch (const std::exception&) {
    }
    co_return false;
}

} // namespace

QCoro::Task<int> signIn(AppState& state) {
    if (!co_await demoSignIn(state)) {
        std::cerr << "Sign-in failed: this service offers no demo sign-in.\n";
        co_return 1;
    }
    co_await state.tokenStored();
    std::cerr << "Signed in as " << escapeForTerminal(state.credentials()->name) << "\n";
    co_return 0;
}

QCoro::Task<int> signOut(AppState& state) {
    co_await state.tokenRestored(); // else the token read at start-up would arrive after the sign-out
    state.setCredentials(std::nullopt);
    state.setAzureRefreshToken(QString());
    co_await state.tokenStored();
    std::cerr << "Signed out\n";
    co_return 0;
}

QCoro::Task<int> status(AppState& state) {
    co_await state.tokenRestored();
    const auto& credentials = state.credentials();
    std::cout << "player: " << (credentials ? escapeForTerminal(credentials->name) : std::string("none")) << "\n"
              << "refresh token: " << (state.azureRefreshToken().isEmpty() ? "none" : "stored") << "\n"
              << "launcher directory: " << escapeForTerminal(state.launcherDirectoryText().toStdString(), 4096) << "\n"
              << "game directory: " << escapeForTerminal(state.minecraftDirectoryText().toStdString(), 4096) << "\n"
              << "service: " << escapeForTerminal(state.service().launcherServiceBaseURL.toString().toStdString(), 4096)
              << "\n";
    co_return 0;
}

QCoro::Task<bool> ensureSignedIn(AppState& state) {
    if (state.credentials())
        co_return true;
    if (qEnvironmentVariableIsSet("HEARTHMARK_TEST_PLAYER") && co_await demoSignIn(state))
        co_return true;
    std::cerr << "Not logged in. Sign in with: hearthmark-cli signin\n";
    co_return false;
}

} // namespace hm::cli
