// SPDX-License-Identifier: MIT
// Why start-up could not read the version list, in the player's words: the address and the reason, and whether
// the service simply could not be reached (so that the launcher may go on offline).
#pragma once

#include <QUrl>

#include <exception>
#include <optional>
#include <string>

namespace hm {

struct StartupFailure {
    bool unreachable = false; // no connection, a name not found or no answer in time; not an answer that is wrong
    std::string cause;        // one or two sentences for the start view and the command line
};

// `status` is the HTTP status of the answer, when there was one.
StartupFailure describeStartupFailure(std::exception_ptr error, const QUrl& url, std::optional<long> status);

// The line both front ends show while the launcher runs on what it kept.
inline constexpr const char* offlineText =
    "Offline: the launcher service cannot be reached; installed versions can be played";

} // namespace hm
