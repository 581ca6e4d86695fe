// SPDX-License-Identifier: MIT
// Whole-file reads and writes, and folders swapped into place. A failed write is a PlatformError carrying the
// platform's message.
#pragma once

#include "CError.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace hm::files {

// The whole file, or nothing when it cannot be read or holds more than maxBytes (0: any size).
std::optional<QByteArray> tryRead(const std::filesystem::path& path, std::uint64_t maxBytes = 0);
// Writes the bytes to a temporary file in the same folder and renames it over the path, so that the path only
// ever holds its old content or all of the new; on failure the temporary file is removed. The first write into a
// folder in this process sweeps it (sweepOnce).
void write(const std::filesystem::path& path, const QByteArray& bytes);

// The folder a part file belongs in is not there (a PlatformError like any other failure, for callers that
// make the folder only when it is missing).
class MissingFolder : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// A file written in parts beside its destination, under a name no document gives and locked while it is
// written; it takes the destination's name once complete (so the destination only ever holds its old content or
// all of the new), and is removed when it goes without. Where the system can, the file has no name at all until
// it is complete (nothing of it is left behind by a killed process). The first part file of a folder in this
// process sweeps it (sweepOnce). Failures are PlatformErrors; MissingFolder when the folder is not there.
class PartFile {
public:
    explicit PartFile(std::filesystem::path destination);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    void write(const char* data, size_t size);
    // Writes at an offset, leaving the position of write() alone (for a file filled in pieces), and reads back what
    // was written (short only at the end of the file).
    void writeAt(std::uint64_t offset, const char* data, size_t size);
    size_t readAt(std::uint64_t offset, char* data, size_t size);
    // Closes the file (a write is complete only once that succeeds) and renames it onto the destination.
    void commit();

private:
    void abandon(int error);
    void commitUnnamed();
    std::filesystem::path m_destination;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    int m_held = -1;        // keeps the lock past the close
    bool m_unnamed = false; // made without a name, linked under the destination's when complete
};

// Removes the part files that write left in the folder when its process was killed (those whose writer holds no
// lock on them any more); the part files of writes still running stay.
void removeStalePartFiles(const std::filesystem::path& folder);
// removeStalePartFiles, the first time this process asks for the folder; for writers of part files of their own.
void sweepOnce(const std::filesystem::path& folder);

// A fresh, uniquely named folder beside `path` (same parent, so it can be renamed onto it).
std::filesystem::path makeSiblingFolder(const std::filesystem::path& path);

// Puts the folder `from` in place at `to` in one step: where `to` exists, the two are exchanged atomically
// (so `to` never disappears) and the old tree, now at `from`, is removed. Where the system cannot exchange,
// the old tree is moved aside first.
void replaceFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes what makeSiblingFolder and replaceFolder left beside `path` and what is older than `age`: the
// leftovers of a process that was killed, not the folder another process is filling now.
void removeStaleSiblings(const std::filesystem::path& path, std::chrono::seconds age);

// Removes a tree, making its folders writable first (archives may record read-only ones).
void removeTree(const std::filesystem::path& path);

// Whether base/relative is a real folder, or not there yet, and so is every folder on the way down from base:
// none of them is a link that may lead out of base, or a file.
bool isRealFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative);

// Writes a file the launcher keeps below base (base/relative): refused (a PlatformError) when a folder on the way
// is a link or a file, so that nothing is written outside base; a folder where the file belongs is removed first.
// A file there with the same bytes already stays as it is.
void writeKept(const std::filesystem::path& base, const std::filesystem::path& relative, const QByteArray& bytes);

// Clears the way for a file at base/relative: removes a file or link there, and a whole folder when every folder
// on the way down from base is a real one (a link there may lead out of base, and nothing outside is touched).
// A folder reached through a link stays, and the removal fails as the platform's ("Directory not empty").
// Throws std::filesystem::filesystem_error.
void clearForFile(const std::filesystem::path& base, const std::filesystem::path& relative);

} // namespace hm::files
