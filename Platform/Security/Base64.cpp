#include "Base64.h"

#include <openssl/evp.h>

#include <climits>

namespace platform {

namespace {

bool isAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::optional<std::string> Base64::encode(std::span<const uint8_t> bytes)
{
    // The coder counts in int: the output (4 per 3 input bytes, and a terminating NUL) must fit.
    if (bytes.size() > size_t(INT_MAX / 4) * 3 - 3)
        return std::nullopt;
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), int(bytes.size()));
    if (written < 0 || size_t(written) + 1 != text.size())
        return std::nullopt;
    text.resize(size_t(written));
    return text;
}

std::optional<std::string> Base64::encode(std::string_view text)
{
    return encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text)
{
    if (text.size() % 4 != 0 || text.size() > size_t(INT_MAX))
        return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (!isAlphabet(text[i]))
            return std::nullopt;
    }
    // The block decoder skips leading whitespace and writes whole groups of three; the checks
    // above leave it only well-formed input, and the padding count trims the last group.
    std::vector<uint8_t> bytes(text.size() / 4 * 3);
    if (text.empty())
        return bytes;
    int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (written < 0 || size_t(written) != bytes.size())
        return std::nullopt;
    bytes.resize(bytes.size() - padding);
    // Bits below the last byte must be zero, or two texts would decode to the same bytes.
    if (padding > 0 && *encode(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace platform
