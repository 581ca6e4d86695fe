// SPDX-License-Identifier: MIT
// Installs interrupted the hard way: the command-line launcher killed with SIGKILL at random moments, and a
// launcher directory on a filesystem too small for the version. After each, every file under a final name is
// complete (its digest is one the service serves, a runtime bundle matches its archive), and the next run
// completes.
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "foundation/Zip.h"

#include "support/LocalServiceProcess.h"
#include "support/RunTask.h"
#include "support/SmallFilesystem.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <random>
#include <set>

using namespace hm;

namespace {

namespace fs = std::filesystem;

// The one place that says how a process installs a version. (With an install command it becomes
// {"--service-url", url, "install", version}.)
QStringList installArguments(const std::string& serviceURL, const std::string& version) {
    return {"--service-url", QString::fromStdString(serviceURL), "install", QString::fromStdString(version)};
}

class InterruptedInstallTest : public testing::Test {
protected:
    static std::filesystem::path data() { return test::LocalServiceProcess::sharedDataSet(); }
    static inline std::set<std::string> fileDigests;
    std::set<std::string> servedDigests;

    static void SetUpTestSuite() {
        for (const auto& entry : fs::recursive_directory_iterator(data()))
            if (entry.is_regular_file())
                fileDigests.insert(sha1Hex(*files::tryRead(entry.path())));
    }

    // Documents are served with this service's origin in their URLs: their digests are those of the bytes
    // served.
    void SetUp() override {
        servedDigests = fileDigests;
        const fs::path served = data() / "files";
        for (const auto& entry : fs::recursive_directory_iterator(served))
            if (entry.is_regular_file() && entry.path().extension() == ".json") {
                const std::string url = service.base() + "/" + entry.path().lexically_relative(served).generic_string();
                servedDigests.insert(sha1Hex(test::runTask(fetchData(QUrl(QString::fromStdString(url)))).body));
            }
    }

    test::LocalServiceProcess service{data()};

    // Starts an install with its data below `home`.
    std::unique_ptr<QProcess> startInstall(const fs::path& home, const std::string& version) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        // HEARTHMARK_TEST_CLI runs the campaign against another build of the launcher.
        process->start(qEnvironmentVariable("HEARTHMARK_TEST_CLI", HEARTHMARK_CLI),
                       installArguments(service.apiURL(), version));
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Every file under a final name in the launcher directory is whole; returns how many were checked.
    size_t expectNothingPartial(const fs::path& launcher) {
        size_t checked = 0;
        if (!fs::exists(launcher))
            return 0;
        for (auto it = fs::recursive_directory_iterator(launcher); it != fs::end(it); ++it) {
            const auto relative = it->path().lexically_relative(launcher).generic_string();
            const std::string name = it->path().filename().string();
            if (name.rfind(".hm-", 0) == 0) {
                it.disable_recursion_pending(); // a temporary file or folder: not a final name
                continue;
            }
            if (relative.ends_with(".bundle") && it->is_directory()) {
                const auto archive = it->path().parent_path() / (it->path().stem().string() + ".zip");
                EXPECT_TRUE(treeMatchesArchive(archive, it->path(), ".hearthmark-unpacked")) << relative;
                it.disable_recursion_pending();
                ++checked;
                continue;
            }
            // The lock and the launch logs are the launcher's own files, not downloads.
            if (!it->is_regular_file() || relative == "launch.lock" || relative.starts_with("logs/"))
                continue;
            ++checked;
            // A kept document is whole when its validators parse and name the digest of any bytes beside them.
            if (relative.starts_with("documents/")) {
                if (!relative.ends_with(".validators"))
                    continue; // checked with its validators
                const auto validators = files::tryRead(it->path());
                const auto json = nlohmann::json::parse(validators.value_or(""), nullptr, false);
                EXPECT_TRUE(json.is_object() && json.contains("sha1")) << relative << " is not whole";
                auto document = it->path();
                const auto bytes = files::tryRead(document.replace_extension(".document"));
                if (bytes && json.is_object())
                    EXPECT_EQ(sha1Hex(*bytes), json.value("sha1", "")) << relative << ": its document is not whole";
                continue;
            }
            const auto bytes = files::tryRead(it->path());
            if (relative.starts_with("offline/")) {
                // The launcher's own records for offline starts: whole documents, not served files.
                EXPECT_TRUE(bytes && !QJsonDocument::fromJson(*bytes).isNull()) << relative << " is not whole";
                continue;
            }
            EXPECT_TRUE(bytes && servedDigests.count(sha1Hex(*bytes))) << relative << " is not whole";
        }
        return checked;
    }
};

TEST_F(InterruptedInstallTest, SigkillAtRandomMomentsLeavesOnlyWholeFiles) {
    test::TempDir home;
    const fs::path launcher = home.path() / "data/quillhaven";
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> delay(20, 1500);
    std::bernoulli_distribution drop(0.5);
    // Rounds go on until this many installs were killed, however fast the machine finishes the others.
    constexpr int wantedKills = 12;
    constexpr int mostRounds = 300;
    int kills = 0;
    size_t checked = 0;
    for (int round = 0; kills < wantedKills; ++round) {
        ASSERT_LT(round, mostRounds) << "only " << kills << " of the installs ran long enough to be killed";
        SCOPED_TRACE(round);
        // Half of what earlier rounds installed goes, so that every round has work to be killed in.
        for (const char* part : {"assets/objects", "libraries", "patched-libraries", "runtimes", "versions"})
            if (drop(random))
                fs::remove_all(launcher / part);
        const auto process = startInstall(home.path(), round % 2 ? "1.13.2" : "1.19.2");
        if (!process->waitForFinished(delay(random))) {
            process->kill();
            process->waitForFinished();
            ++kills;
        }
        checked += expectNothingPartial(launcher);
    }
    for (const char* version : {"1.19.2", "1.13.2"}) {
        const auto process = startInstall(home.path(), version);
        ASSERT_TRUE(process->waitForFinished(180000));
        const QByteArray output = process->readAll();
        EXPECT_EQ(process->exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QByteArray("Installed ") + version)) << output.toStdString();
    }
    checked += expectNothingPartial(launcher);
    // The whole installs wrote every folder again: no part file of a killed run outlives them.
    for (auto it = fs::recursive_directory_iterator(launcher); it != fs::end(it); ++it) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".hm-new-", 0) == 0)
            it.disable_recursion_pending(); // an unpacking that was killed, removed once old
        EXPECT_NE(name.rfind(".hm-part-", 0), 0u) << it->path().lexically_relative(launcher) << " outlived the re-run";
    }
    std::cerr << kills << " kills, " << checked << " files checked after them\n";
}

TEST_F(InterruptedInstallTest, AFullDiskLeavesOnlyWholeFiles) {
    test::SmallFilesystem disk(12 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.reason();
    const auto process = startInstall(disk.path(), "1.19.2");
    ASSERT_TRUE(process->waitForFinished(180000));
    const QByteArray output = process->readAll();
    EXPECT_NE(process->exitCode(), 0) << "an install that did not fit reported success:\n" << output.toStdString();
    const size_t checked = expectNothingPartial(disk.path() / "data/quillhaven");
    std::cerr << checked << " files checked on the full disk\n";
    EXPECT_GT(checked, 0u);
}

} // namespace
