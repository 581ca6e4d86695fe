// SPDX-License-Identifier: MIT
#include "VersionSelector.h"

namespace hm {

// Resolves a name in one pass over the manifest's rows: a symbolic name returns at once, an id
// only after the pass.
std::optional<VersionManifest::VersionTypeMetadataPair> findVersionRow(const VersionManifest& manifest,
                                                                       std::string_view name) {
    const auto rows = manifest.versionTypeMetadataPairs();
    const VersionType wanted = VersionType::fromName(name);
    const VersionManifest::VersionTypeMetadataPair* byId = nullptr;
    for (const auto& row : rows) {
        if (wanted.kind() != VersionType::Kind::custom) {
            if (row.version == wanted)
                return row;
        } else if (row.metadata.id == wanted.id() && (!byId || row.version.kind() == VersionType::Kind::custom)) {
            // A custom row replaces an earlier symbolic match; a symbolic row never replaces a
            // match.
            byId = &row;
        }
    }
    if (byId)
        return *byId;
    return std::nullopt;
}

} // namespace hm
