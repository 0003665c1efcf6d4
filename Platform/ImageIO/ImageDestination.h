#pragma once

#include "Error.h"
#include "Value.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// The platform's JPEG image destination: one image, taken from an image file, written to a new
// JPEG file with a metadata dictionary and a lossy compression quality. The offscreen renderer
// re-encodes the full-resolution export through it with the original photo's edited metadata.
//
// What finalize() writes:
// - the source's first image in its stored orientation (never turned), as sRGB: an embedded
//   colour profile is applied, CMYK converted; transparent pixels come out composited on black;
// - an EXIF block (APP1, right after the start of the image) made from the properties, in the
//   shape ImageSource::propertiesOfFirstImageAtPath produces: "Orientation" (1...8) and the
//   "{TIFF}" entries in IFD 0, "{Exif}" in the EXIF IFD, "{GPS}" in the GPS IFD (see
//   ExifDictionary for the readings and what is skipped). "Orientation" wins over a "{TIFF}" one;
//   with neither, the source's own orientation is kept, since the pixels keep their stored
//   layout. PixelXDimension and PixelYDimension are the written size, and an ExifVersion is added
//   when the properties have none. Other top-level keys ("PixelWidth", "ColorModel",
//   "{MakerApple}", ...) are not metadata that is written. A block larger than one APP1 marker
//   holds is left out with a log line;
// - the sRGB profile (APP2) when the properties have a "ProfileName".
// A JPEG source is decoded and encoded a strip of rows at a time, so a large photo is never held
// whole; other formats are decoded whole through ImageDecoder. The file is written beside the
// path under a temporary name, flushed to disk and renamed over it: a failed finalize leaves
// whatever was at the path before. Any one thread at a time.
class ImageDestination {
public:
    // A real in 0...1 among the properties; 0.75 when absent.
    static constexpr const char* lossyCompressionQualityKey = "kCGImageDestinationLossyCompressionQuality";
    static constexpr double defaultLossyCompressionQuality = 0.75;

    // A destination for one JPEG image at the path; nullptr when the path names no file.
    static std::shared_ptr<ImageDestination> createJPEGWithPath(const std::string& path);

    // Takes image `index` of the file at sourcePath (only 0 exists) with the properties. The file
    // is read when finalize() runs. A second image, or an index other than 0, is refused with a
    // log line and leaves the first.
    void addImageFromSourceAtPath_index_properties(const std::string& sourcePath, size_t index,
                                                   const platform::Value& properties);

    // Writes the file. False, with nothing new at the path, when no image was added, the source
    // cannot be read or decoded, the file cannot be written, or it was finalised before. Errors are
    // in NSCocoaErrorDomain (a read or write failure code) and name the reason.
    bool finalize(Error* error = nullptr);

private:
    explicit ImageDestination(std::string path) : m_path(std::move(path)) { }

    const std::string m_path;
    std::string m_sourcePath;
    platform::Value m_properties;
    bool m_hasImage = false;
    bool m_finalized = false;
};

} // namespace platform
