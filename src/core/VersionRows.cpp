// SPDX-License-Identifier: MIT
#include "VersionRows.h"

#include <algorithm>
#include <unordered_set>

namespace hm {

// Builds the version list's rows and their titles. orderedVersionRows flags each manifest row as a
// favourite or not and then sorts, while versionRowTitle labels a row by its version's kind.
std::string versionRowTitle(const VersionManifest::VersionTypeMetadataPair& pair) {
    switch (pair.version.kind()) {
    case VersionType::Kind::release:
        return "Latest Release (" + pair.metadata.id + ")";
    case VersionType::Kind::snapshot:
        return "Latest Snapshot (" + pair.metadata.id + ")";
    case VersionType::Kind::custom:
        break;
    }
    return pair.metadata.id;
}

std::vector<VersionRow> orderedVersionRows(const VersionManifest& manifest, const std::vector<VersionType>& favorites) {
    const std::unordered_set<VersionType> favoriteSet(favorites.begin(), favorites.end());
    std::vector<VersionRow> rows;
    for (auto& pair : manifest.versionTypeMetadataPairs()) {
        const bool favorite = favoriteSet.contains(pair.version);
        rows.push_back({std::move(pair), favorite});
    }
    auto symbolic = [](const VersionRow& row) { return row.pair.version.kind() != VersionType::Kind::custom; };
    // Each key decides only when the ones before it tie, so an old favourite still precedes a
    // newer row that is not one. Rows equal in all three keep the manifest's order.
    std::stable_sort(rows.begin(), rows.end(), [&](const VersionRow& a, const VersionRow& b) {
        if (a.favorite != b.favorite)
            return a.favorite;
        if (symbolic(a) != symbolic(b))
            return symbolic(a);
        return a.pair.metadata.releaseTime > b.pair.metadata.releaseTime;
    });
    return rows;
}

} // namespace hm
