// The export of a version: the document a launch would use (the ARM patch applied), written in its writing form.
#pragma once

#include "metadata/VersionManifest.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>

namespace hm {

// Fetches the version's patch and its patched document, encodes the document and writes it to the destination,
// replacing an existing file only once every byte is written. Failures are thrown; nothing is written before the
// document is complete.
QCoro::Task<void> exportVersion(const QUrl& serviceBase, const VersionManifest::VersionMetadata& metadata,
                                std::filesystem::path destination);

} // namespace hm
