// SPDX-License-Identifier: MIT
// Process-wide tuning of the C library's allocator for the launcher's work: thousands of response bodies of every
// size allocated and freed. Does nothing where there is nothing to tune.
#pragma once

namespace hm::platform {

// Call once, early (the launcher's state does); later calls do nothing.
void tuneAllocator();

} // namespace hm::platform
