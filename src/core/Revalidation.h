// SPDX-License-Identifier: MIT
// A warm start asks at once what its chain revalidates one step after another: the preflight and the manifest
// (a start of the command line), the version's patch, its runtime's description (or the runtime index) and the
// patch's replacements, each with the validators of the copy that the last online launch of the version kept
// here, so that the chain's own fetches find their answers in flight (see RequestsAhead). What a launch of a
// version not kept here asks is not known ahead: only the preflight and the manifest go early then.
#pragma once

#include "account/LauncherService.h"
#include "foundation/Platform.h"
#include "foundation/RequestsAhead.h"

#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hm {

struct RevalidationAhead {
    std::optional<std::filesystem::path> launcherDirectory; // none: the default one
    QUrl serviceBase;
    std::optional<LauncherService> startUp; // its preflight and manifest are asked too
    std::string versionId;
    Platform platform;
    bool ownJava = false; // the player's own Java: no runtime is described or looked up
    QUrl runtimeIndex;    // looked up off Apple silicon
};

// Asks them (on the pool) while the result lives; named after the version, so that a launch started while the
// command line's own requests for it live asks nothing more.
std::unique_ptr<RequestsAhead> revalidateAhead(RevalidationAhead what);

} // namespace hm
