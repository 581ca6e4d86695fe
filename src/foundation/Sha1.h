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

// A digest taken piece by piece, for bytes that arrive in parts.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void update(const char* data, size_t size);
    // The digest of everything since construction or the last reset; then starts again.
    std::string hexDigest();
    void reset();

private:
    struct Context;
    Context* m_context;
};

} // namespace hm
