#include "ExifDictionary.h"

#include <libexif/exif-mem.h>
#include <libexif/exif-tag.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

// More values than any real tag holds; a larger count is a damaged or hostile block.
constexpr unsigned long maximumComponentCount = 4096;

// What one APP1 marker carries; no single entry can be larger than the block that holds it.
constexpr size_t maximumEntrySize = 65533;

// ---- Keys ---------------------------------------------------------------------------------------

// The platform's key for a tag: libexif's name, with the GPS prefix dropped inside "{GPS}".
std::string keyForTag(ExifTag tag, ExifIfd ifd)
{
    const char* name = exif_tag_get_name_in_ifd(tag, ifd);
    if (!name || !name[0])
        return {};
    std::string key = name;
    if (ifd == EXIF_IFD_GPS) {
        if (tag == EXIF_TAG_GPS_VERSION_ID)
            return "GPSVersion";
        if (key.starts_with("GPS") && key.size() > 3)
            key.erase(0, 3);
    }
    return key;
}

// Every key of each IFD, built from libexif's table with the same naming as the reader, so that
// what dictionaryOfIFD produced finds its way back. Where two table rows share a number within an
// IFD, the first keeps the key, as exif_tag_get_name_in_ifd answers.
const std::map<std::string, ExifTag>& tagsByKey(ExifIfd ifd)
{
    static const auto tables = [] {
        std::array<std::map<std::string, ExifTag>, EXIF_IFD_COUNT> result;
        for (unsigned int i = 0; i < exif_tag_table_count(); ++i) {
            if (!exif_tag_table_get_name(i))
                continue;
            const ExifTag tag = exif_tag_table_get_tag(i);
            for (int index = 0; index < EXIF_IFD_COUNT; ++index) {
                std::string key = keyForTag(tag, ExifIfd(index));
                if (!key.empty())
                    result[index].emplace(std::move(key), tag);
            }
        }
        return result;
    }();
    return tables[ifd];
}

// ---- Reading ------------------------------------------------------------------------------------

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

// The 8-byte character-code header of a user comment written as ASCII.
constexpr char asciiCommentHeader[8] = { 'A', 'S', 'C', 'I', 'I', 0, 0, 0 };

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
        // Only ASCII comments are read as text.
        if (entry.size > 8 && std::memcmp(entry.data, asciiCommentHeader, 8) == 0)
            return validUTF8(std::string_view(reinterpret_cast<const char*>(entry.data) + 8,
                                              strnlen(reinterpret_cast<const char*>(entry.data) + 8, entry.size - 8)));
        return Value();
    default:
        if (entry.size == 1)
            return Value(int(entry.data[0]));
        return Value(Data(entry.data, entry.data + entry.size));
    }
}

