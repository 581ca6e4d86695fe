// SPDX-License-Identifier: MIT
#include "LaunchStep.h"

#include "foundation/Platform.h"

#include <array>
#include <utility>

namespace hm {

namespace {

constexpr std::array<std::pair<LaunchStep, const char*>, 8> stepTexts{{
    {LaunchStep::none, ""},
    {LaunchStep::initializing, "Initializing"},
    {LaunchStep::patching, "Patching for ARM"},
    {LaunchStep::javaDownload, "Starting Java Download"},
    {LaunchStep::assetDownload, "Starting Asset Download"},
    {LaunchStep::libraryDownload, "Starting Library Download"},
    {LaunchStep::installingNatives, "Installing Natives"},
    {LaunchStep::launchingGame, "Launching game"},
}};

} // namespace

QString launchStepText(LaunchStep step) {
    // Only Apple silicon fetches the ARM patch; elsewhere the step fetches the version document alone.
    if (step == LaunchStep::patching && !currentPlatform().isAppleSilicon())
        return QStringLiteral("Fetching the version document");
    for (const auto& [value, text] : stepTexts)
        if (value == step)
            return QString::fromLatin1(text);
    return {};
}

namespace launchText {

QString gameExited(int exitCode) {
    return QStringLiteral("The game exited with code %1").arg(exitCode);
}

QString gameCrashed() {
    return QStringLiteral("The game crashed");
}

QString waitingForLock(qint64 pid, const QString& host, qint64 seconds) {
    const QString owner =
        host.isEmpty() ? QStringLiteral("process %1").arg(pid) : QStringLiteral("process %1 on %2").arg(pid).arg(host);
    return QStringLiteral("Waiting for another launch (%1) to release the launcher directory, up to %2 s")
        .arg(owner)
        .arg(seconds);
}

} // namespace launchText

} // namespace hm
