// SPDX-License-Identifier: MIT
#include "ProcessPlatform.h"

#include "platform/HostSystem.h"

namespace hm {

namespace {

std::string osOfProfile(const std::string& profile) {
    return profile.substr(0, profile.find('-'));
}

} // namespace

PlatformChoice chooseProcessPlatform() {
    const platform::HostSystem host = platform::hostSystem();
    const std::string detected = host.profile().toStdString();
    const std::string overridden = platform::platformOverride().toStdString();
    const std::string name = overridden.empty() ? detected : overridden;
    // The host's version belongs only to its own system.
    std::optional<std::string> version;
    if (osOfProfile(name) == osOfProfile(detected) && !host.osVersion.isEmpty())
        version = host.osVersion.toStdString();
    if (auto known = Platform::fromName(name, version))
        return {std::move(known), {}};
    if (!overridden.empty()) {
        std::string names;
        for (const auto& known : Platform::knownNames())
            names += (names.empty() ? "" : ", ") + known;
        return {std::nullopt,
                "HEARTHMARK_PLATFORM names no platform this launcher knows: " + overridden + " (known: " + names + ")"};
    }
    // A host outside the known profiles still evaluates the documents as itself; its runtimes are the player's.
    const std::string os = host.os == "macos" ? "osx" : host.os.toStdString();
    return {Platform{detected, os, version, host.arch.toStdString(), std::to_string(host.wordSize)}, {}};
}

std::string installProcessPlatform() {
    PlatformChoice choice = chooseProcessPlatform();
    if (choice.platform)
        setCurrentPlatform(std::move(*choice.platform));
    return choice.problem;
}

} // namespace hm
