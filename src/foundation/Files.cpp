// SPDX-License-Identifier: MIT
#include "Files.h"

#include "CError.h"

#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

namespace hm::files {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw PlatformError(std::string(what) + " \"" + path.string() + "\": " + std::strerror(error));
}

// An open file descriptor, closed when it goes out of scope unless closed before.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Closes now, for callers that must see the result (a write is complete only once close succeeds).
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

std::string uniqueSuffix() {
    return QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString();
}

constexpr const char* partKind = "part";

// A name beside the path that no document names: documents never give names that start with ".hm-".
std::filesystem::path siblingName(const std::filesystem::path& path, const char* kind) {
    return path.parent_path() / (".hm-" + std::string(kind) + "-" + uniqueSuffix() + "-" + path.filename().string());
}

bool exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__) && defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return true;
#else
    (void)a;
    (void)b;
#endif
    return false;
}

} // namespace

std::optional<QByteArray> tryRead(const std::filesystem::path& path, std::uint64_t maxBytes) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen())
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    if (maxBytes && static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    if (done != bytes.size())
        return std::nullopt;
    return bytes;
}

#ifdef O_TMPFILE
namespace {
// Whether an unnamed file can be given a name: through its descriptor's entry in /proc.
bool canNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}
std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}
} // namespace
#endif

PartFile::PartFile(std::filesystem::path destination) : m_destination(std::move(destination)) {
    sweepOnce(m_destination.parent_path());
#ifdef O_TMPFILE
    // A file without a name needs no lock and no sweep, and takes its name in one step.
    if (canNameUnnamedFiles()) {
        m_fd = ::open(m_destination.parent_path().c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
        if (m_fd >= 0) {
            m_unnamed = true;
            return;
        }
        if (errno == ENOENT)
            throw MissingFolder("Cannot write \"" + m_destination.string() + "\": " + std::strerror(errno));
        // Not supported by this filesystem (or refused): a named part file instead.
    }
#endif
    // The part file stays locked until it has its final name: a sweep that can take the lock knows that its
    // writer is gone. One that took it between creation and locking has removed it: then a new one is made.
    for (;;) {
        m_temporary = siblingName(m_destination, partKind);
        m_fd = ::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd < 0 && errno == ENOENT)
            throw MissingFolder("Cannot write \"" + m_destination.string() + "\": " + std::strerror(errno));
        if (m_fd < 0)
            fail("Cannot write", m_destination, errno);
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat info {};
        if (::fstat(m_fd, &info) != 0 || info.st_nlink > 0)
            break;
        ::close(m_fd);
    }
    // A second descriptor keeps the lock past the close whose result tells whether the write is complete.
    m_held = ::dup(m_fd);
}

PartFile::~PartFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    if (m_held >= 0)
        ::close(m_held);
}

void PartFile::abandon(int error) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
    fail("Cannot write", m_destination, error);
}

void PartFile::write(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            abandon(errno);
        done += static_cast<size_t>(n);
    }
}

void PartFile::writeAt(std::uint64_t offset, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            abandon(errno);
        done += static_cast<size_t>(n);
    }
}

