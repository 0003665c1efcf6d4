// The newsletter's address field takes whatever the user pastes: for any bytes, the address check
// answers quickly, and never accepts text that is too long or holds NUL or a byte over 127.
#include "EmailAddressValidation.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Far above what a linear scan of at most 254 bytes needs, even instrumented.
constexpr auto slowCheck = std::chrono::milliseconds(10);
constexpr std::size_t timedInputLimit = 64 * 1024;

bool checkIsSlow(std::string_view text)
{
    const auto start = std::chrono::steady_clock::now();
    isValidEmailAddress(text);
    return std::chrono::steady_clock::now() - start > slowCheck;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (isValidEmailAddress(text)) {
        if (size > 254)
            std::abort();
        for (const unsigned char byte : text) {
            if (byte == 0 || byte > 127)
                std::abort();
        }
    }
    // A busy machine can stall the process for a moment between the two clock readings, so only
    // an input that is slow three times over is a find: a truly slow one is slow every time.
    if (size <= timedInputLimit && checkIsSlow(text) && checkIsSlow(text) && checkIsSlow(text))
        std::abort();
    return 0;
}
