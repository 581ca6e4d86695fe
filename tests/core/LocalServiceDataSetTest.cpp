// SPDX-License-Identifier: MIT
// What the demo data set serves, read back from hearthmark-localservice as a launcher reads it: documents that
// decode and name the bytes served for them, per platform the libraries and natives its rules choose, and a Java
// runtime index in the vendor's format whose manifests list every file of this machine's JDKs.
#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "metadata/VersionManifest.h"
#include "metadata/VersionPackage.h"
#include "support/LocalServiceProcess.h"
#include "support/TestEnvironment.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// GETs below the service's origin on one kept-alive connection.
class Fetcher {
public:
    explicit Fetcher(const std::string& origin) : m_origin(origin), m_client(origin) {
        m_client.set_url_encode(false); // the documents' URLs are encoded already
        m_client.set_keep_alive(true);
    }
    QByteArray get(const std::string& url) {
        auto bytes = tryGet(url);
        if (!bytes)
            throw std::runtime_error("GET " + url + ": 404");
        return std::move(*bytes);
    }
    // Nothing for a 404, which the sample data set answers for the versions it has no document for.
    std::optional<QByteArray> tryGet(const std::string& url) {
        if (url.rfind(m_origin + "/", 0) != 0)
            throw std::runtime_error("not this service's URL: " + url);
        const auto result = m_client.Get(url.substr(m_origin.size()));
        if (!result || (result->status != 200 && result->status != 404))
            throw std::runtime_error("GET " + url + " failed");
        if (result->status == 404)
            return std::nullopt;
        return QByteArray::fromStdString(result->body);
    }
    Json json(const std::string& url) { return Json::parse(get(url).toStdString()); }

private:
    std::string m_origin;
    httplib::Client m_client;
};

// The vendor's rule semantics, for a 64-bit machine of the named system: the last matching rule decides, an "os"
// condition matches by name and arch ("x86" is 32-bit), a rule that needs a feature does not match.
bool allowedOn(const Json& library, const std::string& os) {
    if (!library.contains("rules"))
        return true;
    bool allowed = false;
    for (const auto& rule : library["rules"]) {
        bool matches = !rule.contains("features");
        if (rule.contains("os")) {
            const Json& condition = rule["os"];
            matches = matches && (!condition.contains("name") || condition["name"] == os) &&
                      (!condition.contains("arch") || condition["arch"] != "x86");
        }
        if (matches)
            allowed = rule["action"] == "allow";
    }
    return allowed;
}

// The file names that mark a native archive for each system.
bool nativeFor(const std::string& name, const std::string& os) {
    if (os == "osx")
        return name.find("-natives-osx") != std::string::npos || name.find("-natives-macos") != std::string::npos;
    return name.find("-natives-" + os) != std::string::npos;
}

class LocalServiceDataSetTest : public testing::Test {
protected:
    static fs::path dataSet() { return hm::test::LocalServiceProcess::sharedDataSet(); }

    hm::test::LocalServiceProcess service{dataSet()};
    Fetcher fetch{service.base()};

    // Versions of the sample data set that install: the vendor's documents at hand and the latest ones.
    std::vector<Json> installableDocuments() {
        std::vector<Json> documents;
        const Json manifest = fetch.json(service.apiURL() + "/manifest");
        for (const auto& entry : manifest["versions"]) {
            const auto bytes = fetch.tryGet(entry["url"]);
            if (!bytes)
                continue;
            Json document = Json::parse(bytes->toStdString());
            if (document["minimumLauncherVersion"] >= 21)
                documents.push_back(std::move(document));
        }
        return documents;
    }

