// SPDX-License-Identifier: MIT
// From Play to a running game and back, against hearthmark-localservice on a generated data set, with the
// data set's game checking the command line it was started with.
#include "core/AppState.h"
#include "core/VersionListModel.h"
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "installation/InstallationManager.h"
#include "installation/VersionPatch.h"

#include "localservice/Generator.h"
#include "localservice/ZipWriter.h"
#include "support/LocalServiceProcess.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

using namespace hm;

namespace {

// Launches run from AppState through a local service process to a demo game, which writes a report
// of how it was started. The fixture's start() brings up service and state and records status and
// progress signals; play() launches, waits for the game to end and returns the report, while
// failure() expects a launch that never gets that far. Tests then compare the report, the recorded
// signals, the service's request log and the files below the support directory. Faults are given
// to start() as service options, so they hold for as long as that service runs.
struct Transition {
    LaunchStatus::Kind kind;
    std::string text;
};

class LaunchTest : public testing::Test {
protected:
    static std::filesystem::path data() { return test::LocalServiceProcess::sharedDataSet(); }

    // Each test has an application-support folder of its own: one test's installs never stand in for the next's.
    test::TempDir home;
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    std::unique_ptr<test::LocalServiceProcess> service;
    std::unique_ptr<AppState> state;
    std::vector<Transition> transitions;
    std::vector<double> javaFractions, assetFractions, libraryFractions;

