// SPDX-License-Identifier: MIT
// The files of a version's class path: each library's local location and the request that brings it to disk.
#pragma once

#include "installation/DownloadManager.h"

#include "foundation/Location.h"

namespace hm {

// One file of the class path and the request that brings it to disk.
struct LibraryMetadata {
    Location localURL;
    bool isNative = false;
    DownloadManager::DownloadRequest downloadRequest;
    bool operator==(const LibraryMetadata&) const = default;
};

} // namespace hm
