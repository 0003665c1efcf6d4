#include "CompositorReference.h"
#include "CompositorSettings.h"
#include "CompositorTestSupport.h"
#include "DiskCachedImage.h"
#include "ExifSupport.h"
#include "GLES.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageManipLUT.h"
#include "JPEGTestSupport.h"
#include "NSFileManager.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "TiledGreyscaleCompositor.h"
#include "UIDevice.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

using namespace platform;
using namespace tavric::test;

namespace {

constexpr uint32_t kWidth = 96, kHeight = 64;

// A save allocation that cuts the 96-pixel-wide photo into strips of 13 rows: five strips, the
// last of 12 rows, each wrapped into a 36-pixel-wide tile.
constexpr uint64_t kStripAllocation = 3 * 4 * kWidth * 13;

using NeutralSettings = TestCompositorSettings;

// Pixels decoded straight through libjpeg, as the JPEG reader hands them on: RGBX rows.
struct Decoded {
    uint32_t width = 0, height = 0;
    Bytes rgbx;
    std::array<uint8_t, 4> at(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = &rgbx[(size_t(y) * width + x) * 4];
        return { p[0], p[1], p[2], 255 };
    }
};

Decoded decodeJPEG(const std::filesystem::path& path)
{
    Decoded decoded;
    const Bytes bytes = readFileBytes(path);
    if (bytes.empty())
        return decoded;
    jpeg_decompress_struct info {};
    TestJPEGErrors errors {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = testJPEGErrorExit;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return Decoded {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBX;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    decoded.width = info.output_width;
    decoded.height = info.output_height;
    decoded.rgbx.resize(size_t(decoded.width) * decoded.height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decoded.rgbx.data() + size_t(info.output_scanline) * decoded.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return decoded;
}

Bytes sRGBProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "sRGB IEC61966-2.1");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return saveProfile(profile);
}

// The photo: smooth gradients, distinct in every channel, that survive JPEG nearly unchanged.
TestPicture photoPicture()
{
    TestPicture picture { kWidth, kHeight, smoothTestPicture(kWidth, kHeight) };
    return picture;
}

// EXIF value of each platform orientation (0 up ... 7 right-mirrored).
constexpr int exifValueOf[8] = { 1, 3, 8, 6, 2, 4, 5, 7 };

bool turnsSideways(int orientation) { return orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7; }

// Where the stored pixel (x, y) of a w x h image lands in the upright photo, from the EXIF
// definitions of the place of row 0 and column 0.
std::array<uint32_t, 2> uprightPixel(int orientation, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    switch (exifValueOf[orientation]) {
    case 2: return { w - 1 - x, y };
    case 3: return { w - 1 - x, h - 1 - y };
    case 4: return { x, h - 1 - y };
    case 5: return { y, x };
    case 6: return { h - 1 - y, x };
    case 7: return { h - 1 - y, w - 1 - x };
    case 8: return { y, w - 1 - x };
    default: return { x, y };
    }
}

enum class Road { JPEGReader, GeneralReaderPNG };

// The original as the session keeps it: a JPEG in sRGB (the JPEG reader's road) or a PNG (the
// general reader's road), the orientation in its EXIF block.
std::shared_ptr<DiskCachedImage> keptOriginal(const std::filesystem::path& folder, Road road, int orientation, Decoded* pixels)
{
    const TestPicture picture = photoPicture();
    const auto path = folder / (road == Road::JPEGReader ? "photo.jpg" : "photo.png");
    if (road == Road::JPEGReader) {
        JPEGOptions options;
        options.iccProfile = sRGBProfile();
        if (orientation)
            options.exifBlock = exifBlockWithOrientation(exifValueOf[orientation]);
        writeFileBytes(path, encodeJPEG(picture, options));
        *pixels = decodeJPEG(path);
    } else {
        PNGLayout layout = pngLayout(picture, false);
        if (orientation)
            layout.exif = bareExifWithOrientation(exifValueOf[orientation]);
        writeFileBytes(path, encodePNG(layout));
        *pixels = Decoded { picture.width, picture.height, picture.rgba };
    }
    auto original = DiskCachedImage::initWithImageFileAtPath_andMetadata(path.string(), Value());
    EXPECT_TRUE(original);
    if (original) {
        EXPECT_EQ(original->imageFileIsDecodableSRGBJPEG(), road == Road::JPEGReader);
    }
    return original;
}

// The mask at half the upright size: colour (0) in the upright top-left quarter, grey elsewhere.
std::shared_ptr<SingleChannelTexture> quarterMask(int orientation)
{
    const uint32_t w = (turnsSideways(orientation) ? kHeight : kWidth) / 2, h = (turnsSideways(orientation) ? kWidth : kHeight) / 2;
    Bytes bytes(size_t(w) * h, 255);
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w / 2; ++x)
            bytes[size_t(y) * w + x] = 0;
    auto mask = SingleChannelTexture::initWithContentSize({ w, h });
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(bytes.data(), int64_t(bytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    return mask;
}

// `djpeg` (libjpeg-turbo's own decoder) reads the file; the width and height of its PPM output.
std::array<int, 2> djpegSize(const std::filesystem::path& jpeg, const std::filesystem::path& ppm)
{
    const std::string out = ppm.string(), in = jpeg.string();
    const char* argv[] = { "djpeg", "-outfile", out.c_str(), in.c_str(), nullptr };
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return { -1, -1 };
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return { -1, -1 };
    std::ifstream stream(ppm);
    std::string magic;
    int width = -1, height = -1;
    stream >> magic >> width >> height;
    return magic == "P6" ? std::array<int, 2> { width, height } : std::array<int, 2> { -1, -1 };
}

// Lossy output: the reference's range is widened by what a quality-95 JPEG of smooth content
// moves a pixel.
constexpr int kJPEGTolerance = 5;

class TiledGreyscaleCompositorGLTest : public ::testing::Test {
protected:
    void SetUp() override { setTemporaryDirectoryForTesting(temporary.path().string()); }
    void TearDown() override
    {
        setTemporaryDirectoryForTesting("");
        OpenGLUtils::setOpenGLCallsProhibited(false);
    }

    std::shared_ptr<TiledGreyscaleCompositor> compositor(const std::shared_ptr<CompositorSettings>& settings,
                                                         uint64_t allocation = kStripAllocation)
    {
        auto tiled = TiledGreyscaleCompositor::init();
        tiled->setManipSettings(settings);
        tiled->setSaveAllocationSizeForTesting(allocation);
        return tiled;
    }

    // One tile drawn as the export draws it into `renderBuffer` (the tile's size): the tile pass
    // set up for the image, the strip starting at `rowStart`; the pixels read back.
    static std::vector<uint8_t> drawnTile(TiledGreyscaleCompositor& tiled, const std::shared_ptr<SingleChannelTexture>& mask,
                                          QMSize imageSize, int orientation, const OpenGLTexture& tile,
                                          OffscreenRenderBuffer& renderBuffer, uint64_t rowStart, bool maskSampledNearest = false)
    {
        std::vector<uint8_t> pixels(size_t(renderBuffer.width()) * size_t(renderBuffer.height()) * 4);
        renderBuffer.bind();
        glViewport(0, 0, renderBuffer.width(), renderBuffer.height());
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        tiled.setUpTilePass(mask, imageSize, orientation, { tile.pixelsWide(), tile.pixelsHigh() }, maskSampledNearest);
        tiled.setStripRowStart(rowStart);
        tiled.drawTile_viewTransform(tile, renderBuffer.pixelProjection().get());
        renderBuffer.getRGBAPixelDataRaw(pixels.data());
        glEnable(GL_BLEND);
        return pixels;
    }

    std::vector<std::string> temporaryNames() const
    {
        return NSFileManager::defaultManager().contentsOfDirectoryAtPath(temporary.path().string()).value_or(std::vector<std::string>());
    }
    std::string outputPath() const { return (temporary / "tiledComposite.jpg").string(); }

    TemporaryFolder temporary;
    TemporaryFolder originals;
};

TEST_F(TiledGreyscaleCompositorGLTest, TheLayoutTakesTheDevicesAllocationAndTheGPUsLimit)
{
    const uint64_t maxSide = uint64_t(std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize()));
    struct Case {
        int32_t memory;
        uint64_t allocation;
        // Strips and tile of a 4032 x 3024 photo where the GPU takes 4096-pixel sides or more.
        uint64_t strips, stripHeight, tileWidth, tileHeight;
    };
    const Case cases[] = {
        { 1024 << 20, 100ull << 20, 2, 1512, 2470, 2469 },
        { 512 << 20, 64ull << 20, 3, 1008, 2016, 2016 },
        { 200 << 20, 20ull << 20, 7, 432, 1320, 1320 },
    };
    auto tiled = TiledGreyscaleCompositor::init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memory);
        UIDevice::currentDevice().setPhysicalMemoryReportForTesting(c.memory);
        ASSERT_EQ(UIDevice::currentDevice().maxSaveAllocationSize(), c.allocation);
        tiled->tileSizeForImage({ 4032, 3024 });
        auto expected = TiledGreyscaleCompositor::stripLayoutFor(4032, 3024, c.allocation, maxSide);
        EXPECT_EQ(tiled->numStrips(), expected.numStrips);
        EXPECT_EQ(tiled->stripHeight(), expected.stripHeight);
        EXPECT_EQ(tiled->pixelPitch(), expected.pixelPitch);
        EXPECT_EQ(tiled->numTilePixels(), expected.numTilePixels);
        EXPECT_TRUE(qm_size_equal_to_size(tiled->tileSize(), expected.tileSize));
        if (maxSide >= 4096) {
            EXPECT_EQ(tiled->numStrips(), c.strips);
            EXPECT_EQ(tiled->stripHeight(), c.stripHeight);
            EXPECT_EQ(tiled->tileSize().width, c.tileWidth);
            EXPECT_EQ(tiled->tileSize().height, c.tileHeight);
        }
    }
}

