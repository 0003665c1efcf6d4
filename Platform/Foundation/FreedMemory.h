#pragma once

#include <cstddef>

namespace platform {

// Hands the pages of freed heap memory back to the system. glibc raises its threshold for mapping
// large blocks to the size of every mapped block that is freed (up to 32 MiB), after which
// buffers of megabytes come from the heap (or a thread's arena) and stay resident once freed;
// callers that free such buffers and will not soon reuse them call this. It costs tens of
// milliseconds on a busy heap, so not on every frame. Does nothing where the C library has no trim.
void returnFreedMemoryToTheSystem();

// Offers the whole 2 MiB pages inside a range of memory not yet touched (a large buffer, a
// vector's reserved capacity) to the kernel for transparent huge pages: touching it then costs a
// page fault per 2 MiB rather than per 4 KiB, and where faults are dear (virtual machines) those
// faults are most of what a fresh buffer costs. Only advice: without huge pages nothing changes.
void adviseHugePages(void* memory, size_t bytes);

} // namespace platform
