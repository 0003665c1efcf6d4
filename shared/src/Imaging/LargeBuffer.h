#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A large scratch buffer of pixels (a strip of the full-size export, a texture's pixels on their
// way to the GPU), uninitialised, on pages of its own. From 2 MiB up it is aligned to 2 MiB and
// offered to the kernel for transparent huge pages: touching a fresh buffer then costs a page
// fault per 2 MiB rather than per 4 KiB, and where faults are dear (virtual machines) those faults
// are most of what a fresh buffer costs. Smaller buffers are plain allocations.
class LargeBuffer {
public:
    // An empty buffer when the memory cannot be had.
    explicit LargeBuffer(size_t bytes);
    LargeBuffer() = default;
    LargeBuffer(LargeBuffer&&) noexcept = default;
    LargeBuffer& operator=(LargeBuffer&&) noexcept = default;

    // The same advice for memory held elsewhere that has not been touched yet (a vector's
    // reserved capacity): the whole 2 MiB pages inside the range.
    static void adviseHugePages(void* memory, size_t bytes);

    uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_bytes ? m_size : 0; }
    explicit operator bool() const { return bool(m_bytes); }

private:
    struct Release {
        void operator()(uint8_t* bytes) const;
    };
    std::unique_ptr<uint8_t[], Release> m_bytes;
    size_t m_size = 0;
};
