#pragma once

#include <cstdint>

namespace platform {

// The photo library's error domain and the codes its callers test for, with the platform's names
// and numbers so that code written against the platform compares the same values.
inline constexpr const char* PHPhotosErrorDomain = "PHPhotosErrorDomain";

enum : int64_t {
    // A change that failed for any reason other than authorisation: a request that cannot be
    // read, decoded or written, or a change block that throws.
    PHPhotosErrorInvalid = -1,
    // A change refused for want of authorisation.
    PHPhotosErrorAccessUserDenied = 3311,
    // A request cancelled by its caller.
    PHPhotosErrorUserCancelled = 3072,
    // The asset has no such resource, or its file cannot be read.
    PHPhotosErrorMissingResource = 3300,
};

} // namespace platform
