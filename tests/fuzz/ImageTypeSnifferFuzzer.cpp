// What a photo is comes from its bytes, and those come from anywhere (downloads, the library,
// files): whatever they are, the answer is a type the registry knows, or nothing.
#include "ImageTypeSniffer.h"
#include "UTType.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto type = platform::ImageTypeSniffer::typeIdentifierOfData({ data, size });
    if (type && !platform::UTType::isKnown(*type))
        std::abort();
    return 0;
}
