// SPDX-License-Identifier: MIT
// The version list as both front ends show it: the manifest's rows in display order (favourites first, then the
// latest release and snapshot, then newest first) with each row's title.
#pragma once

#include "metadata/VersionManifest.h"

#include <string>
#include <vector>

namespace hm {

struct VersionRow {
    VersionManifest::VersionTypeMetadataPair pair;
    bool favorite = false;
    bool operator==(const VersionRow&) const = default;
};

// "Latest Release (ID)", "Latest Snapshot (ID)", or the id alone.
std::string versionRowTitle(const VersionManifest::VersionTypeMetadataPair& pair);

// A stable sort of the manifest's rows: favourites before the others; within each group the latest release and
// snapshot before every other version; otherwise the later release time first.
std::vector<VersionRow> orderedVersionRows(const VersionManifest& manifest, const std::vector<VersionType>& favorites);

} // namespace hm
