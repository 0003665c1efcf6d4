// The loader's other formats (PNG, TIFF, WebP, HEIC) under the same check as JPEG's: a header may
// claim 200 million pixels over a few bytes of data, and the decode must refuse it without
// allocating for it. This target stops at any allocation beyond what the input can back in its
// format; see SizeClaimBudget.h for what is skipped. JPEG files have a target of their own.
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "ImageSource.h"
#include "SizeClaimBudget.h"

#include <tiff.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>

namespace {

using platform::image_decoding::ImageFormat;
using size_claims::Claim;

// The most a picture can claim: the loader's longest side squared.
constexpr uint64_t largestClaim = uint64_t(platform::ImageDecoder::maximumSide) * platform::ImageDecoder::maximumSide;

// Capacity in bytes of `pixels` pixels: the RGBA picture, or the samples as stored when those
// take more (libraries hold a strip or the whole picture as stored).
uint64_t bytesFor(uint64_t pixels, uint64_t storedBitsPerPixel)
{
    return pixels * std::max<uint64_t>(4, (storedBitsPerPixel + 7) / 8);
}

// PNG: the IHDR comes first. No deflate stream inflates more than 1032 times.
Claim pngClaim(const uint8_t* data, size_t size)
{
    Claim claim { largestClaim, std::nullopt };
    if (size < 33)
        return claim;
    auto bigEndian = [&](size_t offset) {
        return uint64_t(data[offset]) << 24 | uint64_t(data[offset + 1]) << 16 | uint64_t(data[offset + 2]) << 8 | data[offset + 3];
    };
    const uint64_t depth = std::max<uint8_t>(data[24], 1);
    const int colourType = data[25];
    const uint64_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    claim.pixels = bigEndian(16) * bigEndian(20);
    const uint64_t bitsPerPixel = depth * channels;
    claim.capacity = bytesFor(uint64_t(size) * 1032 * 8 / bitsPerPixel, bitsPerPixel);
    return claim;
}

// TIFF: the first directory, as libtiff reads it; a byte of each bounded codec's data decodes to
// at most `ratio` bytes of stored samples.
Claim tiffClaim(const uint8_t* data, size_t size)
{
    Claim claim { largestClaim, std::nullopt };
    if (size < 8)
        return claim;
    const bool little = data[0] == 'I';
    auto read = [&](uint64_t offset, int bytes) -> std::optional<uint64_t> {
        if (offset > size || uint64_t(bytes) > size - offset)
            return std::nullopt;
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint64_t(data[offset + uint64_t(i)]) << (8 * (little ? i : bytes - 1 - i));
        return value;
    };
    // Classic TIFF: 4-byte offsets and counts, 12-byte entries; BigTIFF: 8-byte ones, 20-byte entries.
    const auto version = read(2, 2);
    if (version != 42u && version != 43u)
        return claim; // not TIFF: nothing bounded
    const bool big = version == 43u;
    const int offsetBytes = big ? 8 : 4;
    const int entryCountBytes = big ? 8 : 2;
    const uint64_t entryBytes = big ? 20 : 12;
    const uint64_t directory = read(big ? 8 : 4, offsetBytes).value_or(size);
    const uint64_t entries = read(directory, entryCountBytes).value_or(0);
    uint64_t width = 0, height = 0, bitsPerSample = 1, samples = 1, compression = COMPRESSION_NONE, photometric = 0;
    // libtiff ignores a tag's later copies in a directory: the first one counts.
    std::set<uint64_t> seen;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + uint64_t(entryCountBytes) + i * entryBytes;
        const auto tag = read(entry, 2), type = read(entry + 2, 2), count = read(entry + 4, offsetBytes);
        if (!tag || !type || !count)
            break;
        if (!seen.insert(*tag).second)
            continue;
        const int valueBytes = *type == 3 ? 2 : *type == 16 ? 8 : 4;
        // The first value: in the entry when all of them fit there, otherwise where it points.
        const uint64_t valueField = entry + 4 + uint64_t(offsetBytes);
        const uint64_t at = *count <= uint64_t(offsetBytes / valueBytes) ? valueField : read(valueField, offsetBytes).value_or(size);
        const uint64_t value = read(at, valueBytes).value_or(0);
        switch (*tag) {
        case 256: width = value; break;
        case 257: height = value; break;
        case 258: bitsPerSample = std::max<uint64_t>(value, 1); break;
        case 259: compression = value; break;
        case 262: photometric = value; break;
        case 277: samples = std::max<uint64_t>(value, 1); break;
        default: break;
        }
    }
    if (width && height)
        claim.pixels = width * height;
    const uint64_t storedBits = bitsPerSample * (photometric == PHOTOMETRIC_YCBCR ? 1 : samples);
    auto decodingTo = [&](uint64_t ratio) { return bytesFor(uint64_t(size) * ratio * 8 / storedBits, storedBits); };
    switch (compression) {
    case COMPRESSION_NONE: claim.capacity = decodingTo(1); break;
    case COMPRESSION_PACKBITS: claim.capacity = decodingTo(64); break;
    case COMPRESSION_LZW: claim.capacity = decodingTo(2048); break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: claim.capacity = decodingTo(1032); break;
    case COMPRESSION_ZSTD: claim.capacity = decodingTo(32768); break;
    case COMPRESSION_JPEG: claim.capacity = bytesFor(uint64_t(size) * 16 * 64, storedBits); break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: claim.capacity = bytesFor(uint64_t(size) * 8 * std::max<uint64_t>(width, 1), storedBits); break;
    default: break;
    }
    return claim;
}

// WebP: a lossy key frame spends more than a bit on each 16 x 16 macroblock; lossless coding and
// animations are not bounded.
Claim webPClaim(const uint8_t* data, size_t size)
{
    Claim claim { largestClaim, std::nullopt };
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
        return claim;
    claim.pixels = uint64_t(std::max(features.width, 0)) * uint64_t(std::max(features.height, 0));
    if (features.format == 1 && !features.has_animation)
        claim.capacity = bytesFor(uint64_t(size) * 8 * 256, 32);
    return claim;
}

// HEIC: what libheif reads from the boxes; not bounded.
Claim heifClaim(const uint8_t* data, size_t size)
{
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData({ data, size });
    if (properties.isNull())
        return Claim { largestClaim, std::nullopt };
    return Claim { uint64_t(properties["PixelWidth"].integerValue()) * uint64_t(properties["PixelHeight"].integerValue()),
                   std::nullopt };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    Claim claim;
    switch (platform::image_decoding::formatOf(bytes)) {
    case ImageFormat::PNG: claim = pngClaim(data, size); break;
    case ImageFormat::TIFF: claim = tiffClaim(data, size); break;
    case ImageFormat::WebP: claim = webPClaim(data, size); break;
    case ImageFormat::HEIF: claim = heifClaim(data, size); break;
    case ImageFormat::JPEG:
    case ImageFormat::Unknown: return 0;
    }
    if (!size_claims::worthDecoding(claim))
        return 0;
    size_claims::checkAllocations(claim, [&] { platform::ImageDecoder::imageWithData(bytes); });
    return 0;
}
