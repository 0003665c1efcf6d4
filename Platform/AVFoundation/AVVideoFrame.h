#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace platform {

// Memory for frame pixels on pages of their own, handed back to the system when let go. A movie's
// frames are made on its player's decoding thread and let go on the main thread; from the
// allocator they came from the arenas of those threads, which kept the freed frames' pages: a
// tutorial's resident set grew by some 10 MiB over 50 page turns, and went on growing as a movie
// looped, with no more frames in use.
template<typename T>
struct FramePixelAllocator {
    using value_type = T;

    FramePixelAllocator() = default;
    template<typename U>
    FramePixelAllocator(const FramePixelAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T) - pageSize())
            throw std::bad_array_new_length();
        void* memory = mmap(nullptr, roundedBytes(count), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        bytesAlive() += roundedBytes(count);
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count) noexcept
    {
        munmap(memory, roundedBytes(count));
        bytesAlive() -= roundedBytes(count);
    }
    // All frames' pixels alive in the process, in bytes (benchmarks tell frames in flight apart
    // from the rest of the resident set).
    static std::atomic<int64_t>& bytesAlive()
    {
        static std::atomic<int64_t> bytes { 0 };
        return bytes;
    }

    template<typename U>
    bool operator==(const FramePixelAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static size_t pageSize() { return size_t(sysconf(_SC_PAGESIZE)); }
    static size_t roundedBytes(size_t count)
    {
        const size_t page = pageSize();
        return (count * sizeof(T) + page - 1) / page * page;
    }
};

using FramePixels = std::vector<uint8_t, FramePixelAllocator<uint8_t>>;

// One decoded movie frame, scaled to the output size its player was given: 32-bit pixels in
// cairo's native byte order (B, G, R, A on little-endian), opaque, rows of `stride` bytes.
struct AVVideoFrame {
    int64_t index = 0; // the frame's number in its item, from 0
    double time = 0; // its presentation time in seconds from the item's start
    int width = 0;
    int height = 0;
    int stride = 0;
    FramePixels pixels;
};

} // namespace platform
