#include "ImageSource.h"

#include "ColorProfileConversion.h"
#include "ExifSupport.h"
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "ImageDrawing.h"
#include "SystemLog.h"

#include <libexif/exif-tag.h>
#include <libexif/exif-utils.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

namespace platform {

using namespace image_decoding;

namespace {

// ---- EXIF block to the platform's dictionaries ------------------------------------------------

// More values than any real tag holds; a larger count is a damaged or hostile block.
constexpr unsigned long maximumComponentCount = 4096;

// Strings from a file are not trusted to be UTF-8, which every later consumer of the dictionary
// (property lists, the log) expects: bytes that do not form valid UTF-8 become '?'.
std::string validUTF8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = uint8_t(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (uint8_t(text[i + k]) & 0xC0) == 0x80;
        if (valid) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result.push_back('?');
            ++i;
        }
    }
    return result;
}

std::string asciiValue(const ExifEntry& entry)
{
    const auto* bytes = reinterpret_cast<const char*>(entry.data);
    const size_t length = strnlen(bytes, entry.size);
    return validUTF8(std::string_view(bytes, length));
}

// Component i of a numeric entry as a number; rationals with a zero denominator read as 0.
double numberAt(const ExifEntry& entry, ExifByteOrder order, unsigned long i)
{
    const unsigned char* at = entry.data + i * exif_format_get_size(entry.format);
    switch (entry.format) {
    case EXIF_FORMAT_BYTE: return at[0];
    case EXIF_FORMAT_SBYTE: return int8_t(at[0]);
    case EXIF_FORMAT_SHORT: return exif_get_short(at, order);
    case EXIF_FORMAT_SSHORT: return exif_get_sshort(at, order);
    case EXIF_FORMAT_LONG: return exif_get_long(at, order);
    case EXIF_FORMAT_SLONG: return exif_get_slong(at, order);
    case EXIF_FORMAT_RATIONAL: {
        const ExifRational value = exif_get_rational(at, order);
        return value.denominator ? double(value.numerator) / value.denominator : 0.0;
    }
    case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational value = exif_get_srational(at, order);
        return value.denominator ? double(value.numerator) / value.denominator : 0.0;
    }
    case EXIF_FORMAT_FLOAT: return std::bit_cast<float>(uint32_t(exif_get_long(at, order)));
    case EXIF_FORMAT_DOUBLE: {
        const uint64_t high = exif_get_long(at + (order == EXIF_BYTE_ORDER_MOTOROLA ? 0 : 4), order);
        const uint64_t low = exif_get_long(at + (order == EXIF_BYTE_ORDER_MOTOROLA ? 4 : 0), order);
        return std::bit_cast<double>(high << 32 | low);
    }
    default: return 0;
    }
}

bool isIntegerFormat(ExifFormat format)
{
    switch (format) {
    case EXIF_FORMAT_BYTE:
    case EXIF_FORMAT_SBYTE:
    case EXIF_FORMAT_SHORT:
    case EXIF_FORMAT_SSHORT:
    case EXIF_FORMAT_LONG:
    case EXIF_FORMAT_SLONG: return true;
    default: return false;
    }
}

bool isRealFormat(ExifFormat format)
{
    return format == EXIF_FORMAT_RATIONAL || format == EXIF_FORMAT_SRATIONAL || format == EXIF_FORMAT_FLOAT
        || format == EXIF_FORMAT_DOUBLE;
}

// One number, or an array when the entry holds several (or the tag is always a list).
Value numericValue(const ExifEntry& entry, ExifByteOrder order, bool alwaysArray)
{
    auto component = [&](unsigned long i) {
        const double number = numberAt(entry, order, i);
        return isIntegerFormat(entry.format) ? Value(int64_t(number)) : Value(number);
    };
    if (entry.components == 1 && !alwaysArray)
        return component(0);
    ValueArray values;
    values.reserve(entry.components);
    for (unsigned long i = 0; i < entry.components; ++i)
        values.push_back(component(i));
    return Value(std::move(values));
}

