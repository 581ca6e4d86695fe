// SPDX-License-Identifier: MIT
// Why the launcher service could not be read, in the player's words: the address and the reason, and whether
// the service simply could not be reached (so that the launcher may go on offline).
#pragma once

#include <QUrl>

#include <exception>
#include <optional>
#include <string>

namespace hm {

struct StartupFailure {
    bool unreachable = false; // no connection, a name not found or no answer in time; not an answer that is wrong
    std::exception_ptr error; // the failure, its cause in plain words the service's address and the reason
};

// `service` is the service's address as the player knows it, named when it cannot be reached; `read` the address
// whose answer was wrong (the version list's), named for such an answer; `status` the HTTP status of the answer,
// when there was one.
StartupFailure describeStartupFailure(std::exception_ptr error, const QUrl& service, std::optional<long> status,
                                      const QUrl& read = {});

// A transfer that could not reach its server: refused, a name not found, no answer in time.
bool isUnreachable(std::exception_ptr error);

// The line both front ends show while the launcher runs on what it kept.
inline constexpr const char* offlineText =
    "Offline: the launcher service cannot be reached; installed versions can be played";

} // namespace hm
