#include "WindowHostTestSupport.h"

#include "../DataStorage/EditSessionTestSupport.h"

#include "IPadMainEditorView.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "OpenGLUtils.h"
#include "TavricEditSession.h"
#include "TouchGestureHandler.h"

#include <cstdlib>

using namespace platform;
using namespace tavric::test;

namespace {

// How far a pixel is from grey: the largest difference between two of its channels.
int colourfulness(const uint8_t* p)
{
    return std::max({ std::abs(p[0] - p[1]), std::abs(p[1] - p[2]), std::abs(p[0] - p[2]) });
}

// The editor as a person paints in it: a photo faded to grey on the iPad canvas filling the
// window, the gesture handler in paint mode with the canvas as its paint and transform delegate.
class PaintingWindowTest : public WindowHostTest {
protected:
    void SetUp() override
    {
        WindowHostTest::SetUp();
        setTemporaryDirectoryForTesting(folder.path().string());
        NSUserDefaults::setStandardUserDefaultsPathForTesting((folder.path() / "Preferences.plist").string());
        NSUserDefaults::standardUserDefaults().setDouble_forKey(1.5, "BrushSizeKey");
        OpenGLUtils::setOpenGLCallsProhibited(false);
    }
    void TearDown() override
    {
        if (canvas) {
            canvas->cancelCurrentAnimation();
            canvas->setGestureHandler(nullptr);
        }
        handler.reset();
        canvas.reset();
        session.reset();
        NSUserDefaults::setStandardUserDefaultsPathForTesting({});
        setTemporaryDirectoryForTesting("");
        WindowHostTest::TearDown();
    }

    // A photo faded to grey on the canvas, the gesture handler painting colour back.
    void openGreyPhotoForPainting()
    {
        session = TavricEditSession::initWithDataStore(nullptr);
        session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(300, 200), Value(), nullptr);
        ASSERT_TRUE(session->isReadyForDrawing());
        session->setDrawingErasesAlpha(true); // the brush that brings the colour back
        canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, 400, 300));
        canvas->setEditSession(session);
        window->addSubview(canvas);
        window->layoutIfNeeded();
        canvas->fitViewWithDuration_timingFunction(0, nullptr);
        canvas->resetBrushSizeFromUserDefaults(NSUserDefaults::standardUserDefaults());
        // The new photo's colour-to-grey fade starts on the canvas, which is told to finish it at once.
        session->setAnimationController(canvas);
        session->scheduleColorToGrayFade();
        loop.advance(0.7);
        ASSERT_TRUE(canvas->isAnimationRunning());
        canvas->cancelCurrentAnimation();
        ASSERT_EQ(session->colorToGrayFadeValue(), 1.0f);
        canvas->drawView();

        handler = TouchGestureHandler::initWithEditorView(canvas);
        canvas->setGestureHandler(handler);
        handler->setRecognitionMode(1);
        handler->setPaintDelegate(canvas);
        handler->setTransformDelegate(canvas);
        host->processEvents();
    }

    TemporaryFolder folder;
    std::shared_ptr<TavricEditSession> session;
    std::shared_ptr<IPadMainEditorView> canvas;
    std::shared_ptr<TouchGestureHandler> handler;
};

} // namespace

TEST_F(PaintingWindowTest, AMouseDragPaintsColourIntoTheGreyPhotoAndTheWindowShowsIt)
{
    ASSERT_NO_FATAL_FAILURE(openGreyPhotoForPainting());

    // The stroke runs across the photo's upper right, where its colours are far from grey; the
    // window's coordinates are two units a point. The stroke begins where the drag is first
    // recognised, at the end of the first batch of motion.
    const int y = 60;
    auto before = host->readWindowPixels();
    ASSERT_TRUE(before);
    for (int x = 290; x <= 340; x += 10)
        ASSERT_LE(colourfulness(before->pixel(uint32_t(2 * x), uint32_t(2 * y))), 2) << "grey at " << x;

    push({ mouseButton(true, 2 * 250, 2 * y) });
    push({ mouseMotion(2 * 265, 2 * y), mouseMotion(2 * 280, 2 * y) });
    push({ mouseMotion(2 * 300, 2 * y), mouseMotion(2 * 320, 2 * y), mouseMotion(2 * 340, 2 * y) });
    const uint64_t framesBefore = host->presentedFrameCount();
    push({ mouseMotion(2 * 350, 2 * y) });
    // A frame of the stroke is the canvas's alone: nothing of the window's cairo backing is
    // redrawn or uploaded for it.
    EXPECT_EQ(host->presentedFrameCount(), framesBefore + 1);
    EXPECT_EQ(host->lastFrameUploadedPixels(), 0u);
    // And it draws only the part of the canvas that the event changed, not the whole window.
    if (host->drawsOnlyDamage()) {
        EXPECT_GT(host->lastFrameDrawnPixels(), 0u);
        EXPECT_LT(host->lastFrameDrawnPixels(), 800u * 600u / 10);
    }
    push({ mouseButton(false, 2 * 350, 2 * y) });
    ASSERT_EQ(session->undoStepCount(), 1u) << "the drag was one stroke";

    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    for (int x = 290; x <= 340; x += 10)
        EXPECT_GT(colourfulness(shown->pixel(uint32_t(2 * x), uint32_t(2 * y))), 40) << "colour painted at " << x;
    // Away from the stroke the photo stays grey.
    EXPECT_LE(colourfulness(shown->pixel(2 * 300, 2 * 200)), 2);
    EXPECT_LE(colourfulness(shown->pixel(2 * 100, 2 * y)), 2);
    // What the window shows is what the canvas drew.
    const auto drawn = canvas->eaglLayer()->readPixels();
    const uint32_t width = uint32_t(canvas->eaglLayer()->pixelsWide());
    for (int x = 290; x <= 340; x += 10) {
        const uint8_t* in = drawn.data() + (size_t(2 * y) * width + uint32_t(2 * x)) * 4;
        const uint8_t* out = shown->pixel(uint32_t(2 * x), uint32_t(2 * y));
        EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(out, out + 3)) << "at " << x;
    }
    // The frames of the stroke, each drawing only what it changed, add up to a whole frame.
    window->setNeedsDisplayAll();
    host->displayFrameIfNeeded();
    auto whole = host->readWindowPixels();
    ASSERT_TRUE(whole);
    EXPECT_EQ(largestDifference(*shown, *whole), 0);
}

