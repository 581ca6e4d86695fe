#include "Zip.h"

#include "CError.h"
#include "Files.h"
#include "Location.h"

#include <QByteArray>

#include <unzip.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace hm {

namespace {

constexpr unsigned long madeByUnix = 3;

struct Entry {
    std::string name;
    unz64_file_pos position{};
    std::uint64_t size = 0;
    unsigned mode = 0; // permission bits, 0 when the archive records none
    bool isDirectory = false;
    bool isSymlink = false;
};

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

std::vector<Entry> listEntries(const Archive& archive) {
    std::vector<Entry> entries;
    for (int status = unzGoToFirstFile(archive.get()); status != UNZ_END_OF_LIST_OF_FILE;
         status = unzGoToNextFile(archive.get())) {
        if (status != UNZ_OK)
            throw PlatformError(reason("Cannot read the archive's directory", status));
        unz_file_info64 info{};
        char name[4096];
        status = unzGetCurrentFileInfo64(archive.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (status != UNZ_OK)
            throw PlatformError(reason("Cannot read an entry", status));
        Entry entry;
        entry.name.assign(name, std::min<size_t>(info.size_filename, sizeof name - 1));
        unzGetFilePos64(archive.get(), &entry.position);
        entry.size = info.uncompressed_size;
        entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
        if ((info.version >> 8) == madeByUnix) {
            const unsigned unixMode = static_cast<unsigned>(info.external_fa >> 16);
            entry.mode = unixMode & 07777;
            entry.isSymlink = S_ISLNK(unixMode);
            entry.isDirectory = entry.isDirectory || S_ISDIR(unixMode);
        }
        std::string relative = entry.name;
        while (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        if (relative.empty())
            continue;
        if (!isContainedRelativePath(relative))
            throw PlatformError("Refusing entry \"" + entry.name + "\" that leaves the destination");
        entry.name = relative;
        entries.push_back(std::move(entry));
    }
    return entries;
}

QByteArray readEntry(const Archive& archive, Entry& entry) {
    unz64_file_pos position = entry.position;
    int status = unzGoToFilePos64(archive.get(), &position);
    if (status == UNZ_OK)
        status = unzOpenCurrentFile(archive.get());
    if (status != UNZ_OK)
        throw PlatformError(reason("Cannot open \"" + entry.name + "\"", status));
    if (entry.size > (std::uint64_t(1) << 32))
        throw PlatformError("Entry \"" + entry.name + "\" is too large");
    QByteArray bytes(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const int chunk = static_cast<int>(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        const int n = unzReadCurrentFile(archive.get(), bytes.data() + done, static_cast<unsigned>(chunk));
        if (n <= 0) {
            unzCloseCurrentFile(archive.get());
            throw PlatformError(reason("Cannot unpack \"" + entry.name + "\"", n == 0 ? UNZ_BADZIPFILE : n));
        }
        done += n;
    }
    // Reading past the announced size, or a checksum mismatch, means the entry is damaged.
    char extra;
    if (unzReadCurrentFile(archive.get(), &extra, 1) != 0) {
        unzCloseCurrentFile(archive.get());
        throw PlatformError("Cannot unpack \"" + entry.name + "\": its size does not match the archive");
    }
    status = unzCloseCurrentFile(archive.get());
    if (status != UNZ_OK)
        throw PlatformError(reason("Cannot unpack \"" + entry.name + "\"", status));
    return bytes;
}

bool staysInside(const std::filesystem::path& linkParent, const std::string& target) {
    if (target.empty() || target.front() == '/')
        return false;
    int depth = 0;
    for (const auto& part : (linkParent / target).lexically_normal()) {
        const std::string text = part.string();
        if (text == "..")
            --depth;
        else if (text != "." && !text.empty())
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

} // namespace

void extractZip(const std::filesystem::path& archivePath, const std::filesystem::path& destination) {
    std::vector<Entry> entries;
    {
        const Archive archive(archivePath);
        entries = listEntries(archive);
    }

    std::filesystem::create_directories(destination);
    std::vector<Entry*> files;
    std::vector<Entry*> links;
    std::vector<Entry*> directories;
    for (auto& entry : entries) {
        if (entry.isDirectory)
            directories.push_back(&entry);
        else if (entry.isSymlink)
            links.push_back(&entry);
        else
            files.push_back(&entry);
    }
    for (const Entry* entry : directories)
        std::filesystem::create_directories(destination / entry->name);

    // Large entries first, so that the threads finish together.
    std::sort(files.begin(), files.end(), [](const Entry* a, const Entry* b) { return a->size > b->size; });
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    std::string failure;
    auto work = [&] {
        try {
            const Archive archive(archivePath);
            for (size_t i = next++; i < files.size(); i = next++) {
                {
                    std::lock_guard lock(failureMutex);
                    if (!failure.empty())
                        return;
                }
                Entry& entry = *files[i];
                const QByteArray bytes = readEntry(archive, entry);
                const std::filesystem::path path = destination / entry.name;
                std::filesystem::create_directories(path.parent_path());
                std::filesystem::remove(path);
                files::write(path, bytes);
                if (entry.mode)
                    ::chmod(path.c_str(), entry.mode);
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(failureMutex);
            if (failure.empty())
                failure = genericDescription(e);
        }
    };
    const size_t threadCount =
        std::max<size_t>(1, std::min<size_t>({std::thread::hardware_concurrency(), 8, files.size()}));
    std::vector<std::thread> threads;
    for (size_t i = 1; i < threadCount; ++i)
        threads.emplace_back(work);
    work();
    for (auto& thread : threads)
        thread.join();
    if (!failure.empty())
        throw PlatformError(failure);

    // Links last, so that no file is ever written through one.
    const Archive archive(archivePath);
    for (Entry* entry : links) {
        const QByteArray target = readEntry(archive, *entry);
        const std::filesystem::path path = destination / entry->name;
        if (!staysInside(std::filesystem::path(entry->name).parent_path(), target.toStdString()))
            throw PlatformError("Refusing link \"" + entry->name + "\" that points outside the destination");
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::remove(path);
        std::filesystem::create_symlink(target.toStdString(), path);
    }
    for (const Entry* entry : directories)
        if (entry->mode)
            ::chmod((destination / entry->name).c_str(), entry->mode);
}

} // namespace hm
