// SPDX-License-Identifier: MIT
// Process-wide tuning of the C library's allocator for the launcher's work: thousands of response bodies of every
// size allocated and freed. Does nothing where there is nothing to tune.
#pragma once

namespace hm::platform {

// Call once, early (the launcher's state does); later calls do nothing.
void tuneAllocator();

// Gives the memory that freed bodies left in the heap back to the system; called when a batch of work is over.
void releaseFreeMemory();

} // namespace hm::platform
