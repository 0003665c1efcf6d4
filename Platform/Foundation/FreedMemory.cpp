#include "FreedMemory.h"

// Any C library header defines the library's own macros (__GLIBC__), which the test below needs:
// without one, the trim compiles to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void returnFreedMemoryToTheSystem()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void adviseHugePages(void* memory, size_t bytes)
{
    constexpr uintptr_t hugePage = uintptr_t(2) << 20;
    const auto start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t first = (start + hugePage - 1) / hugePage * hugePage;
    const uintptr_t end = (start + bytes) / hugePage * hugePage;
    if (memory && end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

} // namespace platform