// Version tags are four ASCII digits stored as UNDEFINED ("0232"); the platform lists them as
// numbers, [2, 3, 2].
Value versionValue(const ExifEntry& entry)
{
    ValueArray digits;
    for (unsigned int i = 0; i < entry.size; ++i) {
        const unsigned char c = entry.data[i];
        if (c < '0' || c > '9')
            return Value();
        if (i > 0 || c != '0')
            digits.push_back(Value(int(c - '0')));
    }
    return Value(std::move(digits));
}

Value undefinedValue(const ExifEntry& entry)
{
    switch (entry.tag) {
    case EXIF_TAG_EXIF_VERSION:
    case EXIF_TAG_FLASH_PIX_VERSION: return versionValue(entry);
    case EXIF_TAG_COMPONENTS_CONFIGURATION: {
        ValueArray components;
        for (unsigned int i = 0; i < entry.size; ++i)
            components.push_back(Value(int(entry.data[i])));
        return Value(std::move(components));
    }
    case EXIF_TAG_USER_COMMENT:
        // An 8-byte character-code header; only ASCII comments are read as text.
        if (entry.size > 8 && std::memcmp(entry.data, "ASCII\0\0\0", 8) == 0)
            return validUTF8(std::string_view(reinterpret_cast<const char*>(entry.data) + 8,
                                              strnlen(reinterpret_cast<const char*>(entry.data) + 8, entry.size - 8)));
        return Value();
    default:
        if (entry.size == 1)
            return Value(int(entry.data[0]));
        return Value(Data(entry.data, entry.data + entry.size));
    }
}

// Degrees, minutes and seconds as one decimal number of degrees.
Value degreesValue(const ExifEntry& entry, ExifByteOrder order)
{
    double degrees = 0;
    double unit = 1;
    for (unsigned long i = 0; i < std::min(entry.components, 3ul); ++i, unit *= 60)
        degrees += numberAt(entry, order, i) / unit;
    return Value(degrees);
}

// Hours, minutes and seconds as "hh:mm:ss", with the fraction of a second when there is one.
Value timeStampValue(const ExifEntry& entry, ExifByteOrder order)
{
    if (entry.components != 3)
        return Value();
    const double hours = numberAt(entry, order, 0);
    const double minutes = numberAt(entry, order, 1);
    const double seconds = numberAt(entry, order, 2);
    if (!(hours >= 0 && hours < 100 && minutes >= 0 && minutes < 100 && seconds >= 0 && seconds < 100))
        return Value();
    char text[32];
    if (seconds == std::floor(seconds))
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(hours), int(minutes), int(seconds));
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%05.2f", int(hours), int(minutes), seconds);
    return Value(std::string(text));
}

// The platform's key for an entry: libexif's name, with the GPS prefix dropped inside "{GPS}".
std::string keyFor(const ExifEntry& entry, ExifIfd ifd)
{
    const char* name = exif_tag_get_name_in_ifd(entry.tag, ifd);
    if (!name || !name[0])
        return {};
    std::string key = name;
    if (ifd == EXIF_IFD_GPS) {
        if (entry.tag == EXIF_TAG_GPS_VERSION_ID)
            return "GPSVersion";
        if (key.starts_with("GPS") && key.size() > 3)
            key.erase(0, 3);
    }
    return key;
}

