#include "EditSessionTestSupport.h"

#include "BackgroundWarmUp.h"
#include "Clock.h"
#include "DNGTestSupport.h"
#include "DiskCachedImage.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageTexture.h"
#include "JPEGTestSupport.h"
#include "NSDataImageDataConversion.h"
#include "OffscreenRenderBuffer.h"
#include "PrecomputedCompositor.h"
#include "SystemLog.h"
#include "RunLoop.h"
#include "UIDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;
using namespace tavric::test;

namespace {

using Colour = std::array<int, 3>;
const Colour kRed { 230, 30, 30 }, kGreen { 30, 200, 40 }, kBlue { 40, 50, 220 }, kWhite { 240, 240, 240 };

// Photos arrive as their files' bytes; whatever the format and however the pixels are stored,
// the session shows them upright, with a grey mask of the upright size.
class TavricEditSessionLoadingGLTest : public EditSessionFixture {
protected:
    void TearDown() override
    {
        UIDevice::currentDevice().resetForTesting();
        EditSessionFixture::TearDown();
    }

    void load(const Bytes& bytes, const std::string& extension, int64_t orientation = 0)
    {
        session = TavricEditSession::initWithDataStore(nullptr);
        bool completed = false;
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(bytes, orientation, extension,
                                                                                                [&] { completed = true; });
        EXPECT_TRUE(completed);
    }

    // The colour at a fraction of the colour texture's content, within lossy-codec tolerance.
    void expectColourAt(double fx, double fy, Colour expected, int tolerance = 40)
    {
        auto texture = session->colorImageTexture();
        ASSERT_NE(texture, nullptr);
        const Data pixels = texture->newRGBAPixelData();
        const uint64_t x = uint64_t(fx * double(texture->contentSize().width));
        const uint64_t y = uint64_t(fy * double(texture->contentSize().height));
        const uint8_t* p = pixels.data() + (y * texture->pixelsWide() + x) * 4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(p[c]), expected[size_t(c)], tolerance) << "channel " << c << " at " << fx << ", " << fy;
    }

    // Quarters red, green / blue, white stored turned a quarter clockwise read blue, red / white, green.
    void expectTurnedBlocksUpright()
    {
        expectColourAt(0.25, 0.25, kBlue);
        expectColourAt(0.75, 0.25, kRed);
        expectColourAt(0.25, 0.75, kWhite);
        expectColourAt(0.75, 0.75, kGreen);
    }

    void expectReadyWithSizes(uint64_t textureWidth, uint64_t textureHeight, uint64_t maskWidth, uint64_t maskHeight)
    {
        ASSERT_TRUE(session->isReadyForDrawing());
        EXPECT_EQ(session->bottomTextureContentSize().width, textureWidth);
        EXPECT_EQ(session->bottomTextureContentSize().height, textureHeight);
        EXPECT_EQ(session->blendMaskTexture()->contentSize().width, maskWidth);
        EXPECT_EQ(session->blendMaskTexture()->contentSize().height, maskHeight);
        const Data mask = session->blendMaskTexture()->pixelData();
        EXPECT_EQ(size_t(std::count(mask.begin(), mask.end(), 255)), mask.size());
        ASSERT_NE(session->diskCachedImage(), nullptr);
    }
};

TEST_F(TavricEditSessionLoadingGLTest, AJPEGWithAnOrientationIsShownUpright)
{
    // Stored 64 x 32 with EXIF orientation 6: shown 32 x 64.
    load(encodeJPEG(blocksPicture(64, 32), { .exifBlock = exifBlockWithOrientation(6) }), "jpg", 3);
    expectReadyWithSizes(32, 64, 32, 64);
    expectTurnedBlocksUpright();
}

TEST_F(TavricEditSessionLoadingGLTest, APNGIsKeptWholeAndShown)
{
    load(encodePNG(blocksPicture(60, 40), false), "png");
    expectReadyWithSizes(60, 40, 60, 40);
    expectColourAt(0.25, 0.25, kRed, 2);
    expectColourAt(0.75, 0.75, kWhite, 2);
    EXPECT_EQ(session->diskCachedImage()->imageFileExtension(), std::optional<std::string>("png"));
}

