// Headers that claim more than their data can hold: the loader refuses such a file, before it
// allocates for the claimed size where the format bounds what a byte can code, and otherwise with
// memory that followed the data it decoded. Each hostile file is paired with an honest one of its
// kind, and decoding the hostile one may cost at most twice the memory of the honest one.
#include "ImageDecoder.h"

#include "AllocationProbe.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

using platform::ImageDecoder;
using platform::SystemLogCapture;
using namespace tavric::test;

namespace {

// Just under the loader's 200-megapixel limit: what every hostile header claims.
constexpr uint32_t claimedWidth = 16383;
constexpr uint32_t claimedHeight = 12207;

// ---- Measuring a decode -------------------------------------------------------------------------

struct DecodeCost {
    bool decoded = false;
    uint64_t peakResidentGrowth = 0; // bytes the resident set grew by at its highest
    uint64_t largestAllocation = 0;  // bytes; 0 without the allocation probe
};

uint64_t statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

// Decodes in a child process whose high-water mark is reset first, so that memory the test process
// holds or has freed cannot hide what the decode commits.
DecodeCost costOfDecoding(const Bytes& data)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        const uint64_t before = statusKilobytes("VmRSS");
        DecodeCost cost;
        {
            SystemLogCapture quiet;
            AllocationProbe probe;
            cost.decoded = ImageDecoder::imageWithData(data) != nullptr;
            cost.largestAllocation = probe.largestAllocation();
        }
        cost.peakResidentGrowth = (std::max(statusKilobytes("VmHWM"), before) - before) * 1024;
        const bool sent = ::write(channel[1], &cost, sizeof cost) == ssize_t(sizeof cost);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    DecodeCost cost;
    const bool received = child > 0 && ::read(channel[0], &cost, sizeof cost) == ssize_t(sizeof cost);
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    EXPECT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the decoding process failed";
    return cost;
}

Bytes opaqueCopy(Bytes rgba)
{
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    return rgba;
}

// ---- Hostile files ------------------------------------------------------------------------------

void appendBigEndian(Bytes& data, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        data.push_back(uint8_t(value >> (8 * i)));
}

// The JPEG's headers with the frame's size replaced and `scan` in place of the first scan's data,
// then `tail` and the end-of-image marker.
Bytes jpegClaiming(const Bytes& jpeg, const Bytes& scan, const Bytes& tail = {})
{
    Bytes result(jpeg.begin(), jpeg.begin() + 2);
    for (size_t offset = 2; offset + 4 <= jpeg.size();) {
        const uint8_t code = jpeg[offset + 1];
        const size_t length = size_t(jpeg[offset + 2]) << 8 | jpeg[offset + 3];
        Bytes segment(jpeg.begin() + long(offset), jpeg.begin() + long(std::min(offset + 2 + length, jpeg.size())));
        if (code == 0xC0 || code == 0xC2 || code == 0xC9) {
            segment[5] = uint8_t(claimedHeight >> 8);
            segment[6] = uint8_t(claimedHeight);
            segment[7] = uint8_t(claimedWidth >> 8);
            segment[8] = uint8_t(claimedWidth);
        }
        result.insert(result.end(), segment.begin(), segment.end());
        if (code == 0xDA) {
            result.insert(result.end(), scan.begin(), scan.end());
            result.insert(result.end(), tail.begin(), tail.end());
            result.insert(result.end(), { 0xFF, 0xD9 });
            return result;
        }
        offset += 2 + length;
    }
    ADD_FAILURE() << "no scan in the JPEG";
    return result;
}

// Comment segments of the largest size, which carry bytes that code nothing.
Bytes commentSegments(int count)
{
    Bytes segments;
    for (int i = 0; i < count; ++i) {
        segments.insert(segments.end(), { 0xFF, 0xFE, 0xFF, 0xFF });
        segments.insert(segments.end(), 0xFFFF - 2, 'x');
    }
    return segments;
}

