#pragma once

namespace platform {

// Hands the pages of freed heap memory back to the system. glibc raises its threshold for mapping
// large blocks to the size of every mapped block that is freed (up to 32 MiB), after which
// buffers of megabytes come from the heap (or a thread's arena) and stay resident once freed;
// callers that free such buffers and will not soon reuse them call this. It costs tens of
// milliseconds on a busy heap, so not on every frame. Does nothing where the C library has no trim.
void returnFreedMemoryToTheSystem();

} // namespace platform