    // Per manifest URL of the linux key, the JDK folder it was made from (the data set links its files there).
    std::map<std::string, fs::path> linuxManifests() {
        std::map<std::string, fs::path> manifests;
        const Json index = fetch.json(service.runtimeIndexURL());
        for (const auto& [component, releases] : index["linux"].items()) {
            if (releases.empty())
                continue;
            const std::string url = releases[0]["manifest"]["url"];
            const std::string name =
                std::regex_replace(url, std::regex(".*/runtime/([^/]+)/linux/manifest.json"), "$1");
            manifests[url] = fs::read_symlink(dataSet() / "files/runtime" / name / "files/release").parent_path();
        }
        return manifests;
    }
};

TEST_F(LocalServiceDataSetTest, EveryDocumentDecodesAndNamesTheBytesServedForIt) {
    const QByteArray manifestBytes = fetch.get(service.apiURL() + "/manifest");
    const auto manifest = hm::VersionManifest::decode(manifestBytes);
    const Json entries = Json::parse(manifestBytes.toStdString())["versions"];
    ASSERT_EQ(manifest.versions.size(), entries.size());
    size_t served = 0;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry["id"].get<std::string>());
        const auto bytes = fetch.tryGet(entry["url"]);
        if (!bytes)
            continue;
        EXPECT_EQ(hm::sha1Hex(*bytes), entry["sha1"]);
        const auto document = hm::VersionPackage::decode(*bytes);
        EXPECT_EQ(document.id, entry["id"]);
        ++served;
    }
    EXPECT_GE(served, 8u);
}

TEST_F(LocalServiceDataSetTest, EachSystemsRulesChooseServedFilesOfItsOwn) {
    // Native archives each system's rules choose, worked out from the vendor's documents: classifiers named by
    // "natives" (1.13.2 to 22w16a), per-system libraries chosen by rules from 1.19.2 on (macOS takes the Intel and
    // the arm64 ones, Windows the x64, x86 and arm64 ones, as the vendor's rules name no arch for them).
    const std::map<std::string, std::map<std::string, size_t>> expectedNatives = {
        {"1.13.2", {{"linux", 7}, {"osx", 7}, {"windows", 7}}},
        {"1.16.5", {{"linux", 8}, {"osx", 8}, {"windows", 8}}},
        {"1.18.2", {{"linux", 8}, {"osx", 8}, {"windows", 8}}},
        {"22w16a", {{"linux", 8}, {"osx", 7}, {"windows", 8}}},
        {"1.19.2", {{"linux", 7}, {"osx", 14}, {"windows", 21}}},
        {"1.20.1", {{"linux", 7}, {"osx", 14}, {"windows", 21}}},
        {"26.2", {{"linux", 12}, {"osx", 26}, {"windows", 34}}},
    };
    std::set<std::string> checked;
    for (const Json& document : installableDocuments()) {
        const auto expected = expectedNatives.find(document["id"]);
        if (expected == expectedNatives.end())
            continue;
        checked.insert(expected->first);
        for (const auto& platform : expected->second) {
            const std::string& os = platform.first;
            SCOPED_TRACE(expected->first + " on " + os);
            size_t natives = 0;
            std::map<std::string, std::string> paths; // -> digest
            auto check = [&](const Json& artifact) {
                const std::string path = artifact["path"];
                const std::string name = fs::path(path).filename().string();
                if (name.find("-natives-") != std::string::npos) {
                    EXPECT_TRUE(nativeFor(name, os)) << name;
                    ++natives;
                }
                // The vendor's documents list some artifacts twice (once more beside the natives); one file each.
                const auto [kept, fresh] = paths.emplace(path, artifact["sha1"]);
                EXPECT_EQ(kept->second, artifact["sha1"]) << path;
                if (!fresh)
                    return;
                const QByteArray bytes = fetch.get(artifact["url"]);
                EXPECT_EQ(hm::sha1Hex(bytes), artifact["sha1"]) << path;
                EXPECT_EQ(static_cast<std::uint64_t>(bytes.size()), artifact["size"].get<std::uint64_t>()) << path;
            };
            for (const auto& library : document["libraries"]) {
                if (!allowedOn(library, os))
                    continue;
                const Json& downloads = library["downloads"];
                if (downloads.contains("artifact"))
                    check(downloads["artifact"]);
                if (library.contains("natives") && library["natives"].contains(os)) {
                    std::string classifier = library["natives"][os];
                    if (const auto at = classifier.find("${arch}"); at != std::string::npos)
                        classifier.replace(at, 7, "64");
                    ASSERT_TRUE(downloads["classifiers"].contains(classifier)) << library["name"];
                    check(downloads["classifiers"][classifier]);
                }
            }
            EXPECT_EQ(natives, platform.second);
        }
    }
    EXPECT_EQ(checked.size(), expectedNatives.size());
}

