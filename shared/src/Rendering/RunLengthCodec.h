#pragma once

#include <cstddef>
#include <cstdint>

// The run-length encoding of masks and alpha planes, with "{" (0x7B) as escape byte.
//
// An encoding is a 4-byte little-endian count N of decoded bytes, then items up to the end:
//   b (b != 0x7B)          b once
//   7B a      (a <= 2)     a + 1 bytes 7B
//   7B a v    (3..127)     a + 1 bytes v            (4 to 128)
//   7B a c v  (a >= 128)   (a - 128) * 256 + c + 1 bytes v   (1 to 32,768)
// An empty input is stored as no bytes at all. The encoder's output for a given input is unique
// (runs split into pieces of 32,768, each piece in its shortest form), so encodings compare by
// bytes. Lengths and counts are 64-bit wherever a sum or product could pass 32 bits.

inline constexpr uint8_t kRLEEscape = 0x7B;
inline constexpr uint32_t kRLEMaxPieceLength = 32768;
inline constexpr uint64_t kRLEHeaderLength = 4;

// The capacity an encoding of n elements may need: 4 + n + ceil(n / 2), reached by lone 7B bytes
// alternating with other bytes. 64 bits, since it passes 2^32 for the largest n.
constexpr uint64_t rle_max_encoded_length(uint64_t n) { return kRLEHeaderLength + n + (n + 1) / 2; }

// The most elements rle_encode takes: the largest n whose worst-case encoding still has a length
// that fits the 32-bit result (2,863,311,527 elements, a 53,000 x 53,000 mask, far beyond any
// texture we can allocate).
inline constexpr uint64_t kRLEMaxElementCount = 2863311527u;
static_assert(rle_max_encoded_length(kRLEMaxElementCount) == UINT32_MAX);
static_assert(rle_max_encoded_length(kRLEMaxElementCount + 1) > UINT32_MAX);

// Encodes source[0], source[stride], ..., source[(n - 1) * stride], header first, into
// `destination`, which must hold rle_max_encoded_length(n) bytes. Returns the encoded length.
// Writes nothing and returns 0 when n is 0, or when n is over kRLEMaxElementCount (then the
// source is not read either).
uint32_t rle_encode(const uint8_t* source, uint8_t* destination, uint64_t n, size_t stride);

// Writes one piece of `length` equal elements (1 to 32,768) at destination[position] in its
// shortest form (1 to 4 bytes) and advances `position` past it.
void rle_write_run(uint8_t* destination, uint64_t& position, uint8_t value, uint32_t length);

// The header N of an encoding of `encodedLength` bytes; 0 when it is shorter than the header
// (such data is malformed: rle_is_well_formed tells them apart).
uint32_t rle_decoded_length(const uint8_t* encoded, uint64_t encodedLength);

// The most bytes any encoding of `encodedLength` bytes (header included) can decode to. An item
// of k bytes yields at most 1, 3, 128 or 32,768 bytes for k = 1, 2, 3, 4, so for m = length - 4
// bytes of items the bound is floor(m / 4) * 32,768 plus 0, 1, 3 or 128 for the m % 4 bytes left;
// an encoding of those items reaches it. A header above it cannot be honest, and is refused
// before anything of its size is allocated.
uint64_t rle_max_decoded_length(uint64_t encodedLength);

// Whether the encoding is well formed: a header, then items that are complete and decode to
// exactly N bytes. Allocates and writes nothing.
bool rle_is_well_formed(const uint8_t* encoded, uint64_t encodedLength);

// Decodes the items after the header into `destination`, which holds `capacity` bytes. Returns
// true when the data is well formed and its N bytes fit the capacity; then exactly N bytes were
// written. On false the destination holds an unspecified prefix; nothing past the capacity or
// the encoded data is touched either way.
bool rle_decode(const uint8_t* encoded, uint64_t encodedLength, uint8_t* destination, uint64_t capacity);