TEST_F(TavricEditSessionLoadingGLTest, AHEICIsShownUpright)
{
    load(encodeHEIC(blocksPicture(64, 32), { .orientation = heif_orientation_rotate_90_cw }), "heic");
    expectReadyWithSizes(32, 64, 32, 64);
    expectTurnedBlocksUpright();
}

TEST_F(TavricEditSessionLoadingGLTest, ARawFileConvertedToJPEGIsShownUpright)
{
    // Quarters stored as linear light; developed to sRGB they come out near the block colours.
    const uint32_t width = 64, height = 32;
    std::vector<uint16_t> linear(size_t(width) * height * 3);
    auto toLinear = [](int value) {
        const double v = value / 255.0;
        return uint16_t(65535.0 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)));
    };
    const TestPicture blocks = blocksPicture(width, height);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (size_t c = 0; c < 3; ++c)
            linear[i * 3 + c] = toLinear(blocks.rgba[i * 4 + c]);
    const auto dng = folder / "photo.dng";
    ASSERT_TRUE(writeTestDNG(dng, width, height, linear, 6));
    auto jpeg = NSDataImageDataConversion::convertToJPEGDataFromUTI(readFileBytes(dng), "com.adobe.raw-image");
    ASSERT_TRUE(jpeg.has_value());

    load(*jpeg, "jpg");
    expectReadyWithSizes(32, 64, 32, 64);
    expectTurnedBlocksUpright();
    // The converted JPEG carries an sRGB profile, so the tiled export can read it directly.
    EXPECT_TRUE(session->diskCachedImage()->imageFileIsDecodableSRGBJPEG());
}

TEST_F(TavricEditSessionLoadingGLTest, AFileTooLargeToDecodeWholeIsDecodedAtDisplaySize)
{
    // 200 MiB of memory allows 20 MiB for one decode: a 3000 x 2000 photo (24 MB) is decoded at
    // display size, which the mask then follows; the original is kept whole.
    UIDevice::currentDevice().setPhysicalMemoryReportForTesting(200 << 20);
    const std::vector<uint8_t> pixels = quadrantTestPicture(3000, 2000);
    const auto path = folder / "large.jpg";
    ASSERT_TRUE(writeTestJPEG(path, 3000, 2000, pixels));
    const Bytes bytes = readFileBytes(path);
    load(bytes, "jpg");
    expectReadyWithSizes(2048, 1365, 2048, 1365);
    EXPECT_EQ(session->diskCachedImage()->encodedSize(), int64_t(bytes.size()));
    EXPECT_EQ(readFileBytes(session->diskCachedImage()->imageFilePath()), bytes);
}

TEST_F(TavricEditSessionLoadingGLTest, APhotoWhoseMaskWouldNotFitBesideItsPixelsIsDecodedAtDisplaySizeHoweverSmallItsFile)
{
    // 20 MiB for one decode: a 2200 x 2100 photo's pixels (18.5 MB) and its small file fit, but not
    // with a mask of the photo's size (4.6 MB more), which every export would hold. It takes the
    // road of a large file, its mask at the display texture's size.
    UIDevice::currentDevice().setPhysicalMemoryReportForTesting(200 << 20);
    const uint32_t width = 2200, height = 2100;
    const auto path = folder / "small.jpg";
    ASSERT_TRUE(writeTestJPEG(path, width, height, smoothTestPicture(width, height)));
    const Bytes bytes = readFileBytes(path);
    ASSERT_LE(bytes.size() + uint64_t(width) * height * 4, UIDevice::currentDevice().maxSaveAllocationSize());
    load(bytes, "jpg");
    expectReadyWithSizes(2048, 1955, 2048, 1955);
}

TEST_F(TavricEditSessionLoadingGLTest, AFileDecodedAtDisplaySizeIsStillShownUpright)
{
    // As above, but stored 3000 x 2000 with EXIF orientation 6: the reduced decode must take the
    // file's orientation, so the photo shows 1365 x 2048.
    UIDevice::currentDevice().setPhysicalMemoryReportForTesting(200 << 20);
    load(encodeJPEG(blocksPicture(3000, 2000), { .exifBlock = exifBlockWithOrientation(6) }), "jpg");
    expectReadyWithSizes(1365, 2048, 1365, 2048);
    expectTurnedBlocksUpright();
}

