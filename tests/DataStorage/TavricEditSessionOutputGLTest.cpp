#include "EditSessionTestSupport.h"

#include "CompositorTestSupport.h"
#include "DiskCachedImage.h"
#include "GLStateScope.h"
#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "ImageDrawing.h"
#include "ImageManipSettings.h"
#include "JPEGTestSupport.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "PixelTestSupport.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "SystemLog.h"
#include "UIDevice.h"
#include "ViewTransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

using namespace platform;
using namespace tavric::test;

namespace {

class TavricEditSessionOutputGLTest : public EditSessionFixture {
protected:
    // A session on the photo; with metadata the photo is kept as the original whatever its size.
    void load(const std::shared_ptr<Image>& photo, Value metadata = Value())
    {
        session = TavricEditSession::initWithDataStore(nullptr);
        session->loadNewImage_withMetadata_onCompletion(photo, std::move(metadata), nullptr);
        ASSERT_TRUE(session->isReadyForDrawing());
    }

    static Value someMetadata() { return Value::dictionary({ { "Orientation", Value(1) } }); }

    // Mask bytes in the mask's own coordinates (its first row is the photo's top row).
    void setMask(const std::function<uint8_t(uint32_t x, uint32_t y)>& value)
    {
        const QMSize size = session->blendMaskTexture()->contentSize();
        Data bytes;
        for (uint32_t y = 0; y < size.height; ++y)
            for (uint32_t x = 0; x < size.width; ++x)
                bytes.push_back(value(x, y));
        session->blendMaskTexture()->setPixelsWithPointer_length_pixelFormat_pixelType(bytes.data(), int64_t(bytes.size()),
                                                                                      GL_RED_EXT, GL_UNSIGNED_BYTE);
    }

    std::filesystem::path tiledFile() const { return folder / "tiledComposite.jpg"; }

    // The composite through the adjusted greyscale compositor, photo pixel (x, y) at image (x + dx, y + dy).
    ReferenceCase referenceFor(const std::shared_ptr<Image>& photo, std::function<float(int, int)> mask, int dx = 0, int dy = 0)
    {
        ReferenceCase c;
        c.photo = [photo, dx, dy](int x, int y) { return pixelAt(*photo, uint32_t(x - dx), uint32_t(y - dy)); };
        c.mask = std::move(mask);
        c.settings = CompositorReferenceSettings::from(*session->manipSettings());
        return c;
    }

    static bool isGrey(const RGBA& pixel) { return std::abs(pixel[0] - pixel[1]) <= 3 && std::abs(pixel[1] - pixel[2]) <= 3; }

    // The picture is the tiled file's, not a render of the same size.
    void expectPictureOfTiledFile(const std::shared_ptr<Image>& image) const
    {
        ASSERT_NE(image, nullptr);
        auto file = ImageDecoder::imageWithContentsOfFile(tiledFile().string());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(image->pixels(), file->pixels());
    }
};

// ---- Which route serves a size ----

// A photo far larger than the display texture: full size comes from the tiled file, a reduced
// size is rendered offscreen and writes no file.
TEST_F(TavricEditSessionOutputGLTest, ALargeKeptOriginalIsTiledAtFullSizeAndRenderedWhenReduced)
{
    load(makeTestPhoto(4000, 3000));
    ASSERT_NE(session->diskCachedImage(), nullptr);
    EXPECT_TRUE(qm_size_equal_to_size(session->fullResolutionOutputSize(), qm_size_make(4000, 3000)));
    EXPECT_TRUE(session->willReturnDataForOutputSize(qm_size_make(4000, 3000)));
    EXPECT_FALSE(session->willReturnDataForOutputSize(qm_size_make(1024, 768)));

    auto reduced = session->compositeImageWithMaximumSize(qm_size_make(1024, 1024));
    ASSERT_NE(reduced, nullptr);
    EXPECT_EQ(reduced->pixelWidth(), 1024u);
    EXPECT_EQ(reduced->pixelHeight(), 768u);
    EXPECT_FALSE(std::filesystem::exists(tiledFile()));

    // Larger than the photo: never enlarged, so this is the full size.
    auto full = session->compositeImageWithMaximumSize(qm_size_make(4096, 4096));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->pixelWidth(), 4000u);
    EXPECT_EQ(full->pixelHeight(), 3000u);
    EXPECT_TRUE(std::filesystem::exists(tiledFile()));
}

