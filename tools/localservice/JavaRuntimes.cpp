// SPDX-License-Identifier: MIT
#include "JavaRuntimes.h"

#include "Generator.h"

#include "foundation/Files.h"
#include "foundation/Sha1.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace hm::tools {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One path of a runtime manifest.
struct Entry {
    enum class Kind { directory, link, file };
    Kind kind = Kind::directory;
    std::string target;  // a link's, relative to its folder
    fs::path source;     // a file's bytes on this machine
    bool copied = false; // a file reached through a link out of the JDK: served from a copy, as it is now
    std::string served;  // a file's path in the data set, below files/
    bool executable = false;
    std::string sha1;
    std::uint64_t size = 0;
};
using Tree = std::map<std::string, Entry>; // by path, so manifests list them in order

std::map<std::string, std::string> readRelease(const fs::path& path) {
    std::map<std::string, std::string> values;
    const auto bytes = files::tryRead(path);
    if (!bytes)
        return values;
    for (const QByteArray& line : bytes->split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        values[line.left(equals).trimmed().toStdString()] = value.toStdString();
    }
    return values;
}

// The Java major version a version name stands for: "17.0.15" and "17" are 17, "8u202" and "1.8.0_51" are 8.
int majorOf(const std::string& name) {
    auto number = [&](size_t at) {
        int value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && value < 1000)
            value = value * 10 + (name[at++] - '0');
        return std::pair{value, at};
    };
    const auto [first, end] = number(0);
    if (first == 1 && end < name.size() && name[end] == '.')
        return number(end + 1).first;
    return first;
}

// The link's target as a path relative to its folder, when it leads to a place inside the runtime; else nothing.
std::optional<std::string> insideTarget(const std::string& relative, const fs::path& target, const fs::path& root) {
    const fs::path folder = fs::path(relative).parent_path();
    const fs::path resolved = target.is_absolute() ? target.lexically_normal().lexically_relative(root)
                                                   : (folder / target).lexically_normal();
    if (resolved.empty() || resolved == "." || *resolved.begin() == "..")
        return std::nullopt;
    return resolved.lexically_relative(folder).generic_string();
}

// Lists the folder's contents into the tree, in name order. Below a link out of the JDK every entry is taken for
// what it really is (its links' targets are not the runtime's), and its files are copied.
void walk(const fs::path& root, const fs::path& folder, const std::string& prefix, bool outside, Tree& tree,
          std::set<fs::path>& visited) {
    std::vector<fs::directory_entry> children{fs::directory_iterator(folder), fs::directory_iterator()};
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& child : children) {
        const std::string relative = prefix + child.path().filename().string();
        const auto status = child.symlink_status();
        bool throughLink = false;
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(child.path());
            if (!outside)
                if (auto inside = insideTarget(relative, target, root)) {
                    tree[relative] = {.kind = Entry::Kind::link, .target = *inside};
                    continue;
                }
            throughLink = true;
        }
        std::error_code error;
        const auto resolved = throughLink ? fs::status(child.path(), error) : status;
        if (fs::is_directory(resolved)) {
            if (!visited.insert(fs::canonical(child.path())).second)
                continue;
            tree[relative] = {.kind = Entry::Kind::directory};
            walk(root, child.path(), relative + "/", outside || throughLink, tree, visited);
        } else if (fs::is_regular_file(resolved)) {
            tree[relative] = {.kind = Entry::Kind::file, .source = child.path(), .copied = outside || throughLink};
        }
        // A link that leads nowhere (a package's optional part not installed) has nothing to serve.
    }
}

std::string linkDestination(const std::string& path, const Entry& link) {
    return (fs::path(path).parent_path() / link.target).lexically_normal().generic_string();
}

// The file or folder a path leads to through its links, or nothing when they lead nowhere or round in a circle.
const Entry* finalEntry(const Tree& tree, std::string path) {
    for (size_t hops = 0; hops <= tree.size(); ++hops) {
        const auto it = tree.find(path);
        if (it == tree.end())
            return nullptr;
        if (it->second.kind != Entry::Kind::link)
            return &it->second;
        path = linkDestination(path, it->second);
    }
    return nullptr;
}

// Links that lead nowhere (a package's optional part not installed) are left out.
void pruneLinks(Tree& tree) {
    std::vector<std::string> broken;
    for (const auto& [path, entry] : tree)
        if (entry.kind == Entry::Kind::link && !finalEntry(tree, path))
            broken.push_back(path);
    for (const auto& path : broken)
        tree.erase(path);
}

