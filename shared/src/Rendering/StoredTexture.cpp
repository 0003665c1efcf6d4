/*
 * Loads a stored texture set into memory at 4 bytes a pixel, and tells without loading whether a
 * set is complete. read finds the set and checks its keyed-archive header. It then takes pixels
 * from the first source present: a mapped pixel file, a picture (JPEG or another format) with an
 * optional run-length alpha plane, or pixels inline in the header. Every refusal goes through
 * Refusals, which logs for read and stays silent for isComplete. Claimed sizes are compared with
 * the header before any buffer of that size is made, and encodeHeader writes the keys that
 * readHeader reads back.
 */
#include "StoredTexture.h"

#include "GLES.h"
#include "ImageDecoder.h"
#include "ImageSource.h"
#include "JPEGDecompressor.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NamedException.h"
#include "RunLengthCodec.h"
#include "SystemLog.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

using Side = TextureFileSet::Side;

namespace {

// Sides a picture or pixel file may have at most when no GL limit applies: what the encoders
// (and the PNG and JPEG formats) take.
constexpr uint64_t kLargestStoredSide = 65535;

// Logs the refusals of a load; a completeness question stays silent.
class Refusals {
public:
    explicit Refusals(bool logged) : m_logged(logged) { }
    // Always returns false, so a caller can return refuse(...) as its failing result.
    bool operator()(const std::string& path, const std::string& reason) const
    {
        if (m_logged)
            platform::SystemLog::error("rendering", "ImageTexture: cannot load " + path + ": " + reason);
        return false;
    }

private:
    bool m_logged;
};

std::string sizeText(uint64_t width, uint64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// What a set's header says, its sizes checked.
struct StoredHeader {
    // Set by readHeader only after it checks the range 1 to maximumSide.
    uint64_t width = 0;
    uint64_t height = 0;
    // Empty when the header has no such key; read takes an empty value as false.
    std::optional<bool> hasNoAlpha;
    QMSize contentSize;
    bool usesPixelFile = false;
    uint64_t pixelCount() const { return width * height; }
    // Even at the int32 maximum for both sides, width × height × 4 is 2^64 − 2^34 + 4, which still
    // fits in 64 bits.
    uint64_t pixelByteCount() const { return width * height * 4; }
};

// A stored content side: a number object holding a positive integer no larger than the side.
std::optional<uint64_t> contentSide(const platform::ArchivedObject& object, uint64_t allocated)
{
    // A missing value, or one that is not an integer, gives nullopt and so a refusal.
    const platform::Value* value = object.value();
    const std::optional<int64_t> side = value ? value->asInteger() : std::nullopt;
    // Zero, negatives and sides above the allocation are refused: for an allocation of 512, 600 is
    // refused and 512 is kept.
    if (!side || *side < 1 || uint64_t(*side) > allocated)
        return std::nullopt;
    return uint64_t(*side);
}

// The older "size": doubles, truncated; refused unless finite and within [1, allocated].
std::optional<uint64_t> contentSide(double side, uint64_t allocated)
{
    // The upper bound admits fractions below allocated + 1, so 512.9 against 512 truncates to 512.
    // NaN and infinities fail isfinite.
    if (!std::isfinite(side) || side < 1 || side >= double(allocated) + 1)
        return std::nullopt;
    return uint64_t(side);
}

// Throws NamedException for a damaged archive.
std::optional<StoredHeader> readHeader(platform::NSKeyedUnarchiver& decoder, const std::string& path, uint64_t maximumSide,
                                       const Refusals& refuse)
{
    StoredHeader header;
    const int32_t width = decoder.decodeInt32ForKey("width");
    const int32_t height = decoder.decodeInt32ForKey("height");
    // The check below 1 comes first, so the unsigned casts only see positive values and a negative
    // side cannot wrap into a huge one.
    if (width < 1 || height < 1 || uint64_t(width) > maximumSide || uint64_t(height) > maximumSide) {
        refuse(path, "a texture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return std::nullopt;
    }
    header.width = uint64_t(width);
    header.height = uint64_t(height);
    if (decoder.containsValueForKey("hasNoAlpha"))
        header.hasNoAlpha = decoder.decodeBoolForKey("hasNoAlpha");

    std::optional<uint64_t> contentWidth, contentHeight;
    // The presence of contentWidth alone picks the newer number-object form for both sides;
    // otherwise the older "size" pair is read.
    if (decoder.containsValueForKey("contentWidth")) {
        contentWidth = contentSide(decoder.decodeObjectForKey("contentWidth"), header.width);
        contentHeight = contentSide(decoder.decodeObjectForKey("contentHeight"), header.height);
    } else {
        const platform::CGSize size = decoder.decodeCGSizeForKey("size");
        contentWidth = contentSide(size.width, header.width);
        contentHeight = contentSide(size.height, header.height);
    }
    if (!contentWidth || !contentHeight) {
        refuse(path, "no content size within the allocation");
        return std::nullopt;
    }
    header.contentSize = { *contentWidth, *contentHeight };

    // The pixels handed to GL are always 4 bytes each: the grey textures of older sets come back
    // from their grey PNG as RGBA too.
    const int32_t format = decoder.decodeInt32ForKey("pixelFormat");
    // The format is only checked and is not kept: 0, GL_RGBA and GL_LUMINANCE pass, anything else
    // is refused.
    if (format != 0 && format != GL_RGBA && format != GL_LUMINANCE) {
        refuse(path, "pixel format " + std::to_string(format));
        return std::nullopt;
    }
    // read uses this flag to overwrite the fourth byte of an older pixel file.
    header.usesPixelFile = decoder.decodeBoolForKey("usesPixelFile");
    return header;
}

// 0xFF 0xD8 is the JPEG start-of-image marker.
bool startsAsJPEG(std::span<const uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

// Whether the picture's own header gives the texture's size; nothing of it is decoded.
bool pictureHasTheStoredSize(std::span<const uint8_t> picture, const StoredHeader& header, const std::string& path,
                             const Refusals& refuse)
{
    // Only the picture's properties are read here, so checking a large picture stays cheap.
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(picture);
    const platform::Value* width = properties.find("PixelWidth");
    const platform::Value* height = properties.find("PixelHeight");
    // -1 when missing: no picture has a negative size.
    const int64_t w = width ? width->asInteger().value_or(-1) : -1;
    const int64_t h = height ? height->asInteger().value_or(-1) : -1;
    if (w < 0 || h < 0)
        return refuse(path, "the picture is no image the platform reads");
    // The comparison is against the allocated sides, not the content size.
    if (uint64_t(w) != header.width || uint64_t(h) != header.height)
        return refuse(path, "a picture of " + sizeText(uint64_t(w), uint64_t(h)) + " pixels for a texture of "
                                + sizeText(header.width, header.height));
    return true;
}

// The pixels' buffer for a texture's worth: fresh pages, which on a virtual machine cost more to
// fault in a 4 KiB page at a time than the picture's decode itself, so they come in huge pages
// where the kernel has them. Empty (and refused) when the memory cannot be had.
LargeBuffer pixelBuffer(uint64_t length, const std::string& path, const Refusals& refuse)
{
    LargeBuffer pixels { size_t(length) };
    // The refusal is logged here, and the empty buffer is still returned for the caller to test.
    if (!pixels)
        refuse(path, "no memory for its pixels");
    return pixels;
}

LargeBuffer decodeJPEGPicture(const std::string& imagePath, const StoredHeader& header, const Refusals& refuse)
{
    // The reader has read the JPEG's header only when it answers its size.
    auto reader = JPEGDecompressor::initWithFilename(imagePath);
    if (!reader) {
        refuse(imagePath, "the JPEG cannot be read");
        return {};
    }
    // Both the size and the component count must match before a buffer of the header's size is
    // made.
    if (uint64_t(reader->width()) != header.width || uint64_t(reader->height()) != header.height || reader->numComponents() != 4) {
        refuse(imagePath, "a JPEG of " + sizeText(reader->width(), reader->height()) + " pixels for a texture of "
                              + sizeText(header.width, header.height));
        return {};
    }
    LargeBuffer pixels = pixelBuffer(header.pixelByteCount(), imagePath, refuse);
    if (!pixels)
        return {};
    if (!reader->readDecodedRGBXPixelsIntoBuffer(pixels.data())) {
        refuse(imagePath, "the JPEG cannot be decoded");
        return {};
    }
    // The decoder leaves the fourth byte of each pixel unused (X), so it is set to 255, fully
    // opaque.
    for (uint64_t i = 3; i < header.pixelByteCount(); i += 4)
        pixels.data()[i] = 255;
    return pixels;
}

LargeBuffer decodeOtherPicture(std::span<const uint8_t> picture, const std::string& imagePath, const StoredHeader& header,
                               const Refusals& refuse)
{
    // The cheap check against the picture's properties runs before the full decode.
    if (!pictureHasTheStoredSize(picture, header, imagePath, refuse))
        return {};
    const auto image = platform::ImageDecoder::imageWithData(picture);
    if (!image) {
        refuse(imagePath, "the picture cannot be decoded");
        return {};
    }
    // The decoded size is checked as well, because the copy below reads width × height × 4 bytes
    // of the decoded pixels.
    if (image->pixelWidth() != header.width || image->pixelHeight() != header.height) {
        refuse(imagePath, "a picture of " + sizeText(image->pixelWidth(), image->pixelHeight()) + " pixels for a texture of "
                              + sizeText(header.width, header.height));
        return {};
    }
    // Drawn as stored, without its orientation: the picture is the allocation, row 0 first.
    const uint64_t length = header.pixelByteCount();
    LargeBuffer pixels = pixelBuffer(length, imagePath, refuse);
    if (!pixels)
        return {};
    const uint8_t* from = image->pixels().data();
    uint8_t* to = pixels.data();
    // Premultiplied pixels are copied as they are, pixels without alpha get 255 in the fourth
    // byte, and straight alpha is premultiplied with rounding. For example, a channel of 200 with
    // alpha 128 gives (25600 + 127) / 255 = 100.
    switch (image->alphaInfo()) {
    case platform::ImageAlphaInfo::PremultipliedLast:
        std::copy(from, from + length, to);
        break;
    case platform::ImageAlphaInfo::NoneSkipLast:
        std::copy(from, from + length, to);
        for (uint64_t i = 3; i < length; i += 4)
            to[i] = 255;
        break;
    case platform::ImageAlphaInfo::Last:
        for (uint64_t i = 0; i < length; i += 4) {
            const unsigned alpha = from[i + 3];
            for (int c = 0; c < 3; ++c)
                to[i + c] = uint8_t((from[i + c] * alpha + 127) / 255);
            to[i + 3] = uint8_t(alpha);
        }
        break;
    }
    return pixels;
}

// Whether the run-length alpha plane claims exactly one byte a pixel; checked before anything
// of the claimed size is allocated.
bool alphaPlaneHasTheStoredSize(std::span<const uint8_t> plane, const StoredHeader& header, const std::string& path,
                                const Refusals& refuse)
{
    // The 4-byte header holds the decoded length, so a shorter plane cannot claim anything.
    if (plane.size() < kRLEHeaderLength)
        return refuse(path, "the alpha plane has no header");
    const uint64_t claimed = rle_decoded_length(plane.data(), plane.size());
    // The header is a 32-bit count, so a texture of more than 2^32 − 1 pixels can never match and
    // is refused.
    if (claimed != header.pixelCount())
        return refuse(path, "the alpha plane holds " + std::to_string(claimed) + " bytes, not " + std::to_string(header.pixelCount()));
    return true;
}

// Puts the alpha plane into the fourth byte of every pixel.
bool applyAlphaPlane(std::span<const uint8_t> plane, uint8_t* pixels, const StoredHeader& header, const std::string& path,
                     const Refusals& refuse)
{
    if (!alphaPlaneHasTheStoredSize(plane, header, path, refuse))
        return false;
    const uint64_t count = header.pixelCount();
    // The buffer is not zeroed: on success rle_decode writes exactly count bytes, and on failure
    // the buffer is discarded. A bad_alloc here is caught in read.
    auto alpha = std::make_unique_for_overwrite<uint8_t[]>(size_t(count));
    if (!rle_decode(plane.data(), plane.size(), alpha.get(), count))
        return refuse(path, "the alpha plane is malformed");
    // Byte i of the plane becomes the alpha of pixel i, the fourth byte of its 4.
    for (uint64_t i = 0; i < count; ++i)
        pixels[i * 4 + 3] = alpha[i];
    return true;
}

} // namespace

platform::Data StoredTexture::encodeHeader(const Fields& fields, const TextureFileSet::SideRecords& sideFiles)
{
    platform::NSKeyedArchiver archiver;
    archiver.encodeInt32_forKey(int32_t(fields.width), "width");
    archiver.encodeInt32_forKey(int32_t(fields.height), "height");
    archiver.encodeBool_forKey(fields.hasNoAlpha, "hasNoAlpha");
    // The content sides are written as number objects, the form that readHeader's contentWidth
    // branch reads.
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(uint32_t(fields.contentSize.width))), "contentWidth");
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(uint32_t(fields.contentSize.height))), "contentHeight");
    archiver.encodeInt32_forKey(fields.pixelFormat, "pixelFormat");
    TextureFileSet::encodeSideRecords(archiver, sideFiles);
    return archiver.finishEncoding();
}