// Rule 3: at full size a kept original that fits the texture is tiled only for its metadata.
TEST_F(TavricEditSessionOutputGLTest, AnOriginalThatFitsTheTextureIsTiledOnlyWhenItHasMetadata)
{
    const QMSize full = qm_size_make(1500, 1000);
    load(makeTestPhoto(1500, 1000), someMetadata());
    EXPECT_TRUE(session->willReturnDataForOutputSize(full));
    expectPictureOfTiledFile(session->compositeImageWithMaximumSize(full));
    std::filesystem::remove(tiledFile());

    // Upright portraits are judged by their larger side too.
    load(makeTestPhoto(80, 120), someMetadata());
    expectPictureOfTiledFile(session->compositeImageWithMaximumSize(qm_size_make(80, 120)));
    std::filesystem::remove(tiledFile());

    // PNG bytes are kept as the original with no metadata.
    session = TavricEditSession::initWithDataStore(nullptr);
    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
        encodePNG(patternPicture(1500, 1000, false), false), 0, "png", nullptr);
    ASSERT_NE(session->diskCachedImage(), nullptr);
    ASSERT_TRUE(session->originalImageMetadata().isNull());
    EXPECT_FALSE(session->willReturnDataForOutputSize(full));
    auto rendered = session->compositeImageWithMaximumSize(full);
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(rendered->pixelWidth(), 1500u);
    EXPECT_FALSE(std::filesystem::exists(tiledFile()));
}

// The JPEG an upload asks for is the JPEG of the picture the same size asks for, to the byte,
// whether it is drawn and read back a band of rows at a time (the last band short) or comes from
// the tiled file. Photo and mask differ in every pixel, so a band drawn a row off, or sampled a
// hair off where the whole picture's draw samples, shows.
TEST_F(TavricEditSessionOutputGLTest, TheJPEGOfAFittedPictureIsTheEncodedPictureOfThatSize)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        bool metadata;
        QMSize maximum;
    };
    for (const Case& c : { Case { "rendered", 4000, 3000, false, qm_size_make(1000, 1000) },
                           Case { "rendered, an odd size in many bands", 1999, 3001, false, qm_size_make(1337, 1337) },
                           Case { "rendered in one band", 300, 200, false, qm_size_make(90, 90) },
                           Case { "tiled", 1500, 1000, true, qm_size_make(1500, 1500) } }) {
        SCOPED_TRACE(c.name);
        load(makeTestPhoto(c.width, c.height), c.metadata ? someMetadata() : Value());
        setMask([](uint32_t x, uint32_t y) { return uint8_t((x * 7 + y * 13) % 256); });
        session->manipSettings()->setSaturationSliderValue(0.7f);
        session->sliderValuesDidChange();
        const std::shared_ptr<Image> picture = session->compositeImageWithMaximumSize(c.maximum);
        ASSERT_NE(picture, nullptr);
        const std::optional<Data> expected = uprightJPEGRepresentation(*picture, 0.85f);
        ASSERT_TRUE(expected);
        const std::optional<Data> jpeg = session->compositeJPEGDataWithMaximumSize(c.maximum, 0.85f);
        ASSERT_TRUE(jpeg);
        EXPECT_TRUE(*jpeg == *expected) << "sizes " << jpeg->size() << " and " << expected->size();
        std::filesystem::remove(tiledFile());
    }
}

