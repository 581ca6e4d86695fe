// SPDX-License-Identifier: MIT
// Any bytes give an asset index or a DecodeError; an object without a string "url" gets the asset server's.
#include "foundation/Json.h"
#include "installation/Assets.h"
#include "installation/VersionPatch.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const auto index = hm::AssetsIndex::decode(bytes);
        // A "url" given as a string is kept as written (even empty: its fetch then fails as an invalid URL).
        for (const auto& [name, metadata] : index.objects)
            if (metadata.url.empty() && !bytes.contains("\"url\""))
                std::abort();
        hm::VersionPatch patch;
        patch.removeIcon = true;
        const auto kept = hm::filterAssetObjects(index.objects, patch);
        if (kept.size() > index.objects.size())
            std::abort();
    } catch (const hm::DecodeError&) {
    }
    return 0;
}