TEST_F(TavricEditSessionLoadingGLTest, AJPEGDecodedOnlyForItsTextureIsReducedOnTheWay)
{
    // 3000 x 2000 fits this machine's save allocation, so the photo used to be decoded whole just
    // to be reduced to its 2048-pixel texture; the DCT reduces it on the way (to 6/8), the texture
    // still matches the whole decode's within 2 levels, and the mask keeps the photo's full size.
    const uint32_t width = 3000, height = 2000;
    const std::vector<uint8_t> pixels = smoothTestPicture(width, height);
    for (int exifOrientation : { 1, 6 }) {
        SCOPED_TRACE("EXIF orientation " + std::to_string(exifOrientation));
        const auto path = folder / "photo.jpg";
        ASSERT_TRUE(writeTestJPEG(path, width, height, pixels, { .exifOrientation = exifOrientation }));
        const Bytes bytes = readFileBytes(path);
        ASSERT_LE(bytes.size() + uint64_t(width) * height * 4, UIDevice::currentDevice().maxSaveAllocationSize());
        load(bytes, "jpg");
        const bool turned = exifOrientation == 6;
        expectReadyWithSizes(turned ? 1365 : 2048, turned ? 2048 : 1365, turned ? height : width, turned ? width : height);

        auto whole = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(ImageDecoder::imageWithContentsOfFile(path.string()),
                                                                               session->maxDisplayTextureSize(), true);
        ASSERT_TRUE(whole);
        auto shown = session->colorImageTexture();
        ASSERT_EQ(shown->pixelsWide(), whole->pixelsWide());
        ASSERT_EQ(shown->pixelsHigh(), whole->pixelsHigh());
        const Data expected = whole->newRGBAPixelData(), actual = shown->newRGBAPixelData();
        int largest = 0;
        for (uint64_t y = 0; y < shown->contentSize().height; ++y)
            for (uint64_t x = 0; x < shown->contentSize().width * 4; ++x) {
                const uint64_t i = y * shown->pixelsWide() * 4 + x;
                largest = std::max(largest, std::abs(int(expected[i]) - int(actual[i])));
            }
        EXPECT_LE(largest, 2);
    }
}

TEST_F(TavricEditSessionLoadingGLTest, APhotoTakesTheStorageOfThePreviousColourTextureAndShowsOnlyItself)
{
    // Two photos of one allocation (2048 x 2048 for 3000 x 2000): the second's texture takes the
    // first's GL texture object, and every mipmap level shows the second photo only.
    const auto path = folder / "photo.jpg";
    ASSERT_TRUE(writeTestJPEG(path, 3000, 2000, quadrantTestPicture(3000, 2000)));
    load(readFileBytes(path), "jpg");
    ASSERT_TRUE(session->isReadyForDrawing());
    const GLuint firstName = session->colorImageTexture()->name();
    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
        encodeJPEG(solidPicture(3000, 2000, { 40, 50, 220, 255 })), 0, "jpg", nullptr);
    ASSERT_TRUE(session->isReadyForDrawing());
    auto texture = session->colorImageTexture();
    EXPECT_EQ(texture->name(), firstName);
    EXPECT_EQ(texture->pixelsWide(), 2048u);
    // Drawn at 32 x 32, the picture is read from the smallest levels.
    const Data small = texture->newRGBAPixelDataWithSize(CGSizeMake(32, 32));
    ASSERT_EQ(small.size(), 32u * 32 * 4);
    for (size_t i = 0; i < small.size(); i += 4)
        ASSERT_TRUE(std::abs(small[i] - 40) <= 3 && std::abs(small[i + 1] - 50) <= 3 && std::abs(small[i + 2] - 220) <= 3)
            << "pixel " << i / 4 << ": " << int(small[i]) << " " << int(small[i + 1]) << " " << int(small[i + 2]);
}

