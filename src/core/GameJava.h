// SPDX-License-Identifier: MIT
// The java a launch runs: the player's own (the Java setting), else on Apple silicon the launcher service's
// runtime bundle, else the game vendor's runtime for the platform from its runtime index.
#pragma once

#include "foundation/HttpClient.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "installation/DownloadManager.h"
#include "installation/IndexedRuntime.h"
#include "installation/JavaRuntime.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hm {

class InstallationManager;
struct VersionPackage;

// Where a launch's java came from and the executable itself.
struct GameJava {
    std::filesystem::path executable;
    std::optional<JavaVersionInfo> bundle; // the service's runtime bundle (Apple silicon)
    std::optional<IndexedRuntime> indexed; // the vendor's runtime
    bool own = false;                      // the player's own Java
};

// What the choice reads: the platform, the service (for its bundles), the index's address, the player's Java
// (empty: none) and, offline, what the last online launch used.
struct JavaChoice {
    Platform platform;
    QUrl serviceBase;
    QUrl runtimeIndex;
    std::filesystem::path ownJava;
    std::optional<JavaVersionInfo> keptBundle;
    std::optional<IndexedRuntime> keptIndexed;
};

// Installs (or checks) the runtime the choice names for the document, or checks the player's own Java against
// the document's Java major version.
QCoro::Task<GameJava> provideJava(InstallationManager& manager, JavaChoice choice, const VersionPackage& package,
                                  CancelToken token, DownloadManager::ProgressHandler progress,
                                  std::shared_ptr<HeldLines> lines);

// The Java major version of a version text as Java writes it: "1.8.0_202" is 8, "17.0.15" 17, "25" 25.
std::optional<int> javaMajorFromVersionText(const std::string& text);

// The major version of a Java executable: from the `release` file of its home (the folder above bin/), else
// from what `java -XshowSettings:properties -version` says. Nothing when neither tells.
QCoro::Task<std::optional<int>> readJavaMajorVersion(std::filesystem::path java);

} // namespace hm