    void SetUp() override { qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.path().string())); }
    void TearDown() override {
        state.reset();
        qputenv("XDG_DATA_HOME", savedDataHome);
    }

    void start(const QStringList& faults = {}) {
        service = std::make_unique<test::LocalServiceProcess>(data(), faults);
        state = std::make_unique<AppState>(std::make_shared<MemorySecureStore>(),
                                           LauncherService(QUrl(QString::fromStdString(service->apiURL()))));
        QObject::connect(state.get(), &AppState::launchStatusChanged, [this] {
            transitions.push_back({state->launchStatus().kind, state->launchStatus().text.toStdString()});
        });
        QObject::connect(state.get(), &AppState::javaDownloadChanged,
                         [this] { javaFractions.push_back(state->javaDownload()); });
        QObject::connect(state.get(), &AppState::assetDownloadChanged,
                         [this] { assetFractions.push_back(state->assetDownload()); });
        QObject::connect(state.get(), &AppState::libraryDownloadChanged,
                         [this] { libraryFractions.push_back(state->libraryDownload()); });
        test::runTask(state->initialize());
        ASSERT_EQ(state->initializationStatus().kind, InitStatus::Kind::Success);
        state->setCredentials(SignInResult{"8667ba71-b85a-4004-af54-457a9734eed7", "Steve", "game-token", "refresh"});
        service->clearRequests();
    }

    VersionManifest::VersionTypeMetadataPair row(const std::string& id) const {
        for (const auto& pair : state->initializationStatus().manifest->versionTypeMetadataPairs())
            if (pair.metadata.id == id)
                return pair;
        // Throwing ends the test with the missing id in the message, where a default row would
        // lead to a confusing launch failure.
        throw std::runtime_error("no row for " + id);
    }

    // Launches and waits for the game to end; returns the game's report.
    std::map<std::string, std::string> play(const std::string& id) {
        transitions.clear();
        javaFractions.clear(), assetFractions.clear(), libraryFractions.clear();
        test::runTask(state->launch(row(id)));
        EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Running) << state->launchStatus().text.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
        return report();
    }

    std::string failure(const std::string& id) {
        test::runTask(state->launch(row(id)));
        EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Failed);
        return state->launchStatus().text.toStdString();
    }

    static std::filesystem::path support() { return InstallationManager::applicationSupportDirectory(); }

    // Reads the report once: the file is removed afterwards, so a later call gives an empty map
    // until another game writes one. A missing file gives an empty map as well, and looking up a
    // key then yields an empty string.
    static std::map<std::string, std::string> report() {
        std::map<std::string, std::string> values;
        const auto bytes = files::tryRead(support() / "minecraft/hearthmark-report.txt");
        if (!bytes)
            return values;
        for (const auto& line : bytes->split('\n')) {
            const auto at = line.indexOf('=');
            // Skips lines without an equals sign (-1) and lines with nothing before it (0). The
            // first sign splits the line, so a value may contain more of them.
            if (at > 0) {
                const std::string key = line.left(at).toStdString();
                // A repeated key collects its values: the lines problem=a and problem=b give "a;
                // b".
                values[key] += (values[key].empty() ? "" : "; ") + line.mid(at + 1).toStdString();
            }
        }
        std::filesystem::remove(support() / "minecraft/hearthmark-report.txt");
        return values;
    }

    // The libraries of the version (on this platform) that its patch leaves as they are.
    std::vector<LibraryMetadata> unreplacedLibraries(const std::string& id) const {
        const auto document = VersionPackage::decode(*files::tryRead(data() / "files/versions" / (id + ".json")));
        const auto patch = VersionPatch::decode(*files::tryRead(data() / "api/patch" / (id + ".json")));
        InstallationManager manager;
        std::vector<LibraryMetadata> unreplaced;
        for (const auto& library : manager.resolveLibraries(patchedShape(document, patch)))
            if (!library.localURL.relative.starts_with("patched-libraries/"))
                unreplaced.push_back(library);
        return unreplaced;
    }

    // Compares the whole text with the statuses recorded so far.
    bool reached(const std::string& step) const {
        return std::any_of(transitions.begin(), transitions.end(), [&](const auto& t) { return t.text == step; });
    }
    // Looks at the requests since the last clearRequests(), so a test decides what counts by when
    // it clears.
    bool requested(const std::string& prefix) const {
        for (const auto& path : service->requests())
            if (path.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(LaunchTest, EveryInstallableVersionRunsAndTheSecondLaunchReusesItsFiles) {
    start();
    for (const std::string id : {"1.13.2", "1.19.2", "1.20.1"}) {
        SCOPED_TRACE(id);
        test::CapturedStdout out;
        auto first = play(id);
        // The downloads run at once, yet the launch's lines come as if each step ran on its own.
        std::vector<std::string> lines;
        std::istringstream text(out.text());
        for (std::string line; std::getline(text, line);)
            if (line.starts_with("Running") || line.starts_with("Patching") || line.starts_with("Starting") ||
                line.starts_with("Finished downloading") || line.starts_with("===="))
                lines.push_back(line);
        EXPECT_EQ(
            lines,
            (std::vector<std::string>{
                "Running " + id, "Patching", "Starting Java Download", "Finished downloading the java runtime",
                "Starting Asset Download", "==== Starting Download Batch : Asset Collection ====",
                "==== Finished Download Batch : Asset Collection ====", "Starting Library Download",
                "==== Starting Download Batch : Libraries ====", "==== Finished Download Batch : Libraries ===="}));
        EXPECT_EQ(first["result"], "ok") << first["problem"];
        EXPECT_EQ(first["version"], id);
        EXPECT_EQ(first["player"], "Steve");
        EXPECT_EQ(first["heap"], "-Xms1024M -Xmx1024M -Xmx3G");
        if (id == "1.13.2") {
            // Every library with a macOS natives classifier that the rules allow here.
            InstallationManager manager;
            const auto resolved =
                manager.resolveLibraries(VersionPackage::decode(test::fixture("versions/1.13.2.json")));
            const auto natives =
                std::count_if(resolved.begin(), resolved.end(), [](const auto& l) { return l.isNative; });
            EXPECT_GT(natives, 0);
            EXPECT_EQ(first["natives"], std::to_string(natives));
        }
        const std::vector<std::string> steps = {"",
                                                "Initializing",
                                                "Patching for ARM",
                                                "Starting Java Download",
                                                "Starting Asset Download",
                                                "Starting Library Download",
                                                "Installing Natives",
                                                "Launching game"};
        ASSERT_EQ(transitions.size(), steps.size() + 2);
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(transitions[i].kind, LaunchStatus::Kind::Starting);
            EXPECT_EQ(transitions[i].text, steps[i]);
        }
        EXPECT_EQ(transitions[steps.size()].kind, LaunchStatus::Kind::Running);
        EXPECT_EQ(transitions.back().kind, LaunchStatus::Kind::Idle);
        EXPECT_EQ(state->javaDownload(), 0);
        EXPECT_EQ(state->assetDownload(), 0);
        EXPECT_EQ(state->libraryDownload(), 0);
        // The Java fraction marks the client jar and the runtime; the batches rise to 1; all go back to 0 once
        // the game has started.
        EXPECT_EQ(javaFractions, (std::vector<double>{0.1, 0.4, 1.0, 0}));
        for (const auto* fractions : {&assetFractions, &libraryFractions}) {
            ASSERT_GE(fractions->size(), 2u);
            EXPECT_TRUE(std::is_sorted(fractions->begin(), fractions->end() - 1));
            EXPECT_EQ(fractions->at(fractions->size() - 2), 1.0);
            EXPECT_EQ(fractions->back(), 0);
        }

        const auto bundle = support() / "quillhaven/runtimes" / (id == "1.13.2" ? "java-8.bundle" : "java-17.bundle");
        files::write(bundle / "marker", "left by the first launch");
        service->clearRequests();
        auto second = play(id);
        EXPECT_EQ(second["result"], "ok") << second["problem"];
        // The documents with a digest are the kept copies; those without are asked whether they changed.
        for (const char* reused :
             {"/objects/", "/libraries/", "/game/", "/runtimes/", "/versions/", "/assets/indexes/"})
            EXPECT_FALSE(requested(reused)) << reused << " fetched again";
        EXPECT_TRUE(requested("/api/java/"));
        EXPECT_TRUE(requested("/api/patch/" + id + ".json"));
        EXPECT_FALSE(std::filesystem::exists(bundle / "marker")) << "the runtime is unpacked afresh";
        service->clearRequests();
    }
}

TEST_F(LaunchTest, PatchLeavesIconsOutAndReplacesTheLibrary) {
    start();
    EXPECT_EQ(play("1.19.2")["result"], "ok");
    // Counts on the replacement not being installed before this test, as an intact copy would not
    // be requested again.
    EXPECT_TRUE(requested("/patches/oshi-core-6.4.0.jar"));
    // Patched files live apart from the vendor's.
    EXPECT_TRUE(std::filesystem::exists(
        support() / "quillhaven/patched-libraries/com/github/oshi/oshi-core/6.4.0/oshi-core-6.4.0.jar"));
    const auto index =
        nlohmann::json::parse(files::tryRead(support() / "quillhaven/assets/indexes/1.19.json")->toStdString());
    for (const auto& [name, entry] : index["objects"].items()) {
        const std::string hash = entry["hash"];
        // Objects are stored by digest in a folder named after its first two characters: ab12...
        // lies at ab/ab12...
        const bool present =
            std::filesystem::exists(support() / "quillhaven/assets/objects" / hash.substr(0, 2) / hash);
        if (name.find("icon") != std::string::npos)
            EXPECT_FALSE(present) << name;
    }
}

TEST_F(LaunchTest, RefusalsAndFailuresEndInTheirTexts) {
    start();
    state->setCredentials(std::nullopt);
    test::CapturedStdout out;
    EXPECT_EQ(failure("1.19.2"), "Not logged in");
    // The two lines are adjacent, so the launch printed nothing between its start and the refusal.
    EXPECT_NE(out.text().find("Running 1.19.2\nNot logged in\n"), std::string::npos);
    // The login is checked before anything is fetched.
    EXPECT_TRUE(service->requests().empty());

    state->setCredentials(SignInResult{"id", "Alex", "token", "refresh"});
    // Far outside the permitted range, and kept by the state until the last launch of this test,
    // where it shows up as 16G.
    state->setSelectedMemoryAllocation(1000);
    EXPECT_EQ(failure("1.12.2"), "Unfortunately, This utility does not work with versions prior to 1.13");
    // The document has to be fetched to learn that the version is too old, but the refusal comes
    // before the client jar is requested.
    EXPECT_TRUE(requested("/versions/1.12.2.json"));
    EXPECT_FALSE(requested("/game/"));
    EXPECT_EQ(state->javaDownload(), 0);

    // Out-of-range memory settings are clamped into the one range, not fatal.
    EXPECT_EQ(play("1.20.1")["heap"], "-Xms1024M -Xmx1024M -Xmx16G");
}

TEST_F(LaunchTest, SigningOutDuringALaunchDoesNotStopIt) {
    start();
    auto launching = state->launch(row("1.19.2"));
    state->setCredentials(std::nullopt); // the launch has copied them and is now waiting on its first step
    test::runTask(std::move(launching));
    EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Running);
    EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
    EXPECT_EQ(report()["player"], "Steve");
}