TEST_F(LocalServiceDataSetTest, TheRuntimeIndexFollowsTheVendorsIndex) {
    ASSERT_FALSE(service.runtimeIndexURL().empty());
    const Json vendor = Json::parse(hm::test::fixture("runtime/all.json").toStdString());
    const QByteArray indexBytes = fetch.get(service.runtimeIndexURL());
    const Json index = Json::parse(indexBytes.toStdString());
    ASSERT_EQ(index.size(), vendor.size());
    const std::regex sha1("[0-9a-f]{40}");
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
    // The newest Java of the JDKs the data set was made from (each named in its runtime's source.txt).
    int newest = 0;
    for (const auto& folder : fs::directory_iterator(dataSet() / "files/runtime")) {
        const auto source = hm::files::tryRead(folder.path() / "source.txt");
        if (!source)
            continue;
        const auto release = hm::files::tryRead(source->split('\n').value(0).toStdString() + "/release");
        ASSERT_TRUE(release);
        std::smatch version;
        const std::string text = release->toStdString();
        ASSERT_TRUE(std::regex_search(text, version, std::regex("JAVA_VERSION=\"(\\d+)")));
        newest = std::max(newest, std::stoi(version[1]));
    }
    ASSERT_GE(newest, 17);
    for (const auto& [platform, components] : vendor.items()) {
        ASSERT_TRUE(index.contains(platform)) << platform;
        ASSERT_EQ(index[platform].size(), components.size()) << platform;
        for (const auto& [component, releases] : components.items()) {
            SCOPED_TRACE(platform + " " + component);
            const Json& ours = index[platform][component];
            ASSERT_TRUE(ours.is_array());
            // Available where the vendor's is and a JDK here is as new as the vendor's runtime; never the
            // vendor's own launcher program, which is no runtime.
            const int wanted = releases.empty() ? 0 : std::stoi(releases[0]["version"]["name"].get<std::string>());
            const bool available = !releases.empty() && component != "minecraft-java-exe" && newest >= wanted;
            ASSERT_EQ(ours.size(), available ? 1u : 0u);
            if (ours.empty())
                continue;
            const Json& manifest = ours[0]["manifest"];
            EXPECT_TRUE(std::regex_match(manifest["sha1"].get<std::string>(), sha1));
            const QByteArray bytes = fetch.get(manifest["url"]);
            EXPECT_EQ(hm::sha1Hex(bytes), manifest["sha1"]);
            EXPECT_EQ(static_cast<std::uint64_t>(bytes.size()), manifest["size"].get<std::uint64_t>());
            EXPECT_TRUE(Json::parse(bytes.toStdString())["files"].is_object());
            EXPECT_TRUE(std::regex_match(ours[0]["version"]["released"].get<std::string>(), time));
            EXPECT_GE(std::stoi(ours[0]["version"]["name"].get<std::string>()), wanted);
        }
    }
    // Every document's component is there for Linux where a JDK here is new enough.
    for (const Json& document : installableDocuments()) {
        const std::string component = document.value("/javaVersion/component"_json_pointer, "jre-legacy");
        if (document.value("/javaVersion/majorVersion"_json_pointer, 8) <= newest)
            EXPECT_FALSE(index["linux"][component].empty()) << document["id"] << " needs " << component;
    }
}

