/*
 * Checks a byte run-length codec through its free functions (rle_encode, rle_decode,
 * rle_decoded_length, rle_max_encoded_length, rle_max_decoded_length, rle_is_well_formed) and
 * through the RLEData wrapper built on them. An encoding is a four-byte little-endian element
 * count followed by items, and the parameterised cases pin the exact bytes of each item form
 * before decoding them back through RLEData. Other tests hold both size bounds to exact values and
 * feed truncated or inconsistent streams, which must decode to nothing without writing past the
 * declared count. The rest cover strided element selection and file reading under a length limit,
 * with allocation sizes checked wherever AllocationProbe::available() holds.
 */
#include "AllocationProbe.h"
#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "RLEData.h"
#include "RunLengthCodec.h"
#include "TestSupport.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <unistd.h>

using Bytes = std::vector<uint8_t>;

namespace {

Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the count that opens every encoding, least significant byte first: header(129) is 81 00
// 00 00.
Bytes header(uint32_t n) { return { uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24) }; }

// Sizes the output for the worst case, then shrinks it to the length rle_encode reports, so a
// refused encode yields an empty vector.
Bytes encode(const Bytes& input)
{
    Bytes out(rle_max_encoded_length(input.size()));
    out.resize(rle_encode(input.data(), out.data(), input.size(), 1));
    return out;
}

// Alternating 7B 61 7B 61 ...: every lone 7B costs two bytes, the worst case.
Bytes alternating(size_t n)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = i % 2 ? 0x61 : 0x7B;
    return bytes;
}

// A mask-like sequence: runs of random lengths (1 to 40,000) of a few values, 7B among them.
Bytes runsOfValues(size_t n, uint32_t seed)
{
    static constexpr uint8_t values[] = { 0, 255, 0x7B, 0x61, 128, 1 };
    Bytes bytes;
    bytes.reserve(n);
    uint32_t state = seed;
    // A linear congruential generator; callers shift off the low 8 bits, whose periods are short
    // under a power-of-two modulus.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    while (bytes.size() < n) {
        // Each call to next() is a fresh draw, and about one draw in five picks a long run of 1 to
        // 40,000 where the rest pick 1 to 5. The run is clipped to what remains, so the result is
        // exactly n bytes.
        const size_t length = std::min<size_t>(n - bytes.size(), (next() >> 8) % 5 == 0 ? 1 + (next() >> 8) % 40000 : 1 + (next() >> 8) % 5);
        // A third draw picks the value, so 0x7B runs of every length occur.
        bytes.insert(bytes.end(), length, values[(next() >> 8) % std::size(values)]);
    }
    return bytes;
}

struct EncodingCase {
    const char* description;
    Bytes input;
    Bytes items; // the encoding after the header
};

class RunLengthEncodingTest : public testing::TestWithParam<EncodingCase> { };

// Checks the exact bytes, that the header alone gives the length, that the stream passes the
// well-formedness check, and that RLEData decodes it back to the input.
TEST_P(RunLengthEncodingTest, EncodesToExactlyTheseBytesAndBack)
{
    const auto& c = GetParam();
    const Bytes encoded = encode(c.input);
    EXPECT_EQ(encoded, header(uint32_t(c.input.size())) + c.items);
    EXPECT_EQ(rle_decoded_length(encoded.data(), encoded.size()), c.input.size());
    EXPECT_TRUE(rle_is_well_formed(encoded.data(), encoded.size()));
    EXPECT_EQ(RLEData::initWithEncodedData(encoded)->data(), c.input);
}