// Restart markers and nothing between them: intervals that code nothing.
Bytes emptyRestartIntervals(int count)
{
    Bytes markers;
    for (int i = 0; i < count; ++i)
        markers.insert(markers.end(), { 0xFF, uint8_t(0xD0 + i % 8) });
    return markers;
}

Bytes pngChunk(const char type[4], const Bytes& payload)
{
    Bytes chunk;
    appendBigEndian(chunk, uint32_t(payload.size()), 4);
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    appendBigEndian(chunk, crc32Of(chunk.data() + 4, chunk.size() - 4), 4);
    return chunk;
}

// A PNG signature and an IHDR claiming the size in 8-bit RGB, then `rest`.
Bytes pngClaiming(const Bytes& rest)
{
    Bytes header;
    appendBigEndian(header, claimedWidth, 4);
    appendBigEndian(header, claimedHeight, 4);
    header.insert(header.end(), { 8, PNG_COLOR_TYPE_RGB, 0, 0, 0 });
    Bytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    const Bytes ihdr = pngChunk("IHDR", header);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    png.insert(png.end(), rest.begin(), rest.end());
    return png;
}

// A little-endian TIFF of one grey sample a pixel claiming the size, whose strips of
// `rowsPerStrip` rows all point at `stripData`.
Bytes tiffClaiming(uint16_t compression, const Bytes& stripData, uint16_t bitsPerSample = 8,
                   uint32_t rowsPerStrip = claimedHeight)
{
    const uint32_t strips = (claimedHeight + rowsPerStrip - 1) / rowsPerStrip;
    constexpr uint16_t entryCount = 9;
    const uint32_t arrays = 8 + 2 + entryCount * 12 + 4;
    const uint32_t dataOffset = strips == 1 ? arrays : arrays + strips * 8;
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint16_t shortType = 3, longType = 4;
    const Entry entries[entryCount] = {
        { 256, longType, 1, claimedWidth },
        { 257, longType, 1, claimedHeight },
        { 258, shortType, 1, bitsPerSample },
        { 259, shortType, 1, compression },
        { 262, shortType, 1, uint32_t(bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK) },
        { 273, longType, strips, strips == 1 ? dataOffset : arrays },
        { 277, shortType, 1, 1 },
        { 278, longType, 1, rowsPerStrip },
        { 279, longType, strips, strips == 1 ? uint32_t(stripData.size()) : arrays + strips * 4 },
    };
    Bytes tiff = { 'I', 'I', 42, 0 };
    appendLittleEndian(tiff, 8, 4);
    appendLittleEndian(tiff, entryCount, 2);
    for (const Entry& entry : entries) {
        appendLittleEndian(tiff, entry.tag, 2);
        appendLittleEndian(tiff, entry.type, 2);
        appendLittleEndian(tiff, entry.count, 4);
        appendLittleEndian(tiff, entry.value, 4);
    }
    appendLittleEndian(tiff, 0, 4);
    if (strips > 1) {
        for (uint32_t i = 0; i < strips; ++i)
            appendLittleEndian(tiff, dataOffset, 4);
        for (uint32_t i = 0; i < strips; ++i)
            appendLittleEndian(tiff, uint32_t(stripData.size()), 4);
    }
    tiff.insert(tiff.end(), stripData.begin(), stripData.end());
    return tiff;
}

// A lossy WebP key frame claiming the size, of 64 bytes in all.
Bytes lossyWebPClaiming()
{
    constexpr uint32_t firstPartitionLength = 20;
    const uint32_t frameTag = 0 /* key frame */ | 1 << 4 /* shown */ | firstPartitionLength << 5;
    Bytes frame;
    appendLittleEndian(frame, frameTag, 3);
    frame.insert(frame.end(), { 0x9D, 0x01, 0x2A });
    appendLittleEndian(frame, claimedWidth, 2);
    appendLittleEndian(frame, claimedHeight, 2);
    frame.resize(44, 0x5A);
    Bytes chunks;
    appendChunk(chunks, "VP8 ", frame);
    return riffWebP(chunks);
}

