#pragma once

#include "Image.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

// The platform's image source: what an encoded file says about its first image, read without
// decoding the pixels, and reduced decodes for previews and display textures. JPEG, PNG, HEIC,
// TIFF and WebP, as ImageDecoder reads them. Any thread.
class ImageSource {
public:
    // The image-properties dictionary of the first image, in the platform's shape:
    //   "PixelWidth", "PixelHeight"  integers, the stored size (before the orientation); for
    //                                HEIC, whose pixels the decoder turns upright, the upright size;
    //   "Orientation"                integer 1..8, when the file stores one (never for HEIC);
    //   "ProfileName"                the description of the embedded ICC profile (through lcms2),
    //                                when there is one that lcms2 reads;
    //   "ColorModel"                 "RGB", "Gray" or "CMYK"; "Depth" bits a sample; "HasAlpha";
    //   "{Exif}", "{TIFF}", "{GPS}"  the EXIF block's entries (libexif), when there is one: JPEG
    //                                APP1, PNG eXIf, WebP EXIF, the HEIC Exif item; keys are the
    //                                platform's names ("DateTimeOriginal", "Make", "Model", ...).
    // A null Value when the bytes are not an image it reads. Never decodes pixels.
    static Value propertiesOfFirstImageInData(std::span<const uint8_t> data);
    static Value propertiesOfFirstImageAtPath(const std::string& path);
    // The same, for a HEIC or TIFF file open as `fd`, read where its boxes or directory lie rather
    // than from its first bytes, and never whole (a bounded amount in all). Null for other formats.
    static Value propertiesOfFirstImageInOpenFile(int fd);

    // The first image decoded so that its longer side is at most maxPixelSize (never enlarged),
    // its orientation NOT applied (the Image reports up; callers wrap it with the orientation
    // they know). A JPEG is decoded with libjpeg-turbo's DCT scaling at the smallest scale that
    // still gives at least the asked size, then reduced with an area filter, so a large JPEG is
    // never decoded whole; other formats are decoded whole and reduced. Null (with a log line)
    // when the file cannot be read or decoded, or maxPixelSize is 0.
    static std::shared_ptr<Image> thumbnailAtPath_maxPixelSize(const std::string& path, uint32_t maxPixelSize);

    // The first image with its orientation applied (it reports up), reduced with the area filter
    // so that its longer side is at most maxPixelSize (never enlarged), as a thumbnail made "with
    // the transform". Each codec's reduced decode is used where there is one: JPEG's DCT scaling,
    // WebP's scaled decoding, a HEIC's stored thumbnail when it covers the size; PNG and TIFF are
    // decoded whole. Null (with a log line) when the file cannot be read or decoded, or
    // maxPixelSize is 0.
    static std::shared_ptr<Image> uprightThumbnailAtPath_maxPixelSize(const std::string& path, uint32_t maxPixelSize);

    // The first image decoded at the smallest size its codec offers that still covers width x
    // height (in its stored orientation), for a caller that reduces it further itself: a JPEG
    // through libjpeg-turbo's DCT scaling (in eighths, so at most 8 times smaller on a side),
    // other formats whole. The stored orientation is reported, as ImageDecoder reports it. Null
    // (with a log line) when the file cannot be read or decoded.
    static std::shared_ptr<Image> reducedImageAtPath_coveringWidth_height(const std::string& path, uint32_t width, uint32_t height);
};

} // namespace platform
