// SPDX-License-Identifier: MIT
// The export of a version: the document a launch would use (the ARM patch applied), written in its writing form
// to a file the user chose.
#pragma once

#include "foundation/DocumentStore.h"
#include "metadata/VersionManifest.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>

namespace hm {

class AppState;

// Fetches the version's patch and its patched document, encodes the document and writes it to the destination,
// replacing an existing file only once every byte is written. Failures are thrown; nothing is written before the
// document is complete. The documents fetched are kept in `store`.
QCoro::Task<void> exportVersion(const QUrl& serviceBase, const VersionManifest::VersionMetadata& metadata,
                                std::filesystem::path destination, DocumentStore store = {});

// The version list's export: the application-wide alert shows "Preparing JSON...", then "Saved JSON" with
// "Saved to PATH", or "Failed to save JSON" with the failure's generic description and its cause beneath it.
// Never throws.
QCoro::Task<void> exportModifiedVersion(AppState& state, VersionManifest::VersionMetadata metadata,
                                        std::filesystem::path destination);

} // namespace hm
