#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// One decoded movie frame, scaled to the output size its player was given: 32-bit pixels in
// cairo's native byte order (B, G, R, A on little-endian), opaque, rows of `stride` bytes.
struct AVVideoFrame {
    int64_t index = 0; // the frame's number in its item, from 0
    double time = 0; // its presentation time in seconds from the item's start
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;
};

} // namespace platform
