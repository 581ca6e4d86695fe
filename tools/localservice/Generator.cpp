// SPDX-License-Identifier: MIT
#include "Generator.h"

#include "JavaRuntimes.h"
#include "ZipWriter.h"

#include "foundation/Files.h"
#include "foundation/Sha1.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace hm::tools {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The vendor documents at hand, oldest first. Each is installable as itself and stands in, under their own ids,
// types and times, for the versions released after it up to the next one; the versions older than the first get
// the first. So every version of the manifest can be installed and played, in the shape of its time: natives with
// classifiers (1.13.2), per-platform libraries chosen by rules (1.19.2), quick-play argument rules (1.20.1).
const std::vector<std::string> sourceDocuments = {"1.13.2", "1.16.5", "1.18.2", "22w16a", "1.19.2", "1.20.1", "26.2"};
// The one version below the supported range, in the modern shape, to show the refusal.
const std::string tooOld = "1.12.2";

Json readJson(const fs::path& path) {
    const auto bytes = files::tryRead(path);
    if (!bytes)
        throw std::runtime_error("cannot read " + path.string());
    return Json::parse(bytes->toStdString());
}

void writeJson(const fs::path& path, const Json& json) {
    fs::create_directories(path.parent_path());
    files::write(path, QByteArray::fromStdString(json.dump()));
}

std::string encodedSegment(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

class DataSet {
public:
    explicit DataSet(fs::path root) : m_root(std::move(root)) {}

    // Writes the bytes below files/ and returns the record fields that name them.
    Json publish(const std::string& relativePath, const QByteArray& bytes) {
        const fs::path path = m_root / "files" / relativePath;
        fs::create_directories(path.parent_path());
        files::write(path, bytes);
        Json record = {{"sha1", sha1Hex(bytes)}, {"size", bytes.size()}, {"url", url(relativePath)}};
        m_published[relativePath] = record;
        return record;
    }
    // The record of what was published last at the path.
    const Json& published(const std::string& relativePath) const { return m_published.at(relativePath); }

    static std::string url(const std::string& relativePath) { return dataSetURL(relativePath); }

private:
    fs::path m_root;
    std::map<std::string, Json> m_published;
};

// A small valid jar, so that the JVM can open every class path entry.
QByteArray tinyJar(const std::string& text) {
    QTemporaryDir dir;
    const fs::path path = fs::path(dir.path().toStdString()) / "tiny.jar";
    {
        ZipWriter zip(path);
        zip.addFile("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n");
        zip.addFile("hearthmark-library.txt", QByteArray::fromStdString(text));
    }
    return *files::tryRead(path);
}

void setRecord(Json& record, const Json& published) {
    record["sha1"] = published["sha1"];
    record["size"] = published["size"];
    record["url"] = published["url"];
}

QByteArray buildGameJar(const GeneratorOptions& options) {
    QTemporaryDir dir;
    const fs::path classes = fs::path(dir.path().toStdString()) / "classes";
    fs::create_directories(classes);
    QProcess javac;
    javac.setProcessChannelMode(QProcess::MergedChannels);
    javac.start(QString::fromStdString((options.javaHome / "bin/javac").string()),
                {"--release", "8", "-nowarn", "-d", QString::fromStdString(classes.string()),
                 QString::fromStdString(options.gameSource.string())});
    if (!javac.waitForFinished(120000) || javac.exitStatus() != QProcess::NormalExit || javac.exitCode() != 0)
        throw std::runtime_error("javac failed: " + javac.readAll().toStdString());
    const fs::path jar = fs::path(dir.path().toStdString()) / "client.jar";
    {
        ZipWriter zip(jar);
        zip.addFile("META-INF/MANIFEST.MF",
                    "Manifest-Version: 1.0\r\nMain-Class: net.minecraft.client.main.Main\r\n\r\n");
        zip.addTree(classes);
    }
    return *files::tryRead(jar);
}

QByteArray buildRuntimeZip(const GeneratorOptions& options) {
    QTemporaryDir dir;
    const fs::path zipPath = fs::path(dir.path().toStdString()) / "runtime.zip";
    const std::string java = (options.javaHome / "bin/java").string();
    {
        ZipWriter zip(zipPath);
        zip.addDirectory("Contents/");
        zip.addDirectory("Contents/Home/");
        zip.addDirectory("Contents/Home/bin/");
        // The bundle's java runs this machine's JDK, which does not know the macOS-only option nor the newer
        // JDKs' memory-access one (the latest versions ask for Java 25).
        const std::string script =
            "#!/bin/sh\n"
            "for argument do shift; case \"$argument\" in -XstartOnFirstThread|--sun-misc-unsafe-memory-access=*) ;; "
            "*) set -- \"$@\" \"$argument\" ;; esac; done\n"
            "exec '" +
            java + "' \"$@\"\n";
        zip.addFile("Contents/Home/bin/java", QByteArray::fromStdString(script), 0755);
        zip.addFile("Contents/Home/release", "JAVA_VERSION=\"demo\"\n");
        zip.addFile("Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>\n");
    }
    return *files::tryRead(zipPath);
}

Json buildAssetIndex(DataSet& data, const GeneratorOptions& options, std::uint64_t& totalSize) {
    const Json vendor = readJson(options.fixtures / "assets/indexes/1.19.json");
    Json index = {{"objects", Json::object()}};
    totalSize = 0;
    for (const auto& [name, entry] : vendor["objects"].items()) {
        const size_t size = std::min<size_t>(entry["size"].get<size_t>(), options.maxAssetBytes);
        QByteArray bytes = QByteArray::fromStdString("asset " + name + "\n");
        while (static_cast<size_t>(bytes.size()) < size)
            bytes += bytes.left(static_cast<qsizetype>(size) - bytes.size());
        bytes.truncate(static_cast<qsizetype>(size));
        const std::string hash = sha1Hex(bytes);
        const Json published = data.publish("objects/" + hash.substr(0, 2) + "/" + hash, bytes);
        index["objects"][name] = {{"hash", hash}, {"size", published["size"]}, {"url", published["url"]}};
        totalSize += size;
    }
    return index;
}

// Calls the function with each library and each of its files' records (artifact, then classifiers).
template <typename Function> void forEachArtifact(Json& document, Function function) {
    for (auto& library : document["libraries"]) {
        auto& downloads = library["downloads"];
        if (downloads.contains("artifact"))
            function(library, downloads["artifact"]);
        if (downloads.contains("classifiers"))
            for (auto& [key, artifact] : downloads["classifiers"].items())
                function(library, artifact);
    }
}

Json buildVersion(DataSet& data, const GeneratorOptions& options, const std::string& sourceId, const Json& client,
                  std::uint64_t assetsTotal) {
    Json document = readJson(options.fixtures / "versions" / (sourceId + ".json"));
    setRecord(document["downloads"]["client"], client);
    const std::string indexId = document["assetIndex"]["id"];
    document["assetIndex"]["url"] = DataSet::url("assets/indexes/" + indexId + ".json");
    document["assetIndex"]["totalSize"] = assetsTotal;
    forEachArtifact(document, [&](const Json& library, Json& artifact) {
        const std::string path = artifact["path"];
        setRecord(artifact,
                  data.publish("libraries/" + path, tinyJar(library["name"].get<std::string>() + " " + path)));
    });
    return document;
}

} // namespace

