/*
 * Encodes and decodes a run-length format: a four-byte little-endian element count, then items. A
 * byte other than kRLEEscape is a literal. An escape followed by 0 to 2 stands for 1 to 3 escape
 * bytes; followed by 3 to 127 and a value, for 4 to 128 copies; followed by a byte of 128 or more,
 * a low byte and a value, for a longer run. rle_write_run picks the form, rle_encode finds the
 * runs, and one walker both checks and decodes.
 */
#include "RunLengthCodec.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

// How many elements from `source` on equal source[0], at most `limit` (>= 1), for contiguous
// elements. Masks are mostly long runs, so eight bytes are compared at a time: the first
// differing byte is the lowest set byte of the XOR in memory order.
inline uint64_t contiguousRunLength(const uint8_t* source, uint64_t limit)
{
    const uint8_t value = source[0];
    // pattern holds value in all eight bytes, so a word XORed with it is zero only when all eight
    // bytes match.
    const uint64_t pattern = 0x0101010101010101ull * value;
    uint64_t i = 1;
    // i never passes limit, so the subtraction cannot wrap, and the eight bytes read stay below
    // limit.
    while (limit - i >= 8) {
        uint64_t word;
        std::memcpy(&word, source + i, 8);
        if (const uint64_t difference = word ^ pattern) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(difference)
                                                                      : std::countl_zero(difference);
            // Example: source 7, 7, 7, 9 on a little-endian host: the word read from source + 1
            // first differs in its third byte, countr_zero falls in 16 to 23, and the run is 1 + 2
            // = 3.
            return i + uint64_t(bit / 8);
        }
        i += 8;
    }
    while (i < limit && source[i] == value)
        ++i;
    return i;
}

inline uint64_t stridedRunLength(const uint8_t* source, uint64_t limit, size_t stride)
{
    const uint8_t value = source[0];
    uint64_t i = 1;
    // Element i sits at source[i * stride].
    while (i < limit && source[i * stride] == value)
        ++i;
    return i;
}

inline void writeRun(uint8_t* destination, uint64_t& position, uint8_t value, uint64_t length)
{
    // Longer runs are split into maximal pieces plus a remainder, each written as its own item.
    for (; length > kRLEMaxPieceLength; length -= kRLEMaxPieceLength)
        rle_write_run(destination, position, value, kRLEMaxPieceLength);
    rle_write_run(destination, position, value, uint32_t(length));
}

uint32_t readHeader(const uint8_t* encoded)
{
    // The header is read byte by byte as little-endian, matching how rle_encode writes it on any
    // host.
    return uint32_t(encoded[0]) | uint32_t(encoded[1]) << 8 | uint32_t(encoded[2]) << 16 | uint32_t(encoded[3]) << 24;
}

// One walk over the items serves both decoding (Write) and checking (no output at all), so the
// two can never disagree about what is well formed.
template<bool Write>
bool walkItems(const uint8_t* encoded, uint64_t encodedLength, uint8_t* destination, uint64_t capacity)
{
    if (encodedLength < kRLEHeaderLength)
        return false;
    const uint64_t total = readHeader(encoded);
    // A header larger than the output buffer fails before anything is written.
    if (total > capacity)
        return false;
    const uint8_t* item = encoded + kRLEHeaderLength;
    const uint8_t* const end = encoded + encodedLength;
    uint64_t produced = 0;
    while (item < end) {
        if (*item != kRLEEscape) {
            // Literals run up to the next escape byte; take them all at once.
            const uint64_t room = std::min<uint64_t>(uint64_t(end - item), total - produced);
            // Literals are bounded by the output still owed, so room reaches zero only when a
            // literal would go past N.
            if (room == 0)
                return false; // a literal past N
            // Soft edges give short spans between runs: look at a few bytes before paying for
            // memchr's set-up.
            const uint64_t nearby = std::min<uint64_t>(room, 16);
            uint64_t count = 1;
            while (count < nearby && item[count] != kRLEEscape)
                ++count;
            // memchr searches the rest only when the first 16 bytes hold no escape and more may
            // follow; with no match, every byte up to room is literal.
            if (count == nearby && count < room) {
                const void* escape = std::memchr(item + count, kRLEEscape, room - count);
                count = escape ? uint64_t(static_cast<const uint8_t*>(escape) - item) : room;
            }
            if constexpr (Write)
                std::memcpy(destination + produced, item, count);
            produced += count;
            item += count;
            continue;
        }
        const uint64_t left = uint64_t(end - item);
        // An escape needs at least one more byte; the three- and four-byte forms check their own
        // length below.
        if (left < 2)
            return false;
        const uint8_t a = item[1];
        uint64_t count;
        uint8_t value;
        if (a <= 2) {
            count = a + 1u;
            value = kRLEEscape;
            item += 2;
        } else if (a < 128) {
            if (left < 3)
                return false;
            count = a + 1u;
            value = item[2];
            item += 3;
        } else {
            if (left < 4)
                return false;
            // Example: escape, 200, 5, v gives (200 - 128) * 256 + 5 + 1 = 18438 copies of v.
            count = uint64_t(a - 128u) * 256u + item[2] + 1u;
            value = item[3];
            item += 4;
        }
        // A run past the header's count fails here, which keeps every write inside destination.
        if (count > total - produced)
            return false;
        if constexpr (Write) {
            uint8_t* out = destination + produced;
            if (count <= 8) {
                for (uint64_t k = 0; k < count; ++k)
                    out[k] = value;
            } else {
                std::memset(out, value, count);
            }
        }
        produced += count;
    }
    // Output short of the header's count also fails, so success means exactly N bytes.
    return produced == total;
}

} // namespace