TEST_F(TavricEditSessionOutputGLTest, WithoutAKeptOriginalThereIsNeverAFile)
{
    load(makeTestPhoto(300, 200));
    ASSERT_EQ(session->diskCachedImage(), nullptr);
    EXPECT_TRUE(qm_size_equal_to_size(session->fullResolutionOutputSize(), qm_size_make(300, 200)));
    EXPECT_TRUE(session->originalImageMetadata().isNull());
    for (const QMSize size : { qm_size_make(300, 200), qm_size_make(4000, 3000), qm_size_make(0, 0) })
        EXPECT_FALSE(session->willReturnDataForOutputSize(size)) << size.width;
    EXPECT_FALSE(session->compositeImageDataForSize(qm_size_make(300, 200)));
    EXPECT_FALSE(session->compositeImageURLForSize(qm_size_make(300, 200)));
    // Fitted to the nearest whole pixel; enlarged only when asked.
    struct Fit {
        QMSize maximum;
        bool enlarge;
        uint32_t width;
        uint32_t height;
    };
    for (const Fit& fit : { Fit { qm_size_make(300, 200), false, 300, 200 }, Fit { qm_size_make(100, 100), false, 100, 67 },
                            Fit { qm_size_make(1000, 67), false, 101, 67 }, Fit { qm_size_make(600, 600), false, 300, 200 },
                            Fit { qm_size_make(600, 600), true, 600, 400 } }) {
        auto image = fit.enlarge ? session->compositeImageUpscaledToFitSize(fit.maximum)
                                 : session->compositeImageWithMaximumSize(fit.maximum);
        ASSERT_NE(image, nullptr) << fit.maximum.width;
        EXPECT_EQ(image->pixelWidth(), fit.width) << fit.maximum.width << (fit.enlarge ? " enlarged" : "");
        EXPECT_EQ(image->pixelHeight(), fit.height) << fit.maximum.width << (fit.enlarge ? " enlarged" : "");
    }
    EXPECT_FALSE(std::filesystem::exists(tiledFile()));
}

TEST_F(TavricEditSessionOutputGLTest, DataAndURLIgnoreTheirSizeAndCarryTheMask)
{
    load(makeTestPhoto(120, 80), someMetadata());
    EXPECT_TRUE(session->shouldExportOriginalImageMetadata());
    EXPECT_EQ(session->originalImageMetadata(), someMetadata());

    for (const QMSize size : { qm_size_make(1, 1), qm_size_make(99999, 5) }) {
        const auto path = session->compositeImageURLForSize(size);
        ASSERT_TRUE(path);
        EXPECT_EQ(std::filesystem::path(*path), tiledFile());
        const auto data = session->compositeImageDataForSize(size);
        ASSERT_TRUE(data);
        EXPECT_EQ(*data, readWholeFile(*path));
        auto decoded = ImageDecoder::imageWithData(*data);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->pixelWidth(), 120u);
        EXPECT_EQ(decoded->pixelHeight(), 80u);
        // The fresh mask is all grey.
        EXPECT_TRUE(isGrey(pixelAt(*decoded, 100, 10)));
    }
    // An inverted mask shows the colour of the photo in the file.
    session->invertMask();
    auto decoded = ImageDecoder::imageWithData(*session->compositeImageDataForSize(qm_size_make(1, 1)));
    ASSERT_NE(decoded, nullptr);
    const RGBA pixel = pixelAt(*decoded, 100, 10);
    EXPECT_FALSE(isGrey(pixel));
    EXPECT_NEAR(pixel[0], 100 * 255 / 119, 12);
}

TEST_F(TavricEditSessionOutputGLTest, AFailedTiledExportGivesNothingRatherThanTheOldFile)
{
    load(makeTestPhoto(120, 80), someMetadata());
    ASSERT_TRUE(session->compositeImageURLForSize(qm_size_make(120, 80)));
    ASSERT_TRUE(std::filesystem::exists(tiledFile()));

    // The kept original can no longer be read.
    writeFileBytes(session->diskCachedImage()->imageFilePath(), bytesOf("no picture"));
    EXPECT_FALSE(session->compositeImageURLForSize(qm_size_make(120, 80)));
    EXPECT_FALSE(session->compositeImageDataForSize(qm_size_make(120, 80)));
    EXPECT_EQ(session->compositeImageWithMaximumSize(qm_size_make(120, 80)), nullptr);
    // A reduced size does not need the original.
    EXPECT_NE(session->compositeImageWithMaximumSize(qm_size_make(60, 60)), nullptr);
}

