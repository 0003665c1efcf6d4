#pragma once

#include "Image.h"

#include <array>
#include <cstdint>

namespace tavric::test {

// One pixel's four bytes, comparable and printable in assertions.
using RGBA = std::array<uint8_t, 4>;

inline RGBA pixelAt(const platform::Image& image, uint32_t x, uint32_t y)
{
    const uint8_t* p = image.pixel(x, y);
    return { p[0], p[1], p[2], p[3] };
}

} // namespace tavric::test
