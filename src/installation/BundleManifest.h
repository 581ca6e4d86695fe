// SPDX-License-Identifier: MIT
// The record of an unpacked tree taken right after unpacking it: every entry's kind and permission bits, every
// file's SHA-1 and every link's target. A later launch compares the tree with it, so that a cleared exec bit or a
// changed byte is seen and the tree unpacked again.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <string>
#include <vector>

namespace hm {

struct BundleManifest {
    struct Entry {
        enum class Kind { file, directory, link };
        std::string path; // relative to the tree, with "/" separators
        Kind kind = Kind::file;
        unsigned mode = 0;  // permission bits (files and folders)
        std::string sha1;   // files
        std::string target; // links
        bool operator==(const Entry&) const = default;
    };

    std::string archiveSha1; // the archive the tree was unpacked from
    std::vector<Entry> entries;

    // Records the tree below `folder`, leaving out the top-level entry `ignoredName` (where the record is kept).
    // Files are hashed on the global thread pool, several at once. Throws PlatformError when the tree cannot be
    // read.
    static BundleManifest record(const std::filesystem::path& folder, std::string archiveSha1,
                                 const std::string& ignoredName);

    QByteArray encode() const;
    // Throws DecodeError.
    static BundleManifest decode(const QByteArray& bytes);

    // True when the tree below `folder` holds exactly the recorded entries, with their kinds, permission bits,
    // digests and targets (the top-level entry `ignoredName` left out). False on any failure to read the tree.
    // The cheap checks come first; files are hashed only when they all pass, several at once.
    bool matches(const std::filesystem::path& folder, const std::string& ignoredName) const;
};

} // namespace hm
