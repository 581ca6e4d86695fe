// SPDX-License-Identifier: MIT
#include "installation/InstallationManager.h"
#include "foundation/CError.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace hm;

namespace {

// A manager built without arguments puts both directories side by side under the application
// support directory. It starts with no Java bundle and no library metadata.
TEST(InstallationManager, DefaultsLiveInApplicationSupport) {
    const InstallationManager manager;
    const auto support = InstallationManager::applicationSupportDirectory();
    EXPECT_EQ(manager.baseDirectory(), support / "quillhaven");
    EXPECT_EQ(manager.gameDirectory(), support / "minecraft");
    EXPECT_TRUE(manager.baseDirectory().is_absolute());
    EXPECT_FALSE(manager.javaBundle().has_value());
    EXPECT_TRUE(manager.libraryMetadata().empty());
}

// The constructor creates the directories, and a second manager on the same paths must accept the
// existing tree and leave its files alone.
TEST(InstallationManager, CreatesTheTreeTwiceWithoutHarm) {
    test::TempDir dir;
    const InstallationManager first(dir.path() / "launcher", dir.path() / "game");
    std::filesystem::path marker = dir.path() / "launcher/libraries/keep.jar";
    // An ofstream creates no directories, so this works only after the first manager has made
    // libraries. The temporary closes the file at the end of the statement.
    std::ofstream(marker) << "x";
    const InstallationManager second(dir.path() / "launcher", dir.path() / "game");
    for (const char* sub : {"libraries", "natives", "assets", "assets/indexes", "assets/objects"})
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "launcher" / sub)) << sub;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "game"));
    EXPECT_TRUE(std::filesystem::exists(marker));
    // The constructor leaves these two out; runtimes appears when a Java runtime is installed.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "launcher/runtimes"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "launcher/versions"));
}

// A Location holds a base and a path relative to it. appending extends the relative part, and
// absolute joins the two.
TEST(InstallationManager, LocationsKeepBothForms) {
    test::TempDir dir;
    const InstallationManager manager(dir.path() / "l", dir.path() / "g");
    EXPECT_EQ(manager.nativesDirectory().relativePath(), "natives");
    EXPECT_EQ(manager.assetsDirectory().relativePath(), "assets");
    EXPECT_EQ(manager.assetIndexesDirectory().relativePath(), "assets/indexes");
    EXPECT_EQ(manager.assetObjectsDirectory().absolute(), dir.path() / "l/assets/objects");
    EXPECT_EQ(manager.librariesDirectory().appending("org/a/b.jar").relativePath(), "libraries/org/a/b.jar");
}

TEST(InstallationManager, RefusesPathsThatLeaveTheirDirectory) {
    const Location libraries{"/base", "libraries"};
    for (const char* bad : {"../x.jar", "a/../../x.jar", "/etc/passwd", "a//b.jar", "", "a\\b.jar", "./a.jar", "a/."})
        EXPECT_THROW(libraries.appending(bad), CError) << bad;
    // The length of 3 keeps the NUL inside the string; the bare literal would end after "a".
    EXPECT_THROW(libraries.appending(std::string("a\0b", 3)), CError);
    EXPECT_NO_THROW(libraries.appending("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"));
    // Two dots inside a longer name are allowed: only a whole component of ".." climbs, so a plain
    // search for ".." would refuse too much.
    EXPECT_NO_THROW(libraries.appending("a..b/c.jar"));
}

TEST(InstallationManager, UncreatableDirectoryPassesThePlatformError) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // A regular file stands where a parent directory is needed, so the tree cannot be created. The
    // filesystem_error reaches the caller as it is, not wrapped in a CError.
    EXPECT_THROW(InstallationManager(dir.path() / "file/launcher", dir.path() / "g"),
                 std::filesystem::filesystem_error);
}

} // namespace
