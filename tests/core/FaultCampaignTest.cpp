// SPDX-License-Identifier: MIT
// The fault campaign kept in the suite: for every kind of download a launch makes, the service answers 500, 404,
// stalls past the idle time, cuts the body or corrupts it. After each faulted launch every file on disk is checked
// against its digest and no intact file may be lost; the re-run against a sound service must start the game and
// fetch exactly what is missing or damaged (the service's request log shows it). Damage between runs is mixed in.
#include "core/AppState.h"
#include "foundation/Files.h"
#include "foundation/HttpClient.h"
#include "foundation/Sha1.h"
#include "foundation/Transfer.h"
#include "installation/Assets.h"
#include "installation/InstallationManager.h"
#include "installation/JavaRuntime.h"
#include "installation/VersionPatch.h"

#include "support/LocalServiceProcess.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace hm;
namespace fs = std::filesystem;

namespace {

constexpr const char* versionId = "1.19.2";

enum class Kind {
    manifest,
    versionDocument,
    patch,
    clientJar,
    runtimeDescriptor,
    runtimeZip,
    assetIndex,
    assetObjects,
    libraries
};

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::manifest:
        return "Manifest";
    case Kind::versionDocument:
        return "VersionDocument";
    case Kind::patch:
        return "Patch";
    case Kind::clientJar:
        return "ClientJar";
    case Kind::runtimeDescriptor:
        return "RuntimeDescriptor";
    case Kind::runtimeZip:
        return "RuntimeZip";
    case Kind::assetIndex:
        return "AssetIndex";
    case Kind::assetObjects:
        return "AssetObjects";
    case Kind::libraries:
        return "Libraries";
    }
    return "";
}

// A file the launcher may write below its directory: its digest and the service path it comes from.
struct KnownFile {
    std::string sha1;
    std::string servicePath;
};

std::string pathOf(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    return parsed.path(QUrl::FullyEncoded).toStdString();
}

std::string digestOf(const fs::path& file) {
    const auto bytes = files::tryRead(file);
    return bytes ? sha1Hex(*bytes) : std::string();
}

class FaultCampaignTest : public testing::TestWithParam<Kind> {
protected:
    static std::filesystem::path data() { return test::LocalServiceProcess::sharedDataSet(); }

    static fs::path launcher() { return InstallationManager::applicationSupportDirectory() / "quillhaven"; }

    // Every file a launch of the version may leave (patched or not) by its path below the launcher directory, and
    // those a patched launch needs.
    std::map<fs::path, KnownFile> known;
    std::set<fs::path> required;
    int faultsInjected = 0;

    void SetUp() override {
        // The launcher directory of this test process (below its private home), emptied so that files of other
        // versions installed by earlier tests in the same process are not taken for strays.
        fs::remove_all(launcher());
        // A stall needs to outlast the idle time; the normal transfers here never pause that long.
        HttpClient::shared().setTimeouts(std::chrono::seconds(10), std::chrono::seconds(2));
        learnFiles();
    }
    void TearDown() override { HttpClient::shared().setTimeouts(std::chrono::seconds(60), std::chrono::seconds(60)); }

    void learnFiles() {
        const test::LocalServiceProcess service(data());
        const QUrl base(QString::fromStdString(service.apiURL()));
        const auto manifest = test::runTask(VersionManifest::fetch(base.toString() + "/manifest"));
        const auto& entry = manifest.metadata(VersionType::custom(versionId));
        const auto patch = test::runTask(fetchVersionPatch(base, versionId));
        ASSERT_TRUE(patch.has_value());
        const auto patched = test::runTask(fetchPackage(entry, patch));
        const auto plain = test::runTask(fetchPackage(entry, std::nullopt));
        InstallationManager manager;
        auto add = [&](const fs::path& relative, const std::string& sha1, const std::string& url, bool needed) {
            known[relative] = {sha1, pathOf(url)};
            if (needed)
                required.insert(relative);
        };
        for (const auto* package : {&patched, &plain})
            for (const auto& library : manager.resolveLibraries(*package))
                add(library.localURL.relative, library.downloadRequest.source.sha1, library.downloadRequest.source.url,
                    package == &patched);
        add(fs::path("versions") / versionId / (std::string(versionId) + ".jar"), patched.downloads.client.sha1,
            patched.downloads.client.url, true);
        const auto java = test::runTask(fetchJavaVersionInfo(base, patched));
        add(fs::path("runtimes") / ("java-" + std::to_string(java.version) + ".zip"), java.sha1, java.url, true);
        const auto& index = patched.assetIndex;
        const auto objects = AssetsIndex::decode(test::runTask(fetchData(index, true)));
        const auto kept = filterAssetObjects(objects.objects, patch);
        for (const auto& [name, object] : objects.objects)
            add(fs::path("assets/objects") / object.hash.substr(0, 2) / object.hash, object.hash, object.url,
                kept.contains(name));
    }

