// SHA-1 digests as lowercase hexadecimal text.
#pragma once

#include <QByteArray>
#include <string>

namespace hm {

// The 40-character lowercase hexadecimal SHA-1 digest of the bytes.
std::string sha1Hex(const QByteArray& bytes);
std::string sha1Hex(const char* data, size_t size);

} // namespace hm
