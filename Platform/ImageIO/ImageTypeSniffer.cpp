#include "ImageTypeSniffer.h"

#include "ImageDecoderSupport.h"
#include "UTType.h"

#include <libraw/libraw.h>

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

namespace platform {

using namespace image_decoding;

namespace {

uint32_t readUnsigned(std::span<const uint8_t> data, size_t offset, size_t length, bool littleEndian)
{
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[offset + (littleEndian ? length - 1 - i : i)];
        value = (value << 8) | byte;
    }
    return value;
}

// Whether the first directory of a TIFF file holds the DNGVersion tag, which every DNG carries
// there and no other TIFF does.
bool hasDNGVersionTag(std::span<const uint8_t> data)
{
    constexpr uint32_t dngVersionTag = 50706;
    if (data.size() < 8)
        return false;
    const bool littleEndian = data[0] == 'I';
    // DNG is classic TIFF; a BigTIFF's first directory lies behind an offset of 8 bytes.
    if (readUnsigned(data, 2, 2, littleEndian) != 42)
        return false;
    const uint64_t directory = readUnsigned(data, 4, 4, littleEndian);
    if (directory + 2 > data.size())
        return false;
    const uint64_t count = readUnsigned(data, size_t(directory), 2, littleEndian);
    for (uint64_t entry = 0; entry < count; ++entry) {
        const uint64_t offset = directory + 2 + entry * 12;
        if (offset + 12 > data.size())
            return false;
        if (readUnsigned(data, size_t(offset), 2, littleEndian) == dngVersionTag)
            return true;
    }
    return false;
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return result;
}

// The maker's raw type for a file libraw identified; the generic raw type for a maker the
// registry has no own type for.
std::string rawTypeOfMaker(std::string_view make, bool isTIFFBased, std::span<const uint8_t> data)
{
    struct Maker {
        std::string_view prefix;
        std::string_view tiffType;
        std::string_view otherType;
    };
    static constexpr std::array<Maker, 14> makers { {
        { "canon", "com.canon.cr2-raw-image", "com.canon.crw-raw-image" },
        { "nikon", "com.nikon.raw-image", "com.nikon.raw-image" },
        { "sony", "com.sony.arw-raw-image", "com.sony.arw-raw-image" },
        { "fuji", "com.fuji.raw-image", "com.fuji.raw-image" },
        { "olympus", "com.olympus.raw-image", "com.olympus.raw-image" },
        { "om digital", "com.olympus.raw-image", "com.olympus.raw-image" },
        { "panasonic", "com.panasonic.rw2-raw-image", "com.panasonic.rw2-raw-image" },
        { "leica", "com.leica.raw-image", "com.leica.raw-image" },
        { "pentax", "com.pentax.raw-image", "com.pentax.raw-image" },
        { "samsung", "com.samsung.raw-image", "com.samsung.raw-image" },
        { "hasselblad", "com.hasselblad.3fr-raw-image", "com.hasselblad.fff-raw-image" },
        { "kodak", "com.kodak.raw-image", "com.kodak.raw-image" },
        { "minolta", "com.konicaminolta.raw-image", "com.konicaminolta.raw-image" },
        { "phase one", "com.phaseone.raw-image", "com.phaseone.raw-image" },
    } };
    const std::string maker = lowercased(make);
    // Canon's newest raw files are ISO media files of the brand "crx ".
    if (maker.starts_with("canon") && data.size() >= 12 && std::memcmp(data.data() + 4, "ftypcrx ", 8) == 0)
        return "com.canon.cr3-raw-image";
    for (const Maker& candidate : makers) {
        if (maker.starts_with(candidate.prefix) || maker.find(candidate.prefix) != std::string::npos)
            return std::string(isTIFFBased ? candidate.tiffType : candidate.otherType);
    }
    return UTType::cameraRawImage;
}

// What libraw makes of the bytes: the raw type when it identifies a camera's raw file with raw
// data in it. Only the headers are parsed; nothing is unpacked.
std::optional<std::string> rawTypeByLibRaw(std::span<const uint8_t> data, bool isTIFFBased)
{
    try {
        // The processor holds several hundred kilobytes of state: on the heap, not the stack.
        auto processor = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
        // libraw reads the buffer only; its interface predates const.
        if (processor->open_buffer(const_cast<uint8_t*>(data.data()), data.size()) != LIBRAW_SUCCESS)
            return std::nullopt;
        const libraw_iparams_t& identity = processor->imgdata.idata;
        if (identity.dng_version != 0)
            return std::string("com.adobe.raw-image");
        if (identity.make[0] == '\0' || processor->imgdata.sizes.raw_width == 0 || processor->imgdata.sizes.raw_height == 0)
            return std::nullopt;
        const std::string_view make(identity.make, ::strnlen(identity.make, sizeof identity.make));
        return rawTypeOfMaker(make, isTIFFBased, data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> ImageTypeSniffer::typeIdentifierOfData(std::span<const uint8_t> data)
{
    switch (formatOf(data)) {
    case ImageFormat::JPEG: return std::string(UTType::jpeg);
    case ImageFormat::PNG: return std::string(UTType::png);
    case ImageFormat::HEIF: return std::string(UTType::heic);
    case ImageFormat::WebP: return std::string(UTType::webP);
    case ImageFormat::TIFF:
        if (hasDNGVersionTag(data))
            return std::string("com.adobe.raw-image");
        // Most makers' raw files are TIFF files underneath.
        return rawTypeByLibRaw(data, true).value_or(UTType::tiff);
    case ImageFormat::Unknown: break;
    }
    if (data.size() < 16)
        return std::nullopt;
    return rawTypeByLibRaw(data, false);
}

} // namespace platform