// The export holds four strip buffers, the tile texture and the render buffer at once: together a
// megabyte and a half at most, for a phone's photo as for 200 megapixels, so that the export adds
// next to nothing to an editor that already holds the photo's textures. Where the strips' rows fit
// the GL limit the tile is two strips, a row of the photo a row of the tile (so the rasteriser's
// blocks are neighbours in the photo and in its mask); a row wider than the limit, or a strip
// taller than it, is wrapped into a tile of its own within the limit.
TEST_F(TiledGreyscaleCompositorGLTest, TheExportsStripsStaySmallAndLieRowUnderRowWhereTheyFit)
{
    const uint64_t maxSide = uint64_t(std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize()));
    auto tiled = TiledGreyscaleCompositor::init();
    const struct {
        QMSize size;
        bool rowUnderRow;
    } cases[] = {
        { { 4032, 3024 }, true },
        { { 6000, 4000 }, true },
        { { 16320, 12240 }, maxSide >= 16320 },
        { { maxSide + 1, 40 }, false },
        // A strip of a one-pixel-wide photo holds more rows than the limit.
        { { 1, 4 * maxSide }, false },
    };
    for (const auto& c : cases) {
        const QMSize size = c.size;
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        tiled->tileSizeForExportOfImage(size);
        const uint64_t stripsPerTile = tiled->stripsPerTile();
        ASSERT_GE(stripsPerTile, 1u);
        EXPECT_EQ(tiled->numTilePixels() % stripsPerTile, 0u);
        const uint64_t stripBufferPixels = tiled->numTilePixels() / stripsPerTile;
        EXPECT_LE(4 * 4 * stripBufferPixels + 2 * 4 * tiled->numTilePixels(), uint64_t(3) << 19);
        EXPECT_GE(tiled->pixelPitch(), size.width) << "a strip holds whole rows";
        EXPECT_GE(tiled->numStrips() * tiled->stripHeight(), size.height);
        EXPECT_GE(stripBufferPixels, tiled->pixelPitch());
        EXPECT_LE(tiled->tileSize().width, maxSide);
        EXPECT_LE(tiled->tileSize().height, maxSide);
        const bool rowUnderRow = tiled->tileSize().width == size.width && tiled->tileSize().height == stripsPerTile * tiled->stripHeight();
        EXPECT_EQ(rowUnderRow, c.rowUnderRow);
        EXPECT_EQ(stripsPerTile, c.rowUnderRow ? 2u : 1u);
    }
}

