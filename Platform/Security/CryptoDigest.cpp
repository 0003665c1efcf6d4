#include "CryptoDigest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

template<size_t N>
std::array<uint8_t, N> digest(const EVP_MD* type, std::span<const uint8_t> bytes)
{
    std::array<uint8_t, N> out {};
    unsigned int length = 0;
    // Fails only when the library itself is broken (no default provider, out of memory); a
    // digest that silently came out as zeros would sign requests wrongly, so stop instead.
    if (!EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, type, nullptr) || length != N)
        std::abort();
    return out;
}

} // namespace

CryptoDigest::MD5Digest CryptoDigest::md5(std::span<const uint8_t> bytes)
{
    return digest<16>(EVP_md5(), bytes);
}

CryptoDigest::MD5Digest CryptoDigest::md5(std::string_view text)
{
    return md5(bytesOf(text));
}

CryptoDigest::SHA1Digest CryptoDigest::sha1(std::span<const uint8_t> bytes)
{
    return digest<20>(EVP_sha1(), bytes);
}

CryptoDigest::SHA1Digest CryptoDigest::sha1(std::string_view text)
{
    return sha1(bytesOf(text));
}

CryptoDigest::SHA256Digest CryptoDigest::sha256(std::string_view text)
{
    return digest<32>(EVP_sha256(), bytesOf(text));
}

CryptoDigest::SHA1Digest CryptoDigest::hmacSHA1(std::span<const uint8_t> key, std::span<const uint8_t> message)
{
    // A null key pointer means "keep the previous key" to the MAC interface, so an empty key
    // is handed over as an empty range of a real buffer.
    static const uint8_t emptyKey[1] = { 0 };
    const uint8_t* keyBytes = key.empty() ? emptyKey : key.data();
    SHA1Digest out {};
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, keyBytes, key.size(), message.data(), message.size(),
                   out.data(), out.size(), &length)
        || length != out.size())
        std::abort();
    return out;
}

CryptoDigest::SHA1Digest CryptoDigest::hmacSHA1(std::string_view key, std::string_view message)
{
    return hmacSHA1(bytesOf(key), bytesOf(message));
}

std::string CryptoDigest::lowercaseHex(std::span<const uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

} // namespace platform