// ---- The table ----------------------------------------------------------------------------------

enum class Kind { JPEG, PNG, TIFF, LossyWebP, LosslessWebP };

struct Case {
    const char* name;
    Kind kind;
    Bytes hostile;
    // Refused before anything of the claimed size is allocated, since the format bounds what its
    // data can code; otherwise the pixels grew with the rows decoded before the data gave out.
    bool refusedBeforeAllocating;
};

TEST(ImageDecoderSizeClaimTest, HeadersClaimingMoreThanTheirDataAreRefusedWithinTheMemoryOfAnHonestFile)
{
    TemporaryFolder folder;
    const TestPicture picture = patternPicture(800, 800, false);
    PNGLayout pngWithExif = pngLayout(picture, false);
    pngWithExif.exif = bareExifWithOrientation(6);
    const Bytes honestPNG = encodePNG(pngWithExif);
    const std::map<Kind, Bytes> honest = {
        { Kind::JPEG, encodeJPEG(picture) },
        { Kind::PNG, honestPNG },
        { Kind::TIFF, encodeTIFF(picture, {}, folder.path()) },
        { Kind::LossyWebP, encodeWebP(picture, false, false) },
        { Kind::LosslessWebP, encodeWebP(picture, true, false) },
    };
    const Bytes& baseline = honest.at(Kind::JPEG);
    const Bytes someScanData = { 0x12, 0x34, 0x56, 0x78 };
    Bytes exifClaim(honestPNG.begin(), honestPNG.begin() + 33); // signature and IHDR
    appendBigEndian(exifClaim, 1'300'000'000, 4);
    exifClaim.insert(exifClaim.end(), { 'e', 'X', 'I', 'f', 'M', 'M', 0, 42 });
    const Bytes someStripData(26, 0x81);

    const Case cases[] = {
        { "JPEG cut after its header", Kind::JPEG, jpegClaiming(baseline, someScanData), true },
        { "progressive JPEG cut after its header", Kind::JPEG,
          jpegClaiming(encodeJPEG(picture, { .progressive = true }), someScanData), true },
        { "JPEG whose bytes are comments after a cut scan", Kind::JPEG, jpegClaiming(baseline, someScanData, commentSegments(5)),
          true },
        { "JPEG whose scan is empty restart intervals", Kind::JPEG,
          jpegClaiming(encodeJPEG(picture, { .restartInterval = 64 }), emptyRestartIntervals(150'000)), true },
        { "arithmetic-coded JPEG cut after its header", Kind::JPEG,
          jpegClaiming(encodeJPEG(picture, { .arithmetic = true }), someScanData), false },
        { "PNG whose eXIf chunk claims 1.3 GB", Kind::PNG, exifClaim, true },
        { "PNG whose image data cannot inflate to its size", Kind::PNG,
          pngClaiming([] {
              Bytes rest = pngChunk("IDAT", Bytes(1024, 0x5A));
              const Bytes end = pngChunk("IEND", {});
              rest.insert(rest.end(), end.begin(), end.end());
              return rest;
          }()),
          true },
        { "uncompressed TIFF", Kind::TIFF, tiffClaiming(COMPRESSION_NONE, someStripData), true },
        { "PackBits TIFF", Kind::TIFF, tiffClaiming(COMPRESSION_PACKBITS, someStripData), true },
        { "LZW TIFF", Kind::TIFF, tiffClaiming(COMPRESSION_LZW, someStripData), true },
        { "Deflate TIFF", Kind::TIFF, tiffClaiming(COMPRESSION_ADOBE_DEFLATE, someStripData), true },
        { "ZSTD TIFF", Kind::TIFF, tiffClaiming(COMPRESSION_ZSTD, someStripData), true },
        { "JPEG-compressed TIFF", Kind::TIFF, tiffClaiming(COMPRESSION_JPEG, jpegClaiming(baseline, someScanData)), true },
        { "CCITT group 4 TIFF", Kind::TIFF, tiffClaiming(COMPRESSION_CCITTFAX4, someStripData, 1), true },
        { "TIFF of a compression scheme libtiff has no codec for", Kind::TIFF, tiffClaiming(12207, someStripData), true },
        { "TIFF in strips of a codec with no bound (LZMA)", Kind::TIFF,
          tiffClaiming(COMPRESSION_LZMA, someStripData, 8, 16), false },
        { "lossy WebP", Kind::LossyWebP, lossyWebPClaiming(), true },
        { "lossless WebP header over nothing", Kind::LosslessWebP, webPHeaderOnly(claimedWidth, claimedHeight), true },
    };

    std::map<Kind, DecodeCost> honestCosts;
    for (const auto& [kind, data] : honest) {
        honestCosts[kind] = costOfDecoding(data);
        ASSERT_TRUE(honestCosts[kind].decoded) << "honest file of kind " << int(kind);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeCost& reference = honestCosts[c.kind];
        const DecodeCost cost = costOfDecoding(c.hostile);
        EXPECT_FALSE(cost.decoded);
        EXPECT_LE(cost.peakResidentGrowth, 2 * reference.peakResidentGrowth);
        if (AllocationProbe::available() && c.refusedBeforeAllocating) {
            EXPECT_LE(cost.largestAllocation, 2 * reference.largestAllocation);
        }
    }
}

// The bound leaves room for files cut short: a photograph spends many bits on each block, so even a
// small part of its data could have coded the whole picture, and the missing rows come out grey.
// Only data too short to code the picture at half a bit a block is refused, before any pixels.
TEST(ImageDecoderSizeClaimTest, CutJPEGsAreReadWhileTheirDataCouldHaveCodedThePicture)
{
    const auto cutTo = [](const Bytes& jpeg, double fraction) {
        size_t scan = 0;
        for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
                scan = i;
        }
        return Bytes(jpeg.begin(), jpeg.begin() + long(scan + size_t(double(jpeg.size() - scan) * fraction)));
    };
    const Bytes photograph = encodeJPEG(patternPicture(512, 512, false));
    const Bytes flat = encodeJPEG(solidPicture(512, 512, { 90, 140, 200, 255 }));

    SystemLogCapture log;
    const auto image = ImageDecoder::imageWithData(cutTo(photograph, 0.05));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelHeight(), 512u);
    EXPECT_EQ(log.count("damaged"), 1u);

    AllocationProbe probe;
    EXPECT_EQ(ImageDecoder::imageWithData(cutTo(flat, 0.05)), nullptr);
    EXPECT_EQ(log.count("too short for the size of the picture"), 1u);
    if (AllocationProbe::available()) {
        EXPECT_LT(probe.largestAllocation(), 512u * 512 * 4);
    }
}

// libpng allocates a chunk's length before it reads the chunk; a chunk the file cannot hold is
// never shown to it, and damage after the pixels does not cost the picture.
TEST(ImageDecoderSizeClaimTest, ChunksAfterThePixelsThatTheFileCannotHoldAreNeverAllocated)
{
    const TestPicture picture = patternPicture(64, 48, false);
    Bytes png = encodePNG(picture, false);
    ASSERT_GT(png.size(), 12u);
    png.erase(png.end() - 12, png.end()); // the IEND chunk
    appendBigEndian(png, 1'300'000'000, 4);
    png.insert(png.end(), { 'e', 'X', 'I', 'f', 'M', 'M', 0, 42 });

    AllocationProbe probe;
    const auto image = ImageDecoder::imageWithData(png);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels(), opaqueCopy(picture.rgba));
    if (AllocationProbe::available()) {
        EXPECT_LT(probe.largestAllocation(), size_t(1) << 20);
    }
}

// An HEVC item's parameter sets say what picture libheif decodes and allocates; one larger than the
// size the item declares is refused before decoding, while the honest file decodes.
TEST(ImageDecoderSizeClaimTest, HEVCPicturesLargerThanTheSizeTheirItemDeclaresAreRefused)
{
    const Bytes honest = encodeHEIC(patternPicture(256, 128, false));
    ASSERT_NE(ImageDecoder::imageWithData(honest), nullptr);
    Bytes declaringLess = honest;
    const auto ispe = std::search(declaringLess.begin(), declaringLess.end(), std::begin("ispe"), std::end("ispe") - 1);
    ASSERT_NE(ispe, declaringLess.end());
    const size_t at = size_t(ispe - declaringLess.begin()) + 8; // after the type and the version and flags
    for (size_t i = 0; i < 8; ++i)
        declaringLess[at + i] = i % 4 == 3 ? 16 : 0; // 16 x 16

    SystemLogCapture log;
    EXPECT_EQ(ImageDecoder::imageWithData(declaringLess), nullptr);
    EXPECT_EQ(log.count("the coded picture (256 x 128) is larger than the image's declared size (16 x 16)"), 1u);
}

// A grid's tiles are cropped to its canvas, never stretched: a canvas within what its rows and
// columns of tiles cover is read, one beyond it is refused before libheif allocates it. The grid
// is a kept fuzz find's, one 64 x 64 tile, with its description and declared size rewritten.
TEST(ImageDecoderSizeClaimTest, AGridsCanvasBeyondWhatItsTilesCoverIsRefused)
{
    const Bytes found = readFileBytes(testDataDirectory() / "Platform" / "fixtures" / "fuzz-finds" / "ImageDecoder"
                                      / "heic-grid-claiming-65279x65363-over-one-64x64-tile.heic");
    ASSERT_EQ(found.size(), 1036u);
    // The grid's description in its "idat" box, and the size the grid item declares ("ispe").
    constexpr size_t rowsAt = 97, widthAt = 99, declaredAt = 390;
    ASSERT_EQ(found[widthAt], 0xFE);
    ASSERT_EQ(found[declaredAt + 3], 16u) << "the grid's 16 x 16";
    struct Case {
        uint8_t rows, columns;
        uint16_t width, height;
        bool refused;
    };
    const Case cases[] = {
        { 1, 1, 64, 64, false }, { 1, 1, 40, 50, false }, { 1, 2, 100, 64, false }, { 2, 1, 64, 128, false },
        { 1, 1, 65, 64, true },  { 1, 1, 64, 65, true },  { 2, 1, 100, 64, true },  { 1, 2, 64, 128, true },
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns) + " tiles, canvas " + size);
        Bytes grid = found;
        grid[rowsAt] = uint8_t(c.rows - 1);
        grid[rowsAt + 1] = uint8_t(c.columns - 1);
        const uint8_t sides[] = { uint8_t(c.width >> 8), uint8_t(c.width), uint8_t(c.height >> 8), uint8_t(c.height) };
        std::copy(std::begin(sides), std::end(sides), grid.begin() + widthAt);
        for (size_t side = 0; side < 2; ++side) {
            grid[declaredAt + side * 4 + 2] = sides[side * 2];
            grid[declaredAt + side * 4 + 3] = sides[side * 2 + 1];
        }
        SystemLogCapture log;
        const auto image = ImageDecoder::imageWithData(grid);
        EXPECT_EQ(log.count("the grid's canvas (" + size + ") is larger than its"), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(image, nullptr);
        } else if (c.rows * c.columns == 1 && c.width == c.height) {
            // The tile whole (turned by the grid's own "irot", which a square does not show).
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->pixelWidth(), c.width);
        }
    }
}