std::string dataSetURL(const std::string& relativePath) {
    std::string encoded;
    size_t start = 0;
    while (start <= relativePath.size()) {
        size_t end = relativePath.find('/', start);
        if (end == std::string::npos)
            end = relativePath.size();
        encoded += (start ? "/" : "") + encodedSegment(relativePath.substr(start, end - start));
        start = end + 1;
    }
    return std::string(dataSetOrigin) + "/" + encoded;
}

fs::path findJavaHome() {
    if (const char* home = std::getenv("JAVA_HOME"); home && fs::exists(fs::path(home) / "bin/javac"))
        return home;
    for (const char* candidate :
         {"/usr/lib/jvm/default-java", "/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/java-17-openjdk-arm64"})
        if (fs::exists(fs::path(candidate) / "bin/javac"))
            return fs::canonical(candidate);
    const QString javac = QStandardPaths::findExecutable("javac");
    if (!javac.isEmpty())
        return fs::canonical(javac.toStdString()).parent_path().parent_path();
    throw std::runtime_error("no JDK found: set JAVA_HOME");
}

std::vector<std::string> generateDataSet(const GeneratorOptions& options) {
    fs::remove_all(options.output / "api");
    fs::remove_all(options.output / "files");
    DataSet data(options.output);

    const Json client = data.publish("game/client.jar", buildGameJar(options));
    const Json runtime = data.publish("runtimes/java-runtime.zip", buildRuntimeZip(options));
    for (int major : {8, 16, 17, 21, 25})
        writeJson(options.output / "api/java" / (std::to_string(major) + ".json"),
                  {{"version", major}, {"url", runtime["url"]}, {"size", runtime["size"]}, {"sha1", runtime["sha1"]}});

    writeRuntimeIndex(
        options.output / "files", options.fixtures / "runtime/all.json",
        describeJavaHomes(options.runtimeHomes.empty() ? std::vector{options.javaHome} : options.runtimeHomes));

    std::uint64_t assetsTotal = 0;
    const Json assetIndex = buildAssetIndex(data, options, assetsTotal);

    // Every vendor entry, pointed at this service; the generated ones get their digests when it starts.
    Json manifest = readJson(options.fixtures / "manifest/version_manifest_v2.json");
    for (auto& entry : manifest["versions"])
        entry["url"] = DataSet::url("versions/" + entry["id"].get<std::string>() + ".json");
    writeJson(options.output / "api/manifest.json", manifest);

    // The source documents, each built once; their libraries and asset indexes are shared by their stand-ins.
    std::vector<std::pair<std::string, Json>> sources; // release time, document
    for (const auto& id : sourceDocuments) {
        Json document = buildVersion(data, options, id, client, assetsTotal);
        // Newer documents point the library path at natives/java, a folder this launcher does not fill (it
        // copies the native archives into natives/); the demo game checks the folder it is given.
        if (document.contains("arguments") && document["arguments"].contains("jvm"))
            for (auto& argument : document["arguments"]["jvm"])
                if (argument == "-Djava.library.path=${natives_directory}/java")
                    argument = "-Djava.library.path=${natives_directory}";
        writeJson(options.output / "files/assets/indexes" / (document["assetIndex"]["id"].get<std::string>() + ".json"),
                  assetIndex);
        sources.emplace_back(document["releaseTime"].get<std::string>(), std::move(document));
    }
    // Documents share library files under other names (22w16a's natives classifiers are 1.19.2's per-platform
    // libraries), and the later one's bytes are what is served at the path: each document names those.
    for (auto& [time, document] : sources)
        forEachArtifact(document, [&](const Json&, Json& artifact) {
            setRecord(artifact, data.published("libraries/" + artifact["path"].get<std::string>()));
        });
    auto sourceFor = [&](const Json& entry) -> const Json& {
        for (const auto& [time, document] : sources)
            if (document["id"] == entry["id"])
                return document;
        const Json* chosen = &sources.front().second;
        for (const auto& [time, document] : sources)
            if (time <= entry["releaseTime"].get<std::string>())
                chosen = &document;
        return *chosen;
    };

    auto wanted = [&](const std::string& id) {
        return options.allVersions || id == tooOld || id == manifest["latest"]["release"] ||
               id == manifest["latest"]["snapshot"] ||
               std::find(sourceDocuments.begin(), sourceDocuments.end(), id) != sourceDocuments.end();
    };
    std::vector<std::string> ids;
    for (const auto& entry : manifest["versions"]) {
        const std::string id = entry["id"];
        if (!wanted(id))
            continue;
        const Json& source = sourceFor(entry);
        Json document = source;
        if (source["id"] != id) {
            for (const char* key : {"id", "type", "time", "releaseTime"})
                document[key] = entry[key];
            // A version document knows only releases and snapshots; the manifest's old alphas and betas play as
            // releases.
            if (document["type"] != "snapshot")
                document["type"] = "release";
        }
        if (id == tooOld)
            document["minimumLauncherVersion"] = 18;
        else
            ids.push_back(id);
        writeJson(options.output / "files/versions" / (id + ".json"), document);
    }

    // ARM patches: a library with its macOS natives replaced (1.13.2), and a library replaced with icons left
    // out of the assets (1.19.2).
    const Json glfw = data.publish("patches/lwjgl-glfw-3.3.1.jar", tinyJar("lwjgl-glfw 3.3.1 for arm64"));
    const Json glfwNatives =
        data.publish("patches/lwjgl-glfw-3.3.1-natives-macos-arm64.jar", tinyJar("lwjgl-glfw natives for arm64"));
    writeJson(
        options.output / "api/patch/1.13.2.json",
        {{"id", "1.13.2"},
         {"removeIcon", false},
         {"libraries",
          {{"lwjgl-glfw",
            {{"newLibraryVersion", "3.3.1"}, {"artifactURL", glfw["url"]}, {"macOSNativeURL", glfwNatives["url"]}}}}}});
    const Json oshi = data.publish("patches/oshi-core-6.4.0.jar", tinyJar("oshi-core 6.4.0"));
    writeJson(options.output / "api/patch/1.19.2.json",
              {{"id", "1.19.2"},
               {"removeIcon", true},
               {"libraries", {{"oshi-core", {{"newLibraryVersion", "6.4.0"}, {"artifactURL", oshi["url"]}}}}}});
    return ids;
}

} // namespace hm::tools
