#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding) through OpenSSL's EVP
// block coder. Decoding is strict: no whitespace, no line breaks, length a multiple of four,
// padding only at the end and only as much as the length needs. Any thread.
class Base64 {
public:
    // Nothing when the input is too large for the coder (over about 1.5 GiB).
    static std::optional<std::string> encode(std::span<const uint8_t> bytes);
    static std::optional<std::string> encode(std::string_view text);
    // Nothing for any text that is not exactly the encoding of some bytes.
    static std::optional<std::vector<uint8_t>> decode(std::string_view text);
};

} // namespace platform