// The export of each orientation on both readers' roads, in several strips, against the photo
// turned upright here: colour exactly in the upright top-left quarter, the adjusted grey elsewhere.
TEST_F(TiledGreyscaleCompositorGLTest, TheMaskFollowsTheUprightPhotoWhileThePixelsKeepTheirStoredOrientation)
{
    auto settings = std::make_shared<NeutralSettings>();
    const CompositorReferenceSettings reference = settings->reference();
    for (Road road : { Road::JPEGReader, Road::GeneralReaderPNG })
        for (int orientation = 0; orientation < 8; ++orientation) {
            SCOPED_TRACE(std::string(road == Road::JPEGReader ? "JPEG reader" : "general reader") + ", orientation "
                         + std::to_string(orientation));
            TemporaryFolder folder;
            Decoded original;
            auto kept = keptOriginal(folder.path(), road, orientation, &original);
            ASSERT_TRUE(kept);
            auto tiled = compositor(settings);
            auto path = tiled->processImage_blendMaskTexture(kept, quarterMask(orientation));
            ASSERT_TRUE(path);
            EXPECT_EQ(*path, outputPath());
            EXPECT_EQ(tiled->numStrips(), 5u);
            EXPECT_EQ(tiled->stripHeight(), 13u);
            EXPECT_EQ(tiled->stripsPerTile(), 2u) << "two strips a draw, the last draw with one";

            EXPECT_EQ(djpegSize(*path, folder / "out.ppm"), (std::array<int, 2> { int(kWidth), int(kHeight) }));
            const Bytes file = readFileBytes(*path);
            auto exif = exifDataFromFile(*path);
            if (orientation == 0) {
                EXPECT_FALSE(exif) << "an upright export carries no EXIF block";
            } else {
                ASSERT_GE(file.size(), 4u);
                EXPECT_EQ(file[3], 0xE1) << "the EXIF block follows the start of image";
                EXPECT_EQ(exifOrientationValue(exif.get()), exifValueOf[orientation]);
            }

            const Decoded output = decodeJPEG(*path);
            ASSERT_EQ(output.width, kWidth);
            ASSERT_EQ(output.height, kHeight);
            const uint32_t uw = turnsSideways(orientation) ? kHeight : kWidth, uh = turnsSideways(orientation) ? kWidth : kHeight;
            int failures = 0, colour = 0, grey = 0;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    auto [u, v] = uprightPixel(orientation, x, y, kWidth, kHeight);
                    // Three pixels clear of the quarter's edge: the mask is half size and linear,
                    // and the JPEG blurs.
                    const bool inside = u + 3 < uw / 2 && v + 3 < uh / 2;
                    const bool outside = u >= uw / 2 + 3 || v >= uh / 2 + 3;
                    if (!inside && !outside)
                        continue;
                    (inside ? colour : grey)++;
                    auto pixel = referenceAdjustedPixel(original.at(x, y), reference, CompositorVariant::Adjusted);
                    auto expected = referenceComposite(pixel, reference, CompositorVariant::Adjusted, inside ? 0 : 1, 0, 1, false);
                    auto actual = output.at(x, y);
                    for (size_t i = 0; i < 3; ++i)
                        if ((actual[i] < expected.lo[i] - kJPEGTolerance || actual[i] > expected.hi[i] + kJPEGTolerance)
                            && ++failures <= 3)
                            ADD_FAILURE() << (inside ? "colour" : "grey") << " expected at stored (" << x << ", " << y
                                          << "), upright (" << u << ", " << v << "): channel " << i << " is " << int(actual[i])
                                          << ", expected " << expected.lo[i] << "-" << expected.hi[i];
                }
            EXPECT_EQ(failures, 0);
            EXPECT_GT(colour, 500);
            EXPECT_GT(grey, 3000);
        }
}