TEST_F(LaunchTest, ServiceFaultsBecomeFailedStatuses) {
    // The two faults meet different launches: 1.19.2 ends at its patch, while 1.13.2 has a sound
    // patch and gets as far as the damaged jar.
    start({"--status", "/api/patch/1.19.2.json=500", "--corrupt", "/game/client.jar"});

    EXPECT_EQ(failure("1.19.2"), "Network Error: HTTP Status Code: 500");
    const std::string jar = failure("1.13.2");
    // rfind from position 0 is a test for the beginning of the text; the digests that follow are
    // not spelled out.
    EXPECT_EQ(jar.rfind("SHA1 Mismatch: Expected ", 0), 0u) << jar;
    EXPECT_NE(jar.find(" but found "), std::string::npos);
    EXPECT_EQ(state->javaDownload(), 0);
    // Bytes that fail their digest must not be left under the final name, where a later launch
    // would look for the jar.
    EXPECT_FALSE(std::filesystem::exists(support() / "quillhaven/versions/1.13.2/1.13.2.jar"));
}

TEST_F(LaunchTest, ADamagedPatchReplacementFailsTheLaunchNamingItsURL) {
    // The patch names no digests: a replacement with one byte changed must still not be installed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.19.2", "/patches/oshi-core-6.4.0.jar"},                      // a library
        {"1.13.2", "/patches/lwjgl-glfw-3.3.1-natives-macos-arm64.jar"}, // a native archive
    };
    for (const auto& [id, path] : cases) {
        SCOPED_TRACE(path);
        // A fresh service for each round, as the fault is fixed when the process starts. The
        // expected URL is therefore built from the service now running.
        start({"--corrupt", QString::fromStdString(path)});
        EXPECT_EQ(failure(id),
                  "Network Error: The file at " + service->base() + path + " is damaged: it is not an intact archive");
        EXPECT_FALSE(std::filesystem::exists(support() / "minecraft/hearthmark-report.txt")) << "the game never ran";
    }
}

TEST_F(LaunchTest, AssetDigestMismatchIsANetworkError) {
    // The digest comes from the generated data, so the test does not depend on particular asset
    // contents. Its first two characters also form the folder in the request path.
    const auto index = nlohmann::json::parse(files::tryRead(data() / "files/assets/indexes/1.19.json")->toStdString());
    const std::string hash = index["objects"].begin().value()["hash"];
    start({"--corrupt", QString::fromStdString("/objects/" + hash.substr(0, 2) + "/" + hash)});
    // Unlike the client jar, assets are fetched in a batch, and the batch's wrapper shows the
    // error's number in place of the two digests.
    EXPECT_EQ(failure("1.20.1"), "Network Error: The operation couldn\u2019t be completed. (Common.CError error 5.)");
    EXPECT_EQ(state->assetDownload(), 0);
}

