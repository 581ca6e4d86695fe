// SPDX-License-Identifier: MIT
// Any bytes give a document or a decodingError; a decoded document writes and reads back equal.
#include "foundation/CError.h"
#include "metadata/VersionPackage.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::freopen("/dev/null", "w", stdout);
    try {
        const auto package = hm::VersionPackage::decode(bytes);
        if (!(hm::VersionPackage::decode(hm::VersionPackage::encode(package)) == package))
            std::abort();
    } catch (const hm::CError& e) {
        if (e.kind() != hm::CError::Kind::decodingError)
            std::abort();
    }
    return 0;
}
