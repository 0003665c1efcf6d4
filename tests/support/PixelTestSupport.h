/*
 * Helpers for pixel tests: pixelAt reads the four bytes of one pixel of an image, and solidImage
 * builds an image of one colour to feed to the code under test.
 */
#pragma once

#include "Image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavric::test {

// One pixel's four bytes, comparable and printable in assertions.
using RGBA = std::array<uint8_t, 4>;

inline RGBA pixelAt(const platform::Image& image, uint32_t x, uint32_t y)
{
    // The four bytes are taken as they lie at the returned address, in storage order, with nothing
    // converted.
    const uint8_t* p = image.pixel(x, y);
    return { p[0], p[1], p[2], p[3] };
}

// w x h pixels of one colour.
inline std::shared_ptr<platform::Image> solidImage(uint32_t w, uint32_t h, RGBA colour,
                                                   platform::ImageOrientation orientation = platform::ImageOrientation::Up,
                                                   platform::ImageAlphaInfo alpha = platform::ImageAlphaInfo::PremultipliedLast)
{
    // The size is computed in 64 bits so w*h*4 cannot overflow 32-bit arithmetic; 2x3 gives 24
    // bytes, filled with the colour in steps of 4.
    std::vector<uint8_t> rgba(uint64_t(w) * h * 4);
    for (uint64_t i = 0; i < rgba.size(); i += 4)
        std::copy(colour.begin(), colour.end(), rgba.begin() + long(i));
    // The colour bytes are stored as given, so with premultiplied alpha a translucent colour must
    // already be premultiplied.
    return platform::Image::imageWithPixels(w, h, std::move(rgba), alpha, orientation);
}

} // namespace tavric::test
