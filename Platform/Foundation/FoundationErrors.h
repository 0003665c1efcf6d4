#pragma once

#include <cstdint>

namespace platform {

// The platform's error domain for file and property-list failures, and the codes its callers
// test for. Errors from the Foundation stand-ins use these so that code written against the
// platform compares the same numbers.
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

enum : int64_t {
    NSFileNoSuchFileError = 4,
    NSFileReadUnknownError = 256,
    NSFileReadNoPermissionError = 257,
    NSFileReadCorruptFileError = 259,
    NSFileReadNoSuchFileError = 260,
    NSFileReadTooLargeError = 263,
    NSFileWriteUnknownError = 512,
    NSFileWriteNoPermissionError = 513,
    NSFileWriteFileExistsError = 516,
    NSFileWriteOutOfSpaceError = 640,
    NSPropertyListReadCorruptError = 3840,
    NSPropertyListWriteInvalidError = 3851,
};

} // namespace platform
