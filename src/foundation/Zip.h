// SPDX-License-Identifier: MIT
// Unpacks a zip archive into a directory, with the permission bits and symbolic links recorded in the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace hm {

// Bounds on what one archive may unpack to; the directory is checked against them before anything is written,
// and the bytes really unpacked are counted as they stream.
struct ZipLimits {
    std::uint64_t maxEntries = 200'000;
    std::uint64_t maxUnpackedBytes = 8ULL << 30;
};

// Throws PlatformError with a readable reason. The archive's directory is read and validated first: entries
// that would land outside the destination, entries below a link or a file, and links whose target (resolved
// through the links of the archive) leaves the destination are refused. Then files are streamed to disk by
// several threads, links made last, and the finished tree checked: nothing in it resolves outside it.
// The destination should be a fresh folder.
void extractZip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                const ZipLimits& limits = {});

// True when the folder holds exactly what the archive unpacks to: every entry with its kind, every file with
// its size, every link with its target, and nothing else (a file of the given name at the top excepted).
// False on any failure to read either.
bool treeMatchesArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                        const std::string& ignoredTopLevelName);

// Throws PlatformError with a readable reason unless the bytes are a zip archive with at least one entry whose
// entries all unpack with their recorded checksums (nothing is written).
void checkZipArchive(const char* data, std::size_t size);

// Throws PlatformError when a link below the folder resolves outside it.
void checkContained(const std::filesystem::path& root);

} // namespace hm
