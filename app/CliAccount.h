// SPDX-License-Identifier: MIT
// The account commands of hearthmark-cli: sign in through the browser, sign out, show the account's state, and
// the silent refresh before a launch.
#pragma once

#include "core/AppState.h"

#include <qcoro/qcorotask.h>

namespace hm::cli {
// Each returns the process exit code. Status/progress/errors go to standard error, data to standard output.
QCoro::Task<int> signIn(AppState& state);  // prints the start URL, opens a browser if any, waits for the hand-off
                                           // (or a callback URL pasted on standard input)
QCoro::Task<int> signOut(AppState& state); // clears credentials and the stored token
// The player (learnt from the stored token by a silent refresh) or none, whether a refresh token is stored, the
// directories and the service URL.
QCoro::Task<int> status(AppState& state);
// Before a launch: when no credentials are held and a token is stored, refreshes silently. Returns true when
// credentials are held afterwards; otherwise prints how to sign in.
QCoro::Task<bool> ensureSignedIn(AppState& state);
} // namespace hm::cli