    // Files below the launcher directory that the launcher writes and that carry a fixed digest. The unpacked
    // runtime and the natives are rebuilt on every launch; the asset index is fetched and verified on every launch
    // and names the service's own origin, so its digest differs from one service process to the next (it is
    // checked by decoding it instead).
    static bool checked(const fs::path& relative) {
        const std::string top = relative.begin()->string();
        if (relative.string().rfind("assets/indexes/", 0) == 0) {
            const auto bytes = files::tryRead(launcher() / relative);
            EXPECT_NO_THROW(AssetsIndex::decode(*bytes)) << relative;
            return false;
        }
        return top == "libraries" || top == "patched-libraries" || top == "assets" || top == "versions" ||
               (top == "runtimes" && relative.extension() == ".zip");
    }

    // The known files that are on disk with the right bytes. Fails on a file that is neither known nor intact-able.
    std::set<fs::path> intactFiles(const std::string& when) {
        std::set<fs::path> intact;
        if (!fs::exists(launcher()))
            return intact;
        for (const auto& entry : fs::recursive_directory_iterator(launcher())) {
            if (!entry.is_regular_file())
                continue;
            const fs::path relative = fs::relative(entry.path(), launcher());
            if (!checked(relative))
                continue;
            const auto it = known.find(relative);
            if (it == known.end()) {
                ADD_FAILURE() << when << ": a file no record names: " << relative;
                continue;
            }
            if (digestOf(entry.path()) == it->second.sha1)
                intact.insert(relative);
        }
        return intact;
    }

    struct Outcome {
        bool started = false;
        std::string text;
    };

    // One launch against a service with these options; waits for the game to end.
    Outcome launch(const QStringList& options, test::LocalServiceProcess** keep = nullptr,
                   std::unique_ptr<test::LocalServiceProcess>* holder = nullptr) {
        auto service = std::make_unique<test::LocalServiceProcess>(data(), options);
        AppState state(std::make_shared<MemorySecureStore>(),
                       LauncherService(QUrl(QString::fromStdString(service->apiURL()))));
        test::runTask(state.initialize());
        Outcome outcome;
        if (state.initializationStatus().kind != InitStatus::Kind::Success) {
            outcome.text = "start-up: " + state.initializationStatus().failure.message;
        } else {
            state.setCredentials(SignInResult{"8667ba71-b85a-4004-af54-457a9734eed7", "Steve", "token", "refresh"});
            service->clearRequests();
            std::optional<VersionManifest::VersionTypeMetadataPair> row;
            for (const auto& pair : state.initializationStatus().manifest->versionTypeMetadataPairs())
                if (pair.metadata.id == versionId)
                    row = pair;
            if (!row) {
                outcome.text = "no row for the version";
                return outcome;
            }
            test::runTask(state.launch(*row));
            outcome.started = state.launchStatus().kind == LaunchStatus::Kind::Running;
            outcome.text = state.launchStatus().text.toStdString();
            if (outcome.started)
                EXPECT_TRUE(
                    test::waitUntil([&] { return state.launchStatus().kind == LaunchStatus::Kind::Idle; }, 60000));
        }
        if (holder)
            *holder = std::move(service);
        (void)keep;
        return outcome;
    }

    // The service path a fault of this kind is injected at, after removing what must be fetched again for the
    // fault to be met.
    std::string prepareKind(Kind kind) {
        auto firstRequired = [&](const std::string& prefix, const std::string& exclude = "/patches/") {
            for (const auto& relative : required)
                if (relative.string().rfind(prefix, 0) == 0 && known[relative].servicePath.rfind(exclude, 0) != 0)
                    return relative;
            return fs::path();
        };
        auto remove = [&](const fs::path& relative) { fs::remove(launcher() / relative); };
        switch (kind) {
        case Kind::manifest:
            return "/api/manifest";
        case Kind::versionDocument:
            return std::string("/versions/") + versionId + ".json";
        case Kind::patch:
            return std::string("/api/patch/") + versionId + ".json";
        case Kind::runtimeDescriptor:
            return "/api/java/17.json";
        case Kind::assetIndex:
            return "/assets/indexes/1.19.json";
        case Kind::clientJar:
        case Kind::runtimeZip:
        case Kind::assetObjects:
        case Kind::libraries: {
            const char* prefix = kind == Kind::clientJar    ? "versions/"
                                 : kind == Kind::runtimeZip ? "runtimes/"
                                 : kind == Kind::libraries  ? "libraries/"
                                                            : "assets/objects/";
            const fs::path target = firstRequired(prefix);
            EXPECT_FALSE(target.empty()) << prefix;
            remove(target);
            return known[target].servicePath;
        }
        }
        return {};
    }