TEST_F(LaunchTest, AGameThatCannotStartIsAFailedLaunch) {
    // A runtime whose java is not executable.
    test::TempDir brokenData;
    // The descriptor is overwritten below, so the test works on a copy and leaves the shared data
    // set as it was for other tests.
    std::filesystem::copy(data(), brokenData.path(), std::filesystem::copy_options::recursive);
    const auto zipPath = brokenData.path() / "files/runtimes/broken.zip";
    {
        // The writer goes out of scope before the archive is read back, so size and digest are
        // taken from the finished file.
        tools::ZipWriter zip(zipPath);
        // Mode 0644 has no execute bit, which is what stops the game from starting.
        zip.addFile("Contents/Home/bin/java", "not a program", 0644);
    }
    const QByteArray zip = *files::tryRead(zipPath);
    // Size and digest match the archive, so the download succeeds and the launch fails no earlier
    // than at starting the process.
    const nlohmann::json descriptor = {{"version", 17},
                                       {"url", std::string(tools::dataSetOrigin) + "/runtimes/broken.zip"},
                                       {"size", zip.size()},
                                       {"sha1", sha1Hex(zip)}};
    files::write(brokenData.path() / "api/java/17.json", QByteArray::fromStdString(descriptor.dump()));
    // Set up by hand because start() uses the shared data set. No signals are recorded in this
    // test.
    service = std::make_unique<test::LocalServiceProcess>(brokenData.path());
    state = std::make_unique<AppState>(std::make_shared<MemorySecureStore>(),
                                       LauncherService(QUrl(QString::fromStdString(service->apiURL()))));
    test::runTask(state->initialize());
    state->setCredentials(SignInResult{"id", "Alex", "token", "refresh"});
    const std::string text = failure("1.19.2");
    // What follows the colon is the reason for this system, so the comparison stops there.
    EXPECT_EQ(text.rfind("The game could not be started: ", 0), 0u) << text;
}

TEST_F(LaunchTest, StopEndsARunningGameThatInheritedTheEnvironment) {
    start();
    qputenv("HEARTHMARK_DEMO_GAME_SECONDS", "120");
    test::runTask(state->launch(row("1.19.2")));
    qunsetenv("HEARTHMARK_DEMO_GAME_SECONDS");
    ASSERT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Running);
    ASSERT_TRUE(test::waitUntil([] {
        const auto text = files::tryRead(support() / "minecraft/hearthmark-report.txt");
        return text && text->contains("result=");
    }));
    QElapsedTimer timer;
    timer.start();
    state->stopGame();
    EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
    EXPECT_LT(timer.elapsed(), 60000) << "the game ran on after the termination request";
    EXPECT_EQ(report()["result"], "ok");
}

TEST_F(LaunchTest, AnOlderGameEndingLeavesTheNewerLaunchOfItsVersionAlone) {
    start();
    qputenv("HEARTHMARK_DEMO_GAME_SECONDS", "120");
    test::runTask(state->launch(row("1.19.2")));
    const LaunchStatus first = state->launchStatus();
    ASSERT_EQ(first.kind, LaunchStatus::Kind::Running);
    const QPointer<QProcess> firstGame = first.process;
    ASSERT_TRUE(firstGame);
    bool firstEnded = false;
    // Connected after the launch's own handler of the end, so it runs once that one has.
    QObject::connect(firstGame, &QProcess::finished, [&] { firstEnded = true; });

    // The same version again; while it is on its way, the first game ends.
    auto second = state->launch(row("1.19.2"));
    const VersionType version = row("1.19.2").version;
    ASSERT_NE(state->launchStatus(version).launch, first.launch);
    firstGame->terminate();
    ASSERT_TRUE(test::waitUntil([&] { return firstEnded; }, 60000));
    const LaunchStatus& newer = state->launchStatus(version);
    EXPECT_NE(newer.launch, first.launch) << "the first game's end replaced the newer report";
    EXPECT_TRUE(newer.kind == LaunchStatus::Kind::Starting || newer.kind == LaunchStatus::Kind::Running)
        << "the newer launch shows " << int(newer.kind);

    test::runTask(std::move(second));
    qunsetenv("HEARTHMARK_DEMO_GAME_SECONDS");
    EXPECT_EQ(state->launchStatus(version).kind, LaunchStatus::Kind::Running);
    state->stopGame(version);
    EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus(version).kind == LaunchStatus::Kind::Idle; }, 60000));
}

TEST_F(LaunchTest, OverlappingLaunchesBothStart) {
    start();
    std::vector<QPointer<QProcess>> games;
    QObject::connect(state.get(), &AppState::launchStatusChanged, [&] {
        if (state->launchStatus().kind == LaunchStatus::Kind::Running)
            games.emplace_back(state->launchStatus().process);
    });
    auto both = [&]() -> QCoro::Task<void> {
        auto first = state->launch(row("1.19.2"));
        auto second = state->launch(row("1.20.1"));
        co_await std::move(first);
        co_await std::move(second);
    };
    test::runTask(both());
    EXPECT_EQ(games.size(), 2u);
    // Both games end, each returns its own row to idle, and each process is dropped once it has ended.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return state->launchStatus(row("1.19.2").version).kind == LaunchStatus::Kind::Idle &&
                   state->launchStatus(row("1.20.1").version).kind == LaunchStatus::Kind::Idle &&
                   std::all_of(games.begin(), games.end(), [](const auto& game) { return game.isNull(); });
        },
        60000));
}

