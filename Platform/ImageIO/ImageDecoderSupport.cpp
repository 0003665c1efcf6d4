/*
 * Sniffs a file's format from its leading bytes, loads files under a 2 GiB cap (mapping them when
 * it can, reading them otherwise) and reads an open file through a bounded window. It also holds
 * the steps the format readers share once a size is known. Decoders check the size with
 * sizeRefusal before allocating, grow their pixel buffer with growPixelsForRows or pick a reduced
 * size, and map EXIF orientation values. finishImage then turns straight, premultiplied or opaque
 * RGBA into a premultiplied Image, converting to sRGB first when an ICC profile is given.
 */
#include "ImageDecoderSupport.h"

#include "ColorProfileConversion.h"
#include "ExifSupport.h"
#include "ImageDecoder.h"
#include "NSFileManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::image_decoding {

namespace {

bool startsWith(std::span<const uint8_t> data, size_t offset, const char* text, size_t length)
{
    // False whenever the data is shorter than offset plus length, so callers can probe short or
    // empty data without reading past its end.
    return data.size() >= offset + length && std::memcmp(data.data() + offset, text, length) == 0;
}

// An ISO base-media file whose ftyp box names one of the HEIF still-image brands, as major brand
// or among the compatible ones.
bool isHEIF(std::span<const uint8_t> data)
{
    // The 12-byte minimum guarantees the major brand at bytes 8 to 11 is there before it is
    // compared.
    if (!startsWith(data, 4, "ftyp", 4) || data.size() < 12)
        return false;
    const uint64_t boxSize = (uint64_t(data[0]) << 24) | (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
    // The box size bounds the scan, clipped to the data; a size under 16 leaves no room for
    // compatible brands, so only the major brand is checked. For example, a 24-byte box has
    // compatible brands at offsets 16 and 20.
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

// Files larger than this are refused unread: nothing the loader accepts needs more.
constexpr off_t maximumFileSize = off_t(2) << 30;

} // namespace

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

ImageFormat formatOf(std::span<const uint8_t> data)
{
    if (startsWith(data, 0, "\xFF\xD8\xFF", 3))
        return ImageFormat::JPEG;
    if (startsWith(data, 0, "\x89PNG\r\n\x1A\n", 8))
        return ImageFormat::PNG;
    // Classic TIFF (42) and BigTIFF (43), whose 64-bit offsets libtiff reads as well.
    if (startsWith(data, 0, "II*\0", 4) || startsWith(data, 0, "MM\0*", 4) || startsWith(data, 0, "II+\0", 4)
        || startsWith(data, 0, "MM\0+", 4))
        return ImageFormat::TIFF;
    if (startsWith(data, 0, "RIFF", 4) && startsWith(data, 8, "WEBP", 4))
        return ImageFormat::WebP;
    if (isHEIF(data))
        return ImageFormat::HEIF;
    return ImageFormat::Unknown;
}

std::optional<Data> readImageFile(const std::string& path, std::string* failure)
{
    struct stat status {};
    // Only a regular file whose size stat can read is refused here; anything else goes on to
    // contentsAtPath, which reports its own error.
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > maximumFileSize) {
        *failure = "the file is larger than 2 GiB";
        return std::nullopt;
    }
    Error error;
    auto contents = NSFileManager::defaultManager().contentsAtPath(path, &error);
    if (!contents) {
        *failure = error.description;
        return std::nullopt;
    }
    return contents;
}

size_t FileReadWindow::readAt(void* destination, size_t length)
{
    if (position >= size || read >= readBudget)
        return 0;
    // The copy is bounded by the request, the rest of the file and the budget left. For example,
    // with 100 bytes of budget left, a 4096-byte request copies at most 100.
    const size_t wanted = size_t(std::min<uint64_t>({ uint64_t(length), size - position, readBudget - read }));
    size_t done = 0;
    while (done < wanted) {
        ssize_t got;
        do {
            // pread reads at an absolute offset without moving the descriptor's own offset, and a
            // read interrupted by a signal is retried.
            got = ::pread(fd, static_cast<uint8_t*>(destination) + done, wanted - done, off_t(position + done));
        } while (got < 0 && errno == EINTR);
        // End of file or an error stops the loop; the partial count is still added to position and
        // read.
        if (got <= 0)
            break;
        done += size_t(got);
    }
    position += done;
    read += done;
    return done;
}

std::optional<MappedImageFile> MappedImageFile::open(const std::string& path, std::string* failure)
{
    MappedImageFile file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // A zero-length file cannot be mapped, so it falls through to the plain read along with
    // missing, oversized and non-regular files.
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 && status.st_size <= maximumFileSize) {
        void* mapping = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping != MAP_FAILED) {
            ::close(fd);
            file.m_mapping = static_cast<const uint8_t*>(mapping);
            file.m_length = size_t(status.st_size);
            return file;
        }
    }
    if (fd >= 0)
        ::close(fd);
    // Missing, empty, too large or not mappable: the plain read refuses or reads it, in its words.
    std::optional<std::vector<uint8_t>> contents = readImageFile(path, failure);
    if (!contents)
        return std::nullopt;
    file.m_read = std::move(*contents);
    return file;
}

MappedImageFile::MappedImageFile(MappedImageFile&& other) noexcept
    : m_mapping(std::exchange(other.m_mapping, nullptr))
    , m_length(std::exchange(other.m_length, 0))
    , m_read(std::move(other.m_read))
{
}

MappedImageFile& MappedImageFile::operator=(MappedImageFile&& other) noexcept
{
    if (this != &other) {
        // The current mapping is released before taking the other's; the self-assignment check
        // keeps it from being unmapped while still in use.
        if (m_mapping)
            ::munmap(const_cast<uint8_t*>(m_mapping), m_length);
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_read = std::move(other.m_read);
    }
    return *this;
}

