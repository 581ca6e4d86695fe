// SPDX-License-Identifier: MIT
// What hearthmark-cli says of a launch while it waits: the real binary against hearthmark-localservice.
#include "foundation/Files.h"
#include "support/LocalServiceProcess.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace hm;

namespace {

TEST(CliLaunchReportTest, AnInstallWaitingForTheLauncherDirectorySaysSoAtOnce) {
    test::LocalServiceProcess service(test::LocalServiceProcess::sharedDataSet());
    test::TempDir home;
    const QString root = QString::fromStdString(home.path().string());
    // Another host's launch holds the directory: there is no telling that it has gone, so the install waits.
    std::filesystem::create_directories(home.path() / "data/quillhaven");
    files::write(home.path() / "data/quillhaven/launch.lock", "4242\nhearthmark\nanother-host.invalid\n");

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_CACHE_HOME", root + "/cache");
    env.remove("HEARTHMARK_SERVICE_URL");
    cli.setProcessEnvironment(env);
    cli.start(HEARTHMARK_CLI, {"--service-url", QString::fromStdString(service.apiURL()), "install", "1.19.2"});
    ASSERT_TRUE(cli.waitForStarted());

    // The line comes as soon as the wait begins, long before the wait's end.
    const QByteArray expected = "Waiting for another launch (process 4242 on another-host.invalid) to release the "
                                "launcher directory, up to 60 s";
    QByteArray err;
    QDeadlineTimer bound(50000);
    while (!err.contains(expected) && !bound.hasExpired() && cli.state() == QProcess::Running) {
        cli.waitForReadyRead(1000);
        err += cli.readAllStandardError();
    }
    const bool said = err.contains(expected);
    cli.kill();
    cli.waitForFinished();
    EXPECT_TRUE(said) << err.toStdString();
}

} // namespace