TEST_F(LaunchTest, ConcurrentLaunchesKeepEachOthersFilesIntact) {
    start();
    int running = 0;
    int ended = 0;
    // Each game's end, whether or not a newer launch of its version has taken over that version's report.
    QObject::connect(state.get(), &AppState::launchStatusChanged, [&] {
        const LaunchStatus& status = state->launchStatus();
        if (status.kind != LaunchStatus::Kind::Running || !status.process)
            return;
        ++running;
        QObject::connect(status.process, &QProcess::finished, [&] { ++ended; });
    });
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"1.13.2", "1.19.2"}, {"1.19.2", "1.19.2"}, {"1.13.2", "1.13.2"}, {"1.19.2", "1.13.2"}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& pair : pairs) {
            const std::string a = pair.first, b = pair.second;
            SCOPED_TRACE(a + " with " + b + ", round " + std::to_string(round));
            // Both launches unpack the runtime at once.
            for (const char* marker : {"java-8.bundle/.hearthmark-unpacked", "java-17.bundle/.hearthmark-unpacked"})
                std::filesystem::remove(support() / "quillhaven/runtimes" / marker);
            running = ended = 0;
            std::string text;
            {
                test::CapturedStdout out;
                auto both = [&]() -> QCoro::Task<void> {
                    auto first = state->launch(row(a));
                    auto second = state->launch(row(b));
                    co_await std::move(first);
                    co_await std::move(second);
                };
                test::runTask(both());
                EXPECT_EQ(running, 2) << state->launchStatus().text.toStdString();
                EXPECT_TRUE(test::waitUntil([&] { return ended == running; }, 60000));
                text = out.text();
            }
            // Each game checks its class path and its natives folder when it starts.
            for (const auto& id : {a, b})
                EXPECT_NE(text.find("Demo game " + id + " for Steve: all checks passed"), std::string::npos) << text;
            size_t passed = 0;
            for (size_t at = text.find("all checks passed"); at != std::string::npos;
                 at = text.find("all checks passed", at + 1))
                ++passed;
            EXPECT_EQ(passed, 2u) << text;
        }
    }
    // Switching versions fetched no library twice: patched and vendor files at one path no longer evict each
    // other.
    service->clearRequests();
    play("1.13.2");
    play("1.19.2");
    for (const auto& path : service->requests())
        EXPECT_EQ(path.rfind("/libraries/", 0), std::string::npos) << path;
}

TEST_F(LaunchTest, AnOwnerlessLockIsStaleAndAHeldOneIsWaitedForAWhile) {
    start();
    const auto lock = support() / "quillhaven/launch.lock";
    std::filesystem::create_directories(lock.parent_path());
    // Left by a launch killed between creating the lock and writing its owner.
    files::write(lock, "");
    std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    EXPECT_EQ(play("1.19.2")["result"], "ok");

    // Held by a launch on another host: no way to tell it is gone, so the launch gives up after the wait.
    files::write(lock, "4242\nhearthmark\nanother-host.invalid\n");
    state->setLaunchLockTimeout(std::chrono::milliseconds(1500));
    // The failure names the lock file and its owner, and says how to clear it.
    EXPECT_EQ(failure("1.19.2"), "Filesystem Error: Another launch holds the launcher directory: " + lock.string() +
                                     " is held by process 4242 on another-host.invalid. If no launcher runs there, "
                                     "remove " +
                                     lock.string() + " and try again.");
    EXPECT_EQ(state->libraryDownload(), 0);
    std::filesystem::remove(lock);
}

} // namespace

namespace {

// Calls `act` once, from the event loop, when the launch reaches the step.
void onStep(AppState& state, const QString& step, const std::function<void()>& act) {
    // Shared, since the flag has to outlive this function. It keeps act to a single call even if
    // the status changes again while the step is the same.
    auto done = std::make_shared<bool>(false);
    // Passing the state as context ends the connection with it, so the reference captured here is
    // not used after its destruction.
    QObject::connect(&state, &AppState::launchStatusChanged, &state, [&state, step, act, done] {
        if (*done || state.launchStatus().text != step)
            return;
        *done = true;
        // Puts act off until the signal's handlers have returned. A test may destroy the state in
        // act, which must not happen while the state is still emitting.
        QTimer::singleShot(0, act);
    });
}

TEST_F(LaunchTest, ACancelledLaunchEndsIdleWithoutAFailureAndTheNextOneRuns) {
    // The asset index is still on its way when the launch is cancelled (the downloads start together): its first
    // request is answered only when the service stops.
    start({"--hold", "/assets/indexes/1.19.json"});
    onStep(*state, "Starting Java Download", [this] { state->cancelLaunch(); });
    test::runTask(state->launch(row("1.19.2")));
    EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Idle);
    for (const auto& transition : transitions)
        EXPECT_NE(transition.kind, LaunchStatus::Kind::Failed) << transition.text;
    EXPECT_FALSE(requested("/objects/"));
    EXPECT_FALSE(reached("Installing Natives")) << "the libraries, running alongside, stopped with the launch";
    EXPECT_EQ(state->javaDownload(), 0);

