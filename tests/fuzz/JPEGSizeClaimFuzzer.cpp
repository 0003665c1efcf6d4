// JPEG files arrive from anywhere, and a header of a few hundred bytes can claim 200 million
// pixels. The loader's decodes, whole and reduced for thumbnails, must refuse what the data cannot
// code without allocating for it: this target stops at any allocation beyond what the input can
// back. Unlike the JPEG reader's target it keeps inputs with large claims, since a claim beyond the
// data must be refused cheaply; see SizeClaimBudget.h for what is skipped.
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "SizeClaimBudget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Any frame header in the data counts (the library skips bytes before a marker): the largest
// claim, and whether any frame is arithmetic-coded, which has no bound. Huffman coding spends at
// least a bit on every block, which the decoder holds to half a bit: 16 blocks of 64 pixels of 4
// bytes a byte.
size_claims::Claim jpegClaim(const uint8_t* data, size_t size)
{
    size_claims::Claim claim;
    bool arithmetic = false;
    for (size_t i = 0; i + 9 <= size; ++i) {
        const uint8_t code = data[i + 1];
        if (data[i] != 0xFF || code < 0xC0 || code > 0xCF || code == 0xC4 || code == 0xC8 || code == 0xCC)
            continue;
        arithmetic = arithmetic || code >= 0xC9;
        const uint64_t height = uint64_t(data[i + 5]) << 8 | data[i + 6];
        const uint64_t width = uint64_t(data[i + 7]) << 8 | data[i + 8];
        claim.pixels = std::max(claim.pixels, width * height);
    }
    if (!arithmetic)
        claim.capacity = uint64_t(size) * 16 * 64 * 4;
    return claim;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return 0;
    const size_claims::Claim claim = jpegClaim(data, size);
    if (!size_claims::worthDecoding(claim))
        return 0;
    const std::span<const uint8_t> bytes(data, size);
    size_claims::checkAllocations(claim, [&] { platform::ImageDecoder::imageWithData(bytes); });
    // The last byte picks the reduced decode's size, so every scale of the library is reached.
    const uint32_t maxPixelSize = 1 + uint32_t(data[size - 1]) * 8;
    size_claims::checkAllocations(claim, [&] { platform::image_decoding::decodeJPEG(bytes, maxPixelSize); });
    return 0;
}
