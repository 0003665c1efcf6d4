#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Pixel storage of decoded pictures handed on from one that went to the next of about its size.
// A batch of pictures that live together and go together (a grid's thumbnails) leaves the
// allocator a run of free memory that it hands back to the system, in a worker thread's arena at
// a mere 128 KiB; the next batch then faults every page in afresh, which on a virtual machine
// costs more than the decodes themselves. Storage kept here stays resident for the next batch, up
// to the limit given. Any thread.
class RecycledPixels {
public:
    explicit RecycledPixels(size_t keptBytesLimit);
    RecycledPixels(const RecycledPixels&) = delete;
    RecycledPixels& operator=(const RecycledPixels&) = delete;
    ~RecycledPixels();

    // An empty vector: kept storage with room for at least `bytes` and at most twice that, the
    // smallest there is; without any room when none fits (the caller reserves what it needs).
    std::vector<uint8_t> take(uint64_t bytes);
    // The pixels, shared as an image holds them, coming back here when the last holder lets them go
    // (and freed when the storage kept would pass the limit). Outliving this object is fine.
    std::shared_ptr<const std::vector<uint8_t>> hold(std::vector<uint8_t> pixels);
    // The capacity of all the storage kept now.
    size_t keptBytes() const;
    // Frees the storage kept now (pixels still held come back later as usual).
    void freeKept();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace platform
