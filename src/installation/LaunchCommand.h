// SPDX-License-Identifier: MIT
// Placeholder expansion of argument entries, and the credentials the command line carries.
#pragma once

#include "foundation/Platform.h"
#include "metadata/Arguments.h"

#include <map>
#include <string>
#include <vector>

namespace hm {

// What the game's command line needs of the signed-in player.
struct LaunchCredentials {
    std::string id;    // game profile id
    std::string name;  // player name
    std::string token; // game access token
};

// One list of texts per entry the rules admit on the platform, with every "${key}" of the table replaced.
std::vector<std::vector<std::string>> expandArguments(const std::vector<Arguments::Argument>& entries,
                                                      const std::map<std::string, std::string>& substitutions,
                                                      const Platform& platform = currentPlatform());

} // namespace hm
