#include "ImageDecoder.h"

#include "ImageDecoderSupport.h"
#include "NSFileManager.h"
#include "SystemLog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace platform {

namespace {

using namespace image_decoding;

enum class ImageFormat { Unknown, JPEG, PNG, HEIF, TIFF, WebP };

const char* formatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::JPEG: return "JPEG";
    case ImageFormat::PNG: return "PNG";
    case ImageFormat::HEIF: return "HEIF";
    case ImageFormat::TIFF: return "TIFF";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Unknown: break;
    }
    return "unknown";
}

bool startsWith(std::span<const uint8_t> data, size_t offset, const char* text, size_t length)
{
    return data.size() >= offset + length && std::memcmp(data.data() + offset, text, length) == 0;
}

// An ISO base-media file whose ftyp box names one of the HEIF still-image brands, as major brand
// or among the compatible ones.
bool isHEIF(std::span<const uint8_t> data)
{
    if (!startsWith(data, 4, "ftyp", 4) || data.size() < 12)
        return false;
    const uint64_t boxSize = (uint64_t(data[0]) << 24) | (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
    const uint64_t end = std::min<uint64_t>(boxSize < 16 ? 12 : boxSize, data.size());
    auto isHEIFBrand = [&](size_t offset) {
        for (const char* brand : { "heic", "heix", "mif1", "msf1" }) {
            if (std::memcmp(data.data() + offset, brand, 4) == 0)
                return true;
        }
        return false;
    };
    if (isHEIFBrand(8))
        return true;
    // Bytes 12...15 hold the minor version; the compatible brands follow.
    for (uint64_t offset = 16; offset + 4 <= end; offset += 4) {
        if (isHEIFBrand(offset))
            return true;
    }
    return false;
}

ImageFormat formatOf(std::span<const uint8_t> data)
{
    if (startsWith(data, 0, "\xFF\xD8\xFF", 3))
        return ImageFormat::JPEG;
    if (startsWith(data, 0, "\x89PNG\r\n\x1A\n", 8))
        return ImageFormat::PNG;
    if (startsWith(data, 0, "II*\0", 4) || startsWith(data, 0, "MM\0*", 4))
        return ImageFormat::TIFF;
    if (startsWith(data, 0, "RIFF", 4) && startsWith(data, 8, "WEBP", 4))
        return ImageFormat::WebP;
    if (isHEIF(data))
        return ImageFormat::HEIF;
    return ImageFormat::Unknown;
}

// Files larger than this are refused unread: nothing the loader accepts needs more.
constexpr off_t maximumFileSize = off_t(2) << 30;

} // namespace

std::shared_ptr<Image> ImageDecoder::imageWithContentsOfFile(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > maximumFileSize) {
        SystemLog::write("ImageDecoder: cannot read " + path + ": the file is larger than 2 GiB");
        return nullptr;
    }
    Error error;
    auto contents = NSFileManager::defaultManager().contentsAtPath(path, &error);
    if (!contents) {
        SystemLog::write("ImageDecoder: cannot read " + path + ": " + error.description);
        return nullptr;
    }
    return imageWithData(*contents);
}

std::shared_ptr<Image> ImageDecoder::imageWithData(std::span<const uint8_t> data)
{
    const ImageFormat format = formatOf(data);
    DecodeResult result;
    try {
        switch (format) {
        case ImageFormat::JPEG: result = decodeJPEG(data); break;
        case ImageFormat::PNG: result = decodePNG(data); break;
        case ImageFormat::HEIF: result = decodeHEIF(data); break;
        case ImageFormat::TIFF: result = decodeTIFF(data); break;
        case ImageFormat::WebP: result = decodeWebP(data); break;
        case ImageFormat::Unknown:
            SystemLog::write("ImageDecoder: the data (" + std::to_string(data.size()) + " bytes) is not an image format it reads");
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        // A picture within the size limits can still be more than the memory left.
        result = DecodeResult::failed("out of memory");
    }
    if (!result.image) {
        SystemLog::write(std::string("ImageDecoder: cannot decode ") + formatName(format) + ": "
                         + (result.failure.empty() ? std::string("unknown failure") : result.failure));
        return nullptr;
    }
    if (!result.warning.empty())
        SystemLog::write(std::string("ImageDecoder: ") + formatName(format) + ": " + result.warning);
    return result.image;
}

} // namespace platform