uint32_t rle_encode(const uint8_t* source, uint8_t* destination, uint64_t n, size_t stride)
{
    // 0 doubles as failure, since a real encoding has at least its four header bytes.
    if (n == 0 || n > kRLEMaxElementCount)
        return 0;
    destination[0] = uint8_t(n);
    destination[1] = uint8_t(n >> 8);
    destination[2] = uint8_t(n >> 16);
    destination[3] = uint8_t(n >> 24);
    uint64_t position = kRLEHeaderLength;
    uint64_t i = 0;
    if (stride == 1) {
        while (i < n) {
            // Lone elements (soft edges, noise) skip the run search.
            if (i + 1 < n && source[i + 1] != source[i]) {
                // A lone escape byte is written as escape, 0, because a bare escape would start an
                // item.
                if (source[i] == kRLEEscape) {
                    destination[position++] = kRLEEscape;
                    destination[position++] = 0;
                } else {
                    destination[position++] = source[i];
                }
                ++i;
                continue;
            }
            // The last element, with no neighbour to compare, always reaches this path and gets a
            // run of length 1.
            const uint64_t length = contiguousRunLength(source + i, n - i);
            writeRun(destination, position, source[i], length);
            i += length;
        }
    } else {
        while (i < n) {
            const uint8_t* element = source + i * stride;
            const uint64_t length = stridedRunLength(element, n - i, stride);
            writeRun(destination, position, *element, length);
            i += length;
        }
    }
    return uint32_t(position);
}

void rle_write_run(uint8_t* destination, uint64_t& position, uint8_t value, uint32_t length)
{
    assert(length <= kRLEMaxPieceLength);
    uint8_t* out = destination + position;
    // Runs of 4 or more use the escape-run form; shorter runs of the escape byte use escape plus
    // count, since the decoder reads 0 to 2 after an escape as escape copies.
    if (length >= 4) {
        // Example: 5 becomes escape, 4, v; 200 stores 199 as escape, 128, 199, v, which decodes as
        // (128 - 128) * 256 + 199 + 1.
        const uint32_t stored = length - 1;
        *out++ = kRLEEscape;
        // A stored count below 128 is at least 3 here, clear of the escape-copy codes; larger ones
        // add 128 to the high byte to mark the four-byte form.
        if (stored < 128) {
            *out++ = uint8_t(stored);
        } else {
            *out++ = uint8_t((stored >> 8) + 128);
            *out++ = uint8_t(stored & 255);
        }
        *out++ = value;
    } else if (length > 0 && value == kRLEEscape) {
        *out++ = kRLEEscape;
        *out++ = uint8_t(length - 1);
    } else {
        // Up to three copies of any other value go out as literals; a length of 0 writes nothing.
        for (uint32_t k = 0; k < length; ++k)
            *out++ = value;
    }
    position = uint64_t(out - destination);
}

uint32_t rle_decoded_length(const uint8_t* encoded, uint64_t encodedLength)
{
    return encodedLength < kRLEHeaderLength ? 0 : readHeader(encoded);
}

uint64_t rle_max_decoded_length(uint64_t encodedLength)
{
    if (encodedLength < kRLEHeaderLength)
        return 0;
    // tail holds the most that 0 to 3 leftover item bytes can yield: one literal, escape with 2
    // for 3 bytes, or a three-byte run of 128.
    static constexpr uint64_t tail[4] = { 0, 1, 3, 128 };
    const uint64_t items = encodedLength - kRLEHeaderLength;
    const uint64_t wholeItems = items / 4;
    // Past this the product plus the tail could overflow, so the bound saturates instead.
    if (wholeItems > (UINT64_MAX - 128) / kRLEMaxPieceLength)
        return UINT64_MAX;
    return wholeItems * kRLEMaxPieceLength + tail[items % 4];
}

bool rle_is_well_formed(const uint8_t* encoded, uint64_t encodedLength)
{
    // A capacity of UINT32_MAX admits any 32-bit header, so only the items themselves are checked.
    return walkItems<false>(encoded, encodedLength, nullptr, UINT32_MAX);
}

bool rle_decode(const uint8_t* encoded, uint64_t encodedLength, uint8_t* destination, uint64_t capacity)
{
    return walkItems<true>(encoded, encodedLength, destination, capacity);
}
