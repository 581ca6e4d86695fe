// SPDX-License-Identifier: MIT
#include "Zip.h"

#include "CError.h"
#include "Location.h"

#include <unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hm {

namespace {

// Unpacks a zip archive into a folder, compares a folder with an archive and checks an archive
// held in memory, all through minizip. Extraction runs in phases that share one vector of entries:
// the directory is read and checked, link targets are resolved against a model of the final tree,
// files are written by several threads, and links and folder permissions come last. That order
// matters, since nothing is written until the whole archive has passed validation, and no link
// exists while files are being written. Each worker opens the archive anew, because a minizip
// handle has a single current entry.
constexpr unsigned long madeByUnix = 3;
// 1 MiB; each worker thread holds one block of this size for all its files.
constexpr size_t blockSize = 1 << 20;
// A link's target is stored as the entry's content. This bounds what validation reads into memory
// for each link.
constexpr size_t maxLinkTarget = 4096;
// Ends the resolution of links that lead back to themselves, such as a -> b with b -> a.
constexpr int maxLinkHops = 40;

// One member of the archive. Later phases keep pointers to these records, so the vector that holds
// them must not grow or be reordered after validation has begun.
struct Entry {
    std::string name; // relative, without a trailing "/"
    // Valid for any handle on the same archive, so a worker can jump to the entry without walking
    // the directory.
    unz64_file_pos position{};
    // The size the directory announces; streamEntry holds the unpacked bytes to it.
    std::uint64_t size = 0;
    unsigned mode = 0; // permission bits, 0 when the archive records none
    bool isDirectory = false;
    bool isSymlink = false;
    std::string linkTarget; // read in the validation phase
};

// Codes without a case of their own keep their number in the text: a broken deflate stream, zlib's
// Z_DATA_ERROR, reads "(zip error -3)".
std::string reason(const std::string& what, int code) {
    switch (code) {
    case UNZ_CRCERROR:
        return what + ": checksum mismatch, the archive is damaged";
    case UNZ_BADZIPFILE:
        return what + ": not a valid zip archive";
    case UNZ_ERRNO:
        return what + ": read error";
    case UNZ_INTERNALERROR:
        return what + ": internal error";
    default:
        return what + " (zip error " + std::to_string(code) + ")";
    }
}

// The error is passed in rather than read from errno, so that a caller can save it before a
// cleanup call overwrites it.
[[noreturn]] void failErrno(const std::string& what, const std::filesystem::path& path, int error) {
    throw PlatformError(what + " \"" + path.string() + "\": " + std::strerror(error));
}

// Owns a minizip handle. Position and open entry belong to the handle, so one Archive must not be
// used by two threads at once.
class Archive {
public:
    explicit Archive(const std::filesystem::path& path) : m_file(unzOpen64(path.c_str())) {
        if (!m_file)
            throw PlatformError("Cannot open \"" + path.string() + "\": not a readable zip archive");
    }
    ~Archive() { unzClose(m_file); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    unzFile get() const { return m_file; }

private:
    unzFile m_file;
};

// Closes the descriptor when an exception leaves the scope; a negative value means there is
// nothing to close.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Leaves -1 behind, so the destructor does not close the number a second time, when another
    // thread may already have been given it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Phase 1: the central directory, with every name checked and the limits applied before anything is unpacked.
std::vector<Entry> readDirectory(const Archive& archive, const ZipLimits& limits) {
    std::vector<Entry> entries;
    std::uint64_t declared = 0;
    for (int status = unzGoToFirstFile(archive.get()); status != UNZ_END_OF_LIST_OF_FILE;
         status = unzGoToNextFile(archive.get())) {
        if (status != UNZ_OK)
            throw PlatformError(reason("Cannot read the archive's directory", status));
        // Tested before the entry is added: with a limit of 200000, meeting one more after 200000
        // kept entries fails.
        if (entries.size() >= limits.maxEntries)
            throw PlatformError("The archive has more than " + std::to_string(limits.maxEntries) + " entries");
        unz_file_info64 info{};
        char name[4096];
        status = unzGetCurrentFileInfo64(archive.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (status != UNZ_OK)
            throw PlatformError(reason("Cannot read an entry", status));
        // minizip cuts a name that does not fit but still reports its full length. 4095 bytes is
        // the longest name accepted.
        if (info.size_filename >= sizeof name)
            throw PlatformError("Refusing an entry whose name is longer than " + std::to_string(sizeof name - 1) +
                                " bytes");
        Entry entry;
        // The recorded length is used instead of a terminator, so a name holding a NUL byte is not
        // shortened here.
        entry.name.assign(name, info.size_filename);
        unzGetFilePos64(archive.get(), &entry.position);
        entry.size = info.uncompressed_size;
        entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
        // The high byte of "version made by" names the host system, and a Unix host keeps the file
        // mode in the upper 16 bits of the external attributes. For example, 0x81ED0000 gives
        // 0100755: a regular file with permissions 0755.
        if ((info.version >> 8) == madeByUnix) {
            const unsigned unixMode = static_cast<unsigned>(info.external_fa >> 16);
            entry.mode = unixMode & 07777;
            entry.isSymlink = S_ISLNK(unixMode);
            entry.isDirectory = entry.isDirectory || S_ISDIR(unixMode);
        }
        if (entry.isSymlink && entry.isDirectory)
            throw PlatformError("Refusing entry \"" + entry.name + "\" that is both a folder and a link");
        if (entry.isSymlink && entry.size > maxLinkTarget)
            throw PlatformError("Refusing link \"" + entry.name + "\" with an overlong target");
        std::string relative = entry.name;
        // "a/b/" and "a/b" must end as the same key, or the duplicate and parent checks would miss
        // each other. A name made of slashes alone leaves nothing and is skipped.
        while (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        if (relative.empty())
            continue;
        if (!isContainedRelativePath(relative))
            throw PlatformError("Refusing entry \"" + entry.name + "\" that leaves the destination");
        if (!entry.isDirectory) {
            declared += entry.size;
            // The single size is tested as well because the sum can wrap: 10 declared bytes plus
            // an entry of 2^64 - 5 would give 5. With both tests the running sum stays within the
            // limit from one entry to the next.
            if (entry.size > limits.maxUnpackedBytes || declared > limits.maxUnpackedBytes)
                throw PlatformError("The archive unpacks to more than " + std::to_string(limits.maxUnpackedBytes) +
                                    " bytes");
        }
        entry.name = relative;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Positions the archive on the entry and opens it for reading.
void openEntry(const Archive& archive, const Entry& entry) {
    unz64_file_pos position = entry.position;
    int status = unzGoToFilePos64(archive.get(), &position);
    if (status == UNZ_OK)
        status = unzOpenCurrentFile(archive.get());
    if (status != UNZ_OK)
        throw PlatformError(reason("Cannot open \"" + entry.name + "\"", status));
}

// Streams the open entry to the sink in bounded blocks; fails when it yields other than its announced size or
// its checksum does not match.
template <typename Sink>
void streamEntry(const Archive& archive, const Entry& entry, std::vector<char>& block, Sink sink) {
    std::uint64_t done = 0;
    for (;;) {
        const int n = unzReadCurrentFile(archive.get(), block.data(), static_cast<unsigned>(block.size()));
        if (n < 0) {
            // The result of this close is dropped, as the read error is the one to report.
            unzCloseCurrentFile(archive.get());
            throw PlatformError(reason("Cannot unpack \"" + entry.name + "\"", n));
        }
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
        // Tested before the sink runs, so a sink is never handed more than the announced size.
        // This also keeps link targets within maxLinkTarget.
        if (done > entry.size) {
            unzCloseCurrentFile(archive.get());
            throw PlatformError("Cannot unpack \"" + entry.name + "\": its size does not match the archive");
        }
        sink(block.data(), static_cast<size_t>(n));
    }
    // minizip compares the checksum on closing, once the entry has been read to its end; an entry
    // that stopped short is caught by the size test below.
    const int status = unzCloseCurrentFile(archive.get());
    if (status != UNZ_OK)
        throw PlatformError(reason("Cannot unpack \"" + entry.name + "\"", status));
    if (done != entry.size)
        throw PlatformError("Cannot unpack \"" + entry.name + "\": its size does not match the archive");
}

// Splits at "/" and drops empty parts, so "a//b/" gives {a, b}.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Joins the first count parts again: {a, b, c} with 2 gives "a/b", the form in which the tree's
// keys are written.
std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += (i ? "/" : "") + parts[i];
    return text;
}

// The tree the archive will produce, to resolve links in before anything is written.
class TreeModel {
public:
    // The model points into the given vector, which must outlive it. Since names carry no trailing
    // slash, a file "lib" and a folder "lib/" count as the same name and are refused.
    explicit TreeModel(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            const auto [it, added] = m_nodes.emplace(entry.name, &entry);
            if (!added)
                throw PlatformError("Refusing entry \"" + entry.name + "\" that appears twice");
        }
    }

    // No entry may lie below a link (nothing is written through one), nor below a file.
    void checkParents(const Entry& entry) const {
        // For "a/b/c" the loop looks up "a" and then "a/b". A prefix without an entry is a folder
        // the archive merely implies, and is accepted.
        const auto parts = components(entry.name);
        for (size_t i = 1; i < parts.size(); ++i) {
            const auto it = m_nodes.find(joined(parts, i));
            if (it == m_nodes.end())
                continue;
            if (it->second->isSymlink)
                throw PlatformError("Refusing entry \"" + entry.name + "\" that lies below the link \"" + it->first +
                                    "\"");
            if (!it->second->isDirectory)
                throw PlatformError("Refusing entry \"" + entry.name + "\" that lies below the file \"" + it->first +
                                    "\"");
        }
    }

    // Resolves the link the way the system will once every entry is in place; every step, and the end, must
    // stay inside the destination.
    void checkLink(const Entry& link) const {
        // A relative target starts from the folder that holds the link. For "a/b/l" the walk
        // begins at {a, b}: "../../c" ends at {c}, while "../../../c" steps above the destination
        // and is refused.
        auto start = components(link.name);
        start.pop_back();
        int hops = 0;
        resolve(start, link.linkTarget, link, hops);
    }

private:
    // Walks the target part by part, with "at" as the resolved position below the destination. The
    // hop counter is shared by the whole recursion, so chains and cycles count against one limit.
    void resolve(std::vector<std::string>& at, const std::string& target, const Entry& link, int& hops) const {
        // An absolute target ignores the destination altogether, and the system would read a
        // target only as far as a NUL byte, not as it was checked here.
        if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos)
            throw PlatformError("Refusing link \"" + link.name + "\" that points outside the destination");
        for (const auto& part : components(target)) {
            if (part == ".")
                continue;
            if (part == "..") {
                if (at.empty())
                    throw PlatformError("Refusing link \"" + link.name + "\" that points outside the destination");
                // "at" has already had its links followed, so ".." leaves the folder a link led
                // to, not the folder the link stands in, as the system does it.
                at.pop_back();
                continue;
            }
            at.push_back(part);
            const auto it = m_nodes.find(joined(at, at.size()));
            // A name without an entry is walked like a plain folder, so a link to something absent
            // from the archive passes as long as it stays inside.
            if (it == m_nodes.end() || !it->second->isSymlink)
                continue;
            if (++hops > maxLinkHops)
                throw PlatformError("Refusing link \"" + link.name + "\": too many levels of links");
            // The link's own name gives way to its target: at {x}, a link "cur" to "v1" leads to
            // {x, v1}. The remaining parts of the outer target continue from there.
            at.pop_back();
            resolve(at, it->second->linkTarget, link, hops);
        }
    }

    // Holds the entries the archive lists; implied folders have no node.
    std::map<std::string, const Entry*> m_nodes;
};

// Phase 2: link targets read and resolved against the whole tree; no entry below a link or a file.
void validate(const Archive& archive, std::vector<Entry>& entries) {
    std::vector<char> block(maxLinkTarget + 1);
    for (Entry& entry : entries) {
        if (!entry.isSymlink)
            continue;
        openEntry(archive, entry);
        streamEntry(archive, entry, block, [&](const char* data, size_t n) { entry.linkTarget.append(data, n); });
    }
    // Built after every link target has been read, because resolving one link may pass through
    // another that stands later in the archive.
    const TreeModel tree(entries);
    for (const Entry& entry : entries) {
        tree.checkParents(entry);
        if (entry.isSymlink)
            tree.checkLink(entry);
    }
}

void writeFile(const Archive& archive, const Entry& entry, const std::filesystem::path& path, std::vector<char>& block,
               std::atomic<std::uint64_t>& written, const ZipLimits& limits) {
    // Opened before the file is created, so an entry that cannot be opened leaves no empty file
    // behind.
    openEntry(archive, entry);
    // The destination is a fresh tree without links until phase 4; O_EXCL | O_NOFOLLOW still refuses any.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // Saved first, since closing the entry may change errno.
        const int error = errno;
        unzCloseCurrentFile(archive.get());
        failErrno("Cannot write", path, error);
    }
    streamEntry(archive, entry, block, [&](const char* data, size_t n) {
        // The total is shared by all workers, and the atomic addition returns the new sum, so the
        // limit holds for the archive as a whole. The block is counted before it is written.
        if ((written += n) > limits.maxUnpackedBytes)
            throw PlatformError("The archive unpacks to more than " + std::to_string(limits.maxUnpackedBytes) +
                                " bytes");
        // write may accept fewer bytes than asked; the loop goes on from where it stopped and
        // repeats a call interrupted by a signal.
        while (n > 0) {
            const ssize_t w = ::write(fd.get(), data, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                failErrno("Cannot write", path, errno);
            data += w;
            n -= static_cast<size_t>(w);
        }
    });
    // Set through the open descriptor after the content: a read-only mode cannot hinder the
    // writing, and unlike the mode given to open it is not reduced by the umask. An entry without
    // a recorded mode gets 0644.
    if (::fchmod(fd.get(), entry.mode ? entry.mode : 0644) != 0)
        failErrno("Cannot set the permissions of", path, errno);
    // Closed by hand because some file systems report a failed write only here, and the destructor
    // would drop that result.
    if (::close(fd.release()) != 0)
        failErrno("Cannot write", path, errno);
}

// Phase 3: folders, then the files on several threads, largest first so that the threads finish together.
void writeEntries(const std::filesystem::path& archivePath, const std::vector<Entry>& entries,
                  const std::filesystem::path& destination, const ZipLimits& limits) {
    std::vector<const Entry*> files;
    for (const Entry& entry : entries) {
        if (entry.isDirectory)
            std::filesystem::create_directories(destination / entry.name);
        else if (!entry.isSymlink)
            files.push_back(&entry);
    }
    // An archive may list "a/b/c.txt" without "a" or "a/b". All parents are made before the
    // threads start, so workers just create files.
    for (const Entry* entry : files)
        std::filesystem::create_directories((destination / entry->name).parent_path());
    std::sort(files.begin(), files.end(), [](const Entry* a, const Entry* b) { return a->size > b->size; });

    // Each worker draws the next index with an atomic increment, so no file is written twice.
    std::atomic<size_t> next{0};
    std::atomic<std::uint64_t> written{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::string failure;
    auto work = [&] {
        try {
            const Archive archive(archivePath);
            std::vector<char> block(blockSize);
            for (size_t i = next++; i < files.size() && !failed; i = next++)
                writeFile(archive, *files[i], destination / files[i]->name, block, written, limits);
        } catch (const std::exception& e) {
            std::lock_guard lock(failureMutex);
            if (failure.empty())
                failure = genericDescription(e);
            failed = true;
        }
    };
    // hardware_concurrency may return 0, hence the lower bound of 1. With 16 cores and 3 files
    // this gives 3: two new threads and the calling one.
    const size_t threadCount =
        std::max<size_t>(1, std::min<size_t>({std::thread::hardware_concurrency(), 8, files.size()}));
    std::vector<std::thread> threads;
    for (size_t i = 1; i < threadCount; ++i)
        threads.emplace_back(work);
    work();
    // After the joins no worker is left, so the message can be read without the lock.
    for (auto& thread : threads)
        thread.join();
    if (failed)
        throw PlatformError(failure);
}

// Phase 4: links last, so that no file is ever written through one; then folder permissions, deepest first,
// so that a read-only folder does not stop its own contents.
void restoreLinksAndPermissions(const std::vector<Entry>& entries, const std::filesystem::path& destination) {
    std::vector<const Entry*> directories;
    for (const Entry& entry : entries) {
        if (entry.isSymlink) {
            const auto path = destination / entry.name;
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::create_symlink(entry.linkTarget, path);
        } else if (entry.isDirectory && entry.mode) {
            directories.push_back(&entry);
        }
    }
    // A folder's name is longer than its parent's, so sorting by length puts "a/b" before "a".
    std::sort(directories.begin(), directories.end(),
              [](const Entry* a, const Entry* b) { return a->name.size() > b->name.size(); });
    // The owner keeps full access whatever the archive records (0555 becomes 0755), so the walk in
    // checkContained can still enter the folder.
    for (const Entry* entry : directories)
        ::chmod((destination / entry->name).c_str(), entry->mode | S_IRWXU);
}

} // namespace

void checkContained(const std::filesystem::path& root) {
    // The root may itself be reached through a link, so both sides are compared in resolved form.
    const auto canonicalRoot = std::filesystem::canonical(root);
    const auto inside = [&](const std::filesystem::path& path) {
        // The weak form accepts a path whose end does not exist, as with a dangling link.
        const auto resolved = std::filesystem::weakly_canonical(path);
        auto r = resolved.begin();
        // Compared by component, not as text: "/tmp/out2" begins with the text "/tmp/out" but is
        // not inside it.
        for (auto c = canonicalRoot.begin(); c != canonicalRoot.end(); ++c, ++r)
            if (r == resolved.end() || *r != *c)
                return false;
        return true;
    };
    // The iterator does not descend into linked folders by default, so a link is examined itself
    // and not what lies behind it.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it)
        if (it->is_symlink() && !inside(it->path()))
            throw PlatformError("Refusing link \"" + it->path().string() + "\" that points outside the destination");
}

bool treeMatchesArchive(const std::filesystem::path& archivePath, const std::filesystem::path& folder,
                        const std::string& ignoredTopLevelName) {
    namespace fs = std::filesystem;
    try {
        std::vector<Entry> entries;
        {
            const Archive archive(archivePath);
            entries = readDirectory(archive, ZipLimits{});
            validate(archive, entries);
        }
        // A null entry stands for an implied folder. emplace keeps whichever record came first; if
        // that is the null one, a listed entry of the same name must be a folder too, because
        // validate refuses anything below a file or a link.
        std::map<std::string, const Entry*> expected;
        for (const Entry& entry : entries) {
            expected.emplace(entry.name, &entry);
            const auto parts = components(entry.name);
            for (size_t i = 1; i < parts.size(); ++i)
                expected.emplace(joined(parts, i), nullptr); // a folder the archive implies
        }
        size_t found = 0;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
            const std::string relative = it->path().lexically_relative(folder).generic_string();
            // The whole relative path is compared, so the same name deeper in the tree is not
            // excepted.
            if (relative == ignoredTopLevelName)
                continue;
            const auto match = expected.find(relative);
            if (match == expected.end())
                return false;
            ++found;
            // Does not follow links, so a link to a folder is not taken for a folder.
            const fs::file_status status = it->symlink_status();
            const Entry* entry = match->second;
            if (!entry || entry->isDirectory) {
                if (!fs::is_directory(status))
                    return false;
            } else if (entry->isSymlink) {
                if (!fs::is_symlink(status) || fs::read_symlink(it->path()).string() != entry->linkTarget)
                    return false;
            } else if (!fs::is_regular_file(status) || fs::file_size(it->path()) != entry->size) {
                return false;
            }
        }
        // Every path found was expected and each occurs once, so equal counts mean that nothing is
        // missing.
        return found == expected.size();
    } catch (const std::exception&) {
        return false;
    }
}

void extractZip(const std::filesystem::path& archivePath, const std::filesystem::path& destination,
                const ZipLimits& limits) {
    std::vector<Entry> entries;
    {
        // This handle serves the first two phases and is closed before the workers open their own.
        const Archive archive(archivePath);
        entries = readDirectory(archive, limits);
        validate(archive, entries);
    }
    // The first change on disk. A failure from here on leaves what was already written for the
    // caller to deal with.
    std::filesystem::create_directories(destination);
    writeEntries(archivePath, entries, destination, limits);
    restoreLinksAndPermissions(entries, destination);
    checkContained(destination);
}

namespace {

// A zip archive held in memory, read through minizip's I/O hooks.
struct MemoryArchive {
    const char* data;
    std::uint64_t size;
    std::uint64_t at = 0;
};

// The returned pointer is what minizip passes to the other hooks as their stream; the file name is
// ignored.
voidpf memoryOpen(voidpf opaque, const void*, int) {
    static_cast<MemoryArchive*>(opaque)->at = 0;
    return opaque;
}
uLong memoryRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    // Near the end fewer bytes are returned than asked, which minizip sees as a short read.
    const std::uint64_t n = std::min<std::uint64_t>(size, archive->size - archive->at);
    std::memcpy(buffer, archive->data + archive->at, n);
    archive->at += n;
    return static_cast<uLong>(n);
}
uLong memoryWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T memoryTell(voidpf, voidpf stream) {
    return static_cast<MemoryArchive*>(stream)->at;
}
long memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                               : origin == ZLIB_FILEFUNC_SEEK_CUR ? archive->at
                                                                  : archive->size;
    // Compared with the room left rather than by adding, which could overflow. With size 100 and
    // position 40, an offset of 60 from the current position lands at the end and 61 fails.
    if (offset > archive->size - base)
        return -1;
    archive->at = base + offset;
    return 0;
}
int memoryClose(voidpf, voidpf) {
    return 0;
}
int memoryError(voidpf, voidpf) {
    return 0;
}

} // namespace

