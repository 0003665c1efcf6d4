// The image source reads the headers and metadata of files the user picked and of photos from
// the library: whatever the bytes, it must give a dictionary or null, never crash, and never
// allocate what a header merely claims.
#include "ImageSource.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData({ data, size });
    // Printing walks every value, so strings and numbers that were never set show up under the sanitizers.
    volatile size_t sink = properties.description().size();
    (void)sink;
    return 0;
}