// A tile wider than 2048 pixels, where a position carried at less than full precision no longer
// tells neighbouring columns apart, drawn for a strip that starts below the top of a portrait
// photo whose rows wrap across tile rows. The mask is a checkerboard at the photo's upright size,
// so each pixel samples exactly one mask value and a pixel taken from its neighbour, or from the
// other end of the row, shows the wrong layer. Every pixel of the strip is checked, each row's
// last included.
TEST_F(TiledGreyscaleCompositorGLTest, EveryColumnOfAWideTileTakesItsOwnMaskValue)
{
    constexpr uint64_t width = 1801, height = 2600, stripHeight = 2500, rowStart = 100;
    const auto layout = TiledGreyscaleCompositor::stripLayoutFor(width, stripHeight, 3 * 4 * width * stripHeight, 16384);
    ASSERT_EQ(layout.stripHeight, stripHeight);
    const QMSize tileSize = layout.tileSize;
    ASSERT_GT(tileSize.width, 2048u);
    if (uint64_t(std::min(OpenGLUtils::maxTextureSize(), OpenGLUtils::maxRenderbufferSize())) < tileSize.width)
        GTEST_SKIP() << "the GL limits are below the tile";

    const std::array<uint8_t, 4> photo { 200, 60, 30, 255 };
    std::vector<uint8_t> tilePixels(layout.numTilePixels * 4);
    for (size_t i = 0; i < tilePixels.size(); i += 4)
        std::copy(photo.begin(), photo.end(), tilePixels.begin() + ptrdiff_t(i));
    auto tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        tilePixels.data(), tileSize.width, tileSize.height, tileSize, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
    auto renderBuffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(tileSize.width), int32_t(tileSize.height), false);
    ASSERT_TRUE(renderBuffer);

    auto settings = std::make_shared<NeutralSettings>();
    const CompositorReferenceSettings reference = settings->reference();
    const auto adjusted = referenceAdjustedPixel(photo, reference, CompositorVariant::Adjusted);
    const ReferenceOutput colour = referenceComposite(adjusted, reference, CompositorVariant::Adjusted, 0, 0, 1, false);
    const ReferenceOutput grey = referenceComposite(adjusted, reference, CompositorVariant::Adjusted, 1, 0, 1, false);
    ASSERT_FALSE(colour.admits({ uint8_t(grey.lo[0]), uint8_t(grey.lo[1]), uint8_t(grey.lo[2]), 255 }));

    for (int orientation = 0; orientation < 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const bool sideways = turnsSideways(orientation);
        const uint32_t uw = uint32_t(sideways ? height : width), uh = uint32_t(sideways ? width : height);
        auto checker = [](uint32_t u, uint32_t v) { return uint8_t((u + v) % 2 ? 255 : 0); };
        std::vector<uint8_t> maskBytes(size_t(uw) * uh);
        for (uint32_t v = 0; v < uh; ++v)
            for (uint32_t u = 0; u < uw; ++u)
                maskBytes[size_t(v) * uw + u] = checker(u, v);
        auto mask = SingleChannelTexture::initWithContentSize({ uw, uh });
        mask->setPixelsWithPointer_length_pixelFormat_pixelType(maskBytes.data(), int64_t(maskBytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);

        const std::vector<uint8_t> readBack = drawnTile(*compositor(settings), mask, { width, height }, orientation, *tile, *renderBuffer, rowStart);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        int failures = 0, lastColumns = 0;
        for (uint64_t index = 0; index < width * stripHeight; ++index) {
            const uint64_t x = index % width, y = rowStart + index / width;
            auto [u, v] = uprightPixel(orientation, uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height));
            const bool isGrey = checker(u, v) == 255;
            const uint8_t* p = &readBack[index * 4];
            const std::array<uint8_t, 4> actual { p[0], p[1], p[2], p[3] };
            if (x == width - 1)
                ++lastColumns;
            if (!(isGrey ? grey : colour).admits(actual) && ++failures <= 3)
                ADD_FAILURE() << (isGrey ? "grey" : "colour") << " expected at stored (" << x << ", " << y << "), tile ("
                              << index % tileSize.width << ", " << index / tileSize.width << "): " << int(p[0]) << " " << int(p[1])
                              << " " << int(p[2]);
        }
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(lastColumns, int(stripHeight));
    }
}

