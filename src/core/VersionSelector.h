// SPDX-License-Identifier: MIT
// A version as the player names it ("release", "snapshot" or an id), looked up in the manifest's rows.
#pragma once

#include "metadata/VersionManifest.h"

#include <optional>
#include <string_view>

namespace hm {

// The row that `name` names: "release" and "snapshot" their symbolic rows; an id its own row, which for the latest
// release's or snapshot's id is that symbolic row (they have no row of their own). None when nothing matches.
std::optional<VersionManifest::VersionTypeMetadataPair> findVersionRow(const VersionManifest& manifest,
                                                                       std::string_view name);

} // namespace hm