void hashFiles(Tree& tree) {
    std::vector<Entry*> work;
    for (auto& [path, entry] : tree)
        if (entry.kind == Entry::Kind::file)
            work.push_back(&entry);
    std::atomic<size_t> next = 0;
    std::atomic<bool> failed = false;
    std::string failure;
    std::mutex failureMutex;
    auto worker = [&] {
        for (size_t i = next++; i < work.size() && !failed; i = next++) {
            Entry& entry = *work[i];
            std::error_code error;
            const auto size = fs::file_size(entry.source, error);
            const auto digest = error ? std::nullopt : sha1HexOfFile(entry.source);
            if (!digest) {
                std::lock_guard lock(failureMutex);
                failure = "cannot read " + entry.source.string();
                failed = true;
                return;
            }
            entry.sha1 = *digest;
            entry.size = size;
            entry.executable = (fs::status(entry.source).permissions() & fs::perms::owner_exec) != fs::perms::none;
        }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < count; ++i)
        threads.emplace_back(worker);
    for (auto& thread : threads)
        thread.join();
    if (failed)
        throw std::runtime_error(failure);
}

// Links to the JDK's files and copies of what lies outside it, where the manifests' URLs name them.
void writeServedFiles(Tree& tree, const std::string& folder, const fs::path& files) {
    for (auto& [path, entry] : tree) {
        if (entry.kind != Entry::Kind::file)
            continue;
        entry.served = folder + path;
        const fs::path destination = files / entry.served;
        fs::create_directories(destination.parent_path());
        if (entry.copied)
            fs::copy_file(entry.source, destination);
        else
            fs::create_symlink(entry.source, destination);
    }
}

Tree macLayout(const Tree& tree, const Entry& infoPlist) {
    const std::string home = "jre.bundle/Contents/Home";
    Tree mac = {
        {"jre.bundle", {}}, {"jre.bundle/Contents", {}}, {home, {}}, {"jre.bundle/Contents/Info.plist", infoPlist}};
    for (const auto& [path, entry] : tree)
        mac[home + "/" + path] = entry;
    return mac;
}

// Windows runtimes hold no links, and their programs end in .exe; javaw.exe is the one without a console.
Tree windowsLayout(const Tree& tree) {
    Tree windows;
    for (const auto& [path, entry] : tree) {
        const Entry* resolved = finalEntry(tree, path);
        // A link to a folder would need the folder's contents twice; the JDKs here have none.
        if (!resolved || (entry.kind == Entry::Kind::link && resolved->kind != Entry::Kind::file))
            continue;
        const bool program =
            resolved->kind == Entry::Kind::file && resolved->executable && fs::path(path).parent_path() == "bin";
        windows[program ? path + ".exe" : path] = *resolved;
    }
    if (const auto java = windows.find("bin/java.exe"); java != windows.end())
        windows["bin/javaw.exe"] = java->second;
    return windows;
}

Json manifestJson(const Tree& tree) {
    Json files = Json::object();
    for (const auto& [path, entry] : tree) {
        switch (entry.kind) {
        case Entry::Kind::directory:
            files[path] = {{"type", "directory"}};
            break;
        case Entry::Kind::link:
            files[path] = {{"target", entry.target}, {"type", "link"}};
            break;
        case Entry::Kind::file:
            files[path] = {{"downloads",
                            {{"raw", {{"sha1", entry.sha1}, {"size", entry.size}, {"url", dataSetURL(entry.served)}}}}},
                           {"executable", entry.executable},
                           {"type", "file"}};
            break;
        }
    }
    return {{"files", files}};
}

// Writes the document and returns the record that names it.
Json publishDocument(const fs::path& files, const std::string& relative, const Json& json) {
    const QByteArray bytes = QByteArray::fromStdString(json.dump());
    fs::create_directories((files / relative).parent_path());
    files::write(files / relative, bytes);
    return {{"sha1", sha1Hex(bytes)}, {"size", bytes.size()}, {"url", dataSetURL(relative)}};
}

std::string layoutOf(const std::string& platform) {
    if (platform.rfind("mac-os", 0) == 0)
        return "mac-os";
    if (platform.rfind("windows", 0) == 0)
        return "windows";
    return "linux";
}

// The JDK with the smallest major version at least the one wanted. None when all are older: a runtime listed
// under a component it is too old for would install and then fail to start the game (Java 17 does not know the
// options that 26.2 gives Java 25); left out, the launcher says which runtime is missing.
const JavaHome* bestFor(int major, const std::vector<JavaHome>& homes) {
    const JavaHome* best = nullptr;
    for (const auto& home : homes)
        if (home.major >= major && (!best || home.major < best->major))
            best = &home;
    return best;
}

constexpr const char* sourceFile = "source.txt";

} // namespace

