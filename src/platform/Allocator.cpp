// SPDX-License-Identifier: MIT
#include "Allocator.h"

#include <cstdlib> // defines __GLIBC__ on glibc
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace hm::platform {

void tuneAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // After the first large free glibc raises its mmap threshold, and from then on freed bodies stay in the
        // heap arenas: keep large bodies in their own mappings, returned to the system when freed.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    });
}

} // namespace hm::platform
