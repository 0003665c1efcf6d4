#include "FreedMemory.h"

// Any C library header defines the library's own macros (__GLIBC__), which the test below needs:
// without one, the trim compiles to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void returnFreedMemoryToTheSystem()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace platform
