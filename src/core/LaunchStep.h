// SPDX-License-Identifier: MIT
// The steps a launch goes through and the texts the launcher shows for them, in one table: front ends compare
// steps, never texts.
#pragma once

#include <QString>

namespace hm {

enum class LaunchStep {
    none, // the launch has begun, no step yet (the empty text)
    initializing,
    patching,
    javaDownload,
    assetDownload,
    libraryDownload,
    installingNatives,
    launchingGame,
};

// "Initializing", "Patching for ARM", "Starting Java Download", ...; the empty text for none.
QString launchStepText(LaunchStep step);

// The launch's fixed failure texts and the game's end.
namespace launchText {
inline constexpr const char* notLoggedIn = "Not logged in";
inline constexpr const char* unsupportedVersion =
    "Unfortunately, This utility does not work with versions prior to 1.13";
QString gameExited(int exitCode);
QString gameCrashed();
// While a launch waits for the launcher directory that another launch holds.
QString waitingForLock(qint64 pid, const QString& host, qint64 seconds);
} // namespace launchText

} // namespace hm