StoredTexture::StoredTexture(StoredTexture&&) noexcept = default;
StoredTexture& StoredTexture::operator=(StoredTexture&&) noexcept = default;
StoredTexture::~StoredTexture() = default;

// The mapped pixel file wins when it is present; otherwise the pixels are the owned buffer.
uint8_t* StoredTexture::pixels() const { return m_mapped ? m_mapped->data() : m_owned.data(); }

std::optional<StoredTexture> StoredTexture::read(const std::string& path, uint64_t maximumSide)
{
    // When no set is found, read returns nullopt without logging.
    auto found = TextureFileSet::find(path);
    if (!found)
        return std::nullopt;
    return read(std::move(*found), maximumSide);
}

std::optional<StoredTexture> StoredTexture::read(TextureFileSet::Found&& found, uint64_t maximumSide)
{
    const Refusals refuse(true);
    const std::string& path = found.headerPath;
    if (!found.header) {
        refuse(path, "the header is no keyed archive");
        return std::nullopt;
    }
    try {
        const auto header = readHeader(*found.header, path, maximumSide, refuse);
        if (!header)
            return std::nullopt;
        StoredTexture texture;
        texture.m_width = header->width;
        texture.m_height = header->height;
        texture.m_contentSize = header->contentSize;
        texture.m_hasNoAlpha = header->hasNoAlpha.value_or(false);
        // The raw header bytes are kept only for a whole set that lists its side files and has no
        // previous set.
        if (found.listsSideFiles && found.whole && !found.previous)
            texture.m_listedHeader = found.headerBytes;

        // Sources are tried in a fixed order: pixel file, then picture, then inline pixels. The
        // first one present decides, even if it is refused.
        if (auto& pixelFile = found.side(Side::PixelData)) {
            if (!pixelFile->mapped) {
                refuse(pixelFile->path, pixelFile->refusal);
                return std::nullopt;
            }
            // The pixel file must hold exactly width × height × 4 bytes, with nothing missing and
            // nothing extra.
            if (pixelFile->mapped->size() != header->pixelByteCount()) {
                refuse(pixelFile->path, "the pixel file holds " + std::to_string(pixelFile->mapped->size()) + " bytes, not "
                                            + std::to_string(header->pixelByteCount()));
                return std::nullopt;
            }
            // The mapping moves into the texture, so it no longer belongs to found.
            texture.m_mapped = std::move(pixelFile->mapped);
            texture.m_source = Source::PixelFile;
            // The fourth byte of an older pixel file is no alpha.
            if (header->usesPixelFile) {
                // The older file's fourth bytes are overwritten in the mapped memory itself, and
                // the texture is marked as having no alpha.
                for (uint64_t i = 3; i < header->pixelByteCount(); i += 4)
                    texture.m_mapped->data()[i] = 255;
                texture.m_hasNoAlpha = true;
            }
            return texture;
        }

        if (auto& picture = found.side(Side::Image)) {
            if (!picture->mapped) {
                refuse(picture->path, picture->refusal);
                return std::nullopt;
            }
            // The alpha plane's claim is checked before the picture is decoded.
            auto& alphaPlane = found.side(Side::ImageAlpha);
            // An alpha plane that is listed but not mapped refuses the whole load rather than
            // being skipped.
            if (alphaPlane && !alphaPlane->mapped) {
                refuse(alphaPlane->path, alphaPlane->refusal);
                return std::nullopt;
            }
            // Checking the plane's claimed length first means a wrong claim costs no picture
            // decode.
            if (alphaPlane && !alphaPlaneHasTheStoredSize(alphaPlane->mapped->bytes(), *header, alphaPlane->path, refuse))
                return std::nullopt;
            // The first two bytes choose the reader, no header key does.
            texture.m_owned = startsAsJPEG(picture->mapped->bytes())
                ? decodeJPEGPicture(picture->path, *header, refuse)
                : decodeOtherPicture(picture->mapped->bytes(), picture->path, *header, refuse);
            if (!texture.m_owned)
                return std::nullopt;
            // This checks the claim again, then decodes and applies the plane.
            if (alphaPlane && !applyAlphaPlane(alphaPlane->mapped->bytes(), texture.m_owned.data(), *header, alphaPlane->path, refuse))
                return std::nullopt;
            texture.m_source = Source::Picture;
            return texture;
        }

        if (found.header->containsValueForKey("pixels")) {
            const platform::Data inlinePixels = found.header->decodeBytesForKey("pixels");
            if (inlinePixels.size() != header->pixelByteCount()) {
                refuse(path, "the header holds " + std::to_string(inlinePixels.size()) + " bytes of pixels, not "
                                 + std::to_string(header->pixelByteCount()));
                return std::nullopt;
            }
            // The inline bytes are copied into a fresh buffer because they belong to a local Data
            // object. Their fourth bytes are then set to 255 and the texture is marked as having
            // no alpha.
            texture.m_owned = pixelBuffer(inlinePixels.size(), path, refuse);
            if (!texture.m_owned)
                return std::nullopt;
            std::copy(inlinePixels.begin(), inlinePixels.end(), texture.m_owned.data());
            for (uint64_t i = 3; i < header->pixelByteCount(); i += 4)
                texture.m_owned.data()[i] = 255;
            texture.m_hasNoAlpha = true;
            texture.m_source = Source::InlinePixels;
            return texture;
        }
    } catch (const platform::NamedException&) {
        refuse(path, "the header is damaged");
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        refuse(path, "no memory for its pixels");
        return std::nullopt;
    }
    // Reached only when the set has no pixel file, no picture and no inline pixels.
    platform::SystemLog::error("rendering", "Failed to load texture from file: " + path + ". No image or pixel data found.");
    return std::nullopt;
}

