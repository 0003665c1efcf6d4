#pragma once

#include <string>

namespace platform {

// Random (version 4) UUIDs through libuuid, in the platform's text form: 36 characters,
// upper-case hexadecimal digits and hyphens. Any thread.
class NSUUID {
public:
    static std::string UUIDString();
};

} // namespace platform