// A mask at the upright photo's size is sampled at its nearest texel during the export: the tile
// drawn so is the one drawn with the mask's linear filtering, byte for byte, in every orientation,
// and so is a tile laid row under row whose mask's place is interpolated from its corners.
// The photo is as wide as a camera's, so a sampled place lands a hair either side of a texel's
// centre, and the strip lies near its bottom; the mask is noise, so a neighbour's weight of even
// 1/256 moves the output. A mask of another size keeps its linear filtering, and the mask is
// filtered linearly again once the export is done.
TEST_F(TiledGreyscaleCompositorGLTest, AMaskAtThePhotosSizeSampledNearestGivesTheLinearSamplesOutput)
{
    constexpr uint64_t width = 4001, height = 3000, stripHeight = 40, rowStart = 2950;
    const auto layout = TiledGreyscaleCompositor::stripLayoutFor(width, stripHeight, 3 * 4 * width * stripHeight, 16384);
    ASSERT_EQ(layout.stripHeight, stripHeight);
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    // The strip wrapped into a nearly square tile, and laid row under row as the export lays it
    // where its rows fit the GL limit.
    struct TileShape {
        QMSize size;
        uint64_t pixels;
    };
    const TileShape shapes[] = { { layout.tileSize, layout.numTilePixels }, { { width, stripHeight }, width * stripHeight } };
    for (const TileShape& shape : shapes) {
        const QMSize tileSize = shape.size;
        SCOPED_TRACE("tile " + std::to_string(tileSize.width) + " x " + std::to_string(tileSize.height));
        std::vector<uint8_t> tilePixels(shape.pixels * 4);
        for (auto& byte : tilePixels)
            byte = noise();
        auto tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
            tilePixels.data(), tileSize.width, tileSize.height, tileSize, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
        auto renderBuffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(tileSize.width), int32_t(tileSize.height), false);
        ASSERT_TRUE(renderBuffer);
        auto settings = NeutralSettings::strong();
        auto filterOf = [](const SingleChannelTexture& mask) {
            glBindTexture(GL_TEXTURE_2D, mask.name());
            GLint minFilter = 0, magFilter = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
            return std::array<GLint, 2> { minFilter, magFilter };
        };
        const std::array<GLint, 2> linear { GL_LINEAR, GL_LINEAR }, nearest { GL_NEAREST, GL_NEAREST };

        for (int orientation = 0; orientation < 8; ++orientation) {
            SCOPED_TRACE("orientation " + std::to_string(orientation));
            const bool sideways = turnsSideways(orientation);
            const QMSize upright { sideways ? height : width, sideways ? width : height };
            std::vector<uint8_t> maskBytes(upright.width * upright.height);
            for (auto& byte : maskBytes)
                byte = noise();
            auto mask = SingleChannelTexture::initWithContentSize(upright);
            mask->setPixelsWithPointer_length_pixelFormat_pixelType(maskBytes.data(), int64_t(maskBytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);

            auto tiled = compositor(settings);
            auto draw = [&](bool maskSampledNearest = false) {
                return drawnTile(*tiled, mask, { width, height }, orientation, *tile, *renderBuffer, rowStart, maskSampledNearest);
            };
            ASSERT_EQ(filterOf(*mask), linear);
            const std::vector<uint8_t> linearOutput = draw();
            {
                TiledGreyscaleCompositor::NearestMaskSampling sampling(mask, { width, height }, orientation);
                EXPECT_TRUE(sampling.isNearest());
                EXPECT_EQ(filterOf(*mask), nearest);
                auto differing = [&](const std::vector<uint8_t>& output) {
                    size_t count = 0;
                    for (size_t i = 0; i < linearOutput.size(); ++i)
                        count += linearOutput[i] != output[i];
                    return count;
                };
                EXPECT_EQ(differing(draw()), 0u) << "of " << linearOutput.size() << " bytes";
                EXPECT_FALSE(tiled->takesMaskPlaceFromVertices());
                const std::vector<uint8_t> interpolated = draw(sampling.isNearest());
                const bool rowUnderRow = tileSize.width == width;
                EXPECT_EQ(tiled->takesMaskPlaceFromVertices(), rowUnderRow);
                EXPECT_EQ(differing(interpolated), 0u) << "of " << linearOutput.size() << " bytes, mask place from the corners";
            }
            EXPECT_EQ(filterOf(*mask), linear);
            ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

            // Half the size, or the upright size unturned for a sideways photo: the texels do not line up.
            auto half = SingleChannelTexture::initWithContentSize({ upright.width / 2, upright.height / 2 });
            auto unturned = SingleChannelTexture::initWithContentSize({ width, height });
            for (const auto& other : { half, unturned }) {
                if (other->contentSize().width == upright.width)
                    continue;
                TiledGreyscaleCompositor::NearestMaskSampling sampling(other, { width, height }, orientation);
                EXPECT_FALSE(sampling.isNearest());
                EXPECT_EQ(filterOf(*other), linear);
            }
        }
    }
}

