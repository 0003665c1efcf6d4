// Texture sets come from session folders, which may hold anything. Every reader compares what a
// file claims with what it can know first (the header's size, the file's length, a picture's own
// header) before it reads or allocates for the claim. Each hostile set below is paired with an
// honest set of the same kind: the hostile one is refused, taking no more memory than twice what
// the honest one takes to be read.
#include "AllocationProbe.h"
#include "ImageEncoder.h"
#include "ImageTexture.h"
#include "JPEGTestSupport.h"
#include "NSFileManager.h"
#include "NSKeyedArchiver.h"
#include "RLEData.h"
#include "RenderingGLTestSupport.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

using tavric::test::AllocationProbe;
using tavric::test::writeFileBytes;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kSide = 64;
constexpr off_t kThreeGiB = off_t(3) << 30;

Bytes picture(bool withAlpha)
{
    Bytes rgba(size_t(kSide) * kSide * 4);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            uint8_t* p = &rgba[(size_t(y) * kSide + x) * 4];
            const int alpha = withAlpha ? int(250 - 3 * y) : 255;
            p[0] = uint8_t((40 + x) * alpha / 255);
            p[1] = uint8_t((20 + 2 * y) * alpha / 255);
            p[2] = uint8_t(130 * alpha / 255);
            p[3] = uint8_t(alpha);
        }
    return rgba;
}

Bytes png(const Bytes& rgba)
{
    return *platform::ImageEncoder::PNGRepresentation(rgba.data(), kSide, kSide, size_t(kSide) * 4,
                                                      platform::EncoderPixelLayout::RGBAPremultipliedLast, 6);
}

Bytes jpeg(const Bytes& rgba)
{
    return *platform::ImageEncoder::JPEGRepresentation(rgba.data(), kSide, kSide, size_t(kSide) * 4,
                                                       platform::EncoderPixelLayout::RGBXSkipLast, 0.95f);
}

// A header as earlier versions wrote it: nothing but its sizes vouches for the side files.
void writeOlderHeader(const std::string& path, int32_t width = kSide, int32_t height = kSide, bool hasNoAlpha = false)
{
    platform::NSKeyedArchiver archiver;
    archiver.encodeInt32_forKey(width, "width");
    archiver.encodeInt32_forKey(height, "height");
    archiver.encodeBool_forKey(hasNoAlpha, "hasNoAlpha");
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(uint32_t(width))), "contentWidth");
    archiver.encodeObject_forKey(platform::ArchivedObject(platform::Value(uint32_t(height))), "contentHeight");
    archiver.encodeInt32_forKey(GL_RGBA, "pixelFormat");
    writeFileBytes(path, archiver.finishEncoding());
}

void growSparse(const std::string& path, off_t length) { ASSERT_EQ(::truncate(path.c_str(), length), 0); }

// An alpha plane whose header claims 4 GiB - 32 KiB and whose 128 KiB of items really decode to
// that: every item the longest run.
Bytes alphaPlaneBomb()
{
    const uint32_t count = 32767u * 32768u;
    Bytes bytes { uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24) };
    for (int i = 0; i < 32767; ++i)
        bytes.insert(bytes.end(), { 0x7B, 0xFF, 0xFF, 0x00 });
    return bytes;
}

// Bits into bytes, least significant first, as deflate packs them.
class BitWriter {
public:
    void bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            put((value >> i) & 1);
    }
    // A Huffman code goes most significant bit first.
    void code(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            put((value >> i) & 1);
    }
    Bytes finish() { return std::move(m_bytes); }

private:
    void put(uint32_t bit)
    {
        if (m_used == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= uint8_t(bit << m_used);
        m_used = (m_used + 1) % 8;
    }
    Bytes m_bytes;
    int m_used = 0;
};

// A zlib stream of `length` zero bytes in about length / 160 bytes: one literal, then matches of
// 258 at distance 1 (fixed Huffman codes: length 258 is symbol 285, 11000101; distance 1 is 00000).
Bytes zerosDeflated(uint64_t length)
{
    BitWriter writer;
    writer.bits(1, 1); // the last block
    writer.bits(1, 2); // fixed codes
    writer.code(0x30, 8); // literal 0
    uint64_t left = length - 1;
    for (; left >= 258; left -= 258) {
        writer.code(0xC5, 8);
        writer.code(0, 5);
    }
    for (; left > 0; --left)
        writer.code(0x30, 8);
    writer.code(0, 7); // end of block
    Bytes stream { 0x78, 0x01 };
    const Bytes body = writer.finish();
    stream.insert(stream.end(), body.begin(), body.end());
    const uint32_t adler = uint32_t(length % 65521) << 16 | 1u;
    stream.insert(stream.end(), { uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler) });
    return stream;
}

void appendChunk(Bytes& file, const char* type, const Bytes& data)
{
    const uint32_t length = uint32_t(data.size());
    file.insert(file.end(), { uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length) });
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(::crc32(0, typed.data(), uInt(typed.size())));
    file.insert(file.end(), typed.begin(), typed.end());
    file.insert(file.end(), { uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc) });
}