TEST_F(TavricEditSessionLoadingGLTest, PhotosOfEveryAllocationShowOnlyThemselvesOnEveryLevel)
{
    // Each photo's colour texture gets storage of its own allocation made while the photo decodes,
    // or takes the previous photo's when the allocation is the same: either way every level, down
    // to the smallest, shows that photo alone.
    struct Case {
        uint32_t width, height;
        std::array<uint8_t, 4> colour;
        uint64_t allocationWidth, allocationHeight, contentWidth, contentHeight;
    };
    const Case cases[] = {
        { 600, 400, { 230, 30, 30, 255 }, 1024, 512, 600, 400 },
        { 3000, 2000, { 40, 50, 220, 255 }, 2048, 2048, 2048, 1365 },
        { 3000, 2000, { 30, 200, 40, 255 }, 2048, 2048, 2048, 1365 },
        { 1500, 3000, { 240, 240, 240, 255 }, 1024, 2048, 1024, 2048 },
        { 600, 400, { 40, 50, 220, 255 }, 1024, 512, 600, 400 },
    };
    session = TavricEditSession::initWithDataStore(nullptr);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto path = folder / ("photo" + std::to_string(n++) + ".jpg");
        writeFileBytes(path, encodeJPEG(solidPicture(c.width, c.height, c.colour)));
        ASSERT_TRUE(session->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(path.string(), 0, "jpg",
                                                                                                                 nullptr));
        expectReadyWithSizes(c.contentWidth, c.contentHeight, c.width, c.height);
        auto texture = session->colorImageTexture();
        EXPECT_EQ(texture->pixelsWide(), c.allocationWidth);
        EXPECT_EQ(texture->pixelsHigh(), c.allocationHeight);
        for (const double side : { 256.0, 32.0 }) {
            const Data drawn = texture->newRGBAPixelDataWithSize(CGSizeMake(side, side));
            ASSERT_EQ(drawn.size(), size_t(side * side * 4));
            for (size_t i = 0; i < drawn.size(); i += 4)
                ASSERT_TRUE(std::abs(drawn[i] - c.colour[0]) <= 3 && std::abs(drawn[i + 1] - c.colour[1]) <= 3
                            && std::abs(drawn[i + 2] - c.colour[2]) <= 3)
                    << side << " x " << side << ", pixel " << i / 4 << ": " << int(drawn[i]) << " " << int(drawn[i + 1]) << " "
                    << int(drawn[i + 2]);
        }
    }
}

