#pragma once

#include "Value.h"

#include <string>

namespace platform {

// One notification as observers receive it: its name, the object that sent it (compared by
// address only, never dereferenced by the centre) and optional extra information.
struct NSNotification {
    std::string name;
    const void* object = nullptr;
    Value userInfo;
};

} // namespace platform