TEST_F(LocalServiceDataSetTest, TheLinuxManifestListsEveryFileOfTheJdkAsServed) {
    const auto manifests = linuxManifests();
    ASSERT_FALSE(manifests.empty());
    for (const auto& [url, jdk] : manifests) {
        SCOPED_TRACE(jdk.string());
        const Json files = fetch.json(url)["files"];
        size_t listed = 0;
        for (auto it = fs::recursive_directory_iterator(jdk); it != fs::recursive_directory_iterator(); ++it) {
            const std::string path = it->path().lexically_relative(jdk).generic_string();
            SCOPED_TRACE(path);
            const auto status = it->symlink_status();
            if (fs::is_symlink(status)) {
                const fs::path target = fs::read_symlink(it->path());
                const fs::path resolved = (fs::path(path).parent_path() / target).lexically_normal();
                if (target.is_relative() && *resolved.begin() != "..") {
                    ASSERT_TRUE(files.contains(path));
                    EXPECT_EQ(files[path]["type"], "link");
                    EXPECT_EQ(files[path]["target"], target.generic_string());
                    ++listed;
                } else if (fs::is_regular_file(it->path())) {
                    // A link out of the JDK is listed as what it points at.
                    ASSERT_TRUE(files.contains(path));
                    EXPECT_EQ(files[path]["downloads"]["raw"]["sha1"], *hm::sha1HexOfFile(it->path()));
                    ++listed;
                } else if (!fs::exists(it->path())) {
                    EXPECT_FALSE(files.contains(path)) << "a link that leads nowhere";
                }
            } else if (fs::is_directory(status)) {
                ASSERT_TRUE(files.contains(path));
                EXPECT_EQ(files[path], Json({{"type", "directory"}}));
                ++listed;
            } else if (fs::is_regular_file(status)) {
                ASSERT_TRUE(files.contains(path));
                const Json& entry = files[path];
                EXPECT_EQ(entry["type"], "file");
                EXPECT_EQ(entry["downloads"]["raw"]["sha1"], *hm::sha1HexOfFile(it->path()));
                EXPECT_EQ(entry["downloads"]["raw"]["size"].get<std::uint64_t>(), fs::file_size(it->path()));
                EXPECT_EQ(entry["executable"].get<bool>(),
                          (status.permissions() & fs::perms::owner_exec) != fs::perms::none);
                ++listed;
            }
        }
        EXPECT_GE(files.size(), listed);
        EXPECT_EQ(files["bin/java"]["executable"], true);
        // Every link stays inside and leads to a listed entry; every file is served as listed.
        for (const auto& [path, entry] : files.items()) {
            SCOPED_TRACE(path);
            if (entry["type"] == "link") {
                const fs::path resolved =
                    (fs::path(path).parent_path() / entry["target"].get<std::string>()).lexically_normal();
                ASSERT_FALSE(resolved.empty());
                EXPECT_NE(*resolved.begin(), "..");
                EXPECT_TRUE(files.contains(resolved.generic_string()));
            } else if (entry["type"] == "file") {
                const Json& raw = entry["downloads"]["raw"];
                const QByteArray bytes = fetch.get(raw["url"]);
                EXPECT_EQ(hm::sha1Hex(bytes), raw["sha1"]);
                EXPECT_EQ(static_cast<std::uint64_t>(bytes.size()), raw["size"].get<std::uint64_t>());
            } else {
                EXPECT_EQ(entry["type"], "directory");
            }
        }
    }
}

