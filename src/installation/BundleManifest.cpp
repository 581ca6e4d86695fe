// SPDX-License-Identifier: MIT
#include "BundleManifest.h"

#include "foundation/CError.h"
#include "foundation/Json.h"
#include "foundation/Sha1.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <atomic>
#include <map>
#include <sys/stat.h>

namespace hm {

namespace {

namespace fs = std::filesystem;
using Entry = BundleManifest::Entry;

const char* kindName(Entry::Kind kind) {
    switch (kind) {
    case Entry::Kind::file:
        return "file";
    case Entry::Kind::directory:
        return "directory";
    case Entry::Kind::link:
        return "link";
    }
    return "file";
}

// The entry as it lies on disk, without its digest; nothing for what the tree must not hold (devices, sockets).
std::optional<Entry> entryOnDisk(const fs::path& path, std::string relative) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    Entry entry;
    entry.path = std::move(relative);
    if (S_ISREG(info.st_mode)) {
        entry.kind = Entry::Kind::file;
        entry.mode = info.st_mode & 07777;
    } else if (S_ISDIR(info.st_mode)) {
        entry.kind = Entry::Kind::directory;
        entry.mode = info.st_mode & 07777;
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        entry.kind = Entry::Kind::link;
        entry.target = fs::read_symlink(path, error).string();
        if (error)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return entry;
}

// Every entry below the folder but the ignored top-level one, in walking order; nothing when one cannot be read.
std::optional<std::vector<Entry>> walk(const fs::path& folder, const std::string& ignoredName) {
    std::vector<Entry> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it); it.increment(error)) {
        std::string relative = it->path().lexically_relative(folder).generic_string();
        if (relative == ignoredName)
            continue;
        auto entry = entryOnDisk(it->path(), std::move(relative));
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    if (error)
        return std::nullopt;
    return entries;
}

// The threads that hash a bundle's files. Not the global pool: the callers already run on it, and a caller that
// waited there for its own work could hold every thread of a small machine's pool (two, on two cores) and wait
// for ever.
QThreadPool& hashingPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

// Hashes the files among the entries, several at once; false when one cannot be read or, with `expected`, when
// one differs from it (the digests are then only partly filled).
bool hashFiles(const fs::path& folder, std::vector<Entry*>& files,
               const std::map<std::string, const Entry*>* expected) {
    std::atomic<bool> failed = false;
    QtConcurrent::blockingMap(&hashingPool(), files, [&](Entry* entry) {
        if (failed.load(std::memory_order_relaxed))
            return;
        auto digest = sha1HexOfFile(folder / entry->path);
        if (!digest || (expected && expected->at(entry->path)->sha1 != *digest))
            failed = true;
        else
            entry->sha1 = std::move(*digest);
    });
    return !failed;
}

} // namespace

BundleManifest BundleManifest::record(const fs::path& folder, std::string archiveSha1, const std::string& ignoredName) {
    auto entries = walk(folder, ignoredName);
    if (!entries)
        throw PlatformError("Cannot read the unpacked tree \"" + folder.string() + "\"");
    std::vector<Entry*> files;
    for (Entry& entry : *entries)
        if (entry.kind == Entry::Kind::file)
            files.push_back(&entry);
    if (!hashFiles(folder, files, nullptr))
        throw PlatformError("Cannot read the unpacked tree \"" + folder.string() + "\"");
    return {std::move(archiveSha1), std::move(*entries)};
}

QByteArray BundleManifest::encode() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& entry : entries) {
        nlohmann::json item = {{"path", entry.path}, {"kind", kindName(entry.kind)}};
        if (entry.kind == Entry::Kind::link) {
            item["target"] = entry.target;
        } else {
            item["mode"] = entry.mode;
            if (entry.kind == Entry::Kind::file)
                item["sha1"] = entry.sha1;
        }
        list.push_back(std::move(item));
    }
    const nlohmann::json document = {{"archiveSha1", archiveSha1}, {"entries", std::move(list)}};
    return QByteArray::fromStdString(document.dump());
}

BundleManifest BundleManifest::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        BundleManifest manifest{root["archiveSha1"].string(), {}};
        manifest.entries = root["entries"].array([](const JsonValue& item) {
            Entry entry;
            entry.path = item["path"].string();
            const std::string kind = item["kind"].string();
            if (kind == "link") {
                entry.kind = Entry::Kind::link;
                entry.target = item["target"].string();
                return entry;
            }
            entry.kind = kind == "directory" ? Entry::Kind::directory : Entry::Kind::file;
            entry.mode = static_cast<unsigned>(item["mode"].uint64());
            if (entry.kind == Entry::Kind::file)
                entry.sha1 = item["sha1"].string();
            return entry;
        });
        return manifest;
    });
}

bool BundleManifest::matches(const fs::path& folder, const std::string& ignoredName) const {
    auto found = walk(folder, ignoredName);
    if (!found || found->size() != entries.size())
        return false;
    std::map<std::string, const Entry*> expected;
    for (const Entry& entry : entries)
        expected.emplace(entry.path, &entry);
    std::vector<Entry*> files;
    for (Entry& entry : *found) {
        const auto match = expected.find(entry.path);
        if (match == expected.end())
            return false;
        const Entry& want = *match->second;
        if (entry.kind != want.kind || entry.mode != want.mode || entry.target != want.target)
            return false;
        if (entry.kind == Entry::Kind::file)
            files.push_back(&entry);
    }
    return hashFiles(folder, files, &expected);
}

} // namespace hm
