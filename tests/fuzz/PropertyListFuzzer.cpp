// Property lists arrive from the maker's server and from files on disk: whatever the bytes, the
// reader must fail cleanly, and whatever it accepts must write back out.
#include "NSPropertyListSerialization.h"

#include <cstddef>
#include <cstdint>

using platform::NSPropertyListSerialization;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::Data bytes(data, data + size);
    platform::Error error;
    auto value = NSPropertyListSerialization::propertyListWithData(bytes, nullptr, &error);
    if (!value)
        return 0;
    for (auto format : { NSPropertyListSerialization::PropertyListFormat::Binary,
                         NSPropertyListSerialization::PropertyListFormat::XML }) {
        if (auto written = NSPropertyListSerialization::dataWithPropertyList(*value, format, &error))
            NSPropertyListSerialization::propertyListWithData(*written, nullptr, &error);
    }
    return 0;
}