    EXPECT_EQ(play("1.19.2")["result"], "ok") << "a cancellation does not reach later launches";
}

TEST_F(LaunchTest, ALaunchWhoseOwnerIsGoneStops) {
    start({"--hold", "/assets/indexes/1.19.json"});
    onStep(*state, "Starting Java Download", [this] { state.reset(); });
    auto launching = state->launch(row("1.19.2"));
    test::runTask(std::move(launching));
    EXPECT_EQ(state, nullptr);
    EXPECT_FALSE(requested("/objects/"));
    EXPECT_FALSE(reached("Installing Natives")) << "the libraries, running alongside, stopped with the launch";
    EXPECT_TRUE(report().empty()) << "no game started";
}

} // namespace

namespace {

TEST_F(LaunchTest, TwoLaunchesKeepTheirOwnReportsWhenOneIsCancelled) {
    // The asset index of 1.19 is held, so that 1.19.2 is still downloading when it is cancelled.
    start({"--hold", "/assets/indexes/1.19.json"});
    const VersionType cancelled = row("1.19.2").version, kept = row("1.20.1").version;
    std::vector<LaunchStatus> keptReports;
    bool otherReportedAsKept = false;
    QObject::connect(state.get(), &AppState::versionLaunchStatusChanged, [&](const VersionType& version) {
        const LaunchStatus& status = state->launchStatus(version);
        otherReportedAsKept |= version == kept && status.version != kept;
        if (version == kept)
            keptReports.push_back(status);
    });
    onStep(*state, "Starting Java Download", [&] { state->cancelLaunch(cancelled); });
    auto both = [&]() -> QCoro::Task<void> {
        auto first = state->launch(row("1.19.2"));
        auto second = state->launch(row("1.20.1"));
        co_await std::move(first);
        co_await std::move(second);
    };
    test::runTask(both());

    // The cancelled launch ended idle, without a failure; the other one started its game.
    EXPECT_EQ(state->launchStatus(cancelled).kind, LaunchStatus::Kind::Idle);
    EXPECT_EQ(state->launchStatus(cancelled).error, nullptr);
    EXPECT_FALSE(otherReportedAsKept);
    ASSERT_FALSE(keptReports.empty());
    EXPECT_EQ(keptReports.back().kind, LaunchStatus::Kind::Running) << keptReports.back().text.toStdString();
    // Its own progress went only forward: the other's end reset nothing of it.
    double lastAssets = 0;
    bool sawAssetCounts = false;
    for (const auto& report : keptReports) {
        EXPECT_NE(report.kind, LaunchStatus::Kind::Idle) << "the cancel reached the other launch";
        EXPECT_NE(report.kind, LaunchStatus::Kind::Failed) << report.text.toStdString();
        if (report.step == LaunchStep::assetDownload) {
            EXPECT_GE(report.fraction(), lastAssets);
            lastAssets = report.fraction();
            sawAssetCounts |= report.counts().itemsTotal > 0 && report.counts() == report.downloads.assets;
        }
    }
    EXPECT_EQ(lastAssets, 1.0);
    EXPECT_TRUE(sawAssetCounts);
    EXPECT_TRUE(test::waitUntil([&] { return state->launchStatus(kept).kind == LaunchStatus::Kind::Idle; }, 60000));
    EXPECT_FALSE(state->launchStatus(kept).exitCode);
}

TEST_F(LaunchTest, AGameThatEndsBadlySaysItsExitCodeAndKeepsItsLog) {
    start();
    qputenv("HEARTHMARK_DEMO_GAME_EXIT_CODE", "7");
    test::CapturedStdout out;
    test::runTask(state->launch(row("1.19.2")));
    qunsetenv("HEARTHMARK_DEMO_GAME_EXIT_CODE");
    const VersionType version = row("1.19.2").version;
    ASSERT_EQ(state->launchStatus(version).kind, LaunchStatus::Kind::Running);
    ASSERT_TRUE(test::waitUntil([&] { return state->launchStatus(version).kind == LaunchStatus::Kind::Idle; }, 60000));
    const LaunchStatus& ended = state->launchStatus(version);
    EXPECT_EQ(ended.exitCode, 7);
    EXPECT_EQ(ended.exitText(), "The game exited with code 7");

    // The row says so and offers the log.
    VersionListModel rows;
    rows.setAppState(state.get());
    const QModelIndex at = rows.index(rows.rowOf(QString::fromStdString(version.keyText())));
    EXPECT_EQ(rows.data(at, VersionListModel::StatusRole).toInt(), int(states::Launch::Idle));
    EXPECT_EQ(rows.data(at, VersionListModel::ExitTextRole).toString(), "The game exited with code 7");
    EXPECT_TRUE(rows.data(at, VersionListModel::HasLogRole).toBool());
    // Whether it is installed is found off the main thread.
    EXPECT_TRUE(test::waitUntil([&] { return rows.data(at, VersionListModel::InstalledRole).toBool(); }));

    // The log holds the launcher's lines and the game's output, in memory and in the logs folder; the game's
    // output still reaches the launcher's own standard output.
    GameLog* log = rows.logOf(at.row());
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(log->live());
    for (const QString& line : {QString("Running 1.19.2"), QString("Demo game 1.19.2 for Steve: all checks passed"),
                                QString("The game exited with code 7")})
        EXPECT_TRUE(log->text().contains(line)) << line.toStdString() << "\n" << log->text().toStdString();
    EXPECT_EQ(log->path().toStdString(), (support() / "quillhaven/logs/1.19.2.log").string());
    EXPECT_EQ(files::tryRead(log->path().toStdString())->toStdString(), log->text().toStdString());
    EXPECT_NE(out.text().find("Demo game 1.19.2 for Steve: all checks passed"), std::string::npos);

    // The next launch of the version starts a new log; the last one is kept beside it.
    play("1.19.2");
    EXPECT_TRUE(std::filesystem::exists(support() / "quillhaven/logs/1.19.2.1.log"));
    EXPECT_FALSE(state->launchStatus(version).exitCode) << "a clean end says nothing";
}

// The install runs ahead of what the row shows: a step's failure can come before its own text was shown. A
// failed launch still shows every step up to the failing one, and the earliest failing step's failure wins.
TEST_F(LaunchTest, AFailedLaunchShowsEachStepUpToTheFailingOneAndTheEarliestFailureWins) {
    const auto document = nlohmann::json::parse(files::tryRead(data() / "files/versions/1.20.1.json")->toStdString());
    const std::string indexURL = document["assetIndex"]["url"];
    const std::string index = indexURL.substr(std::string(tools::dataSetOrigin).size());
    struct Case {
        const char* name;
        QStringList faults;
        std::vector<LaunchStep> steps; // the starting statuses, in order, before the failure
        std::string failure;           // how the failure text begins
    };
    const std::vector<LaunchStep> toJava = {LaunchStep::none, LaunchStep::initializing, LaunchStep::patching,
                                            LaunchStep::javaDownload};
    std::vector<LaunchStep> toAssets = toJava;
    toAssets.push_back(LaunchStep::assetDownload);
    const std::vector<Case> cases = {
        // The asset index fails at once, the client jar only once it has arrived: the jar's step comes first.
        {"client jar and asset index fail",
         {"--status", QString::fromStdString(index) + "=404", "--corrupt", "/game/client.jar"},
         toJava,
         "SHA1 Mismatch: Expected "},
        {"asset index fails", {"--status", QString::fromStdString(index) + "=404"}, toAssets, "Network Error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.faults);
        const VersionType version = row("1.20.1").version;
        std::vector<LaunchStep> steps;
        std::vector<LaunchStatus::Kind> kinds;
        QObject::connect(state.get(), &AppState::launchStatusChanged, [&] {
            const LaunchStatus& status = state->launchStatus(version);
            kinds.push_back(status.kind);
            if (status.kind == LaunchStatus::Kind::Starting && (steps.empty() || steps.back() != status.step))
                steps.push_back(status.step);
        });
        const std::string text = failure("1.20.1");
        EXPECT_EQ(text.rfind(c.failure, 0), 0u) << text;
        EXPECT_EQ(steps, c.steps);
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.back(), LaunchStatus::Kind::Failed);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), LaunchStatus::Kind::Failed), 1);
        EXPECT_EQ(state->javaDownload(), 0);
        EXPECT_EQ(state->assetDownload(), 0);
    }
    EXPECT_EQ(describeFailure(state->launchStatus(row("1.20.1").version).error).headline,
              "The server has no file at " + service->base() + index + " (HTTP 404).");
}