TEST_F(TavricEditSessionLoadingGLTest, ANewPhotosMaskActsAtItsSizeFromTheLoadOn)
{
    // The grey mask of a photo just loaded is made at its size a moment after the load. Used at
    // once or only after that moment, it acts the same: the canvas draws the same in both mask
    // modes, the brush maps the screen onto a mask of the photo's size, and a stroke and its undo
    // act on that mask. The mask (3000 x 2000) is larger than the colour texture's content
    // (2048 x 1365), so a mapping taken from anything but the mask's size shows.
    auto clock = std::make_shared<VirtualClock>();
    Clock::setCurrent(clock);
    const auto path = folder / "photo.jpg";
    writeFileBytes(path, encodeJPEG(blocksPicture(3000, 2000)));
    const CGAffineTransform view = CGAffineTransformMakeScale(0.1, 0.1);
    constexpr uint32_t kSide = 160;
    struct Seen {
        CGAffineTransform toMask {};
        std::array<Data, 2> canvas;
        Data stroked;
        bool undone = false;
        QMSize maskSize;
    };
    const auto use = [&](bool afterTheMoment) {
        Seen seen;
        session = TavricEditSession::initWithDataStore(nullptr);
        EXPECT_TRUE(session->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(path.string(), 0, "jpg",
                                                                                                                 nullptr));
        if (afterTheMoment)
            RunLoop::main().advance(1.0);
        seen.toMask = session->screenToBlendMaskTransformForViewTransform(view);
        for (int32_t mode : { 0, 1 }) {
            session->setMaskMode(mode);
            auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(kSide, kSide, false);
            glViewport(0, 0, kSide, kSide);
            glClearColor(0.2f, 0.4f, 0.6f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            session->drawWithViewTransform_viewScale_withFrameEffects(buffer->pixelProjection().get(), 1, false);
            seen.canvas[size_t(mode)] = buffer->newRGBAPixelData();
        }
        session->setMaskMode(0);
        session->setDrawingErasesAlpha(true);
        session->addBrushStrokeSegmentFrom_To_withViewTransform({ 40, 40 }, { 120, 90 }, view);
        session->finishBrushStroke();
        seen.stroked = maskBytes(*session);
        session->undo();
        const Data undone = maskBytes(*session);
        seen.undone = std::all_of(undone.begin(), undone.end(), [](uint8_t value) { return value == 255; });
        seen.maskSize = session->blendMaskTexture()->contentSize();
        return seen;
    };
    const Seen atOnce = use(false), later = use(true);
    for (const Seen* seen : { &atOnce, &later }) {
        SCOPED_TRACE(seen == &atOnce ? "used at once" : "used after the moment");
        EXPECT_EQ(seen->maskSize.width, 3000u);
        EXPECT_EQ(seen->maskSize.height, 2000u);
        EXPECT_NE(std::count(seen->stroked.begin(), seen->stroked.end(), 255), std::ptrdiff_t(seen->stroked.size()));
        EXPECT_TRUE(seen->undone);
    }
    EXPECT_NEAR(atOnce.toMask.a, later.toMask.a, 1e-9);
    EXPECT_NEAR(atOnce.toMask.d, later.toMask.d, 1e-9);
    EXPECT_NEAR(atOnce.toMask.tx, later.toMask.tx, 1e-6);
    EXPECT_NEAR(atOnce.toMask.ty, later.toMask.ty, 1e-6);
    EXPECT_TRUE(atOnce.canvas[0] == later.canvas[0]);
    EXPECT_TRUE(atOnce.canvas[1] == later.canvas[1]);
    EXPECT_TRUE(atOnce.stroked == later.stroked);
    session.reset();
    RunLoop::main().runUntilIdle();
    Clock::setCurrent(nullptr);
}

TEST_F(TavricEditSessionLoadingGLTest, APhotoOfTheSameSizeTakesTheStorageOfThePreviousMaskAllGreyAgain)
{
    // The first photo's mask painted to colour; the next photo of its size takes its GL texture
    // object and starts all grey; one of another size gets a mask of its own size, all grey.
    load(encodeJPEG(solidPicture(600, 400, { 230, 30, 30, 255 })), "jpg");
    ASSERT_TRUE(session->isReadyForDrawing());
    auto mask = session->blendMaskTexture();
    const GLuint firstName = mask->name();
    const Data painted(600 * 400, 0);
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(painted.data(), int64_t(painted.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    mask.reset();
    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
        encodeJPEG(solidPicture(600, 400, { 40, 50, 220, 255 })), 0, "jpg", nullptr);
    expectReadyWithSizes(600, 400, 600, 400);
    EXPECT_EQ(session->blendMaskTexture()->name(), firstName);

    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
        encodeJPEG(solidPicture(400, 300, { 40, 50, 220, 255 })), 0, "jpg", nullptr);
    expectReadyWithSizes(400, 300, 400, 300);
}

TEST_F(TavricEditSessionLoadingGLTest, TheWarmUpAfterTheFirstFrameReadiesTheProgramsAndTheFirstPhotosTexture)
{
    // Made with a state of the canvas's, which the warm-up's drawing must give back.
    session = TavricEditSession::initWithDataStore(nullptr);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(3, 4, 50, 60);
    // The window's first frame starts it; the session's own part follows on the run loop.
    BackgroundWarmUp::shared().firstFramePresented();
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[3], 60);
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_FALSE(session->isReadyForDrawing());
    EXPECT_EQ(session->pcCompositor()->image(), nullptr);

    const auto path = folder / "photo.jpg";
    ASSERT_TRUE(writeTestJPEG(path, 3000, 2000, quadrantTestPicture(3000, 2000)));
    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(readFileBytes(path), 0, "jpg", nullptr);
    expectReadyWithSizes(2048, 1365, 3000, 2000);
    expectColourAt(0.25, 0.25, { 255, 0, 0 }, 6);
    expectColourAt(0.75, 0.75, { 255, 255, 255 }, 6);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_BLEND);
}

// A 16-bit RGB PNG of the pattern whose low bytes vary too, so the reduction to 8 bits shows.
Bytes sixteenBitPNG(const TestPicture& picture)
{
    PNGLayout layout { picture.width, picture.height, PNG_COLOR_TYPE_RGB, 16 };
    for (uint32_t y = 0; y < picture.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c) {
                row.push_back(picture.pixel(x, y)[c]);
                row.push_back(uint8_t(x * 29 + y * 13 + uint32_t(c) * 101));
            }
        layout.rows.push_back(row);
    }
    return encodePNG(layout);
}

struct PhotoFile {
    const char* name;
    std::string extension;
    Bytes bytes;
};