// ---- Offscreen pictures ----

// Colour where the mask is clear, the adjusted grey elsewhere, upright: the photo's top row is
// the picture's top row.
TEST_F(TavricEditSessionOutputGLTest, AnOffscreenRenderShowsTheMaskUpright)
{
    const int width = 64, height = 48;
    auto photo = makeTestPhoto(width, height);
    load(photo);
    setMask([](uint32_t x, uint32_t y) { return uint8_t(x < 32 && y < 16 ? 0 : 255); });
    auto colourTopLeft = [](int x, int y) { return x < 32 && y < 16 ? 0.0f : 1.0f; };

    auto image = session->imageUsingOpenGLCompositingWithSize(width, height);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelWidth(), uint32_t(width));
    ASSERT_EQ(image->pixelHeight(), uint32_t(height));
    EXPECT_EQ(image->alphaInfo(), ImageAlphaInfo::NoneSkipLast);
    EXPECT_EQ(referenceMismatches(image->pixels(), width, height, referenceFor(photo, colourTopLeft)), 0);

    // At half the size the whole photo is shown, halved: the colour keeps to the top-left quarter.
    auto half = session->imageUsingOpenGLCompositingWithSize(width / 2, height / 2);
    ASSERT_NE(half, nullptr);
    EXPECT_FALSE(isGrey(pixelAt(*half, 8, 4)));
    EXPECT_NEAR(pixelAt(*half, 8, 4)[0], pixelAt(*photo, 16, 8)[0], 10);
    EXPECT_NEAR(pixelAt(*half, 8, 4)[1], pixelAt(*photo, 16, 8)[1], 10);
    EXPECT_TRUE(isGrey(pixelAt(*half, 24, 4)));
    EXPECT_TRUE(isGrey(pixelAt(*half, 8, 16)));

    // Inverted, the same mask paints the rest in colour; a brush preview hovering over the
    // canvas is not part of the picture, and stays on the canvas afterwards.
    session->invertMask();
    session->setupDrawingPredictedBrushAtPosition_withViewTransform({ 20, 10 }, platform::CGAffineTransformIdentity);
    const float preview = session->greyscaleCompositor()->predictedBrushMultiplier();
    ASSERT_NE(preview, 0.0f);
    image = session->imageUsingOpenGLCompositingWithSize(width, height);
    EXPECT_EQ(session->greyscaleCompositor()->predictedBrushMultiplier(), preview);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(referenceMismatches(image->pixels(), width, height,
                                  referenceFor(photo, [&](int x, int y) { return 1.0f - colourTopLeft(x, y); })),
              0);
    // The route leaves no framebuffer of its own bound.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(TavricEditSessionOutputGLTest, ASizeNoRenderbufferTakesGivesNothing)
{
    load(makeTestPhoto(32, 16));
    SystemLogCapture log;
    const double beyond = double(OpenGLUtils::maxRenderbufferSize()) + 1;
    for (const auto& [w, h] : { std::pair { 0.0, 10.0 }, std::pair { beyond, 10.0 }, std::pair { 10.0, 1e30 } })
        EXPECT_EQ(session->imageUsingOpenGLCompositingWithSize(w, h), nullptr) << w << " x " << h;
    EXPECT_EQ(session->centredCroppedThumbnailWithSize(qm_size_make(0, 10)), nullptr);
    EXPECT_EQ(log.count("no offscreen output"), 4u);
}