// A library that fails while the patch still waits for its replacement does not stand for the launch's failure:
// the patching step comes first, and its failure is the one shown.
TEST_F(LaunchTest, AFailingReplacementFailsThePatchingStepThoughALibraryFailedFirst) {
    const std::string replacement = "/patches/oshi-core-6.4.0.jar";
    const std::string library = unreplacedLibraries("1.19.2").front().downloadRequest.source.url.substr(
        std::string(tools::dataSetOrigin).size());
    start({"--status", QString::fromStdString(library) + "=404", "--hold", QString::fromStdString(replacement),
           "--corrupt", QString::fromStdString(replacement)});
    const VersionType version = row("1.19.2").version;
    std::vector<LaunchStep> steps;
    QObject::connect(state.get(), &AppState::launchStatusChanged, [&] {
        const LaunchStatus& status = state->launchStatus(version);
        if (status.kind == LaunchStatus::Kind::Starting && (steps.empty() || steps.back() != status.step))
            steps.push_back(status.step);
    });
    auto launching = state->launch(row("1.19.2"));
    ASSERT_TRUE(test::waitUntil([&] { return requested(library) && requested(replacement); }, 60000));
    // The service stops: the held replacement is answered at last, damaged (or not at all).
    service.reset();
    test::runTask(std::move(launching));
    ASSERT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Failed);
    EXPECT_EQ(state->launchStatus().text.toStdString().rfind("Network Error: ", 0), 0u)
        << state->launchStatus().text.toStdString();
    EXPECT_EQ(describeFailure(state->launchStatus().error).headline.find(library), std::string::npos)
        << "the library's failure stood for the launch's";
    EXPECT_EQ(steps, (std::vector<LaunchStep>{LaunchStep::none, LaunchStep::initializing, LaunchStep::patching}));
    EXPECT_EQ(state->libraryDownload(), 0);
}