// Read off these cases: after the escape, a count byte c below 3 stands for c + 1 escape bytes
// with no value byte. A c from 3 to 127 is a run of c + 1 of the next byte. A count with its top
// bit set takes a second byte, giving ((first & 0x7F) << 8 | second) + 1, so 91 6F is 0x116F + 1 =
// 4,464. Runs of up to 3 of other bytes stay literal, and 32,768 is the longest run.
INSTANTIATE_TEST_SUITE_P(Pieces, RunLengthEncodingTest, testing::Values(
    EncodingCase { "one element", { 0x61 }, { 0x61 } },
    EncodingCase { "one escape byte", { 0x7B }, { 0x7B, 0x00 } },
    EncodingCase { "two escape bytes", { 0x7B, 0x7B }, { 0x7B, 0x01 } },
    EncodingCase { "three escape bytes", repeated(3, 0x7B), { 0x7B, 0x02 } },
    EncodingCase { "four escape bytes", repeated(4, 0x7B), { 0x7B, 0x03, 0x7B } },
    EncodingCase { "run of 3", repeated(3, 0x61), { 0x61, 0x61, 0x61 } },
    EncodingCase { "run of 4", repeated(4, 0x61), { 0x7B, 0x03, 0x61 } },
    EncodingCase { "run of 128", repeated(128, 0x61), { 0x7B, 0x7F, 0x61 } },
    EncodingCase { "run of 129", repeated(129, 0x61), { 0x7B, 0x80, 0x80, 0x61 } },
    EncodingCase { "run of 32,768", repeated(32768, 0x61), { 0x7B, 0xFF, 0xFF, 0x61 } },
    EncodingCase { "run of 32,769", repeated(32769, 0x61), { 0x7B, 0xFF, 0xFF, 0x61, 0x61 } },
    EncodingCase { "run of 32,769 escape bytes", repeated(32769, 0x7B), { 0x7B, 0xFF, 0xFF, 0x7B, 0x7B, 0x00 } },
    EncodingCase { "run of 70,000 split 32,768 + 32,768 + 4,464", repeated(70000, 0xFF),
                   { 0x7B, 0xFF, 0xFF, 0xFF, 0x7B, 0xFF, 0xFF, 0xFF, 0x7B, 0x91, 0x6F, 0xFF } },
    EncodingCase { "literal then run", Bytes { 0x61 } + repeated(4, 0x62), { 0x61, 0x7B, 0x03, 0x62 } },
    EncodingCase { "runs of zero and 255", repeated(5, 0) + repeated(2, 255) + repeated(130, 0),
                   { 0x7B, 0x04, 0x00, 0xFF, 0xFF, 0x7B, 0x80, 0x81, 0x00 } },
    EncodingCase { "mixed literals", { 0x10, 0x7B, 0x20, 0x20, 0x7B, 0x7B, 0x30 }, { 0x10, 0x7B, 0x00, 0x20, 0x20, 0x7B, 0x01, 0x30 } }));

TEST(RunLengthCodecTest, WorstCaseIsExactlyTheMaximumEncodedLength)
{
    // Odd and even lengths, plus one past 65,536, so both rounding cases of (n + 1) / 2 are met.
    for (size_t n : { 1, 2, 3, 4, 1001, 1002, 65537 }) {
        SCOPED_TRACE(n);
        const Bytes input = alternating(n);
        const Bytes encoded = encode(input);
        // Each 7B in the alternation costs two bytes, so n = 3 (7B 61 7B) encodes to 4 + 3 + 2 = 9
        // bytes. The reported maximum must equal this, not merely exceed it.
        EXPECT_EQ(encoded.size(), 4 + n + (n + 1) / 2);
        EXPECT_EQ(encoded.size(), rle_max_encoded_length(n));
        EXPECT_EQ(RLEData::initWithEncodedData(encoded)->data(), input);
    }
}

TEST(RunLengthCodecTest, NothingIsEncodedFromNoElementsOrTooMany)
{
    uint8_t source = 0x61;
    Bytes destination(8, 0xEE);
    // Zero elements give zero output bytes, not even a header of 0.
    EXPECT_EQ(rle_encode(&source, destination.data(), 0, 1), 0u);
    // Over the limit the source is not read at all (only one byte exists here).
    EXPECT_EQ(rle_encode(&source, destination.data(), kRLEMaxElementCount + 1, 1), 0u);
    // Neither refused call touched the destination.
    EXPECT_EQ(destination, Bytes(8, 0xEE));

    auto empty = RLEData::initWithData({});
    ASSERT_TRUE(empty);
    // An empty RLEData holds no encoding at all and data() yields nothing, whereas header(0) given
    // to initWithEncodedData decodes to an empty vector.
    EXPECT_TRUE(empty->encodedData().empty());
    EXPECT_FALSE(empty->data());
}

TEST(RunLengthCodecTest, StridedElementsRoundTrip)
{
    // Long enough that some runs pass 32,768 and must be split.
    const Bytes mask = runsOfValues(300000, 7);
    auto plain = RLEData::initWithData(mask);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->encodedData(), encode(mask));
    EXPECT_EQ(plain->data(), mask);

    // The alpha bytes of RGBA pixels, with a trailing partial pixel that must be ignored.
    Bytes rgba;
    for (uint8_t alpha : mask)
        rgba.insert(rgba.end(), { uint8_t(alpha ^ 0x55), 0x7B, uint8_t(alpha + 1), alpha });
    rgba.insert(rgba.end(), { 1, 2, 3 });
    auto alpha = RLEData::initWithData_stride_offset(rgba, 4, 3);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->encodedData(), plain->encodedData());
    EXPECT_EQ(alpha->data(), mask);

    // The first byte of each pixel, for an offset of 0 with a stride above 1.
    Bytes reds;
    // Stops at the last whole pixel, as the reader does with the trailing 3 bytes.
    for (size_t i = 0; i + 4 <= rgba.size(); i += 4)
        reds.push_back(rgba[i]);
    EXPECT_EQ(RLEData::initWithData_stride_offset(rgba, 4, 0)->data(), reds);
}

