// SPDX-License-Identifier: MIT
// A location below the launcher directory: file operations use the absolute form, the game's command line the
// relative one (the game runs with the launcher directory as its working directory).
#pragma once

#include <filesystem>
#include <string>

namespace hm {

struct Location {
    // Held as text: a path object keeps a list of its components, which for the million locations of a huge
    // batch costs hundreds of megabytes.
    std::string base;     // absolute launcher directory
    std::string relative; // path below it, with "/" separators

    std::filesystem::path absolute() const {
        return relative.empty() ? std::filesystem::path(base) : std::filesystem::path(base) / relative;
    }
    const std::string& relativePath() const { return relative; }

    // A location further down, for a path from a remote document; refuses paths that would leave this one.
    Location appending(const std::string& untrustedRelativePath) const;
    Location operator/(const std::filesystem::path& trusted) const {
        return {base, (std::filesystem::path(relative) / trusted).generic_string()};
    }

    bool operator==(const Location&) const = default;
};

// True when the text names a path strictly inside a directory: relative, no "." or ".." segment, no empty
// segment, no backslash and no NUL.
bool isContainedRelativePath(const std::string& path);
// True when the text is one such segment (a file or folder name, no "/").
bool isSafePathSegment(const std::string& name);

} // namespace hm