// Inputs the fuzzers found, kept so they keep being read cleanly: a WebP whose colour profile's
// description claims 400 MB (its header is read without allocating the claim), and an
// arithmetic-coded progressive JPEG of 266 bytes that legitimately codes a plain 47-megapixel
// picture (arithmetic coding has no bound on what a byte can code), decoded like an honest one,
// a TIFF with custom tags libtiff cannot type, which was slow only on a loaded machine, and four
// HEICs whose grid asks for a canvas far beyond its one 64 x 64 tile, refused before decoding: one
// of 65279 x 65363 (libheif would allocate 4.3 GB for it), one of 14441 x 27759 whose description
// lies past the end of its "idat" box, where libheif reads it from, and three of 12000 x 11000,
// within the loader's limits, whose thumbnails took seconds and half a gigabyte, one of them
// over a tile that declares no size and whose HEVC configuration cannot be read, one whose tile
// reference gives a size beyond its box (libheif reads the reference whatever its size says), and
// one whose location box gives an index size in version 1 (libheif reads indices in version 2 only).
TEST(ImageDecoderSizeClaimTest, KeptFuzzFindsAreReadCleanly)
{
    const auto finds = testDataDirectory() / "Platform" / "fixtures" / "fuzz-finds";
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(finds / "ImageSourceProperties")) {
        const Bytes data = readFileBytes(entry.path());
        AllocationProbe probe;
        const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(data);
        EXPECT_FALSE(properties.description().empty()) << entry.path();
        if (AllocationProbe::available()) {
            EXPECT_LT(probe.largestAllocation(), size_t(16) << 20) << entry.path();
        }
        ++seen;
    }
    for (const auto& entry : std::filesystem::directory_iterator(finds / "ImageDecoder")) {
        const auto image = ImageDecoder::imageWithData(readFileBytes(entry.path()));
        if (image) {
            EXPECT_EQ(image->pixels().size(), size_t(image->pixelWidth()) * image->pixelHeight() * 4) << entry.path();
        }
        ++seen;
    }
    EXPECT_EQ(seen, 10u);

    const std::pair<const char*, const char*> grids[] = {
        { "heic-grid-claiming-65279x65363-over-one-64x64-tile.heic", "too large (65279 x 65363)" },
        { "heic-grid-read-past-its-idat-claiming-14441x27759.heic", "too large (14441 x 27759)" },
        { "heic-grid-claiming-12000x11000-over-one-64x64-tile.heic",
          "the grid's canvas (12000 x 11000) is larger than its 1 x 1 tiles of 64 x 64 cover" },
        { "heic-grid-claiming-12000x11000-over-a-tile-that-declares-no-size.heic", "a tile of the grid has no size" },
        { "heic-grid-claiming-12000x11000-through-a-reference-of-wrong-size.heic",
          "the grid's canvas (12000 x 11000) is larger than its 1 x 1 tiles of 64 x 64 cover" },
        { "heic-grid-claiming-12000x11000-located-by-a-version-1-index.heic",
          "the grid's canvas (12000 x 11000) is larger than its 1 x 1 tiles of 528 x 16 cover" },
    };
    for (const auto& [file, refusal] : grids) {
        const std::string path = (finds / "ImageDecoder" / file).string();
        // The whole picture, and the thumbnails of the photo browsers, plain and upright.
        const std::function<std::shared_ptr<platform::Image>()> reads[] = {
            [&] { return ImageDecoder::imageWithData(readFileBytes(path)); },
            [&] { return platform::ImageSource::thumbnailAtPath_maxPixelSize(path, 120); },
            [&] { return platform::ImageSource::uprightThumbnailAtPath_maxPixelSize(path, 120); },
        };
        for (const auto& read : reads) {
            SystemLogCapture log;
            AllocationProbe probe;
            EXPECT_EQ(read(), nullptr) << file;
            EXPECT_EQ(log.count(refusal), 1u) << file;
            if (AllocationProbe::available()) {
                EXPECT_LT(probe.largestAllocation(), size_t(16) << 20) << file;
            }
        }
    }
}

} // namespace
