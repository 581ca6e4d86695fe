// The export of a version document as a launch would use it: the service's ARM patch applied, in the writing
// form, saved to a file the user chose.
#pragma once

#include "metadata/VersionManifest.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>

namespace hm {

class AppState;

// Fetches the patch (none on 404) and the patched document, encodes it and replaces the destination in one
// step: nothing is written when any step fails.
QCoro::Task<void> writeModifiedVersion(QUrl serviceBase, VersionManifest::VersionMetadata metadata,
                                       std::filesystem::path destination);

// The version list's export: the application-wide alert shows "Preparing JSON...", then "Saved JSON" or
// "Failed to save JSON" with the failure's generic description. Never throws.
QCoro::Task<void> exportModifiedVersion(AppState& state, VersionManifest::VersionMetadata metadata,
                                        std::filesystem::path destination);

} // namespace hm
