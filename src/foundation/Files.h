// Whole-file reads and writes, and the directory operations of the installation steps. Failures are
// PlatformError or std::filesystem::filesystem_error, carrying the platform's message.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <optional>

namespace hm::files {

// The whole file, or nothing when it cannot be read.
std::optional<QByteArray> tryRead(const std::filesystem::path& path);
// Writes the bytes as one plain write (no temporary file).
void write(const std::filesystem::path& path, const QByteArray& bytes);
// Removes a file or a whole tree; nothing there is not an error.
void removeAll(const std::filesystem::path& path);
void createDirectories(const std::filesystem::path& path);

} // namespace hm::files