bool isGPSDegreesTag(ExifTag tag)
{
    return tag == EXIF_TAG_GPS_LATITUDE || tag == EXIF_TAG_GPS_LONGITUDE || tag == EXIF_TAG_GPS_DEST_LATITUDE
        || tag == EXIF_TAG_GPS_DEST_LONGITUDE;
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

Value entryValue(const ExifEntry& entry, ExifIfd ifd, ExifByteOrder order)
{
    if (!entry.data || entry.components == 0 || entry.components > maximumComponentCount)
        return Value();
    const unsigned char unitSize = exif_format_get_size(entry.format);
    if (unitSize == 0 || uint64_t(entry.components) * unitSize > entry.size)
        return Value();
    if (ifd == EXIF_IFD_GPS && isRealFormat(entry.format)) {
        if (isGPSDegreesTag(entry.tag))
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

// ---- Writing: which format --------------------------------------------------------------------

// Tags that describe how the original file stored its pixels (the new file's own JPEG header
// says that), point at other IFDs or a thumbnail (libexif lays those out itself), or carry
// private or bulky data that has no place in a re-encoded photo.
bool isNeverWritten(ExifTag tag, ExifIfd ifd)
{
    if (tag == EXIF_TAG_MAKER_NOTE)
        return true;
    if (ifd == EXIF_IFD_GPS)
        return false;
    switch (tag) {
    case EXIF_TAG_IMAGE_WIDTH:
    case EXIF_TAG_IMAGE_LENGTH:
    case EXIF_TAG_BITS_PER_SAMPLE:
    case EXIF_TAG_COMPRESSION:
    case EXIF_TAG_PHOTOMETRIC_INTERPRETATION:
    case EXIF_TAG_STRIP_OFFSETS:
    case EXIF_TAG_SAMPLES_PER_PIXEL:
    case EXIF_TAG_ROWS_PER_STRIP:
    case EXIF_TAG_STRIP_BYTE_COUNTS:
    case EXIF_TAG_PLANAR_CONFIGURATION:
    case EXIF_TAG_SUB_IFDS:
    case EXIF_TAG_JPEG_INTERCHANGE_FORMAT:
    case EXIF_TAG_JPEG_INTERCHANGE_FORMAT_LENGTH:
    case EXIF_TAG_YCBCR_SUB_SAMPLING:
    case EXIF_TAG_EXIF_IFD_POINTER:
    case EXIF_TAG_GPS_INFO_IFD_POINTER:
    case EXIF_TAG_INTEROPERABILITY_IFD_POINTER:
    case EXIF_TAG_INTER_COLOR_PROFILE:
    case EXIF_TAG_PADDING: return true;
    default: return false;
    }
}

// The standard's formats for tags that libexif 0.6 does not initialise (it gives them UNDEFINED
// with no components, as it does for tags it does not know).
std::optional<ExifFormat> formatOutsideLibexif(ExifTag tag, ExifIfd ifd)
{
    if (ifd == EXIF_IFD_GPS) {
        switch (int(tag)) {
        case EXIF_TAG_GPS_H_POSITIONING_ERROR: return EXIF_FORMAT_RATIONAL;
        case EXIF_TAG_GPS_PROCESSING_METHOD:
        case EXIF_TAG_GPS_AREA_INFORMATION: return EXIF_FORMAT_UNDEFINED;
        default: return std::nullopt;
        }
    }
    switch (tag) {
    case EXIF_TAG_DOCUMENT_NAME:
    case EXIF_TAG_SPECTRAL_SENSITIVITY:
    case EXIF_TAG_OFFSET_TIME:
    case EXIF_TAG_OFFSET_TIME_ORIGINAL:
    case EXIF_TAG_OFFSET_TIME_DIGITIZED:
    case EXIF_TAG_RELATED_SOUND_FILE:
    case EXIF_TAG_IMAGE_UNIQUE_ID:
    case EXIF_TAG_CAMERA_OWNER_NAME:
    case EXIF_TAG_BODY_SERIAL_NUMBER:
    case EXIF_TAG_LENS_MAKE:
    case EXIF_TAG_LENS_MODEL:
    case EXIF_TAG_LENS_SERIAL_NUMBER: return EXIF_FORMAT_ASCII;
    case EXIF_TAG_TIME_ZONE_OFFSET: return EXIF_FORMAT_SSHORT;
    case EXIF_TAG_SUBJECT_AREA:
    case EXIF_TAG_COMPOSITE_IMAGE:
    case EXIF_TAG_SOURCE_IMAGE_NUMBER_OF_COMPOSITE_IMAGE: return EXIF_FORMAT_SHORT;
    case EXIF_TAG_STANDARD_OUTPUT_SENSITIVITY:
    case EXIF_TAG_RECOMMENDED_EXPOSURE_INDEX:
    case EXIF_TAG_ISO_SPEED:
    case EXIF_TAG_ISO_SPEEDLatitudeYYY:
    case EXIF_TAG_ISO_SPEEDLatitudeZZZ: return EXIF_FORMAT_LONG;
    case EXIF_TAG_LENS_SPECIFICATION:
    case EXIF_TAG_GAMMA: return EXIF_FORMAT_RATIONAL;
    case EXIF_TAG_USER_COMMENT:
    case EXIF_TAG_OECF:
    case EXIF_TAG_SPATIAL_FREQUENCY_RESPONSE:
    case EXIF_TAG_NEW_CFA_PATTERN:
    case EXIF_TAG_DEVICE_SETTING_DESCRIPTION:
    case EXIF_TAG_SOURCE_EXPOSURE_TIMES_OF_COMPOSITE_IMAGE: return EXIF_FORMAT_UNDEFINED;
    default: return std::nullopt;
    }
}

// The format libexif gives the tag in the IFD when it makes a new entry for it.
std::optional<ExifFormat> libexifFormat(ExifTag tag, ExifIfd ifd)
{
    ExifDataPointer scratch(exif_data_new());
    ExifEntry* entry = scratch ? exif_entry_new() : nullptr;
    if (!entry)
        return std::nullopt;
    exif_content_add_entry(scratch->ifd[ifd], entry);
    exif_entry_initialize(entry, tag);
    const ExifFormat format = entry->format;
    const unsigned long components = entry->components;
    exif_content_remove_entry(scratch->ifd[ifd], entry);
    exif_entry_unref(entry);
    if (format == EXIF_FORMAT_UNDEFINED && components == 0)
        return std::nullopt;
    return format;
}

std::optional<ExifFormat> standardFormat(ExifTag tag, ExifIfd ifd)
{
    if (auto format = formatOutsideLibexif(tag, ifd))
        return format;
    return libexifFormat(tag, ifd);
}

// ---- Writing: values to bytes -------------------------------------------------------------------

struct EncodedEntry {
    Data bytes;
    unsigned long components = 0;
};

// A number, or an array of numbers, as the list of its numbers; nothing for any other value.
std::optional<std::vector<double>> numbersOf(const Value& value)
{
    if (value.isNumber())
        return std::vector<double> { value.doubleValue() };
    const ValueArray* array = value.asArray();
    if (!array || array->empty() || array->size() > maximumComponentCount)
        return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(array->size());
    for (const Value& element : *array) {
        if (!element.isNumber())
            return std::nullopt;
        numbers.push_back(element.doubleValue());
    }
    return numbers;
}

struct Fraction {
    uint64_t numerator = 0;
    uint64_t denominator = 1;
};

// The fraction for a non-negative magnitude: the last convergent of its continued fraction whose
// terms stay within the limits, stopping at the first one equal to it as a double. The fractions
// cameras write (1/250, 28/10) come back exactly (as 1/250 and 14/5), and any other value comes
// within a millionth. Nothing when the magnitude is not a number or above the numerator limit.
std::optional<Fraction> fractionFor(double magnitude, uint64_t maximumNumerator)
{
    constexpr uint64_t maximumDenominator = 1'000'000;
    if (!(magnitude >= 0) || magnitude > double(maximumNumerator))
        return std::nullopt;
    Fraction best { std::min<uint64_t>(uint64_t(std::llround(magnitude)), maximumNumerator), 1 };
    uint64_t previousNumerator = 0, numerator = 1;
    uint64_t previousDenominator = 1, denominator = 0;
    double remainder = magnitude;
    for (int step = 0; step < 64; ++step) {
        const double term = std::floor(remainder);
        // Checked in doubles first: the products can exceed 64 bits when the next term is huge.
        if (term * double(numerator) + double(previousNumerator) > double(maximumNumerator)
            || term * double(denominator) + double(previousDenominator) > double(maximumDenominator))
            break;
        const uint64_t whole = uint64_t(term);
        const uint64_t nextNumerator = whole * numerator + previousNumerator;
        const uint64_t nextDenominator = whole * denominator + previousDenominator;
        best = { nextNumerator, nextDenominator };
        if (double(nextNumerator) / double(nextDenominator) == magnitude || remainder == term)
            break;
        remainder = 1 / (remainder - term);
        previousNumerator = std::exchange(numerator, nextNumerator);
        previousDenominator = std::exchange(denominator, nextDenominator);
    }
    return best;
}

void appendRational(Data& bytes, ExifByteOrder order, Fraction fraction)
{
    unsigned char buffer[8];
    exif_set_rational(buffer, order, ExifRational { ExifLong(fraction.numerator), ExifLong(fraction.denominator) });
    bytes.insert(bytes.end(), buffer, buffer + sizeof buffer);
}

std::optional<EncodedEntry> encodeIntegers(ExifFormat format, const Value& value, ExifByteOrder order)
{
    const auto numbers = numbersOf(value);
    if (!numbers)
        return std::nullopt;
    double lowest = 0;
    double highest = 0;
    switch (format) {
    case EXIF_FORMAT_BYTE: highest = UINT8_MAX; break;
    case EXIF_FORMAT_SBYTE: lowest = INT8_MIN, highest = INT8_MAX; break;
    case EXIF_FORMAT_SHORT: highest = UINT16_MAX; break;
    case EXIF_FORMAT_SSHORT: lowest = INT16_MIN, highest = INT16_MAX; break;
    case EXIF_FORMAT_LONG: highest = UINT32_MAX; break;
    case EXIF_FORMAT_SLONG: lowest = INT32_MIN, highest = INT32_MAX; break;
    default: return std::nullopt;
    }
    const size_t unitSize = exif_format_get_size(format);
    EncodedEntry encoded { Data(numbers->size() * unitSize), numbers->size() };
    for (size_t i = 0; i < numbers->size(); ++i) {
        const double number = (*numbers)[i];
        // A fraction where a whole number belongs is a wrong value, not one to round.
        if (!(number >= lowest && number <= highest) || number != std::floor(number))
            return std::nullopt;
        unsigned char* at = encoded.bytes.data() + i * unitSize;
        switch (format) {
        case EXIF_FORMAT_BYTE: at[0] = uint8_t(number); break;
        case EXIF_FORMAT_SBYTE: at[0] = uint8_t(int8_t(number)); break;
        case EXIF_FORMAT_SHORT: exif_set_short(at, order, ExifShort(number)); break;
        case EXIF_FORMAT_SSHORT: exif_set_sshort(at, order, ExifSShort(number)); break;
        case EXIF_FORMAT_LONG: exif_set_long(at, order, ExifLong(number)); break;
        default: exif_set_slong(at, order, ExifSLong(number)); break;
        }
    }
    return encoded;
}

std::optional<EncodedEntry> encodeRationals(ExifFormat format, const Value& value, ExifByteOrder order)
{
    const auto numbers = numbersOf(value);
    if (!numbers)
        return std::nullopt;
    EncodedEntry encoded { {}, numbers->size() };
    encoded.bytes.reserve(numbers->size() * 8);
    for (const double number : *numbers) {
        if (format == EXIF_FORMAT_RATIONAL) {
            const auto fraction = fractionFor(number, UINT32_MAX);
            if (!fraction)
                return std::nullopt;
            appendRational(encoded.bytes, order, *fraction);
        } else {
            const auto fraction = fractionFor(std::fabs(number), INT32_MAX);
            if (!fraction)
                return std::nullopt;
            const auto numerator = ExifSLong(number < 0 ? -int64_t(fraction->numerator) : int64_t(fraction->numerator));
            unsigned char buffer[8];
            exif_set_srational(buffer, order, ExifSRational { numerator, ExifSLong(fraction->denominator) });
            encoded.bytes.insert(encoded.bytes.end(), buffer, buffer + sizeof buffer);
        }
    }
    return encoded;
}

// Decimal degrees as degrees, minutes and seconds, the seconds to a ten-thousandth, counted in
// whole units so that no rounding can leave 60 minutes or seconds.
std::optional<EncodedEntry> encodeDegrees(double degrees, ExifByteOrder order)
{
    constexpr int64_t unitsPerSecond = 10'000;
    if (!(degrees >= 0 && degrees <= 360))
        return std::nullopt;
    const int64_t units = std::llround(degrees * 3600 * unitsPerSecond);
    const int64_t secondUnits = units % (60 * unitsPerSecond);
    const int64_t divisor = std::gcd(secondUnits, unitsPerSecond);
    EncodedEntry encoded { {}, 3 };
    appendRational(encoded.bytes, order, { uint64_t(units / (3600 * unitsPerSecond)), 1 });
    appendRational(encoded.bytes, order, { uint64_t(units / (60 * unitsPerSecond) % 60), 1 });
    appendRational(encoded.bytes, order, { uint64_t(secondUnits / divisor), uint64_t(unitsPerSecond / divisor) });
    return encoded;
}

// "hh:mm:ss" or "hh:mm:ss.ss" as three rationals.
std::optional<EncodedEntry> encodeTimeStamp(const std::string& text, ExifByteOrder order)
{
    unsigned hours = 0;
    unsigned minutes = 0;
    double seconds = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%2u:%2u:%lf%c", &hours, &minutes, &seconds, &rest) != 3 || hours > 24
        || minutes > 59 || !(seconds >= 0 && seconds < 61))
        return std::nullopt;
    const auto secondFraction = fractionFor(std::round(seconds * 1000) / 1000, UINT32_MAX);
    if (!secondFraction)
        return std::nullopt;
    EncodedEntry encoded { {}, 3 };
    appendRational(encoded.bytes, order, { hours, 1 });
    appendRational(encoded.bytes, order, { minutes, 1 });
    appendRational(encoded.bytes, order, *secondFraction);
    return encoded;
}

// Version digits as the four characters the standard stores, zeros in front ([2, 3, 2] is "0232").
std::optional<EncodedEntry> encodeVersion(const Value& value)
{
    const ValueArray* digits = value.asArray();
    if (!digits || digits->empty() || digits->size() > 4)
        return std::nullopt;
    Data bytes(4 - digits->size(), '0');
    for (const Value& digit : *digits) {
        const auto number = digit.asInteger();
        if (!number || *number < 0 || *number > 9)
            return std::nullopt;
        bytes.push_back(uint8_t('0' + *number));
    }
    return EncodedEntry { bytes, 4 };
}

std::optional<EncodedEntry> encodeBytes(Data bytes)
{
    if (bytes.empty() || bytes.size() > maximumEntrySize)
        return std::nullopt;
    const unsigned long count = bytes.size();
    return EncodedEntry { std::move(bytes), count };
}

std::optional<EncodedEntry> encodeUndefined(ExifTag tag, const Value& value)
{
    switch (tag) {
    case EXIF_TAG_EXIF_VERSION:
    case EXIF_TAG_FLASH_PIX_VERSION: return encodeVersion(value);
    case EXIF_TAG_USER_COMMENT: {
        const std::string* text = value.asString();
        if (!text)
            return std::nullopt;
        Data bytes(asciiCommentHeader, asciiCommentHeader + sizeof asciiCommentHeader);
        bytes.insert(bytes.end(), text->begin(), text->end());
        return encodeBytes(std::move(bytes));
    }
    default: break;
    }
    if (const Data* data = value.asData())
        return encodeBytes(*data);
    // One byte read as a number (SceneType, FileSource), or a list of bytes (ComponentsConfiguration).
    const auto numbers = numbersOf(value);
    if (!numbers)
        return std::nullopt;
    Data bytes;
    for (const double number : *numbers) {
        if (!(number >= 0 && number <= 255) || number != std::floor(number))
            return std::nullopt;
        bytes.push_back(uint8_t(number));
    }
    return encodeBytes(std::move(bytes));
}

std::optional<EncodedEntry> encodeValue(ExifTag tag, ExifIfd ifd, ExifFormat format, const Value& value,
                                        ExifByteOrder order)
{
    if (ifd == EXIF_IFD_GPS && format == EXIF_FORMAT_RATIONAL) {
        if (isGPSDegreesTag(tag) && value.isNumber())
            return encodeDegrees(value.doubleValue(), order);
        if (tag == EXIF_TAG_GPS_TIME_STAMP && value.isString())
            return encodeTimeStamp(*value.asString(), order);
    }
    switch (format) {
    case EXIF_FORMAT_ASCII: {
        const std::string* text = value.asString();
        if (!text)
            return std::nullopt;
        Data bytes(text->begin(), text->end());
        bytes.push_back(0);
        return encodeBytes(std::move(bytes));
    }
    case EXIF_FORMAT_UNDEFINED: return encodeUndefined(tag, value);
    case EXIF_FORMAT_RATIONAL:
    case EXIF_FORMAT_SRATIONAL: return encodeRationals(format, value, order);
    default: break;
    }
    if (isIntegerFormat(format))
        return encodeIntegers(format, value, order);
    return std::nullopt; // FLOAT and DOUBLE: no standard tag uses them
}

} // namespace

Value ExifDictionary::dictionaryOfIFD(const ExifData& exif, ExifIfd ifd)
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
        const std::string key = keyForTag(entry->tag, ifd);
        if (key.empty() || dictionary.contains(key))
            continue;
        Value value = entryValue(*entry, ifd, order);
        if (!value.isNull())
            dictionary.set(key, std::move(value));
    }
    return dictionary;
}