// The formats the strip readers and the JPEG reader take, at a size decoded in several bands.
std::vector<PhotoFile> photoFiles(const std::filesystem::path& folder)
{
    const TestPicture picture = patternPicture(600, 410, false);
    return { { "8-bit TIFF", "tif", encodeTIFF(picture, {}, folder) },
             { "16-bit PNG", "png", sixteenBitPNG(picture) },
             { "JPEG", "jpg", encodeJPEG(picture, { .exifBlock = exifBlockWithOrientation(6) }) } };
}

TEST_F(TavricEditSessionLoadingGLTest, APhotoFileLoadedByItsPathShowsTheSamePixelsAsItsBytes)
{
    for (const PhotoFile& photo : photoFiles(folder.path())) {
        SCOPED_TRACE(photo.name);
        ASSERT_FALSE(photo.bytes.empty());
        load(photo.bytes, photo.extension);
        ASSERT_TRUE(session->isReadyForDrawing());
        const Data fromBytes = session->colorImageTexture()->newRGBAPixelData();
        const QMSize maskFromBytes = session->blendMaskTexture()->contentSize();

        const auto path = folder / ("handed." + photo.extension);
        writeFileBytes(path, photo.bytes);
        session = TavricEditSession::initWithDataStore(nullptr);
        bool completed = false;
        EXPECT_TRUE(session->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(
            path.string(), 0, photo.extension, [&] { completed = true; }));
        EXPECT_TRUE(completed);
        ASSERT_TRUE(session->isReadyForDrawing());
        EXPECT_TRUE(session->colorImageTexture()->newRGBAPixelData() == fromBytes);
        EXPECT_EQ(session->blendMaskTexture()->contentSize().width, maskFromBytes.width);
        EXPECT_EQ(session->blendMaskTexture()->contentSize().height, maskFromBytes.height);
        // The session keeps a copy of its own, the handed file untouched.
        const std::string kept = session->diskCachedImage()->imageFilePath();
        EXPECT_NE(kept, path.string());
        EXPECT_EQ(readFileBytes(kept), photo.bytes);
        EXPECT_EQ(readFileBytes(path), photo.bytes);
        EXPECT_EQ(session->diskCachedImage()->imageFileExtension(), std::optional<std::string>(photo.extension));
    }
}

TEST_F(TavricEditSessionLoadingGLTest, AFileThatCannotBeLoadedByItsPathLeavesTheCurrentPhoto)
{
    std::vector<std::pair<std::string, std::filesystem::path>> cases;
    for (const PhotoFile& photo : photoFiles(folder.path())) {
        // Cut before the last third of the pixels; a JPEG before its scan.
        const size_t keep = photo.extension == "jpg" ? 600 : photo.bytes.size() * 2 / 3;
        const auto path = folder / (std::string("cut ") + photo.name + "." + photo.extension);
        writeFileBytes(path, Bytes(photo.bytes.begin(), photo.bytes.begin() + ptrdiff_t(keep)));
        cases.push_back({ std::string("cut ") + photo.name, path });
    }
    writeFileBytes(folder / "empty.png", {});
    cases.push_back({ "an empty file", folder / "empty.png" });
    cases.push_back({ "no file", folder / "missing.jpg" });
    std::filesystem::create_directory(folder / "directory.jpg");
    cases.push_back({ "a directory", folder / "directory.jpg" });

    load(encodePNG(blocksPicture(60, 40), false), "png");
    ASSERT_TRUE(session->isReadyForDrawing());
    const std::string original = session->diskCachedImage()->imageFilePath();
    SystemLogCapture log;
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(session->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(
            path.string(), 0, path.extension().string().substr(1), nullptr));
        ASSERT_TRUE(session->isReadyForDrawing());
        EXPECT_EQ(session->diskCachedImage()->imageFilePath(), original);
        expectColourAt(0.25, 0.25, kRed, 2);
    }
    // Nothing of the failed loads is left in the temporary directory but the current photo's copy.
    int originals = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        originals += entry.path().filename().string().starts_with("originalImage-");
    EXPECT_EQ(originals, 1);
}

TEST_F(TavricEditSessionLoadingGLTest, BytesThatAreNoImageLeaveTheSessionNotReady)
{
    SystemLogCapture log;
    load(bytesOf("not an image at all"), "jpg");
    EXPECT_FALSE(session->isReadyForDrawing());
}

} // namespace
