#pragma once

#include "Error.h"
#include "Value.h"

#include <optional>
#include <span>

namespace platform {

// JSON text to Value (nlohmann-json): objects become dictionaries, arrays arrays, strings
// strings, true/false booleans, integers that fit 64 bits integers, other numbers reals, and null
// Value's null; of a key given twice in one object the last value counts. Input that is not
// UTF-8 JSON or nests deeper than maximumDepth fails with NSCocoaErrorDomain 3840, as the
// platform's reader does.
class NSJSONSerialization {
public:
    static constexpr int maximumDepth = 256;

    static std::optional<Value> JSONObjectWithData(std::span<const uint8_t> data, Error* error = nullptr);
};

} // namespace platform
