/*
 * Allocates with malloc under 2 MiB; from 2 MiB up with posix_memalign at 2 MiB alignment, the
 * size rounded up to whole 2 MiB pages and advised for huge pages. Release frees both with
 * std::free.
 */
#include "LargeBuffer.h"

#include "FreedMemory.h"

#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

} // namespace

LargeBuffer::LargeBuffer(size_t bytes)
    : m_size(bytes)
{
    if (bytes == 0)
        return;
    if (bytes < kHugePage) {
        m_bytes.reset(static_cast<uint8_t*>(std::malloc(bytes)));
        return;
    }
    // 5 MiB rounds to 6 MiB; a rounding that wraps shows as rounded < bytes and, like a failed
    // allocation, leaves the buffer empty.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = nullptr;
    if (rounded < bytes || posix_memalign(&memory, kHugePage, rounded) != 0)
        return;
    // Only advice: without huge pages the buffer works the same.
    madvise(memory, rounded, MADV_HUGEPAGE);
    m_bytes.reset(static_cast<uint8_t*>(memory));
}

void LargeBuffer::adviseHugePages(void* memory, size_t bytes) { platform::adviseHugePages(memory, bytes); }

void LargeBuffer::Release::operator()(uint8_t* bytes) const { std::free(bytes); }