// 80 x 40 filling 40 x 40 keeps its scale and shows columns 20 to 59.
TEST_F(TavricEditSessionOutputGLTest, TheThumbnailFillsTheSizeAndCropsTheMiddle)
{
    auto photo = makeTestPhoto(80, 40);
    load(photo);
    session->invertMask();
    auto thumbnail = session->centredCroppedThumbnailWithSize(qm_size_make(40, 40));
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_EQ(thumbnail->pixelWidth(), 40u);
    ASSERT_EQ(thumbnail->pixelHeight(), 40u);
    EXPECT_EQ(referenceMismatches(thumbnail->pixels(), 40, 40, referenceFor(photo, [](int, int) { return 0.0f; }, -20, 0)), 0);

    // Taller than the photo's shape: scaled 1.5 times to 120 x 60 and shifted 40 to the left, so
    // the thumbnail's column 20 shows the photo's column 40.
    thumbnail = session->centredCroppedThumbnailWithSize(qm_size_make(40, 60));
    ASSERT_NE(thumbnail, nullptr);
    const RGBA middle = pixelAt(*thumbnail, 20, 30);
    EXPECT_NEAR(middle[0], pixelAt(*photo, 40, 20)[0], 6);
    EXPECT_NEAR(middle[1], pixelAt(*photo, 40, 20)[1], 6);

    // Wider than the photo's shape: rows 10 to 29 fill 80 x 20.
    thumbnail = session->centredCroppedThumbnailWithSize(qm_size_make(80, 20));
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(referenceMismatches(thumbnail->pixels(), 80, 20, referenceFor(photo, [](int, int) { return 0.0f; }, 0, -10)), 0);
}

// The canvas as shown through its transform, in full colour before the fade; outside the photo
// the snapshot is transparent.
TEST_F(TavricEditSessionOutputGLTest, TheCanvasSnapshotKeepsAlphaOutsideThePhoto)
{
    auto photo = makeTestPhoto(40, 30);
    load(photo);
    const CGAffineTransform shifted = CGAffineTransformMakeTranslation(10, 5);
    auto snapshot = session->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(shifted, CGRectMake(0, 0, 60, 40),
                                                                                                  true);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->pixelWidth(), 60u);
    ASSERT_EQ(snapshot->pixelHeight(), 40u);
    EXPECT_EQ(snapshot->alphaInfo(), ImageAlphaInfo::PremultipliedLast);
    auto inside = [](int x, int y) { return x >= 10 && x < 50 && y >= 5 && y < 35; };
    int transparentOutside = 0, outside = 0;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 60; ++x)
            if (!inside(int(x), int(y))) {
                ++outside;
                transparentOutside += pixelAt(*snapshot, x, y) == RGBA { 0, 0, 0, 0 };
            }
    EXPECT_EQ(transparentOutside, outside);
    // The fade has not started: no grey at all.
    ReferenceCase c = referenceFor(photo, [&](int x, int y) { return inside(x, y) ? 1.0f : -1.0f; }, 10, 5);
    c.maxAlpha = 0;
    EXPECT_EQ(referenceMismatches(snapshot->pixels(), 60, 40, c), 0);

    // The view port's origin moves the picture: its top left is the photo's.
    snapshot = session->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(shifted, CGRectMake(10, 5, 40, 30),
                                                                                             false);
    ASSERT_NE(snapshot, nullptr);
    c = referenceFor(photo, [](int, int) { return 1.0f; });
    c.maxAlpha = 0;
    EXPECT_EQ(referenceMismatches(snapshot->pixels(), 40, 30, c), 0);
}

