#pragma once

#include "ExifSupport.h"
#include "Value.h"

#include <libexif/exif-data.h>

#include <optional>
#include <string>

namespace platform {

// The EXIF block's entries as the platform's metadata dictionaries ("{TIFF}" for IFD 0, "{Exif}",
// "{GPS}"), both ways: ImageSource reads a file's block into them, ImageDestination writes them
// back into a new block. Keys are libexif's tag names; inside "{GPS}" without the "GPS" prefix,
// and the version tag is "GPSVersion". The readings, which writing reverses:
//   ASCII                       a string (bytes that are not UTF-8 become '?');
//   integers, rationals         a number, or an array of numbers when the entry holds several
//                               (ISOSpeedRatings is always an array); rationals as reals;
//   GPS latitudes, longitudes   degrees, minutes and seconds as one decimal number of degrees;
//   GPS TimeStamp               "hh:mm:ss", with a fraction of a second when there is one;
//   ExifVersion, FlashpixVersion  the digits as numbers ("0232" is [2, 3, 2]);
//   ComponentsConfiguration     an array of the bytes;
//   UserComment                 the text, when its character code is ASCII;
//   other UNDEFINED entries     one byte as a number, longer ones as data.
// The maker's private block (MakerNote) is never read or written. Any thread.
class ExifDictionary {
public:
    // One IFD's entries as a dictionary; entries it cannot read are left out. Null when the IFD is
    // absent, an empty dictionary when nothing in it can be read.
    static Value dictionaryOfIFD(const ExifData& exif, ExifIfd ifd);

    // Adds (or replaces) an entry for each key of the dictionary in the IFD, in the tag's standard
    // format: the format libexif gives the tag, or the standard's where libexif has none. A key
    // that names no tag of the IFD, a value of the wrong type or out of the format's range, a
    // tag of unknown format, and tags that describe how the original file stored its pixels
    // (strips, compression, sample layout, IFD pointers, thumbnails) are skipped. Returns how
    // many entries were written.
    static size_t addDictionaryToIFD(ExifData& exif, ExifIfd ifd, const Value& dictionary);

    // Sets one entry from a value as above; false (nothing changed) when it cannot be written.
    static bool setEntry(ExifData& exif, ExifIfd ifd, ExifTag tag, const Value& value);

    // The tag a key names in the IFD, as dictionaryOfIFD keys it.
    static std::optional<ExifTag> tagForKey(const std::string& key, ExifIfd ifd);

    // A new, empty block in big-endian byte order with libexif's corrections turned off, so that
    // what is written is what was set.
    static ExifDataPointer makeEmptyBlock();
    // The block as a JPEG APP1 payload ("Exif\0\0" and the TIFF structure); nothing when libexif
    // cannot serialise it.
    static std::optional<Data> serialize(ExifData& exif);
};

} // namespace platform
