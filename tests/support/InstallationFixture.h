// SPDX-License-Identifier: MIT
// The fixture of the installation tests: a loopback server, a private folder, and an installation manager whose
// launcher and game directories lie inside it.
#pragma once

#include "installation/InstallationManager.h"

#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace hm::test {

class InstallationFixture : public testing::Test {
protected:
    LoopbackServer server;
    TempDir dir;
    InstallationManager manager{dir.path() / "launcher", dir.path() / "game"};
};

} // namespace hm::test
