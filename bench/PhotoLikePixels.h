#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Fills width x height opaque RGBA pixels with smooth gradients and a little grain, like a photo:
// nothing a filter or a shader could skip. The same seed gives the same pixels in every benchmark.
inline void fillPhotoLikePixels(uint8_t* rgba, uint64_t width, uint64_t height)
{
    uint32_t grain = 12345;
    uint8_t* p = rgba;
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x, p += 4) {
            grain = grain * 1664525u + 1013904223u;
            const int noise = int(grain >> 28) - 8;
            p[0] = uint8_t(std::clamp(int(x * 255 / width) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(int(y * 255 / height) + noise, 0, 255));
            p[2] = uint8_t(std::clamp(int(128 + 100 * std::sin(double(x) * 0.01 + double(y) * 0.02)) + noise, 0, 255));
            p[3] = 255;
        }
}
