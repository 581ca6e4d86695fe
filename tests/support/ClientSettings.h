// SPDX-License-Identifier: MIT
// Puts the shared HTTP client's settings back to their defaults at the end of a scope, so a test that changes
// them (timeouts, an extra CA file, its lanes) leaves none behind, even when one of its assertions fails.
#pragma once

#include "foundation/HttpClient.h"

#include <chrono>

namespace hm::test {

class ClientSettingsRestorer {
public:
    ClientSettingsRestorer() = default;
    ClientSettingsRestorer(const ClientSettingsRestorer&) = delete;
    ClientSettingsRestorer& operator=(const ClientSettingsRestorer&) = delete;
    ~ClientSettingsRestorer() {
        HttpClient::shared().setTimeouts(std::chrono::seconds(60), std::chrono::seconds(60));
        HttpClient::shared().setCaFile({});
        HttpClient::shared().setTransferLanes(transferLanesFor(usableCores()));
    }
};

} // namespace hm::test
