// Raw camera files reach the photo intake from anywhere, and libraw reads dozens of makers'
// formats: whatever the bytes, the conversion must give a JPEG that decodes, or nothing with a
// reason, within bounded memory and time.
#include "ImageDecoder.h"
#include "RawImageConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string failure;
    auto jpeg = platform::RawImageConversion::JPEGDataFromRawData({ data, size }, 0.9f, &failure);
    if (!jpeg) {
        if (failure.empty())
            std::abort();
        return 0;
    }
    if (!platform::ImageDecoder::imageWithData(*jpeg)) {
        std::fprintf(stderr, "RawImageConversionFuzzer: the JPEG made does not decode\n");
        std::abort();
    }
    return 0;
}