void checkZipArchive(const char* data, std::size_t size) {
    MemoryArchive memory{data, size};
    zlib_filefunc64_def functions{memoryOpen, memoryRead,  memoryWrite, memoryTell,
                                  memorySeek, memoryClose, memoryError, &memory};
    const unzFile file = unzOpen2_64("memory", &functions);
    if (!file)
        throw PlatformError("not a readable zip archive");
    std::vector<char> block(64 << 10);
    // Nothing owns the handle here, so each failure inside the loop has to close it before
    // throwing.
    auto fail = [&](const std::string& what, int code) {
        unzClose(file);
        throw PlatformError(reason(what, code));
    };
    int entries = 0;
    for (int status = unzGoToFirstFile(file); status != UNZ_END_OF_LIST_OF_FILE; status = unzGoToNextFile(file)) {
        if (status != UNZ_OK)
            fail("Cannot read the archive's directory", status);
        // One byte is held back from minizip and the buffer is zeroed, so a cut name still ends in
        // a NUL.
        char name[1024] = {};
        unz_file_info64 info{};
        status = unzGetCurrentFileInfo64(file, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
        if (status == UNZ_OK)
            status = unzOpenCurrentFile(file);
        if (status != UNZ_OK)
            fail("Cannot open an entry", status);
        int n = 0;
        // The data is thrown away; reading to the end is what lets the close below check it.
        while ((n = unzReadCurrentFile(file, block.data(), static_cast<unsigned>(block.size()))) > 0) {
        }
        // Closing an entry read to its end compares its checksum.
        const int closed = unzCloseCurrentFile(file);
        // A read error takes precedence over the result of the close.
        if (n < 0 || closed != UNZ_OK)
            fail("\"" + std::string(name) + "\"", n < 0 ? n : closed);
        ++entries;
    }
    unzClose(file);
    if (entries == 0)
        throw PlatformError("the archive holds no entries");
}

} // namespace hm
