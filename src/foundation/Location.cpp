// SPDX-License-Identifier: MIT
#include "Location.h"

#include "CError.h"

namespace hm {

// Judges by the text alone, without touching the disk, whether a path stays below its directory,
// and extends a Location only with paths that pass. appending() throws on the others before it
// joins, because operator/ checks nothing itself.
bool isContainedRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/')
        return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // The end itself is included so a trailing slash is caught: "a/" brings start to 2, its size,
    // and the empty last segment is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view segment(path.data() + start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool isSafePathSegment(const std::string& name) {
    return name.find('/') == std::string::npos && isContainedRelativePath(name);
}

Location Location::appending(const std::string& untrustedRelativePath) const {
    if (!isContainedRelativePath(untrustedRelativePath))
        throw CError::filesystemError("Refusing a path that leaves its directory: " + untrustedRelativePath);
    return *this / untrustedRelativePath;
}

} // namespace hm
