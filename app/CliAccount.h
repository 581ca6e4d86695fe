// SPDX-License-Identifier: MIT
// The account commands of hearthmark-cli: sign in through the browser, sign out, show the account's state, and
// the silent refresh before a launch.
#pragma once

#include "core/AppState.h"

#include <qcoro/qcorotask.h>

namespace hm::cli {
// Each returns the process exit code. Status/progress/errors go to standard error, data to standard output;
// `quiet` leaves out the status lines (not the failures, nor the sign-in address when no browser opened).
// signIn prints the start URL, opens a browser if any and waits for the hand-off (or a callback URL pasted on
// standard input); signOut clears the credentials, the stored token and the kept player.
QCoro::Task<int> signIn(AppState& state, bool quiet);
QCoro::Task<int> signOut(AppState& state, bool quiet);
// The player (learnt from the stored token by a silent refresh) or none, whether a refresh token is stored, the
// directories and the service URL.
QCoro::Task<int> status(AppState& state);
// Before a launch: when no credentials are held and a token is stored, refreshes silently. Returns true when
// credentials are held afterwards; otherwise prints how to sign in.
QCoro::Task<bool> ensureSignedIn(AppState& state, bool quiet);
} // namespace hm::cli