std::vector<JavaHome> describeJavaHomes(const std::vector<fs::path>& paths) {
    std::vector<JavaHome> homes;
    std::set<std::string> names;
    for (const auto& path : paths) {
        std::error_code error;
        const fs::path canonical = fs::canonical(path, error);
        if (error || !fs::is_regular_file(canonical / "bin/java") ||
            std::any_of(homes.begin(), homes.end(), [&](const auto& home) { return home.path == canonical; }))
            continue;
        auto release = readRelease(canonical / "release");
        const std::string version = release["JAVA_VERSION"];
        if (majorOf(version) == 0)
            continue;
        const std::string date = release["JAVA_VERSION_DATE"];
        JavaHome home{canonical, canonical.filename().string(), majorOf(version), version,
                      (date.size() == 10 ? date : "1970-01-01") + "T00:00:00+00:00"};
        for (int suffix = 2; names.contains(home.name); ++suffix)
            home.name = canonical.filename().string() + "-" + std::to_string(suffix);
        names.insert(home.name);
        homes.push_back(std::move(home));
    }
    return homes;
}

std::vector<fs::path> findJavaHomes(const fs::path& preferred) {
    std::vector<fs::path> others;
    std::error_code error;
    const fs::path parent = fs::canonical(preferred, error).parent_path();
    if (!error)
        for (const auto& entry : fs::directory_iterator(parent, fs::directory_options::skip_permission_denied, error))
            others.push_back(entry.path());
    std::sort(others.begin(), others.end());
    others.insert(others.begin(), preferred);
    return others;
}

void writeRuntimeIndex(const fs::path& files, const fs::path& vendorIndex, const std::vector<JavaHome>& homes) {
    const auto vendorBytes = files::tryRead(vendorIndex);
    if (!vendorBytes)
        throw std::runtime_error("cannot read " + vendorIndex.string());
    const Json vendor = Json::parse(vendorBytes->toStdString());

    const std::string plist = "runtime/Info.plist";
    const QByteArray plistBytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>CFBundleIdentifier</key><string>net.hearthmark.demo.jre</string>"
                                  "</dict></plist>\n";
    fs::create_directories(files / "runtime");
    files::write(files / plist, plistBytes);
    const Entry infoPlist{.kind = Entry::Kind::file,
                          .source = files / plist,
                          .served = plist,
                          .sha1 = sha1Hex(plistBytes),
                          .size = static_cast<std::uint64_t>(plistBytes.size())};

    // Per JDK and layout, the record of its manifest.
    std::map<std::string, std::map<std::string, Json>> manifests;
    for (const auto& home : homes) {
        Tree tree;
        std::set<fs::path> visited = {home.path};
        walk(home.path, home.path, "", false, tree, visited);
        pruneLinks(tree);
        hashFiles(tree);
        const std::string folder = "runtime/" + home.name + "/";
        writeServedFiles(tree, folder + "files/", files);
        files::write(
            files / folder / sourceFile,
            QByteArray::fromStdString(home.path.string() + "\n" + sha1HexOfFile(home.path / "release").value() + "\n"));
        auto& records = manifests[home.name];
        records["linux"] = publishDocument(files, folder + "linux/manifest.json", manifestJson(tree));
        records["mac-os"] =
            publishDocument(files, folder + "mac-os/manifest.json", manifestJson(macLayout(tree, infoPlist)));
        records["windows"] =
            publishDocument(files, folder + "windows/manifest.json", manifestJson(windowsLayout(tree)));
    }

    Json index = Json::object();
    for (const auto& [platform, components] : vendor.items()) {
        Json ours = Json::object();
        for (const auto& [component, releases] : components.items()) {
            ours[component] = Json::array();
            // The vendor's launcher program for Windows is no Java runtime.
            if (releases.empty() || component == "minecraft-java-exe")
                continue;
            const Json& latest = releases.front();
            const JavaHome* home = bestFor(majorOf(latest["version"]["name"]), homes);
            if (!home)
                continue;
            Json release = Json::object();
            if (latest.contains("availability"))
                release["availability"] = latest["availability"];
            release["manifest"] = manifests[home->name][layoutOf(platform)];
            release["version"] = {{"name", home->version}, {"released", home->released}};
            ours[component].push_back(release);
        }
        index[platform] = ours;
    }
    publishDocument(files, std::string(runtimeIndexPath).substr(1), index);
}

void checkRuntimeSources(const fs::path& files) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(files / "runtime", error)) {
        const auto source = files::tryRead(entry.path() / sourceFile);
        if (!source)
            continue;
        const QList<QByteArray> lines = source->split('\n');
        const fs::path home = lines.value(0).toStdString();
        if (sha1HexOfFile(home / "release") != lines.value(1).toStdString())
            throw std::runtime_error("the data set's Java runtime index was made from the JDK in " + home.string() +
                                     ", which has changed since; write the data set again with --generate");
    }
}

} // namespace hm::tools
