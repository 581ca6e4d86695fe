// SPDX-License-Identifier: MIT
// Test entry point: a QCoreApplication for the event loop, and private folders for everything the launcher
// would otherwise write into the user's home.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, root + "/" + variable);
    if (qgetenv("HEARTHMARK_KEEP_HOME").isEmpty())
        qputenv("HOME", root);
    // The suite plays the Apple-silicon path, in this process and in the launchers it starts, unless a test
    // names another platform.
    if (qgetenv("HEARTHMARK_PLATFORM").isEmpty())
        qputenv("HEARTHMARK_PLATFORM", "macos-arm64");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Hearthmark Tests");
    QCoreApplication::setApplicationName("hearthmark-tests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
