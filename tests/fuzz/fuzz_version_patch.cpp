// SPDX-License-Identifier: MIT
// Any bytes give a patch document or a DecodeError.
#include "foundation/Json.h"
#include "installation/VersionPatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const auto patch = hm::VersionPatch::decode(bytes);
        (void)hm::versionPatchURL(QUrl("https://service.invalid/api"), patch.id);
    } catch (const hm::DecodeError&) {
    }
    return 0;
}