Value entryValue(const ExifEntry& entry, ExifIfd ifd, ExifByteOrder order)
{
    if (!entry.data || entry.components == 0 || entry.components > maximumComponentCount)
        return Value();
    const unsigned char unitSize = exif_format_get_size(entry.format);
    if (unitSize == 0 || uint64_t(entry.components) * unitSize > entry.size)
        return Value();
    if (ifd == EXIF_IFD_GPS && isRealFormat(entry.format)) {
        if (entry.tag == EXIF_TAG_GPS_LATITUDE || entry.tag == EXIF_TAG_GPS_LONGITUDE
            || entry.tag == EXIF_TAG_GPS_DEST_LATITUDE || entry.tag == EXIF_TAG_GPS_DEST_LONGITUDE)
            return degreesValue(entry, order);
        if (entry.tag == EXIF_TAG_GPS_TIME_STAMP)
            return timeStampValue(entry, order);
    }
    if (entry.format == EXIF_FORMAT_ASCII)
        return asciiValue(entry);
    if (entry.format == EXIF_FORMAT_UNDEFINED)
        return undefinedValue(entry);
    if (isIntegerFormat(entry.format) || isRealFormat(entry.format))
        return numericValue(entry, order, entry.tag == EXIF_TAG_ISO_SPEED_RATINGS);
    return Value();
}

Value dictionaryOfIFD(const ExifData& exif, ExifIfd ifd)
{
    const ExifContent* content = exif.ifd[ifd];
    if (!content)
        return Value();
    const ExifByteOrder order = exif_data_get_byte_order(const_cast<ExifData*>(&exif));
    Value dictionary;
    for (unsigned int i = 0; i < content->count; ++i) {
        const ExifEntry* entry = content->entries[i];
        // The maker's private block is large, undocumented and of no use to the program.
        if (!entry || entry->tag == EXIF_TAG_MAKER_NOTE)
            continue;
        const std::string key = keyFor(*entry, ifd);
        if (key.empty() || dictionary.contains(key))
            continue;
        Value value = entryValue(*entry, ifd, order);
        if (!value.isNull())
            dictionary.set(key, std::move(value));
    }
    return dictionary;
}

// ---- Properties ---------------------------------------------------------------------------------

HeaderResult readHeader(ImageFormat format, std::span<const uint8_t> data)
{
    switch (format) {
    case ImageFormat::JPEG: return readJPEGHeader(data);
    case ImageFormat::PNG: return readPNGHeader(data);
    case ImageFormat::HEIF: return readHEIFHeader(data);
    case ImageFormat::TIFF: return readTIFFHeader(data);
    case ImageFormat::WebP: return readWebPHeader(data);
    case ImageFormat::Unknown: break;
    }
    return { std::nullopt, "not an image format it reads" };
}

const char* colorModelName(ImageHeader::ColorModel model)
{
    switch (model) {
    case ImageHeader::ColorModel::Gray: return "Gray";
    case ImageHeader::ColorModel::CMYK: return "CMYK";
    case ImageHeader::ColorModel::RGB: break;
    }
    return "RGB";
}

Value propertiesOf(ImageFormat format, const ImageHeader& header)
{
    if (header.width == 0 || header.height == 0)
        return Value();
    Value properties = Value::dictionary({
        { "PixelWidth", Value(header.width) },
        { "PixelHeight", Value(header.height) },
        { "ColorModel", Value(colorModelName(header.colorModel)) },
        { "Depth", Value(header.bitsPerSample) },
        { "HasAlpha", Value(header.hasAlpha) },
    });
    if (auto name = ColorProfileConversion::profileDescription(header.iccProfile))
        properties.set("ProfileName", Value(*name));

    int orientation = header.orientation;
    if (!header.exif.empty()) {
        if (ExifDataPointer exif = exifDataFromBytes(header.exif)) {
            if (orientation == 0)
                orientation = exifOrientationValue(exif.get());
            Value tiff = dictionaryOfIFD(*exif, EXIF_IFD_0);
            // libheif turns the picture upright and the size above is the upright one; a stored
            // orientation would have a caller turn it a second time.
            if (format == ImageFormat::HEIF)
                tiff.remove("Orientation");
            const std::pair<const char*, Value> groups[] = {
                { "{TIFF}", std::move(tiff) },
                { "{Exif}", dictionaryOfIFD(*exif, EXIF_IFD_EXIF) },
                { "{GPS}", dictionaryOfIFD(*exif, EXIF_IFD_GPS) },
            };
            for (const auto& [key, group] : groups) {
                if (group.count() > 0)
                    properties.set(key, group);
            }
        }
    }
    if (format != ImageFormat::HEIF && orientation >= 1 && orientation <= 8)
        properties.set("Orientation", Value(orientation));
    return properties;
}

