#include "Sha1.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace hm {

std::string sha1Hex(const char* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0xf];
    }
    return text;
}

std::string sha1Hex(const QByteArray& bytes) {
    return sha1Hex(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace hm
