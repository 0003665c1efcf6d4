#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Message digests and HMAC through OpenSSL's EVP interface, for request signing and checksums.
// Stateless; any thread.
class CryptoDigest {
public:
    using MD5Digest = std::array<uint8_t, 16>;
    using SHA1Digest = std::array<uint8_t, 20>;
    using SHA256Digest = std::array<uint8_t, 32>;

    static MD5Digest md5(std::span<const uint8_t> bytes);
    static MD5Digest md5(std::string_view text);
    static SHA1Digest sha1(std::span<const uint8_t> bytes);
    static SHA1Digest sha1(std::string_view text);
    static SHA256Digest sha256(std::string_view text);
    // HMAC (RFC 2104) with SHA-1; a key of any length, the empty one included.
    static SHA1Digest hmacSHA1(std::span<const uint8_t> key, std::span<const uint8_t> message);
    static SHA1Digest hmacSHA1(std::string_view key, std::string_view message);

    // The bytes as lower-case hexadecimal digits, two per byte.
    static std::string lowercaseHex(std::span<const uint8_t> bytes);
};

} // namespace platform
