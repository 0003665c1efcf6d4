#pragma once

#include <libexif/exif-data.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

struct ExifDataRelease {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
// One reference to a libexif block, released when the pointer goes.
using ExifDataPointer = std::unique_ptr<ExifData, ExifDataRelease>;

// The EXIF block of a JPEG file (or of bytes holding one: a JPEG stream, or a bare block with or
// without its "Exif\0\0" header, as PNG and WebP carry it),
// every entry kept as stored: libexif's options that drop unknown tags and "fix" the block to the
// standard are off, so an Orientation entry is found wherever the camera put it. Null when there
// is none or it cannot be read.
ExifDataPointer exifDataFromFile(const std::string& path);
ExifDataPointer exifDataFromBytes(std::span<const uint8_t> bytes);

// The value of the first Orientation entry (tag 274) found in IFD 0, IFD 1, the EXIF, GPS and
// interoperability IFDs, in that order, read in the block's byte order. Only an entry of format
// SHORT holding at least 2 bytes counts; without one the result is 0 (no orientation).
int exifOrientationValue(const ExifData* data);

// A new block whose IFD 0 holds one Orientation entry (SHORT) with the value, in the block's
// byte order. Null when libexif cannot make it.
ExifDataPointer exifDataWithOrientation(int value);

} // namespace platform
