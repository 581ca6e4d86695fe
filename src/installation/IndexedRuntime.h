// SPDX-License-Identifier: MIT
// A Java runtime from the game vendor's runtime index: which build a version needs on a platform, and its tree
// brought up to date below runtimes/<component>/<platform key>/.
#pragma once

#include "installation/RuntimeIndex.h"

#include "foundation/DocumentStore.h"
#include "foundation/HttpClient.h"
#include "foundation/Platform.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace hm {

struct VersionPackage;

// The build a launch installs, as the index named it; kept so that an offline launch can check it again.
struct IndexedRuntime {
    std::string component;   // "java-runtime-gamma"
    std::string platformKey; // "linux"
    RuntimeIndex::Entry entry;
    bool operator==(const IndexedRuntime&) const = default;
};

// The index's address: HEARTHMARK_JAVA_RUNTIME_INDEX when set, else the build's (the vendor's public index).
QUrl javaRuntimeIndexURL();

// The document's javaVersion.component, "jre-legacy" for documents without javaVersion.
std::string runtimeComponent(const VersionPackage& package);
// The document's javaVersion.majorVersion, 8 for documents without javaVersion.
std::int64_t runtimeMajorVersion(const VersionPackage& package);

// Where the runtime's verified manifest is kept: runtimes/<component>/<platform key>.manifest.json.
std::filesystem::path keptRuntimeManifest(const std::filesystem::path& launcherDirectory,
                                          const IndexedRuntime& runtime);

// Fetches the index (kept in `store`) and finds the document's component for the platform; fails naming what is
// missing.
QCoro::Task<IndexedRuntime> findIndexedRuntime(QUrl indexURL, const VersionPackage& package, Platform platform,
                                               CancelToken token = {}, DocumentStore store = {});
// The same in an index's bytes as read from `indexURL` (a copy kept in the store, when the index cannot be
// reached).
IndexedRuntime findIndexedRuntimeIn(const QByteArray& index, const QUrl& indexURL, const VersionPackage& package,
                                    Platform platform);

} // namespace hm
