// Unpacks a zip archive into a directory, overwriting, with the permission bits recorded in the entries.
#pragma once

#include <filesystem>

namespace hm {

// Throws PlatformError with a readable reason. Entries that would land outside the destination, and symbolic
// links pointing outside it, are refused. Files are unpacked by several threads at once.
void extractZip(const std::filesystem::path& archive, const std::filesystem::path& destination);

} // namespace hm