// The snapshot draws only as far as the picture reaches into its view port; what it returns is,
// to the bit, the picture drawn into a buffer of the whole port: in the middle of a rotation's
// larger square, overflowing the port, turned, beside or beyond it, at fractional positions, in
// colour and with the mask shown over adjusted grey.
TEST_F(TavricEditSessionOutputGLTest, TheCanvasSnapshotIsTheWholeViewPortDrawnToTheBit)
{
    auto photo = makeTestPhoto(200, 150);
    load(photo);
    setMask([](uint32_t x, uint32_t y) { return uint8_t((x / 16 + y / 16) % 2 ? 255 : (x * 3 + y) % 256); });

    // What the snapshot shows, drawn the plain way into a buffer of the port's size.
    auto wholePort = [&](const CGAffineTransform& viewTransform, CGRect port) {
        const int32_t width = int32_t(port.size.width), height = int32_t(port.size.height);
        GLStateScope state;
        state.endWithFramebuffer(0);
        auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(width, height, false);
        state.bindFramebuffer(buffer->frameBuffer());
        state.setViewport(0, 0, width, height);
        state.clear(0, 0, 0, 0);
        state.setBlending(GLBlending::Additive);
        auto transform = ViewTransform::init();
        transform->setOrthoProjectionMatrixForScreenSize({ double(width), double(height) });
        transform->applyModelViewTransform(viewTransform);
        transform->applyModelViewTransform(CGAffineTransformMakeTranslation(-port.origin.x, -port.origin.y));
        transform->applyModelViewTransform(CGAffineTransformMake(1, 0, 0, -1, 0, double(height)));
        session->drawWithViewTransform_viewScale_withFrameEffects(transform.get(), 1, false);
        return buffer->imageWithAlpha(true);
    };

    struct Case {
        const char* name;
        CGAffineTransform transform;
        CGRect port;
        // Whether any of the picture shows in the port.
        bool shows;
    };
    const CGAffineTransform fitted = CGAffineTransformConcat(CGAffineTransformMakeScale(0.8, 0.8), CGAffineTransformMakeTranslation(20, 32));
    const CGAffineTransform turned = CGAffineTransformConcat(CGAffineTransformMakeRotation(0.5), CGAffineTransformMakeTranslation(90, 10));
    const Case cases[] = {
        { "fitted in the middle of a larger square", fitted, CGRectMake(0, -40, 200, 200), true },
        { "zoomed in past every edge", CGAffineTransformConcat(CGAffineTransformMakeScale(3, 3), CGAffineTransformMakeTranslation(-70, -55)),
          CGRectMake(0, 0, 120, 90), true },
        { "turned", turned, CGRectMake(-10, -20, 180, 180), true },
        { "fractional edges", CGAffineTransformConcat(CGAffineTransformMakeScale(0.73, 0.61), CGAffineTransformMakeTranslation(10.4, 7.6)),
          CGRectMake(0.5, 0, 170, 130), true },
        { "across the port's origin", fitted, CGRectMake(100, 90, 150, 120), true },
        { "wholly above and left of the port", fitted, CGRectMake(200, 170, 60, 50), false },
        { "wholly beyond the port", fitted, CGRectMake(-100, -90, 60, 50), false },
    };
    // Adjusted: the baked compositor draws the colour, the overlay the mask over adjusted grey.
    session->setCurrentManipTask(1);
    session->manipSettings()->setSaturationSliderValue(0.5f);
    session->setCurrentManipTask(0);
    for (int32_t maskMode : { 0, 1 }) {
        session->setMaskMode(maskMode);
        for (const Case& c : cases) {
            auto snapshot = session->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(c.transform, c.port, false);
            ASSERT_NE(snapshot, nullptr) << c.name;
            EXPECT_EQ(snapshot->alphaInfo(), ImageAlphaInfo::PremultipliedLast) << c.name;
            auto expected = wholePort(c.transform, c.port);
            ASSERT_EQ(snapshot->pixelWidth(), expected->pixelWidth()) << c.name;
            ASSERT_EQ(snapshot->pixelHeight(), expected->pixelHeight()) << c.name;
            EXPECT_TRUE(snapshot->pixels() == expected->pixels()) << c.name << ", mask mode " << maskMode;
            const bool shows = std::any_of(expected->pixels().begin(), expected->pixels().end(), [](uint8_t b) { return b != 0; });
            EXPECT_EQ(shows, c.shows) << c.name;
        }
    }
}

// ---- Memory ----