// With the loupe and the brush tip shown, each frame of a stroke also changes where they were and
// where they are: drawn only there, the window still ends as a whole frame shows it.
TEST_F(PaintingWindowTest, AStrokeWithTheLoupeAndTheBrushTipEndsAsAWholeFrameWouldShowIt)
{
    ASSERT_NO_FATAL_FAILURE(openGreyPhotoForPainting());
    canvas->setShowLoupe(true);
    canvas->setShowBrushTip(true);
    push({ mouseButton(true, 2 * 120, 2 * 150) });
    bool loupeSeen = false;
    for (int x = 130; x <= 300; x += 17) {
        push({ mouseMotion(2 * x, 2 * (150 + (x % 3) * 10)) });
        loupeSeen |= canvas->currentlyDrawingLoupe();
        auto shown = host->readWindowPixels();
        window->setNeedsDisplayAll();
        host->displayFrameIfNeeded();
        auto whole = host->readWindowPixels();
        ASSERT_TRUE(shown && whole);
        EXPECT_EQ(largestDifference(*shown, *whole), 0) << "after the motion to " << x;
    }
    EXPECT_TRUE(loupeSeen);
    push({ mouseButton(false, 2 * 300, 2 * 150) });
    ASSERT_EQ(session->undoStepCount(), 1u);
}

// A tablet's pen paints as the tablet's pencil does: a stylus touch whose pressure reaches the
// brush when the pressure setting is on, and whose first touch is remembered for the settings.
TEST_F(PaintingWindowTest, APenStrokePaintsAndMarksThePencilAsDetected)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setBool_forKey(true, "3DTouchBrushControlEnabledKey");
    ASSERT_FALSE(defaults.boolForKey("ApplePencilDetectedKey"));
    ASSERT_NO_FATAL_FAILURE(openGreyPhotoForPainting());

    DesktopTouchInput& input = host->touchInput();
    const CGFloat y = 60;
    auto sample = [](CGFloat x, CGFloat y, CGFloat force) {
        TouchSynthesizer::Sample s;
        s.location = { x, y };
        s.force = force;
        s.altitudeAngle = CGFloat(1.2);
        s.azimuthAngle = CGFloat(0.3);
        return s;
    };
    input.penDown(sample(250, y, 1));
    for (CGFloat x = 265; x <= 350; x += 15) {
        input.penMoved(sample(x, y, 3));
        input.flush();
    }
    input.penUp(sample(350, y, 0));
    host->processEvents();
    ASSERT_EQ(session->undoStepCount(), 1u) << "the pen's stroke was one stroke";
    EXPECT_TRUE(defaults.boolForKey("ApplePencilDetectedKey"));

    auto shown = host->readWindowPixels();
    ASSERT_TRUE(waitForWindowSystem(*host, [&] {
        host->displayFrameIfNeeded();
        shown = host->readWindowPixels();
        return shown && colourfulness(shown->pixel(2 * 320, 2 * 60)) > 40;
    }));
    EXPECT_LE(colourfulness(shown->pixel(2 * 300, 2 * 200)), 2);
}

// A drag with the mouse paints from where the button went down: the stroke's round ends overhang
// its start and its end alike, however far the first motion went before the drag was recognised,
// a slow drag's few points or a quick one's many.
TEST_F(PaintingWindowTest, AMouseDragPaintsFromWhereTheButtonWentDown)
{
    ASSERT_NO_FATAL_FAILURE(openGreyPhotoForPainting());
    const int start = 120, end = 320; // points; the window has two units a point
    for (const int step : { 4, 25 }) {
        SCOPED_TRACE(step);
        const int y = step == 4 ? 60 : 120;
        push({ mouseButton(true, 2 * start, 2 * y) });
        for (int x = start + step; x <= end; x += step)
            push({ mouseMotion(2 * x, 2 * y) });
        push({ mouseButton(false, 2 * end, 2 * y) });
        ASSERT_EQ(session->undoStepCount(), step == 4 ? 1u : 2u) << "the drag was one stroke";

        auto shown = host->readWindowPixels();
        ASSERT_TRUE(shown);
        // The painted run along the stroke's line, in window pixels.
        int first = -1, last = -1;
        for (int px = 0; px < int(shown->pixelWidth()); ++px) {
            if (colourfulness(shown->pixel(uint32_t(px), uint32_t(2 * y))) > 20) {
                if (first < 0)
                    first = px;
                last = px;
            }
        }
        ASSERT_GE(first, 0) << "nothing painted";
        const int startOverhang = 2 * start - first, endOverhang = last - 2 * end;
        // A stroke whose first dab lay a step after the press would overhang its start by that
        // step less; one begun where the drag was recognised, 12 points on, by 24 pixels less.
        EXPECT_GT(startOverhang, 0);
        EXPECT_NEAR(startOverhang, endOverhang, 3) << "painted from " << first << " to " << last;
    }
}
