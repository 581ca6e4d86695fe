// SPDX-License-Identifier: MIT
// The asset index: every game resource by logical name, with its digest, size and source.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace hm {

struct VersionPatch;

struct AssetsIndex {
    struct Metadata {
        std::string hash; // SHA-1 of the object, also its name in the object store
        std::uint64_t size = 0;
        std::string url; // from the index, or derived from the hash
        bool operator==(const Metadata&) const = default;
    };

    std::map<std::string, Metadata> objects;

    // The vendor's public asset server; objects without their own "url" come from here.
    static constexpr const char* assetServerBaseURL = "https://resources.download.minecraft.net/";

    // Throws DecodeError.
    static AssetsIndex decode(const QByteArray& bytes);
};

// False for an icon asset (a name containing "icon") when the patch asks for icons to be left out.
bool keepsAsset(const std::string& name, const std::optional<VersionPatch>& patch);
// Drops icon assets when the patch asks for it.
std::map<std::string, AssetsIndex::Metadata>
filterAssetObjects(const std::map<std::string, AssetsIndex::Metadata>& objects,
                   const std::optional<VersionPatch>& patch);

} // namespace hm