TEST_F(TavricEditSessionOutputGLTest, ConserveMemoryModeFreesTheBakeAndKeepsThePrecomputedCompositorOutOfUse)
{
    load(makeTestPhoto(96, 64));
    session->setCurrentManipTask(1);
    session->manipSettings()->setSaturationSliderValue(0.5f);
    session->setCurrentManipTask(0);
    ASSERT_EQ(session->currentCompositor(), session->pcCompositor());
    ASSERT_NE(session->pcCompositor()->bakedTexture(), nullptr);

    session->setConserveMemoryMode(true);
    EXPECT_TRUE(session->forceRealtimeCompositor());
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), nullptr);
    EXPECT_EQ(session->currentCompositor(), session->greyscaleCompositor());
    // The second time does nothing: a bake made meanwhile stays.
    session->pcCompositor()->prepareForRendering();
    session->setConserveMemoryMode(true);
    EXPECT_NE(session->pcCompositor()->bakedTexture(), nullptr);
    session->pcCompositor()->releaseInternalResources();

    // Off again, the precomputed compositor is current and baked afresh.
    session->setConserveMemoryMode(false);
    EXPECT_FALSE(session->forceRealtimeCompositor());
    EXPECT_EQ(session->currentCompositor(), session->pcCompositor());
    EXPECT_GT(session->pcCompositor()->bakedLevelCount(), 0);

    // Turned off while another compositor is current, nothing is baked.
    session->setConserveMemoryMode(true);
    session->setMaskMode(1);
    session->setConserveMemoryMode(false);
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), nullptr);

    // While memory is conserved, closing the adjustments panel bakes nothing.
    session->setMaskMode(0);
    session->setConserveMemoryMode(true);
    session->setCurrentManipTask(1);
    session->setCurrentManipTask(0);
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), nullptr);
}

// The bake shown is kept through an export, which neither draws with it nor changes it: the
// canvas draws the same frame after the export as before, from the same bake. One not shown goes
// once the export is done.
TEST_F(TavricEditSessionOutputGLTest, ATiledExportKeepsTheBakeShownAndReleasesOneNotShown)
{
    load(makeTestPhoto(120, 80), someMetadata());
    setMask([](uint32_t x, uint32_t y) { return uint8_t((x * 5 + y * 3) % 256); });
    session->setCurrentManipTask(1);
    session->manipSettings()->setSaturationSliderValue(0.5f);
    session->setCurrentManipTask(0);
    const std::shared_ptr<ImageTexture> before = session->pcCompositor()->bakedTexture();
    ASSERT_NE(before, nullptr);
    const int32_t levels = session->pcCompositor()->bakedLevelCount();
    auto frame = [&] {
        auto snapshot = session->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(CGAffineTransformIdentity,
                                                                                                       CGRectMake(0, 0, 120, 80), false);
        return snapshot ? std::vector<uint8_t>(snapshot->pixels().begin(), snapshot->pixels().end()) : std::vector<uint8_t> {};
    };
    const std::vector<uint8_t> shown = frame();
    ASSERT_FALSE(shown.empty());

    ASSERT_TRUE(session->compositeImageURLForSize(qm_size_make(120, 80)));
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), before);
    EXPECT_EQ(session->pcCompositor()->bakedLevelCount(), levels);
    EXPECT_TRUE(frame() == shown);

    session->setMaskMode(1);
    ASSERT_TRUE(session->compositeImageURLForSize(qm_size_make(120, 80)));
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), nullptr);
}

TEST_F(TavricEditSessionOutputGLTest, TheOffscreenLimitIsTheRenderbufferLimitCappedOnSmallDevices)
{
    struct Case {
        int32_t memory;
        int32_t renderbuffer;
        int32_t expected;
    };
    for (const Case& c : { Case { 734003199, 8192, 2048 }, Case { 734003199, 1024, 1024 }, Case { 734003200, 8192, 8192 },
                           Case { INT32_MAX, 16384, 16384 }, Case { -1, 8192, 8192 } })
        EXPECT_EQ(TavricEditSession::offscreenCompositingLimitForMemory_renderbufferSize(c.memory, c.renderbuffer), c.expected)
            << c.memory << " " << c.renderbuffer;

    // Read once: a later memory report does not change it.
    load(makeTestPhoto(8, 8));
    const int32_t first = session->maxSizeForOffscreenOpenGLCompositing();
    EXPECT_LE(first, OpenGLUtils::maxRenderbufferSize());
    UIDevice::currentDevice().setPhysicalMemoryReportForTesting(first == 2048 ? INT32_MAX : 100'000'000);
    EXPECT_EQ(session->maxSizeForOffscreenOpenGLCompositing(), first);
    UIDevice::currentDevice().resetForTesting();
}

} // namespace
