// Mask files and alpha side files come from disk: whatever the bytes, decoding must fail cleanly
// without allocating what a lying header claims, and whatever decodes must encode and decode
// back to the same bytes, plain and strided.
#include "RLEData.h"
#include "RunLengthCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto encoded = RLEData::initWithEncodedData(platform::Data(data, data + size));
    auto decoded = encoded->data();
    if (decoded.has_value() != rle_is_well_formed(data, size))
        std::abort();
    if (!decoded)
        return 0;

    auto again = RLEData::initWithData(*decoded);
    if (!again || (decoded->empty() ? !again->encodedData().empty() : again->data() != decoded))
        std::abort();
    // Each piece gets its shortest form, so no encoding of the same bytes is shorter.
    if (again->encodedData().size() > size)
        std::abort();

    // The same elements as the alpha bytes of RGBA pixels.
    platform::Data rgba(decoded->size() * 4, 0x7B);
    for (size_t i = 0; i < decoded->size(); ++i)
        rgba[i * 4 + 3] = (*decoded)[i];
    auto alpha = RLEData::initWithData_stride_offset(rgba, 4, 3);
    if (!alpha || alpha->encodedData() != again->encodedData())
        std::abort();
    return 0;
}
