// SPDX-License-Identifier: MIT
// A location below the launcher directory: file operations use the absolute form, the game's command line the
// relative one (the game runs with the launcher directory as its working directory).
#pragma once

#include <filesystem>
#include <string>

namespace hm {

struct Location {
    std::filesystem::path base;     // absolute launcher directory
    std::filesystem::path relative; // path below it

    std::filesystem::path absolute() const { return relative.empty() ? base : base / relative; }
    std::string relativePath() const { return relative.generic_string(); }

    // A location further down, for a path from a remote document; refuses paths that would leave this one.
    Location appending(const std::string& untrustedRelativePath) const;
    Location operator/(const std::filesystem::path& trusted) const { return {base, relative / trusted}; }

    bool operator==(const Location&) const = default;
};

// True when the text names a path strictly inside a directory: relative, no "." or ".." segment, no empty
// segment, no backslash and no NUL.
bool isContainedRelativePath(const std::string& path);
// True when the text is one such segment (a file or folder name, no "/").
bool isSafePathSegment(const std::string& name);

} // namespace hm