// The libraries the patch leaves as they are do not wait for the patch: they arrive while its replacement is
// still on its way, and the replaced one joins their batch once the patch has it. None is fetched twice.
TEST_F(LaunchTest, TheLibrariesThePatchLeavesDoNotWaitForItsReplacements) {
    const std::string replacement = "/patches/oshi-core-6.4.0.jar";
    start({"--hold", QString::fromStdString(replacement)});
    const std::vector<LibraryMetadata> unreplaced = unreplacedLibraries("1.19.2");
    ASSERT_GT(unreplaced.size(), 1u);
    auto installed = [&] {
        return std::all_of(unreplaced.begin(), unreplaced.end(),
                           [](const auto& library) { return std::filesystem::exists(library.localURL.absolute()); });
    };

    auto launching = state->launch(row("1.19.2"));
    EXPECT_TRUE(test::waitUntil(installed, 60000)) << "the libraries waited for the held replacement";
    EXPECT_EQ(state->launchStatus().step, LaunchStep::patching);
    state->cancelLaunch();
    test::runTask(std::move(launching));
    EXPECT_EQ(state->launchStatus().kind, LaunchStatus::Kind::Idle);

    // The next launch gets the replacement at once, and fetches none of the libraries again.
    EXPECT_EQ(play("1.19.2")["result"], "ok");
    EXPECT_TRUE(std::filesystem::exists(
        support() / "quillhaven/patched-libraries/com/github/oshi/oshi-core/6.4.0/oshi-core-6.4.0.jar"));
    const auto requests = service->requests();
    for (const auto& library : unreplaced) {
        const std::string path = library.downloadRequest.source.url.substr(std::string(tools::dataSetOrigin).size());
        EXPECT_EQ(std::count(requests.begin(), requests.end(), path), 1) << path;
    }
}

TEST_F(LaunchTest, TwoLaunchesOfOneVersionEachKeepTheirGamesLog) {
    start();
    const auto pair = row("1.20.1");
    // Both games stay until they are stopped.
    qputenv("HEARTHMARK_DEMO_GAME_SECONDS", "300");
    test::runTask(state->launch(pair));
    ASSERT_EQ(state->launchStatus(pair.version).kind, LaunchStatus::Kind::Running);
    const QPointer<GameLog> first = state->launchStatus(pair.version).log;
    const QPointer<QProcess> firstGame = state->launchStatus(pair.version).process;
    test::runTask(state->launch(pair));
    qunsetenv("HEARTHMARK_DEMO_GAME_SECONDS");
    ASSERT_EQ(state->launchStatus(pair.version).kind, LaunchStatus::Kind::Running);
    const QPointer<GameLog> second = state->launchStatus(pair.version).log;
    ASSERT_TRUE(first && second && firstGame);
    EXPECT_NE(first, second);
    EXPECT_NE(first->path(), second->path()) << "each game writes its own file";

    // Each game's output reaches its own log, the first one's too although its report gave way.
    const QString said = "Demo game 1.20.1 for Steve: all checks passed";
    EXPECT_TRUE(test::waitUntil(
        [&] { return first && second && first->text().contains(said) && second->text().contains(said); }, 60000));
    const QString firstPath = first->path();

    // The first log goes only once its game has ended; its file stays.
    firstGame->terminate();
    EXPECT_TRUE(test::waitUntil([&] { return first.isNull(); }, 60000));
    EXPECT_TRUE(files::tryRead(firstPath.toStdString()).value_or(QByteArray()).contains(said.toUtf8()));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->live());
    state->stopGame(pair.version);
    EXPECT_TRUE(
        test::waitUntil([&] { return state->launchStatus(pair.version).kind == LaunchStatus::Kind::Idle; }, 60000));
    // The version's last launch keeps its log to show.
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->live());
    EXPECT_EQ(state->launchStatus(pair.version).log, second);
}

TEST_F(LaunchTest, ALaunchWaitingForAHeldLockSaysSoAtOnce) {
    start();
    const auto lock = support() / "quillhaven/launch.lock";
    std::filesystem::create_directories(lock.parent_path());
    files::write(lock, "4242\nhearthmark\nanother-host.invalid\n");
    state->setLaunchLockTimeout(std::chrono::milliseconds(1500));
    QString note;
    QObject::connect(state.get(), &AppState::launchStatusChanged, [&] {
        if (note.isEmpty())
            note = state->launchStatus().note;
    });
    EXPECT_EQ(failure("1.19.2").rfind("Filesystem Error: Another launch holds the launcher directory: ", 0), 0u);
    EXPECT_EQ(note, "Waiting for another launch (process 4242 on another-host.invalid) to release the launcher "
                    "directory, up to 1 s");
    std::filesystem::remove(lock);
}

} // namespace