size_t PartFile::readAt(std::uint64_t offset, char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            abandon(errno);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void PartFile::commit() {
    if (m_unnamed)
        return commitUnnamed();
    if (::close(std::exchange(m_fd, -1)) != 0)
        abandon(errno);
    if (::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
        abandon(errno);
    m_temporary.clear();
}

void PartFile::commitUnnamed() {
#ifdef O_TMPFILE
    const std::string self = descriptorPath(m_fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // Written whole: on the filesystems that make unnamed files the close reports nothing the writes did not.
        if (::close(std::exchange(m_fd, -1)) != 0) {
            const int error = errno;
            ::unlink(m_destination.c_str());
            fail("Cannot write", m_destination, error);
        }
        return;
    }
    if (errno != EEXIST)
        fail("Cannot write", m_destination, errno);
    // The destination is there: the file takes a part file's name, locked as any, and is renamed over it.
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    for (;;) {
        m_temporary = siblingName(m_destination, partKind);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
            break;
        if (errno != EEXIST) {
            const int error = errno;
            m_temporary.clear();
            fail("Cannot write", m_destination, error);
        }
    }
    m_held = std::exchange(m_fd, -1); // the close below must not drop the lock before the rename
    if (::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
        abandon(errno);
    m_temporary.clear();
#endif
}

void write(const std::filesystem::path& path, const QByteArray& bytes) {
    PartFile file(path);
    file.write(bytes.constData(), static_cast<size_t>(bytes.size()));
    file.commit();
}

std::filesystem::path makeSiblingFolder(const std::filesystem::path& path) {
    const std::filesystem::path folder = siblingName(path, "new");
    if (::mkdir(folder.c_str(), 0755) != 0)
        fail("Cannot create", folder, errno);
    return folder;
}

void replaceFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0)
        return;
    if (errno != ENOTEMPTY && errno != EEXIST)
        fail("Cannot move a folder into place at", to, errno);
    if (!exchange(from, to)) {
        const std::filesystem::path aside = siblingName(to, "old");
        if (::rename(to.c_str(), aside.c_str()) != 0)
            fail("Cannot move aside", to, errno);
        if (::rename(from.c_str(), to.c_str()) != 0)
            fail("Cannot move a folder into place at", to, errno);
        removeTree(aside);
        return;
    }
    removeTree(from);
}

void removeStaleSiblings(const std::filesystem::path& path, std::chrono::seconds age) {
    const std::string suffix = "-" + path.filename().string();
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        const bool ours = (name.rfind(".hm-new-", 0) == 0 || name.rfind(".hm-old-", 0) == 0) && name.ends_with(suffix);
        if (!ours)
            continue;
        const auto modified = std::filesystem::last_write_time(entry.path(), error);
        if (!error && now - modified > age)
            removeTree(entry.path());
    }
}

void removeTree(const std::filesystem::path& path) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored)))
        return (void)std::filesystem::remove(path, ignored);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored); it != std::filesystem::end(it);
         it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path);
}

void sweepOnce(const std::filesystem::path& folder) {
    // A killed run leaves its part files where it wrote; nothing but the next write there would ever find them.
    static std::mutex mutex;
    static std::set<std::filesystem::path> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(folder.lexically_normal()).second)
            return;
    }
    removeStalePartFiles(folder);
}

void removeStalePartFiles(const std::filesystem::path& folder) {
    const std::string prefix = std::string(".hm-") + partKind + "-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& path = entry.path();
        if (path.filename().native().rfind(prefix, 0) != 0)
            continue;
        const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.isOpen() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
    }
}

bool isRealFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative) {
    std::filesystem::path folder = base;
    for (const auto& part : relative) {
        folder /= part;
        struct stat step {};
        if (::lstat(folder.c_str(), &step) != 0)
            return errno == ENOENT;
        if (!S_ISDIR(step.st_mode))
            return false;
    }
    return true;
}

void writeKept(const std::filesystem::path& base, const std::filesystem::path& relative, const QByteArray& bytes) {
    const std::filesystem::path folder = relative.parent_path();
    if (!isRealFolderBelow(base, folder))
        throw PlatformError("Refusing to write below \"" + (base / folder).string() +
                            "\": a folder on the way is a link or a file");
    const std::filesystem::path path = base / relative;
    std::filesystem::create_directories(path.parent_path());
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            removeTree(path);
        } else if (S_ISREG(info.st_mode) && info.st_size == bytes.size()) {
            // The same bytes are kept already (a warm start keeps again what it read): the file stays, since
            // replacing a file by a rename makes the filesystem write it out at once.
            if (const auto kept = tryRead(path, static_cast<std::uint64_t>(bytes.size())); kept && *kept == bytes)
                return;
        }
    }
    write(path, bytes);
}

void clearForFile(const std::filesystem::path& base, const std::filesystem::path& relative) {
    const std::filesystem::path path = base / relative;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return;
    bool throughLink = false;
    std::filesystem::path folder = base;
    for (const auto& part : relative.parent_path()) {
        folder /= part;
        struct stat step {};
        throughLink = throughLink || ::lstat(folder.c_str(), &step) != 0 || !S_ISDIR(step.st_mode);
    }
    if (S_ISDIR(info.st_mode) && !throughLink)
        removeTree(path);
    else
        std::filesystem::remove(path);
}

} // namespace hm::files
