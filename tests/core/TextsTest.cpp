// SPDX-License-Identifier: MIT
// What the player reads and pastes: the log view shows control characters as visible symbols and keeps its
// accessible text whole (the file keeps every byte), and a sign-in address past the bound is refused by every
// way in: the hand-off, the window's field and the command line's paste.
#include "core/BrowserSignIn.h"
#include "core/GameLog.h"
#include "core/Preferences.h"
#include "core/SignInViewModel.h"
#include "foundation/Files.h"
#include "platform/WebAuthSession.h"

#include "support/SignInSupport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace hm;

namespace {

TEST(Texts, ControlCharactersShowAndOverlongAddressesAreRefusedEverywhere) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"the log of a game that writes ESC, BEL and NUL",
         [] {
             test::TempDir launcher;
             GameLog log("1.20.1");
             ASSERT_TRUE(log.openFile(launcher.path()));
             const QByteArray raw = QByteArray("\x1b[31mred\x1b[0m \x07 bell\ttab\r\n") + QByteArray(1, '\0') +
                                    QByteArray("after nul\x7f\n");
             log.append(raw);
             const QString shown = log.text();
             EXPECT_EQ(shown,
                       QString::fromUtf8("\u241b[31mred\u241b[0m \u2407 bell\ttab\u240d\n\u2400after nul\u2421\n"));
             EXPECT_EQ(shown.size(), raw.size()) << "one symbol per character: the accessible text is whole";
             EXPECT_EQ(files::tryRead(launcher.path() / "logs/1.20.1.log"), raw) << "the file keeps every byte";
         }},
        {"a sign-in address of 40 KB with the right state",
         [] {
             test::PrivateRuntime runtime;
             qputenv("BROWSER", "true");
             Preferences::shared().remove(AppState::refreshTokenKey);
             AppState state(std::make_shared<MemorySecureStore>(), LauncherService(QUrl("http://127.0.0.1:9/api")));
             SignInViewModel model;
             model.setAppState(&state);
             model.signIn();
             ASSERT_TRUE(test::waitUntil([] { return WebAuthSession::waiting() != nullptr; }));
             const QString sent = QUrlQuery(WebAuthSession::waiting()->startURL()).queryItemValue("state");
             const QString record = QString::fromLatin1(QUrl::toPercentEncoding(
                 QString::fromLatin1(SignInResult{"1", "Alex", "access", "refresh"}.encode().toBase64())));
             const QString overlong =
                 "hearthmark://auth?signInResult=" + record + "&padding=" + QString(40'000, 'x') + "&state=" + sent;
             EXPECT_FALSE(deliverPastedAddress(overlong.toUtf8())) << "the command line's paste";
             EXPECT_FALSE(model.usePastedAddress(overlong)) << "the window's field";
             EXPECT_FALSE(WebAuthSession::deliverToWaiting(QUrl(overlong))) << "the hand-off";
             EXPECT_TRUE(model.signingIn());
             EXPECT_TRUE(model.usePastedAddress("hearthmark://auth?signInResult=" + record + "&state=" + sent));
             ASSERT_TRUE(test::waitUntil([&] { return !model.signingIn(); }));
             EXPECT_EQ(state.playerName(), "Alex");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

} // namespace