TEST(RunLengthCodecTest, StrideAndOffsetMustDescribeElements)
{
    const Bytes bytes(16, 1);
    // Each pair has a stride of 0 or less or an offset outside 0 to stride - 1, and {1, 1} puts
    // the offset exactly at the stride.
    for (auto [stride, offset] : std::initializer_list<std::pair<int, int>> { { 0, 0 }, { -4, 0 }, { 4, 4 }, { 4, -1 }, { 1, 1 } })
        EXPECT_FALSE(RLEData::initWithData_stride_offset(bytes, stride, offset)) << stride << ", " << offset;
    // Fewer bytes than one stride: no elements.
    auto none = RLEData::initWithData_stride_offset(Bytes(3, 1), 4, 3);
    // Valid parameters with no whole element still give an object, unlike the refused pairs above.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->encodedData().empty());
}

struct MalformedCase {
    const char* description;
    Bytes encoded;
};

class RunLengthMalformedTest : public testing::TestWithParam<MalformedCase> { };

TEST_P(RunLengthMalformedTest, DecodesToNothing)
{
    const auto& c = GetParam();
    EXPECT_FALSE(rle_is_well_formed(c.encoded.data(), c.encoded.size()));
    // The wrapper is built even from a malformed stream; the refusal shows only when data() is
    // asked for.
    EXPECT_FALSE(RLEData::initWithEncodedData(c.encoded)->data());
    // Even with room to spare the decoder refuses, and never writes past N.
    Bytes destination(70000, 0xEE);
    EXPECT_FALSE(rle_decode(c.encoded.data(), c.encoded.size(), destination.data(), destination.size()));
    // N comes from the header, and every byte from N on (none when N lies beyond the buffer) must
    // still hold the 0xEE fill.
    const uint64_t n = rle_decoded_length(c.encoded.data(), c.encoded.size());
    for (size_t i = size_t(std::min<uint64_t>(n, destination.size())); i < destination.size(); ++i)
        ASSERT_EQ(destination[i], 0xEE) << "written past N at " << i;
}

// The last case declares 4,294,967,295 elements but carries a single run of 32,768.
INSTANTIATE_TEST_SUITE_P(Streams, RunLengthMalformedTest, testing::Values(
    MalformedCase { "no header", {} },
    MalformedCase { "three bytes of header", { 0x01, 0x00, 0x00 } },
    MalformedCase { "ends after the escape", header(1) + Bytes { 0x7B } },
    MalformedCase { "ends after the escape, literal first", header(2) + Bytes { 0x61, 0x7B } },
    MalformedCase { "ends after escape and count 3", header(4) + Bytes { 0x7B, 0x03 } },
    MalformedCase { "ends after escape and count 127", header(128) + Bytes { 0x7B, 0x7F } },
    MalformedCase { "ends after escape and long count's first byte", header(129) + Bytes { 0x7B, 0x80 } },
    MalformedCase { "ends before the long run's value", header(129) + Bytes { 0x7B, 0x80, 0x80 } },
    MalformedCase { "header smaller than literals", header(3) + Bytes { 0x61, 0x61, 0x61, 0x61 } },
    MalformedCase { "header smaller than a run", header(3) + Bytes { 0x7B, 0x03, 0x61 } },
    MalformedCase { "header smaller than escape bytes", header(1) + Bytes { 0x7B, 0x01 } },
    MalformedCase { "header larger than the items", header(5) + Bytes { 0x7B, 0x03, 0x61 } },
    MalformedCase { "header without items", header(1) },
    MalformedCase { "header huge with a short body", Bytes { 0xFF, 0xFF, 0xFF, 0xFF, 0x7B, 0xFF, 0xFF, 0x61 } }));

TEST(RunLengthCodecTest, AHeaderOfZeroWithoutItemsIsEmptyData)
{
    EXPECT_EQ(RLEData::initWithEncodedData(header(0))->data(), Bytes {});
}

