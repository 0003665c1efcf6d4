// The image loader reads files the user picked and files from the photo library: whatever the
// bytes, it must give an image or nullptr, never crash, and never hand back pixels it did not set.
#include "ImageDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
