#pragma once

#include "Value.h"

#include <cstdint>
#include <string>

namespace platform {

// A failure the caller can act on: a domain, an integer code, a readable description and
// optional extra information.
struct Error {
    std::string domain;
    int64_t code = 0;
    std::string description;
    Value userInfo;

    static Error make(std::string domain, int64_t code, std::string description, Value userInfo = {})
    {
        return Error { std::move(domain), code, std::move(description), std::move(userInfo) };
    }

    bool operator==(const Error& other) const = default;
};

} // namespace platform