// A complete grey PNG of side x side pixels, all black: 1.2 MB that decode to 800 MB as RGBA.
Bytes pngBomb(uint32_t side)
{
    Bytes file { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    const Bytes header { uint8_t(side >> 24), uint8_t(side >> 16), uint8_t(side >> 8), uint8_t(side),
                         uint8_t(side >> 24), uint8_t(side >> 16), uint8_t(side >> 8), uint8_t(side), 8, 0, 0, 0, 0 };
    appendChunk(file, "IHDR", header);
    appendChunk(file, "IDAT", zerosDeflated(uint64_t(side) * (side + 1)));
    appendChunk(file, "IEND", {});
    return file;
}

// A JPEG whose frame header claims side x side pixels over the scan data of a 64 x 64 one.
Bytes jpegClaiming(uint16_t side)
{
    Bytes file = jpeg(picture(false));
    for (size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            for (size_t at : { i + 5, i + 7 }) {
                file[at] = uint8_t(side >> 8);
                file[at + 1] = uint8_t(side);
            }
            break;
        }
    }
    return file;
}

enum class Operation { Complete, Load, CompressedCopy };
const char* nameOf(Operation operation)
{
    switch (operation) {
    case Operation::Complete:
        return "textureFileIsComplete";
    case Operation::Load:
        return "initFromFile";
    case Operation::CompressedCopy:
        return "compressCachedImageTexture";
    }
    return "";
}

// Whether the operation accepted the set.
bool run(Operation operation, const std::string& base)
{
    switch (operation) {
    case Operation::Complete:
        return ImageTexture::textureFileIsComplete(base);
    case Operation::Load:
        return ImageTexture::initFromFile(base) != nullptr;
    case Operation::CompressedCopy:
        return !ImageTexture::compressCachedImageTexture_forceLosslessCompression(base, false).empty();
    }
    return false;
}

struct Case {
    const char* name;
    std::function<void(const std::string& base)> honest;
    std::function<void(const std::string& base)> hostile;
    std::vector<Operation> operations;
};

class ImageTextureFileHostileGLTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setTemporaryDirectoryForTesting((folder / "tmp").string());
        std::filesystem::create_directory(folder / "tmp");
    }
    void TearDown() override { platform::setTemporaryDirectoryForTesting(""); }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    tavric::test::TemporaryFolder folder;
};

TEST_F(ImageTextureFileHostileGLTest, ClaimsBeyondWhatTheFilesHoldAreRefusedBeforeMemoryIsTaken)
{
    const auto splitAlphaSet = [](std::function<Bytes()> alphaPlane) {
        return [=](const std::string& base) {
            writeOlderHeader(base);
            writeFileBytes(base + "_image", jpeg(picture(true)));
            writeFileBytes(base + "_imageAlpha", alphaPlane());
        };
    };
    const auto honestAlpha = [] { return RLEData::initWithData_stride_offset(picture(true), 4, 3)->encodedData(); };
    const auto rawSet = [](const std::string& base) {
        writeOlderHeader(base);
        writeFileBytes(base + "_pixelData", picture(true));
    };
    const auto pictureSet = [](const std::string& base) {
        writeOlderHeader(base);
        writeFileBytes(base + "_image", png(picture(true)));
    };
    const auto jpegSet = [](const std::string& base) {
        writeOlderHeader(base, kSide, kSide, true);
        writeFileBytes(base + "_image", jpeg(picture(false)));
    };
    const std::vector<Operation> readers { Operation::Complete, Operation::Load };

    const Case cases[] = {
        { "alpha plane claiming 4 GiB in 128 KiB", splitAlphaSet(honestAlpha), splitAlphaSet(alphaPlaneBomb), readers },
        { "alpha plane file of 3 GiB", splitAlphaSet(honestAlpha),
          [&](const std::string& base) {
              splitAlphaSet(honestAlpha)(base);
              growSparse(base + "_imageAlpha", kThreeGiB);
          },
          readers },
        { "64 x 64 header with a pixel file of 3 GiB", rawSet,
          [&](const std::string& base) {
              rawSet(base);
              growSparse(base + "_pixelData", kThreeGiB);
          },
          { Operation::Complete, Operation::Load, Operation::CompressedCopy } },
        { "16384 x 16384 header over a 14142 x 14142 PNG bomb", pictureSet,
          [](const std::string& base) {
              writeOlderHeader(base, 16384, 16384);
              writeFileBytes(base + "_image", pngBomb(14142));
          },
          readers },
        { "64 x 64 header over a 14142 x 14142 PNG bomb", pictureSet,
          [](const std::string& base) {
              writeOlderHeader(base);
              writeFileBytes(base + "_image", pngBomb(14142));
          },
          readers },
        { "picture file of 3 GiB", pictureSet,
          [&](const std::string& base) {
              pictureSet(base);
              growSparse(base + "_image", kThreeGiB);
          },
          readers },
        { "JPEG claiming 60000 x 60000", jpegSet,
          [](const std::string& base) {
              writeOlderHeader(base, kSide, kSide, true);
              writeFileBytes(base + "_image", jpegClaiming(60000));
          },
          readers },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string honest = path(std::string(c.name) + " honest");
        const std::string hostile = path(c.name);
        c.honest(honest);
        c.hostile(hostile);
        for (Operation operation : c.operations) {
            SCOPED_TRACE(nameOf(operation));
            // Once before measuring, so that what the first use of GL or a codec sets up counts
            // for neither.
            ASSERT_TRUE(run(operation, honest));
            size_t honestLargest = 0;
            {
                AllocationProbe probe;
                EXPECT_TRUE(run(operation, honest));
                honestLargest = probe.largestAllocation();
            }
            AllocationProbe probe;
            EXPECT_FALSE(run(operation, hostile));
            if (probe.available()) {
                EXPECT_LE(probe.largestAllocation(), 2 * honestLargest) << "the honest set's largest allocation: " << honestLargest;
            }
        }
    }
}

} // namespace
