// SPDX-License-Identifier: MIT
// Chooses the process's platform once at start: HEARTHMARK_PLATFORM when it is set, else the host.
#pragma once

#include "foundation/Platform.h"

#include <optional>
#include <string>

namespace hm {

// The platform HEARTHMARK_PLATFORM names, else the host's; the failure text for an override that names no known
// platform.
struct PlatformChoice {
    std::optional<Platform> platform;
    std::string problem;
};
PlatformChoice chooseProcessPlatform();

// Installs the choice as the process's platform; returns the problem text (empty when there is none).
std::string installProcessPlatform();

} // namespace hm
