// Any bytes give an asset index or a DecodeError; every object decoded has a source to fetch from.
#include "foundation/Json.h"
#include "installation/Assets.h"
#include "installation/VersionPatch.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const auto index = hm::AssetsIndex::decode(bytes);
        for (const auto& [name, metadata] : index.objects)
            if (metadata.url.empty())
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