// A strip laid row under row is drawn by a program of its own whatever the mask's size: with a
// mask smaller than the photo, filtered linearly as the session's mask of a photo shown from its
// reduced decode is, its bytes are the wrapped tile's in every orientation. The photo is as wide
// as a camera's and the strip lies near its bottom, so a pixel's place taken a row or a column
// off, or any of the draw's settings not arriving whole, moves the noise's output.
TEST_F(TiledGreyscaleCompositorGLTest, AStripLaidRowUnderRowGivesTheWrappedTilesBytesWithASmallerMask)
{
    constexpr uint64_t width = 4001, height = 3000, stripHeight = 40, rowStart = 2950;
    const auto layout = TiledGreyscaleCompositor::stripLayoutFor(width, stripHeight, 3 * 4 * width * stripHeight, 16384);
    ASSERT_EQ(layout.stripHeight, stripHeight);
    ASSERT_NE(layout.tileSize.width, width);
    uint32_t seed = 987;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    std::vector<uint8_t> strip(layout.numTilePixels * 4, 0);
    for (size_t i = 0; i < width * stripHeight * 4; ++i)
        strip[i] = noise();
    auto settings = NeutralSettings::strong();
    auto draw = [&](const std::shared_ptr<SingleChannelTexture>& mask, int orientation, QMSize tileSize) {
        auto tile = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
            strip.data(), tileSize.width, tileSize.height, tileSize, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
        auto renderBuffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(tileSize.width), int32_t(tileSize.height), false);
        auto tiled = compositor(settings);
        std::vector<uint8_t> pixels = drawnTile(*tiled, mask, { width, height }, orientation, *tile, *renderBuffer, rowStart);
        EXPECT_EQ(tiled->drawsRowUnderRow(), tileSize.width == width);
        EXPECT_FALSE(tiled->takesMaskPlaceFromVertices());
        pixels.resize(width * stripHeight * 4);
        return pixels;
    };
    for (int orientation = 0; orientation < 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const bool sideways = turnsSideways(orientation);
        // About a third of the upright size on each side, as a camera photo's display-size mask.
        const QMSize maskSize { (sideways ? height : width) * 1000 / 2930, (sideways ? width : height) * 1000 / 2930 };
        std::vector<uint8_t> maskBytes(maskSize.width * maskSize.height);
        for (auto& byte : maskBytes)
            byte = noise();
        auto mask = SingleChannelTexture::initWithContentSize(maskSize);
        mask->setPixelsWithPointer_length_pixelFormat_pixelType(maskBytes.data(), int64_t(maskBytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
        const std::vector<uint8_t> wrapped = draw(mask, orientation, layout.tileSize);
        const std::vector<uint8_t> rowUnderRow = draw(mask, orientation, { width, stripHeight });
        size_t differing = 0;
        for (size_t i = 0; i < wrapped.size(); ++i)
            differing += wrapped[i] != rowUnderRow[i];
        EXPECT_EQ(differing, 0u) << "of " << wrapped.size() << " bytes";
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// Every road an original can take through the export (the JPEG reader with or without a
// profile to apply, the PNG and TIFF strip decoders, the whole decode of a WebP) gives the
// colours the platform's loader gives the file. The picture is flat blocks, which the output JPEG
// keeps nearly exact away from their edges, and the mask shows colour everywhere; the profile
// swaps red and blue, so a road that ignored it would be far off.
TEST_F(TiledGreyscaleCompositorGLTest, EveryKindOfOriginalExportsInTheColoursTheLoaderGivesIt)
{
    auto settings = std::make_shared<NeutralSettings>();
    const CompositorReferenceSettings reference = settings->reference();
    const TestPicture picture = blocksPicture(kWidth, kHeight);
    PNGLayout profiledPNG = pngLayout(picture, false);
    profiledPNG.iccProfile = swappedRedBlueProfile();
    PNGLayout rotatedPNG = pngLayout(picture, false);
    rotatedPNG.exif = bareExifWithOrientation(6);
    JPEGOptions profiledJPEG;
    profiledJPEG.iccProfile = swappedRedBlueProfile();
    profiledJPEG.exifBlock = exifBlockWithOrientation(8);
    struct Case {
        const char* name;
        const char* extension;
        Bytes file;
        int orientation;
    };
    const Case cases[] = {
        { "a JPEG without a profile", "jpg", encodeJPEG(picture), 0 },
        { "a JPEG under another profile", "jpg", encodeJPEG(picture, profiledJPEG), 2 },
        { "a PNG under another profile", "png", encodePNG(profiledPNG), 0 },
        { "a turned PNG", "png", encodePNG(rotatedPNG), 3 },
        { "a TIFF under another profile", "tiff", encodeTIFF(picture, { .iccProfile = swappedRedBlueProfile() }, originals.path()), 0 },
        { "a WebP", "webp", encodeWebP(picture, true, false), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const auto path = folder / (std::string("original.") + c.extension);
        writeFileBytes(path, c.file);
        auto loaded = ImageDecoder::imageWithContentsOfFile(path.string());
        ASSERT_TRUE(loaded);
        auto kept = DiskCachedImage::initWithImageFileAtPath_andMetadata(path.string(), Value());
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->imageFileIsDecodableSRGBJPEG());
        const bool sideways = turnsSideways(c.orientation);
        auto mask = makeMaskTexture(int(sideways ? kHeight : kWidth) / 2, int(sideways ? kWidth : kHeight) / 2, [](int, int) { return 0; });
        auto exported = compositor(settings)->processImage_blendMaskTexture(kept, mask);
        ASSERT_TRUE(exported);
        auto exif = exifDataFromFile(*exported);
        EXPECT_EQ(exifOrientationValue(exif.get()), c.orientation ? exifValueOf[c.orientation] : 0);
        const Decoded output = decodeJPEG(*exported);
        ASSERT_EQ(output.width, kWidth);
        ASSERT_EQ(output.height, kHeight);
        int failures = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // Clear of the blocks' edges, which the JPEG blurs.
                if (std::abs(int(x) - int(kWidth / 2)) < 4 || std::abs(int(y) - int(kHeight / 2)) < 4)
                    continue;
                const uint8_t* p = loaded->pixel(x, y);
                auto pixel = referenceAdjustedPixel({ p[0], p[1], p[2], 255 }, reference, CompositorVariant::Adjusted);
                auto expected = referenceComposite(pixel, reference, CompositorVariant::Adjusted, 0, 0, 1, false);
                auto actual = output.at(x, y);
                for (size_t i = 0; i < 3; ++i)
                    if ((actual[i] < expected.lo[i] - kJPEGTolerance || actual[i] > expected.hi[i] + kJPEGTolerance) && ++failures <= 3)
                        ADD_FAILURE() << "(" << x << ", " << y << ") channel " << i << " is " << int(actual[i]) << ", expected "
                                      << expected.lo[i] << "-" << expected.hi[i];
            }
        EXPECT_EQ(failures, 0);
    }
}

TEST_F(TiledGreyscaleCompositorGLTest, TheExportAdjustsAsTheScreenDoesInEveryStrip)
{
    // Strong settings and a mask running smoothly through every value (the output is a JPEG);
    // the mask at the photo's size, so each pixel samples exactly one mask value. A height of 64
    // in strips of 13 leaves a last strip of 12.
    auto settings = NeutralSettings::strong();
    const CompositorReferenceSettings reference = settings->reference();
    auto maskByte = [](uint32_t x, uint32_t y) { return uint8_t((2 * x + y) * 255 / (2 * (kWidth - 1) + kHeight - 1)); };
    Bytes bytes;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            bytes.push_back(maskByte(x, y));
    auto mask = SingleChannelTexture::initWithContentSize({ kWidth, kHeight });
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(bytes.data(), int64_t(bytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);

    Decoded original;
    auto kept = keptOriginal(originals.path(), Road::GeneralReaderPNG, 0, &original);
    for (uint64_t allocation : { kStripAllocation, uint64_t(0) }) {
        SCOPED_TRACE(allocation ? "five strips" : "the device's one strip");
        auto path = compositor(settings, allocation)->processImage_blendMaskTexture(kept, mask);
        ASSERT_TRUE(path);
        const Decoded output = decodeJPEG(*path);
        ASSERT_EQ(output.width, kWidth);
        int failures = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                auto pixel = referenceAdjustedPixel(original.at(x, y), reference, CompositorVariant::Adjusted);
                auto expected = referenceComposite(pixel, reference, CompositorVariant::Adjusted, maskByte(x, y) / 255.0f, 0, 1, false);
                auto actual = output.at(x, y);
                for (size_t i = 0; i < 3; ++i)
                    if ((actual[i] < expected.lo[i] - kJPEGTolerance || actual[i] > expected.hi[i] + kJPEGTolerance)
                        && ++failures <= 3)
                        ADD_FAILURE() << "(" << x << ", " << y << ") channel " << i << " is " << int(actual[i]) << ", expected "
                                      << expected.lo[i] << "-" << expected.hi[i];
            }
        EXPECT_EQ(failures, 0);
    }
}

TEST_F(TiledGreyscaleCompositorGLTest, WhateverBlendingTheCanvasLeftTheOutputIsTheSame)
{
    auto settings = std::make_shared<NeutralSettings>();
    Decoded original;
    auto kept = keptOriginal(originals.path(), Road::JPEGReader, 6, &original);
    auto mask = quarterMask(6);

    glDisable(GL_BLEND);
    auto path = compositor(settings)->processImage_blendMaskTexture(kept, mask);
    ASSERT_TRUE(path);
    const Bytes plain = readFileBytes(*path);

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA);
    glClearColor(0.3f, 0.6f, 0.9f, 0.5f);
    path = compositor(settings)->processImage_blendMaskTexture(kept, mask);
    ASSERT_TRUE(path);
    EXPECT_EQ(readFileBytes(*path), plain);
    // The canvas's state is given back.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint source = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    EXPECT_EQ(source, GL_ONE_MINUS_SRC_COLOR);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[1], 0.6f);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_BLEND);
}

TEST_F(TiledGreyscaleCompositorGLTest, AFailedExportGivesNothingAndLeavesNoFile)
{
    auto settings = std::make_shared<NeutralSettings>();
    Decoded original;
    auto jpeg = keptOriginal(originals.path(), Road::JPEGReader, 3, &original);
    // A file no reader can read, kept under a picture's name; and a JPEG spoilt after it was kept.
    Bytes garbage(500, 0x5A);
    auto unreadable = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(garbage, 0, "jpg");
    ASSERT_TRUE(unreadable);
    TemporaryFolder spoiltFolder;
    auto spoilt = keptOriginal(spoiltFolder.path(), Road::JPEGReader, 0, &original);
    writeFileBytes(spoilt->imageFilePath(), garbage);

    struct Case {
        const char* name;
        std::shared_ptr<DiskCachedImage> original;
        std::function<void()> arrange;
        std::function<void()> restore;
        // Whether the export can see the temporary directory, where an older export may be.
        bool olderExport = true;
    };
    const TemporaryFolder blocked;
    const auto plainFile = blocked / "not-a-directory";
    writeFileBytes(plainFile, garbage);
    std::unique_ptr<FileSizeLimit> limit;
    const Case cases[] = {
        { "an original without pixels", unreadable, [] {}, [] {} },
        { "an original the JPEG reader cannot open", spoilt, [] {}, [] {} },
        { "a temporary directory that cannot hold files", jpeg, [&] { setTemporaryDirectoryForTesting(plainFile.string()); },
          [&] { setTemporaryDirectoryForTesting(temporary.path().string()); }, false },
        // The JPEG writer raises "libJPEG compression exception" when its file cannot grow.
        { "a full disk", jpeg, [&] { limit = std::make_unique<FileSizeLimit>(1000); }, [&] { limit.reset(); } },
        { "GL calls not allowed", jpeg, [] { OpenGLUtils::setOpenGLCallsProhibited(true); },
          [] { OpenGLUtils::setOpenGLCallsProhibited(false); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An older export at the path must not pass for this one.
        if (c.olderExport)
            writeFileBytes(outputPath(), garbage);
        SystemLogCapture log;
        c.arrange();
        auto path = compositor(settings)->processImage_blendMaskTexture(c.original, quarterMask(3));
        c.restore();
        EXPECT_FALSE(path);
        auto names = temporaryNames();
        EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) { return name.find("tiledComposite") != std::string::npos; }))
            << names.size() << " files left, the first " << (names.empty() ? "" : names.front());
    }
    EXPECT_TRUE(compositor(settings)->processImage_blendMaskTexture(jpeg, quarterMask(3)));
}

} // namespace