TEST_F(LocalServiceDataSetTest, TheMacAndWindowsManifestsHoldTheSameJdkInTheirLayouts) {
    const Json index = fetch.json(service.runtimeIndexURL());
    const Json linux = fetch.json(index["linux"]["java-runtime-gamma"][0]["manifest"]["url"])["files"];
    const Json mac = fetch.json(index["mac-os"]["java-runtime-gamma"][0]["manifest"]["url"])["files"];
    const Json windows = fetch.json(index["windows-x64"]["java-runtime-gamma"][0]["manifest"]["url"])["files"];
    EXPECT_EQ(fetch.json(index["mac-os-arm64"]["java-runtime-gamma"][0]["manifest"]["url"])["files"], mac);

    // macOS: the JDK below jre.bundle/Contents/Home, in a bundle with its Info.plist.
    ASSERT_EQ(mac.size(), linux.size() + 4);
    for (const auto& [path, entry] : linux.items())
        EXPECT_EQ(mac["jre.bundle/Contents/Home/" + path], entry) << path;
    for (const char* folder : {"jre.bundle", "jre.bundle/Contents", "jre.bundle/Contents/Home"})
        EXPECT_EQ(mac[folder], Json({{"type", "directory"}})) << folder;
    const Json& plist = mac["jre.bundle/Contents/Info.plist"]["downloads"]["raw"];
    EXPECT_EQ(hm::sha1Hex(fetch.get(plist["url"])), plist["sha1"]);

    // Windows: no links (each is the file it led to), programs end in .exe, javaw.exe beside java.exe.
    for (const auto& [path, entry] : windows.items())
        EXPECT_NE(entry["type"], "link") << path;
    EXPECT_EQ(windows["bin/java.exe"], linux["bin/java"]);
    EXPECT_EQ(windows["bin/javaw.exe"], linux["bin/java"]);
    EXPECT_FALSE(windows.contains("bin/java"));
    for (const auto& [path, entry] : linux.items()) {
        if (entry["type"] == "link")
            EXPECT_EQ(windows[path]["type"], "file") << path;
        else if (!(entry["type"] == "file" && entry["executable"] == true && fs::path(path).parent_path() == "bin"))
            EXPECT_EQ(windows[path], entry) << path;
    }
}

// A small JDK of every shape a runtime's folder takes: programs, links inside it (relative and absolute), links
// out of it to a file and to a folder, a link that leads nowhere and one that leads round in a circle.
class SmallJdkTest : public testing::Test {
protected:
    hm::test::TempDir folder;
    fs::path jdk = folder.path() / "jdk-21-small";
    fs::path outside = folder.path() / "etc";
    fs::path data = folder.path() / "set";

    void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::permissions(path, perms | fs::perms::owner_read | fs::perms::owner_write);
    }

    void SetUp() override {
        write(jdk / "bin/java", "#!/bin/sh\n", fs::perms::owner_exec);
        write(jdk / "bin/keytool", "#!/bin/sh\n", fs::perms::owner_exec);
        write(jdk / "lib/libjvm.so", "ELF", fs::perms::owner_exec);
        write(jdk / "lib/modules", "modules");
        write(jdk / "release", "JAVA_VERSION=\"21.0.2\"\nJAVA_VERSION_DATE=\"2024-01-16\"\n");
        write(jdk / "legal/java.base/LICENSE", "license");
        fs::create_directories(jdk / "legal/java.sql");
        fs::create_symlink("../java.base/LICENSE", jdk / "legal/java.sql/LICENSE");
        fs::create_symlink(jdk / "lib/modules", jdk / "lib/modules-absolute");
        write(outside / "net.properties", "proxy=none\n");
        write(outside / "doc/README", "read me\n");
        fs::create_directories(jdk / "conf");
        fs::create_symlink(outside / "net.properties", jdk / "conf/net.properties");
        fs::create_symlink(outside / "doc", jdk / "docs");
        fs::create_symlink("../../openjdk-21/src.zip", jdk / "lib/src.zip");
        fs::create_symlink("loop", jdk / "bin/loop");
    }

    int generate() {
        QProcess generator;
        generator.setProcessChannelMode(QProcess::MergedChannels);
        generator.start(HEARTHMARK_LOCALSERVICE, {"--generate", QString::fromStdString(data.string()), "--sample",
                                                  "--runtime-jdk", QString::fromStdString(jdk.string())});
        EXPECT_TRUE(generator.waitForFinished(180000));
        return generator.exitCode();
    }
};