MappedImageFile::~MappedImageFile()
{
    if (m_mapping)
        ::munmap(const_cast<uint8_t*>(m_mapping), m_length);
}

std::string sizeRefusal(uint64_t width, uint64_t height)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    // An empty size is refused before the limits are consulted, so its reason names the emptiness.
    if (width == 0 || height == 0)
        return "the image is empty (" + size + ")";
    if (const std::string beyond = ImageDecoder::sizeBeyondLimits(width, height); !beyond.empty())
        return "the image is too large (" + size + "): " + beyond;
    return {};
}

void growPixelsForRows(std::vector<uint8_t>& pixels, uint64_t size, uint64_t total, bool wholeIsBacked)
{
    if (size > pixels.capacity()) {
        // Without backing, capacity at least doubles but never passes the total. For example,
        // capacity 1000, total 10000 and size 1200 reserve 2000.
        const uint64_t doubled = std::max<uint64_t>(size, std::min<uint64_t>(total, uint64_t(pixels.capacity()) * 2));
        pixels.reserve(wholeIsBacked ? std::max(size, total) : doubled);
    }
    pixels.resize(size);
}

ReducedSize reducedSize(uint32_t width, uint32_t height, uint32_t maxPixelSize)
{
    const uint64_t longer = std::max(width, height);
    const uint64_t shorter = std::min(width, height);
    // Both sides zero or no maximum gives a zero size.
    if (longer == 0 || maxPixelSize == 0)
        return {};
    const uint64_t targetLonger = std::min<uint64_t>(maxPixelSize, longer);
    // Rounds the shorter side to nearest. For example, 4000 x 3000 at 1000 gives (3000 * 1000 +
    // 2000) / 4000 = 750, so 1000 x 750; the max with 1 keeps a long thin strip from reaching
    // zero.
    const uint64_t targetShorter = std::max<uint64_t>(1, (shorter * targetLonger + longer / 2) / longer);
    return width >= height ? ReducedSize { uint32_t(targetLonger), uint32_t(targetShorter) }
                           : ReducedSize { uint32_t(targetShorter), uint32_t(targetLonger) };
}

ImageOrientation orientationFromExifValue(int value)
{
    switch (value) {
    case 3: return ImageOrientation::Down;
    case 8: return ImageOrientation::Left;
    case 6: return ImageOrientation::Right;
    case 2: return ImageOrientation::UpMirrored;
    case 4: return ImageOrientation::DownMirrored;
    case 5: return ImageOrientation::LeftMirrored;
    case 7: return ImageOrientation::RightMirrored;
    // Value 1, 0 and anything else not listed map to Up.
    default: return ImageOrientation::Up;
    }
}

ImageOrientation orientationFromExifBlock(std::span<const uint8_t> block)
{
    return orientationFromExifValue(exifOrientationValue(exifDataFromBytes(block).get()));
}

DecodeResult finishImage(uint32_t width, uint32_t height, std::vector<uint8_t> rgba, DecodedAlpha alpha,
                         std::span<const uint8_t> iccProfile, bool greySource, ImageOrientation orientation,
                         RecycledPixels* storage)
{
    DecodeResult result;
    // Checked before any loop, so every pixel index below stays inside rgba.
    if (uint64_t(width) * height * 4 != rgba.size())
        return DecodeResult::failed("the decoded pixels do not match the image's size");
    const size_t pixelCount = rgba.size() / 4;
    uint8_t* pixels = rgba.data();
    if (alpha == DecodedAlpha::None) {
        for (size_t i = 0; i < pixelCount; ++i)
            pixels[i * 4 + 3] = 255;
    }
    if (!iccProfile.empty()) {
        // Colour conversion works on unpremultiplied values; premultiplied input is undone first.
        if (alpha == DecodedAlpha::Premultiplied) {
            for (size_t i = 0; i < pixelCount; ++i) {
                uint8_t* pixel = pixels + i * 4;
                const unsigned a = pixel[3];
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (pixel[channel] * 255u + a / 2) / a));
            }
            // Marked straight so that the premultiplying pass below puts alpha back after the
            // conversion.
            alpha = DecodedAlpha::Straight;
        }
        std::string failure;
        // A failed conversion only adds a warning; the image is still built with the unconverted
        // colours.
        if (!ColorProfileConversion::convertRGBAToSRGB(iccProfile, greySource, rgba, &failure))
            result.warning = "colour profile ignored: " + failure;
    }
    if (alpha == DecodedAlpha::Straight) {
        for (size_t i = 0; i < pixelCount; ++i) {
            uint8_t* pixel = pixels + i * 4;
            const unsigned a = pixel[3];
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = static_cast<uint8_t>((pixel[channel] * a + 127) / 255);
        }
    }
    const ImageAlphaInfo alphaInfo = alpha == DecodedAlpha::None ? ImageAlphaInfo::NoneSkipLast : ImageAlphaInfo::PremultipliedLast;
    // With storage, the pixels are handed to it and shared with the image, so they go back to
    // storage when the image's last holder lets them go.
    result.image = storage ? Image::imageWithSharedPixels(width, height, storage->hold(std::move(rgba)), alphaInfo, orientation)
                           : Image::imageWithPixels(width, height, std::move(rgba), alphaInfo, orientation);
    // A null Image from either constructor is reported as a size mismatch.
    if (!result.image)
        result.failure = "the decoded pixels do not match the image's size";
    return result;
}

} // namespace platform::image_decoding
