// Whole-file reads and writes. A failed write is a PlatformError carrying the platform's message.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <optional>

namespace hm::files {

// The whole file, or nothing when it cannot be read.
std::optional<QByteArray> tryRead(const std::filesystem::path& path);
// Writes the bytes as one plain write (no temporary file).
void write(const std::filesystem::path& path, const QByteArray& bytes);

} // namespace hm::files