TEST_F(SmallJdkTest, ItsManifestKeepsLinksInsideAndServesWhatLinksOutPointAtAsItWas) {
    ASSERT_EQ(generate(), 0);
    auto service = std::make_unique<hm::test::LocalServiceProcess>(data);
    Fetcher fetch(service->base());
    const Json index = fetch.json(service->runtimeIndexURL());
    const Json& release = index["linux"]["java-runtime-delta"][0];
    EXPECT_EQ(release["version"], Json({{"name", "21.0.2"}, {"released", "2024-01-16T00:00:00+00:00"}}));
    // Java 25's component has no runtime: this JDK is too old for it.
    EXPECT_EQ(index["linux"]["java-runtime-epsilon"], Json::array());
    const Json files = fetch.json(release["manifest"]["url"])["files"];

    auto file = [&](const std::string& text, bool executable) {
        return std::tuple{hm::sha1Hex(QByteArray::fromStdString(text)), text.size(), executable};
    };
    const std::map<std::string, std::tuple<std::string, size_t, bool>> expectedFiles = {
        {"bin/java", file("#!/bin/sh\n", true)},
        {"bin/keytool", file("#!/bin/sh\n", true)},
        {"conf/net.properties", file("proxy=none\n", false)},
        {"docs/README", file("read me\n", false)},
        {"legal/java.base/LICENSE", file("license", false)},
        {"lib/libjvm.so", file("ELF", true)},
        {"lib/modules", file("modules", false)},
        {"release", file("JAVA_VERSION=\"21.0.2\"\nJAVA_VERSION_DATE=\"2024-01-16\"\n", false)},
    };
    const std::map<std::string, std::string> expectedLinks = {
        {"legal/java.sql/LICENSE", "../java.base/LICENSE"},
        {"lib/modules-absolute", "modules"},
    };
    const std::set<std::string> expectedFolders = {"bin", "conf", "docs", "legal", "legal/java.base", "legal/java.sql",
                                                   "lib"};
    EXPECT_EQ(files.size(), expectedFiles.size() + expectedLinks.size() + expectedFolders.size()) << files.dump(1);
    for (const auto& [path, expected] : expectedFiles) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(files.contains(path));
        const Json& raw = files[path]["downloads"]["raw"];
        EXPECT_EQ(raw["sha1"], std::get<0>(expected));
        EXPECT_EQ(raw["size"], std::get<1>(expected));
        EXPECT_EQ(files[path]["executable"], std::get<2>(expected));
        EXPECT_EQ(hm::sha1Hex(fetch.get(raw["url"])), std::get<0>(expected));
    }
    for (const auto& [path, target] : expectedLinks)
        EXPECT_EQ(files[path], Json({{"target", target}, {"type", "link"}})) << path;
    for (const auto& path : expectedFolders)
        EXPECT_EQ(files[path], Json({{"type", "directory"}})) << path;

    // What lies outside the JDK is served as it was when the data set was written.
    write(outside / "net.properties", "proxy=changed\n");
    EXPECT_EQ(hm::sha1Hex(fetch.get(files["conf/net.properties"]["downloads"]["raw"]["url"])),
              std::get<0>(expectedFiles.at("conf/net.properties")));

    // A JDK changed since (a newer package) is refused: its manifests would name digests its files lost.
    service.reset();
    write(jdk / "release", "JAVA_VERSION=\"21.0.3\"\n");
    QProcess stale;
    stale.setProcessChannelMode(QProcess::MergedChannels);
    stale.start(HEARTHMARK_LOCALSERVICE, {"--data", QString::fromStdString(data.string()), "--port", "0"});
    ASSERT_TRUE(stale.waitForFinished(60000));
    EXPECT_EQ(stale.exitCode(), 2);
    const std::string output = stale.readAll().toStdString();
    EXPECT_NE(output.find("made from the JDK in " + fs::canonical(jdk).string() + ", which has changed since"),
              std::string::npos)
        << output;
}

} // namespace