std::optional<ExifTag> ExifDictionary::tagForKey(const std::string& key, ExifIfd ifd)
{
    if (ifd < 0 || ifd >= EXIF_IFD_COUNT)
        return std::nullopt;
    const auto& tags = tagsByKey(ifd);
    const auto found = tags.find(key);
    if (found == tags.end())
        return std::nullopt;
    return found->second;
}

bool ExifDictionary::setEntry(ExifData& exif, ExifIfd ifd, ExifTag tag, const Value& value)
{
    if (ifd < 0 || ifd >= EXIF_IFD_COUNT || !exif.ifd[ifd] || isNeverWritten(tag, ifd))
        return false;
    const std::optional<ExifFormat> format = standardFormat(tag, ifd);
    if (!format)
        return false;
    std::optional<EncodedEntry> encoded = encodeValue(tag, ifd, *format, value, exif_data_get_byte_order(&exif));
    if (!encoded || encoded->bytes.empty() || encoded->bytes.size() > maximumEntrySize)
        return false;

    ExifMem* memory = exif_mem_new_default();
    ExifEntry* entry = memory ? exif_entry_new_mem(memory) : nullptr;
    auto* data = entry ? static_cast<unsigned char*>(exif_mem_alloc(memory, ExifLong(encoded->bytes.size()))) : nullptr;
    if (!data) {
        if (entry)
            exif_entry_unref(entry);
        if (memory)
            exif_mem_unref(memory);
        return false;
    }
    std::memcpy(data, encoded->bytes.data(), encoded->bytes.size());
    entry->tag = tag;
    entry->format = *format;
    entry->components = encoded->components;
    entry->size = static_cast<unsigned int>(encoded->bytes.size());
    entry->data = data;
    if (ExifEntry* existing = exif_content_get_entry(exif.ifd[ifd], tag))
        exif_content_remove_entry(exif.ifd[ifd], existing);
    exif_content_add_entry(exif.ifd[ifd], entry);
    // The content holds the entry now, and the entry its allocator.
    exif_entry_unref(entry);
    exif_mem_unref(memory);
    return true;
}

size_t ExifDictionary::addDictionaryToIFD(ExifData& exif, ExifIfd ifd, const Value& dictionary)
{
    const ValueDictionary* entries = dictionary.asDictionary();
    if (!entries)
        return 0;
    size_t written = 0;
    for (const auto& [key, value] : *entries) {
        if (const auto tag = tagForKey(key, ifd); tag && setEntry(exif, ifd, *tag, value))
            ++written;
    }
    return written;
}

ExifDataPointer ExifDictionary::makeEmptyBlock()
{
    ExifDataPointer exif(exif_data_new());
    if (!exif)
        return nullptr;
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(exif.get(), EXIF_BYTE_ORDER_MOTOROLA);
    return exif;
}

std::optional<Data> ExifDictionary::serialize(ExifData& exif)
{
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_data_save_data(&exif, &buffer, &size);
    if (!buffer)
        return std::nullopt;
    // Allocated by libexif's default allocator, which is malloc.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    if (size == 0)
        return std::nullopt;
    return Data(buffer, buffer + size);
}

} // namespace platform