bool StoredTexture::isComplete(const std::string& path)
{
    const Refusals quiet(false);
    auto found = TextureFileSet::find(path);
    // A set that is not whole is never complete, whatever its sides hold.
    if (!found || !found->header || !found->whole)
        return false;
    try {
        // kLargestStoredSide stands in for a GL limit, since nothing is uploaded here.
        const auto header = readHeader(*found->header, found->headerPath, kLargestStoredSide, quiet);
        if (!header)
            return false;
        if (const auto& pixelFile = found->side(Side::PixelData))
            return pixelFile->mapped && pixelFile->mapped->size() == header->pixelByteCount();
        if (const auto& picture = found->side(Side::Image)) {
            if (!picture->mapped || !pictureHasTheStoredSize(picture->mapped->bytes(), *header, picture->path, quiet))
                return false;
            if (const auto& alphaPlane = found->side(Side::ImageAlpha)) {
                // The plane's claim and its well-formedness are checked without decoding it into a
                // buffer.
                if (!alphaPlane->mapped || !alphaPlaneHasTheStoredSize(alphaPlane->mapped->bytes(), *header, alphaPlane->path, quiet)
                    || !rle_is_well_formed(alphaPlane->mapped->data(), alphaPlane->mapped->size()))
                    return false;
            }
            // A picture its header recorded is the file that was saved; an older set's picture
            // has nothing to vouch for it but decoding.
            return found->listsSideFiles || platform::ImageDecoder::imageWithData(picture->mapped->bytes()) != nullptr;
        }
        // Inline pixels are decoded just to compare their length with width × height × 4.
        return found->header->containsValueForKey("pixels")
            && found->header->decodeBytesForKey("pixels").size() == header->pixelByteCount();
    } catch (const platform::NamedException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
