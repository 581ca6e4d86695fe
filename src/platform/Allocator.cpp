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
        // Bodies up to a few MiB (nearly every asset and library) come from the heap and, once freed, serve the
        // next body in pages already mapped: a fresh mapping per body faults in page by page on the transfer
        // thread, which then runs well below the wire. Larger bodies (the runtime, the client jar) keep their own
        // mappings, returned to the system when freed. Fixed values also stop glibc from raising the threshold
        // after the first large free. The heap keeps up to the trim threshold while a batch runs;
        // releaseFreeMemory returns it afterwards.
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    });
}

void releaseFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace hm::platform
