/*
 * Checks, repairs and truncates UTF-8 text; each function walks the string with sequenceLengthAt,
 * which says how many bytes form one well-formed code point at a position.
 */
#include "UTF8Text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

// The length of the well-formed sequence starting at s[i], or 0 when none starts there.
size_t sequenceLengthAt(std::string_view s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    uint32_t codePoint = 0;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        length = 2;
        codePoint = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        codePoint = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        codePoint = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the string's end is malformed, e.g. a three-byte lead in the last two
    // bytes.
    if (s.size() - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length; "\xC0\x80" decodes to 0, below 0x80, so
    // overlong forms are refused, as are surrogates and values past 0x10FFFF.
    static constexpr uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool isValidUTF8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t length = sequenceLengthAt(s, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string makeValidUTF8(std::string_view s)
{
    std::string valid;
    valid.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t length = sequenceLengthAt(s, i);
        if (length == 0) {
            // Each bad byte becomes one replacement sequence and the scan resumes at the next
            // byte, so a truncated three-byte sequence "\xF0\x9F\x98" yields three.
            valid += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        valid.append(s.substr(i, length));
        i += length;
    }
    return valid;
}

std::string boundedUTF8(std::string_view s, size_t maximumCharacters)
{
    size_t i = 0;
    for (size_t characters = 0; i < s.size() && characters < maximumCharacters; ++characters)
        i += std::max<size_t>(1, sequenceLengthAt(s, i));
    return std::string(s.substr(0, i));
}

} // namespace platform
