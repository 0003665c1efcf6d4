#pragma once

// For the fuzz targets that check that the image loader never allocates what a header merely
// claims: the most pixel memory a file of a given size can honestly need, from facts of its
// format (the most a byte of its coded data can decode to), and a probe of the largest allocation
// a decode makes. Where a format has no such bound (arithmetic-coded JPEG, lossless WebP, HEIC,
// TIFF codecs such as LZMA, which can code a plain picture of any size in a few bytes), nothing is
// checked. Claims a file could back are decoded only while small, so that a legitimately large
// picture (a deflate bomb, a plain lossless WebP) does not spend the run's time: a claim beyond
// what the data can hold must be refused cheaply whatever its size, and that is what is fuzzed.

#include "../support/AllocationProbe.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>

namespace size_claims {

// Pixels of a claim the data could back that are still decoded.
constexpr uint64_t largestDecodedClaim = 4'000'000;
// Allocations a decode may make whatever the data: rows of a picture 65535 pixels wide, the
// libraries' tables, a strip's offsets for every row.
constexpr uint64_t fixedAllowance = uint64_t(64) << 20;

struct Claim {
    uint64_t pixels = 0; // the largest size the header can be read to claim
    // The most bytes of RGBA pixels data of this length can code in this format; none when the
    // format does not bound it.
    std::optional<uint64_t> capacity;
};

// Whether the decode is worth running: a claim the data could back is decoded only while small.
inline bool worthDecoding(const Claim& claim)
{
    if (claim.pixels <= largestDecodedClaim)
        return true;
    return claim.capacity && claim.pixels * 4 > *claim.capacity;
}

// Runs the decode under the probe and stops the run when it allocated beyond what the data can
// back: twice the capacity (decoders may hold two copies of the pixels) and the fixed allowance.
template <typename Decode>
void checkAllocations(const Claim& claim, const Decode& decode)
{
    tavric::test::AllocationProbe probe;
    decode();
    if (!claim.capacity || !tavric::test::AllocationProbe::available())
        return;
    const uint64_t budget = 2 * *claim.capacity + fixedAllowance;
    if (probe.largestAllocation() > budget) {
        std::fprintf(stderr, "an allocation of %zu bytes for data that can back %llu (claim: %llu pixels)\n",
                     probe.largestAllocation(), static_cast<unsigned long long>(*claim.capacity),
                     static_cast<unsigned long long>(claim.pixels));
        std::abort();
    }
}

} // namespace size_claims