// The bound the decoder holds N to is exact: an encoding reaching it decodes, one more is refused.
TEST(RunLengthCodecTest, MaximumDecodedLengthIsTight)
{
    // Each tail is the largest decoding that 0 to 3 item bytes can give, and each whole 4-byte
    // group 7B FF FF 62 is the longest run, 32,768.
    const Bytes tails[4] = { {}, { 0x61 }, { 0x7B, 0x02 }, { 0x7B, 0x7F, 0x61 } };
    const uint64_t tailLengths[4] = { 0, 1, 3, 128 };
    for (uint64_t items = 0; items <= 11; ++items) {
        SCOPED_TRACE(items);
        Bytes body;
        for (uint64_t k = 0; k < items / 4; ++k)
            body = body + Bytes { 0x7B, 0xFF, 0xFF, 0x62 };
        body = body + tails[items % 4];
        // For items = 7, one group plus the 3-byte tail gives 32,768 + 128 = 32,896.
        const uint64_t bound = items / 4 * 32768 + tailLengths[items % 4];
        EXPECT_EQ(rle_max_decoded_length(4 + items), bound);
        auto decoded = RLEData::initWithEncodedData(header(uint32_t(bound)) + body)->data();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->size(), bound);
    }
    // Fewer than four bytes cannot hold a header, so nothing decodes.
    EXPECT_EQ(rle_max_decoded_length(3), 0u);
    EXPECT_EQ(rle_max_decoded_length(UINT64_MAX), UINT64_MAX);
}

TEST(RunLengthCodecTest, AHostileHeaderAllocatesNothingOfItsSize)
{
    if (!tavric::test::AllocationProbe::available())
        GTEST_SKIP() << "needs the AddressSanitizer's allocation hooks";
    // The probe starts after construction, so it measures only what data() allocates. The declared
    // 4,294,967,295 elements far exceed the 32,768 that 8 bytes can hold, so the decode must
    // refuse before allocating anything near that size.
    auto data = RLEData::initWithEncodedData(Bytes { 0xFF, 0xFF, 0xFF, 0xFF, 0x7B, 0xFF, 0xFF, 0x61 });
    tavric::test::AllocationProbe probe;
    EXPECT_FALSE(data->data());
    EXPECT_LT(probe.largestAllocation(), size_t(1) << 20);
}

// Mask files come with a size known beforehand (the mask's): a file longer than any encoding of
// that many bytes is refused on its length, before it is read.
TEST(RunLengthCodecTest, AFileLongerThanTheReaderAllowsIsNotRead)
{
    tavric::test::TemporaryFolder folder;
    const auto honest = RLEData::initWithData(runsOfValues(4096, 7));
    const std::string exact = folder / "exact";
    ASSERT_TRUE(honest->saveToFile(exact));
    // The limit is set to the exact file length, so one byte less must be refused.
    const uint64_t length = honest->encodedData().size();
    EXPECT_TRUE(RLEData::initWithFile_maximumLength(exact, length));
    EXPECT_FALSE(RLEData::initWithFile_maximumLength(exact, length - 1));
    EXPECT_FALSE(RLEData::initWithFile_maximumLength(folder / "missing", 1000));

    const std::string sparse = folder / "sparse";
    ASSERT_TRUE(honest->saveToFile(sparse));
    // Extends the file to 4 GiB of zeros without writing them, far beyond the limit passed below.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(1) << 32), 0);
    tavric::test::AllocationProbe probe;
    EXPECT_FALSE(RLEData::initWithFile_maximumLength(sparse, rle_max_encoded_length(4096)));
    // available() is the same static check; without the hooks only the refusal itself is checked.
    if (probe.available()) {
        EXPECT_LT(probe.largestAllocation(), size_t(1) << 20);
    }
}

TEST(RunLengthCodecTest, FilesHoldTheEncodingAsItIs)
{
    tavric::test::TemporaryFolder folder;
    const Bytes mask = runsOfValues(5000, 3);
    auto data = RLEData::initWithData(mask);
    const std::string path = folder / "alphaTexture";
    ASSERT_TRUE(data->saveToFile(path));
    // The file holds the encoded bytes with nothing added, header included.
    EXPECT_EQ(platform::NSFileManager::defaultManager().contentsAtPath(path), data->encodedData());
    auto loaded = RLEData::initWithFile(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->data(), mask);

    EXPECT_FALSE(RLEData::initWithFile(folder / "missing"));
    platform::Error error;
    // The parent folder does not exist, so the save fails and reports a Cocoa-domain error.
    EXPECT_FALSE(data->saveToFile(folder / "missing" / "alphaTexture", &error));
    EXPECT_EQ(error.domain, platform::NSCocoaErrorDomain);
}

} // namespace
