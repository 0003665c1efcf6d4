#pragma once

#include "Error.h"
#include "Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace platform {

// A PNG text chunk (tEXt): a Latin-1 keyword of 1..79 characters and its text.
using PNGTextEntry = std::pair<std::string, std::string>;

// How the bytes handed to an encoder are laid out, one row after another with the given stride.
enum class EncoderPixelLayout {
    RGBAPremultipliedLast, // red, green, blue, alpha; colours premultiplied by alpha
    RGBXSkipLast, // red, green, blue, one byte ignored
    Grey, // one luminance byte a pixel
};

// Hands an encoder the row it asks for, rows asked in order from 0, each once; nullptr when the row
// cannot be had, which fails the encoding. The row stays readable until the next call.
using EncoderRowSource = std::function<const uint8_t*(uint32_t row)>;
// Takes an encoder's bytes as they are made; false stops the encoding, which then fails. It must
// not throw: it is called from inside the codec's C frames.
using EncoderOutput = std::function<bool(const uint8_t* bytes, size_t length)>;

// Encodes pixels as PNG (libpng) or JPEG (libjpeg-turbo) in memory: the platform's image
// representations, as the texture files and the session migration write them. sRGB in, sRGB out;
// no metadata but an optional JPEG colour profile. Sizes are checked before anything is read: width and height 1..65535 and the stride
// at least a row. Failures are Errors in NSCocoaErrorDomain (NSFileWriteUnknownError) naming the
// reason; no exception leaves.
class ImageEncoder {
public:
    // PNG: RGBA with alpha un-premultiplied (the PNG convention) for RGBAPremultipliedLast,
    // 8-bit RGB for RGBXSkipLast, 8-bit grey for Grey. compressionLevel is zlib's, 0..9. The text
    // entries are written as uncompressed text chunks ahead of the pixels.
    static std::optional<platform::Data> PNGRepresentation(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                           size_t bytesPerRow, EncoderPixelLayout layout,
                                                           int compressionLevel, Error* error = nullptr,
                                                           std::span<const PNGTextEntry> texts = {});
    // The same PNG (without text) of rows handed over one at a time, its bytes handed to `output`
    // as they are made, so that a reader can have the first of them before the last row is
    // encoded; whether all were made. The bytes are those of PNGRepresentation given the same rows.
    static bool PNGRepresentationOfRows(uint32_t width, uint32_t height, EncoderPixelLayout layout, int compressionLevel,
                                        const EncoderRowSource& rowAt, const EncoderOutput& output, Error* error = nullptr);
    // JPEG at a quality in 0..1 (libjpeg's quality = quality x 100, rounded), baseline, 4:2:0,
    // accurate integer DCT. Alpha is dropped: premultiplied colours are already composited on black.
    // A non-empty iccProfile is embedded as the file's colour profile (APP2 markers); it is not
    // applied to the pixels.
    static std::optional<platform::Data> JPEGRepresentation(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                            size_t bytesPerRow, EncoderPixelLayout layout, float quality,
                                                            Error* error = nullptr,
                                                            std::span<const uint8_t> iccProfile = {});
    // The same JPEG of rows handed over one at a time, so that a caller can make them as the
    // encoder goes rather than hold the whole picture; the bytes are those of JPEGRepresentation
    // given the same rows.
    static std::optional<platform::Data> JPEGRepresentationOfRows(uint32_t width, uint32_t height, EncoderPixelLayout layout,
                                                                  float quality, const EncoderRowSource& rowAt,
                                                                  Error* error = nullptr);
};

} // namespace platform
