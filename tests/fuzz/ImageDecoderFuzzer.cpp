// The image loader reads files the user picked and files from the photo library: whatever the
// bytes, it must give an image or nullptr, never crash, and never hand back pixels it did not set.
#include "ImageDecoder.h"
#include "ImageSource.h"
#include "SizeClaimBudget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Some formats (arithmetic-coded JPEG, lossless WebP) code a plain picture of tens of
    // megapixels in a few hundred bytes, which then decodes, legitimately, for seconds. Such
    // headers are skipped, as the JPEG reader's target does, so the run is spent on the parsing
    // paths; claims beyond what the data can hold are the size-claim targets' business.
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData({ data, size });
    const platform::Value* width = properties.find("PixelWidth");
    const platform::Value* height = properties.find("PixelHeight");
    if (width && height) {
        const uint64_t pixels = uint64_t(std::max<int64_t>(width->integerValue(), 0)) * uint64_t(std::max<int64_t>(height->integerValue(), 0));
        if (pixels > size_claims::largestDecodedClaim)
            return 0;
    }
    auto image = platform::ImageDecoder::imageWithData({ data, size });
    if (image) {
        // Touch every byte, so pixels that were never written show up under the sanitizers.
        unsigned sum = 0;
        for (uint8_t byte : image->pixels())
            sum += byte;
        volatile unsigned sink = sum;
        (void)sink;
    }
    return 0;
}