// ---- Thumbnails ---------------------------------------------------------------------------------

void logFailure(const std::string& path, const std::string& reason)
{
    SystemLog::write("ImageSource: no thumbnail of " + path + ": " + reason);
}

// The image at the target size with its orientation left out (Up): reduced with the area filter
// when it is larger, otherwise the same pixels.
std::shared_ptr<Image> reducedUnoriented(const std::shared_ptr<Image>& image, ReducedSize target)
{
    std::shared_ptr<Image> unoriented = image;
    if (image->orientation() != ImageOrientation::Up)
        unoriented = Image::imageWithImage_orientation_scale(*image, ImageOrientation::Up, image->scale());
    target.width = std::min(target.width, image->pixelWidth());
    target.height = std::min(target.height, image->pixelHeight());
    if (!unoriented || (target.width == image->pixelWidth() && target.height == image->pixelHeight()))
        return unoriented;
    std::vector<uint8_t> pixels(uint64_t(target.width) * target.height * 4);
    if (!drawImageUpright(*unoriented, pixels.data(), uint64_t(target.width) * 4, target.width, target.height))
        return nullptr;
    return Image::imageWithPixels(target.width, target.height, std::move(pixels), unoriented->alphaInfo());
}

std::shared_ptr<Image> thumbnailOf(const std::string& path, uint32_t maxPixelSize)
{
    std::string failure;
    const std::optional<Data> data = readImageFile(path, &failure);
    if (!data) {
        logFailure(path, failure);
        return nullptr;
    }
    const ImageFormat format = formatOf(*data);
    if (format != ImageFormat::JPEG) {
        // The other codecs have no reduced decode; the loader logs its own failures.
        std::shared_ptr<Image> image = ImageDecoder::imageWithData(*data);
        if (!image)
            return nullptr;
        return reducedUnoriented(image, reducedSize(image->pixelWidth(), image->pixelHeight(), maxPixelSize));
    }
    // The target comes from the full size, so a reduced decode gives exactly what a whole one would.
    const HeaderResult header = readJPEGHeader(*data);
    if (!header.header) {
        logFailure(path, header.failure);
        return nullptr;
    }
    DecodeResult result = decodeJPEG(*data, maxPixelSize);
    if (!result.image) {
        logFailure(path, result.failure);
        return nullptr;
    }
    if (!result.warning.empty())
        SystemLog::write("ImageSource: " + path + ": " + result.warning);
    return reducedUnoriented(result.image, reducedSize(header.header->width, header.header->height, maxPixelSize));
}

} // namespace

Value ImageSource::propertiesOfFirstImageInData(std::span<const uint8_t> data)
{
    try {
        const ImageFormat format = formatOf(data);
        if (format == ImageFormat::Unknown)
            return Value();
        const HeaderResult result = readHeader(format, data);
        if (!result.header)
            return Value();
        return propertiesOf(format, *result.header);
    } catch (const std::bad_alloc&) {
        return Value();
    }
}

Value ImageSource::propertiesOfFirstImageAtPath(const std::string& path)
{
    std::string failure;
    const std::optional<Data> data = readImageFile(path, &failure);
    if (!data)
        return Value();
    return propertiesOfFirstImageInData(*data);
}

std::shared_ptr<Image> ImageSource::thumbnailAtPath_maxPixelSize(const std::string& path, uint32_t maxPixelSize)
{
    if (maxPixelSize == 0) {
        logFailure(path, "the maximum size is 0");
        return nullptr;
    }
    try {
        return thumbnailOf(path, maxPixelSize);
    } catch (const std::bad_alloc&) {
        logFailure(path, "out of memory");
        return nullptr;
    }
}

} // namespace platform
