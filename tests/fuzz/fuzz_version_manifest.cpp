// SPDX-License-Identifier: MIT
// Any bytes give a manifest or a decodingError; the row list never fails.
#include "foundation/CError.h"
#include "metadata/VersionManifest.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::freopen("/dev/null", "w", stdout);
    try {
        const auto manifest = hm::VersionManifest::decode(bytes);
        (void)manifest.versionTypeMetadataPairs();
    } catch (const hm::CError& e) {
        if (e.kind() != hm::CError::Kind::decodingError)
            std::abort();
    }
    try {
        (void)hm::decodeVersionTypes(bytes);
    } catch (const hm::DecodeError&) {
    }
    return 0;
}
