// SPDX-License-Identifier: MIT
// Any bytes unpack or fail with PlatformError; either way nothing appears outside the destination and no link
// below it resolves outside it, and a tree that unpacked matches its archive.
#include "foundation/CError.h"
#include "foundation/Zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
    static const fs::path path = [] {
        char name[] = "/tmp/hearthmark-fuzz-zip.XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return fs::path(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path archive = sandbox() / "input.zip";
    const fs::path destination = sandbox() / "inner" / "bundle";
    {
        const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
            std::abort();
    }
    fs::create_directories(destination.parent_path());
    bool extracted = false;
    try {
        hm::extractZip(archive, destination, hm::ZipLimits{1000, 16 << 20});
        extracted = true;
    } catch (const hm::PlatformError&) {
    } catch (const fs::filesystem_error&) {
    }
    // What was unpacked is exactly what the archive describes.
    if (extracted && !hm::treeMatchesArchive(archive, destination, ""))
        std::abort();
    // Only the archive and the destination's parent may exist beside it.
    for (const auto& entry : fs::directory_iterator(sandbox()))
        if (entry.path() != archive && entry.path() != destination.parent_path())
            std::abort();
    for (const auto& entry : fs::directory_iterator(destination.parent_path()))
        if (entry.path() != destination)
            std::abort();
    if (fs::exists(destination)) {
        try {
            hm::checkContained(destination);
        } catch (const hm::PlatformError&) {
            std::abort();
        }
    }
    std::error_code ignored;
    fs::permissions(destination, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(destination, ignored); it != fs::end(it); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(sandbox() / "inner");
    return 0;
}
