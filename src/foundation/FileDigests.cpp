// SPDX-License-Identifier: MIT
#include "FileDigests.h"

#include "Sha1.h"

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace hm {

namespace {

// What tells a file apart from what it was: a write changes its change time, a replacement its inode.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<Identity> identityOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct Entry {
    std::mutex mutex; // held while the file is hashed
    bool taken = false;
    std::optional<Identity> identity; // of the file as hashed; nothing when it changed meanwhile or was missing
    std::optional<std::string> digest;
};

// A file changed this recently may change again within the same tick of a coarse file clock, and so keep its
// times: its digest is not remembered.
constexpr std::chrono::seconds settledAfter{2};

bool settled(const Identity& identity) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - identity.changed.tv_sec > settledAfter.count();
}

// Hashes the file into its entry, whose mutex the caller holds.
std::optional<std::string> take(Entry& entry, const std::filesystem::path& path) {
    const auto before = identityOf(path);
    std::optional<std::string> digest = before ? sha1HexOfFile(path) : std::nullopt;
    const auto after = before ? identityOf(path) : std::nullopt;
    entry.taken = true;
    entry.digest = digest;
    entry.identity = before && after && *before == *after && settled(*before) ? before : std::nullopt;
    return digest;
}

struct Registry {
    std::mutex mutex; // guards the two below
    int ahead = 0;    // Ahead objects alive
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries;
    std::multiset<std::string> names; // of the Ahead objects alive

    static Registry& shared() {
        static Registry registry;
        return registry;
    }
};

// The files hashed ahead have threads of their own, as many as the pool's: the short tasks of the launch's chain
// (decoding an answer, applying a document) then wait for a core, not for a thread's batch of files to end.
QThreadPool& hashingPool() {
    static QThreadPool pool;
    return pool;
}

std::string keyOf(const std::filesystem::path& path) {
    return path.lexically_normal().native();
}

// Files hashed ahead go behind every other task of the pool: the requests' own work comes first.
constexpr int aheadPriority = -1;
// Files per pool task: small enough that other work waits little for a free thread.
constexpr size_t filesPerTask = 16;

} // namespace

struct FileDigests::Ahead::Run {
    std::atomic<bool> stopped{false};
    std::string name;
};

FileDigests::Ahead::Ahead(std::string name, std::function<std::vector<std::filesystem::path>()> listing)
    : Ahead(std::move(name), [listing = std::move(listing)](const Tell& tell) { tell(listing()); }) {}

FileDigests::Ahead::Ahead(std::string name, std::function<void(const Tell& tell)> listing)
    : m_run(std::make_shared<Run>()) {
    m_run->name = std::move(name);
    {
        Registry& registry = Registry::shared();
        std::lock_guard lock(registry.mutex);
        ++registry.ahead;
        const bool listed = registry.names.contains(m_run->name);
        registry.names.insert(m_run->name);
        if (listed)
            return;
    }
    QThreadPool::globalInstance()->start([run = m_run, listing = std::move(listing)] {
        const Tell tell = [&run](std::vector<std::filesystem::path> files) {
            using Work = std::vector<std::pair<std::filesystem::path, std::shared_ptr<Entry>>>;
            const auto work = std::make_shared<Work>();
            work->reserve(files.size());
            {
                Registry& registry = Registry::shared();
                std::lock_guard lock(registry.mutex);
                if (run->stopped)
                    return;
                for (auto& file : files) {
                    auto& entry = registry.entries[keyOf(file)];
                    if (!entry)
                        entry = std::make_shared<Entry>();
                    work->emplace_back(std::move(file), entry);
                }
            }
            for (size_t first = 0; first < work->size(); first += filesPerTask) {
                hashingPool().start(
                    [run, work, first] {
                        const size_t end = std::min(first + filesPerTask, work->size());
                        for (size_t i = first; i < end && !run->stopped; ++i) {
                            auto& [path, entry] = (*work)[i];
                            // One that a check is hashing already is left to it, and so is one changed just now:
                            // its digest would not be remembered, and its check reads it again.
                            std::unique_lock lock(entry->mutex, std::try_to_lock);
                            if (!lock.owns_lock() || entry->taken)
                                continue;
                            if (const auto identity = identityOf(path); identity && !settled(*identity))
                                continue;
                            take(*entry, path);
                        }
                    },
                    aheadPriority);
            }
        };
        try {
            listing(tell);
        } catch (...) {
            // What was told is hashed; every other check reads its file, as without.
        }
    });
}

FileDigests::Ahead::~Ahead() {
    m_run->stopped = true;
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    registry.names.erase(registry.names.find(m_run->name));
    if (--registry.ahead == 0)
        registry.entries.clear();
}

std::optional<std::string> FileDigests::sha1Of(const std::filesystem::path& path) {
    std::shared_ptr<Entry> entry;
    {
        Registry& registry = Registry::shared();
        std::lock_guard lock(registry.mutex);
        if (registry.ahead > 0)
            if (const auto found = registry.entries.find(keyOf(path)); found != registry.entries.end())
                entry = found->second;
    }
    if (!entry)
        return sha1HexOfFile(path);
    std::lock_guard lock(entry->mutex);
    if (entry->taken && entry->identity && identityOf(path) == entry->identity)
        return entry->digest;
    return take(*entry, path);
}

} // namespace hm
