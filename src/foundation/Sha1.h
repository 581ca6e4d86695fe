// SPDX-License-Identifier: MIT
// SHA-1 digests as lowercase hexadecimal text.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <optional>
#include <string>

namespace hm {

// The 40-character lowercase hexadecimal SHA-1 digest of the bytes.
std::string sha1Hex(const QByteArray& bytes);
std::string sha1Hex(const char* data, size_t size);
// The digest of the whole file, read through a small buffer reused by the thread; nothing when the file cannot be
// read to its end (missing, not a regular file, a read error).
std::optional<std::string> sha1HexOfFile(const std::filesystem::path& path);

} // namespace hm
