#pragma once

#include "Image.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// What the format readers behind ImageDecoder share. Each reader turns a whole file in memory
// into an Image or into the reason it could not; ImageDecoder writes that reason to the log.
namespace platform::image_decoding {

struct DecodeResult {
    std::shared_ptr<Image> image;
    std::string failure; // set when image is null
    std::string warning; // a problem the image was delivered in spite of (damaged JPEG data, an unusable profile)

    static DecodeResult failed(std::string reason) { return DecodeResult { nullptr, std::move(reason), {} }; }
};

DecodeResult decodeJPEG(std::span<const uint8_t> data);
DecodeResult decodePNG(std::span<const uint8_t> data);
DecodeResult decodeHEIF(std::span<const uint8_t> data);
DecodeResult decodeTIFF(std::span<const uint8_t> data);
DecodeResult decodeWebP(std::span<const uint8_t> data);

// Empty when the size is within ImageDecoder's limits, otherwise why it is refused. Checked
// before any pixel memory is allocated.
std::string sizeRefusal(uint64_t width, uint64_t height);

// The platform's orientation for an EXIF/TIFF Orientation value; anything outside 1...8 is up.
ImageOrientation orientationFromExifValue(int value);

// The orientation stored in an EXIF block as found in PNG and WebP files: the TIFF-structured
// bytes, with or without the "Exif\0\0" header JPEG files put before them. Up when there is none.
ImageOrientation orientationFromExifBlock(std::span<const uint8_t> block);

// How the fourth byte of decoded pixels stands before they are finished.
enum class DecodedAlpha {
    None,          // opaque; the fourth byte is set to 255
    Straight,      // alpha, colours not multiplied by it
    Premultiplied, // alpha, colours already multiplied by it
};

// Converts the pixels to sRGB with the ICC profile if there is one (on unpremultiplied colours;
// 'greySource' when they were stored as grey, so that a grey profile fits them),
// then premultiplies them if they have alpha, and wraps them in an Image. A profile that cannot
// be used leaves the colours as they are and is reported in the result's warning.
DecodeResult finishImage(uint32_t width, uint32_t height, std::vector<uint8_t> rgba, DecodedAlpha alpha,
                         std::span<const uint8_t> iccProfile, bool greySource, ImageOrientation orientation);

} // namespace platform::image_decoding
