// SPDX-License-Identifier: MIT
#include "Sha1.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hm {

namespace {

std::string hexText(const unsigned char* digest, unsigned int length) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0xf];
    }
    return text;
}

} // namespace

std::string sha1Hex(const char* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    return hexText(digest, length);
}

std::string sha1Hex(const QByteArray& bytes) {
    return sha1Hex(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::optional<std::string> sha1HexOfFile(const std::filesystem::path& path) {
    // Big enough that a read costs little next to hashing it, small enough to stay in the cache; one per thread,
    // so that checking thousands of files allocates nothing per file.
    constexpr size_t bufferSize = 128 * 1024;
    thread_local const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       &EVP_MD_CTX_free);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    bool complete =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1;
#ifdef POSIX_FADV_SEQUENTIAL
    if (complete && static_cast<size_t>(info.st_size) > bufferSize)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    while (complete) {
        const ssize_t n = ::read(fd, buffer.get(), bufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            complete = false;
        if (n <= 0)
            break;
        complete = EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!complete || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return hexText(digest, length);
}

struct Sha1::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha1::Sha1() : m_context(new Context) {
    reset();
}

Sha1::~Sha1() {
    delete m_context;
}

void Sha1::reset() {
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 digest failed");
}

void Sha1::update(const char* data, size_t size) {
    if (EVP_DigestUpdate(m_context->context, data, size) != 1)
        throw std::runtime_error("SHA-1 digest failed");
}

std::string Sha1::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context, digest, &length) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    reset();
    return hexText(digest, length);
}

} // namespace hm