    // Damage between runs, a different kind each round: a byte flipped with size and time kept, a file
    // truncated, a file removed.
    void damage(int round) {
        std::vector<fs::path> candidates;
        for (const auto& relative : required)
            if (relative.string().rfind("assets/objects/", 0) == 0 || relative.string().rfind("libraries/", 0) == 0)
                candidates.push_back(relative);
        const fs::path victim = launcher() / candidates[static_cast<size_t>(round * 7919) % candidates.size()];
        if (!fs::exists(victim))
            return;
        switch (round % 3) {
        case 0: {
            const auto time = fs::last_write_time(victim);
            QByteArray bytes = *files::tryRead(victim);
            if (bytes.isEmpty())
                return;
            bytes[0] = static_cast<char>(bytes[0] ^ 1);
            files::write(victim, bytes);
            fs::last_write_time(victim, time);
            break;
        }
        case 1:
            fs::resize_file(victim, fs::file_size(victim) / 2);
            break;
        default:
            fs::remove(victim);
        }
    }
};

TEST_P(FaultCampaignTest, EveryFaultLeavesVerifiedFilesAndTheReRunFetchesOnlyWhatIsMissing) {
    const Kind kind = GetParam();
    // A complete installation to start from.
    ASSERT_TRUE(launch({}).started);
    const auto baseline = intactFiles("after the first launch");
    for (const auto& relative : required)
        ASSERT_TRUE(baseline.contains(relative)) << relative;

    const std::vector<std::pair<const char*, std::function<QStringList(const QString&)>>> faults = {
        {"500",
         [](const QString& path) {
             return QStringList{"--status", path + "=500"};
         }},
        {"404",
         [](const QString& path) {
             return QStringList{"--status", path + "=404"};
         }},
        {"stall",
         [](const QString& path) {
             return QStringList{"--stall", path + "=5000"};
         }},
        {"cut",
         [](const QString& path) {
             return QStringList{"--cut", path};
         }},
        {"corrupt",
         [](const QString& path) {
             return QStringList{"--corrupt", path};
         }},
    };
    int round = static_cast<int>(kind) * 5;
    int lost = 0;
    for (const auto& [faultName, options] : faults) {
        SCOPED_TRACE(std::string(kindName(kind)) + " " + faultName);
        const QString path = QString::fromStdString(prepareKind(kind));
        damage(round++);
        const auto before = intactFiles("before the faulted launch");
        ++faultsInjected;
        const Outcome faulted = launch(options(path));

        // Documents with a digest never pass a fault; the undigested ones (manifest, patch, descriptor) may
        // still hold a usable document after a 500 or a flipped byte.
        const bool digested = kind != Kind::manifest && kind != Kind::patch && kind != Kind::runtimeDescriptor;
        if (digested)
            EXPECT_FALSE(faulted.started)
                << "a fault (" << faultName << ") at " << path.toStdString() << " was launched over";
        const auto afterFault = intactFiles("after the faulted launch");
        for (const auto& relative : before)
            if (!afterFault.contains(relative)) {
                ++lost;
                ADD_FAILURE() << "lost an intact file: " << relative;
            }

        // The re-run fetches exactly the missing or damaged files a patched launch needs.
        std::unique_ptr<test::LocalServiceProcess> service;
        const Outcome rerun = launch({}, nullptr, &service);
        EXPECT_TRUE(rerun.started) << rerun.text;
        std::multiset<std::string> expected;
        for (const auto& relative : required)
            if (!afterFault.contains(relative) && known[relative].servicePath.rfind("/patches/", 0) != 0 &&
                relative.string().rfind("assets/indexes/", 0) != 0)
                expected.insert(known[relative].servicePath);
        std::multiset<std::string> fetched;
        for (const auto& requested : service->requests())
            if (requested.rfind("/objects/", 0) == 0 || requested.rfind("/libraries/", 0) == 0 ||
                requested.rfind("/game/", 0) == 0 || requested.rfind("/runtimes/", 0) == 0)
                fetched.insert(requested);
        EXPECT_EQ(fetched, expected);
        const auto afterRerun = intactFiles("after the re-run");
        for (const auto& relative : required)
            EXPECT_TRUE(afterRerun.contains(relative)) << relative;
    }
    EXPECT_EQ(lost, 0);
    std::cout << "[campaign] " << kindName(kind) << ": " << faultsInjected << " faults injected, " << lost
              << " files lost\n";
}

INSTANTIATE_TEST_SUITE_P(PerDownloadKind, FaultCampaignTest,
                         testing::Values(Kind::manifest, Kind::versionDocument, Kind::patch, Kind::clientJar,
                                         Kind::runtimeDescriptor, Kind::runtimeZip, Kind::assetIndex,
                                         Kind::assetObjects, Kind::libraries),
                         [](const testing::TestParamInfo<Kind>& info) { return kindName(info.param); });

} // namespace
