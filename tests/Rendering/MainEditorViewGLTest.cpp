/*
 * GL integration tests of IPadMainEditorView on the shared canvas fixture, which supplies the
 * readback (pixels), the count of presented frames, a controllable clock and a run loop that
 * drives the display link. A session renders a small photo through the realtime compositor and
 * records how often and at what scale it was asked to draw, and it can report itself not ready so
 * that a frame holds only the editor grey. Tests cover how layout allocates the surface, how
 * grey-only frames become a solid layer colour, partial redraws, the background and GL-call gates,
 * fit transforms, display-link animations and the canvas composited into a window.
 */
#include "CanvasGLTestSupport.h"

#include "CAEAGLLayer.h"
#include "CompositorTestSupport.h"
#include "IPadMainEditorView.h"
#include "ImageEditingSession.h"
#include "OpenGLUtils.h"
#include "RealtimeCompositor.h"
#include "TestSupport.h"
#include "TransformFunctions.h"
#include "UIScreen.h"
#include "UIWindow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// A session that draws a small photo through the realtime compositor: colour where the mask is 0
// (the left half), grey where it is 255 (the right half).
class CanvasTestSession : public tavric::test::DrawingOnlySession {
public:
    // The photo is 160 x 120 texels, reported as both texture sizes and as the default fit size.
    static constexpr int photoWidth = 160, photoHeight = 120;

    CanvasTestSession()
    {
        compositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, false);
        // The top half is two flat colours split at x 80; the bottom half is a gradient whose red
        // grows strictly with x and green with y, so a misplaced or shifted redraw changes pixels
        // there.
        compositor->setImage(tavric::test::makePhotoTexture(photoWidth, photoHeight, [](int x, int y) {
            const bool left = x < photoWidth / 2, top = y < photoHeight / 2;
            if (top)
                return left ? std::array<uint8_t, 4> { 230, 40, 30, 255 } : std::array<uint8_t, 4> { 40, 200, 60, 255 };
            return std::array<uint8_t, 4> { uint8_t(x * 255 / photoWidth), uint8_t(y * 255 / photoHeight), 200, 255 };
        }));
        compositor->setBlendMask(
            tavric::test::makeMaskTexture(photoWidth, photoHeight, [](int x, int) { return uint8_t(x < photoWidth / 2 ? 0 : 255); }));
        // The settings are refreshed before the compositor takes them.
        auto settings = std::make_shared<tavric::test::TestCompositorSettings>();
        settings->refresh();
        compositor->setManipSettings(settings);
    }

    // Draws are counted and the scale recorded even when not ready, so a test can tell a draw
    // request from a drawn photo; when not ready nothing is composited over the grey.
    void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float scale, bool) override
    {
        ++draws;
        lastScale = scale;
        if (ready)
            compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform, 0, 1);
    }
    bool isReadyForDrawing() const override { return ready; }
    QMSize bottomTextureContentSize() const override { return { photoWidth, photoHeight }; }
    QMSize topTextureContentSize() const override { return { photoWidth, photoHeight }; }
    QMSize fitTextureContentSize() const override { return fitSize; }

    std::shared_ptr<RealtimeCompositor> compositor;
    // Tests flip this to choose between a photo frame and a grey-only frame.
    bool ready = true;
    // Kept apart from the texture sizes so that fit tests can set the content size alone.
    QMSize fitSize { photoWidth, photoHeight };
    int draws = 0;
    float lastScale = 0;
};

// The canvas is 200 x 150 points, which the tests find backed by 400 x 300 pixels; SetUp does not
// lay it out, so each test decides when the surface is allocated.
class MainEditorViewTest : public tavric::test::CanvasGLFixture {
protected:
    void SetUp() override
    {
        CanvasGLFixture::SetUp();
        canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, 200, 150));
        canvas->setEditSession(session);
    }
    // Lays the canvas out, which allocates the surface and draws the first frame.
    void layOut() { canvas->layoutIfNeeded(); }
    // A transform that puts photo pixels on fractional points, so that edges fall inside pixels.
    void placePhoto() { canvas->setViewTransform(CGAffineTransformMake(0.93, 0, 0, 0.93, 17.3, 9.6)); }

    std::shared_ptr<CanvasTestSession> session = std::make_shared<CanvasTestSession>();
};

bool isEditorGrey(const uint8_t* p)
{
    // Compares RGB with the editor's background grey scaled to bytes and rounded, allowing one
    // step per channel; alpha is not checked.
    const int grey = int(std::lround(MainEditorView::backgroundGreyValue() * 255));
    return std::abs(p[0] - grey) <= 1 && std::abs(p[1] - grey) <= 1 && std::abs(p[2] - grey) <= 1;
}

} // namespace

// MARK: The surface

TEST_F(MainEditorViewTest, TheFirstLayoutAllocatesTheSurfaceAndDrawsTheFirstFrame)
{
    // Before any layout the view reports itself in the background with no size, and drawView
    // presents nothing.
    EXPECT_TRUE(canvas->inBackground());
    EXPECT_TRUE(canvas->openGLIsInitialized());
    EXPECT_EQ(canvas->widthInPoints(), 0);
    canvas->drawView();
    EXPECT_EQ(presented(), 0u) << "nothing before the first layout";

    session->ready = false;
    layOut();
    EXPECT_FALSE(canvas->inBackground());
    // The backing is twice the point size, and the session is asked to draw at scale 2.
    EXPECT_EQ(canvas->backingWidth(), 400);
    EXPECT_EQ(canvas->backingHeight(), 300);
    EXPECT_EQ(canvas->widthInPoints(), 200);
    EXPECT_EQ(canvas->heightInPoints(), 150);
    EXPECT_EQ(canvas->eaglLayer()->pixelsWide(), 400);
    EXPECT_EQ(presented(), 1u);
    EXPECT_FLOAT_EQ(session->lastScale, 2.0f);
    // The session not ready: the frame is the editor grey.
    const auto grey = pixels();
    for (size_t i = 0; i < grey.size(); i += 4)
        ASSERT_TRUE(isEditorGrey(&grey[i])) << "pixel " << i / 4;

    // A layout at the same size neither reallocates nor draws; a new size reallocates.
    const GLuint texture = canvas->viewRenderbuffer();
    // A layout requested at an unchanged size leaves the present count at 1.
    canvas->setNeedsLayout();
    layOut();
    EXPECT_EQ(presented(), 1u);
    canvas->setFrame(CGRectMake(0, 0, 120, 90));
    layOut();
    EXPECT_EQ(canvas->backingWidth(), 240);
    EXPECT_EQ(canvas->heightInPoints(), 90);
    EXPECT_EQ(canvas->viewRenderbuffer(), texture) << "the layer keeps its texture and resizes it";
}

// A frame of the grey alone tells the layer its colour, which the window then shows without
// compositing the layer: it must be the colour in every pixel, and a frame that draws anything
// more (a photo, the loupe) must not tell one.
TEST_F(MainEditorViewTest, AFrameOfTheGreyAloneTellsItsLayerTheColourItHolds)
{
    session->ready = false;
    layOut();
    // The grey-only first frame must report a solid colour, and the readback must match it in
    // every pixel.
    const auto solid = canvas->eaglLayer()->solidColor();
    ASSERT_TRUE(solid);
    const auto shown = pixels();
    for (size_t i = 0; i < shown.size(); i += 4)
        ASSERT_EQ((std::array<int, 3> { shown[i], shown[i + 1], shown[i + 2] }),
                  (std::array<int, 3> { solid->red, solid->green, solid->blue }))
            << "pixel " << i / 4;

    struct Case {
        const char* name;
        bool photo;
        bool loupe;
        bool solid;
    };
    // Each row is drawn in turn: only frames with neither photo nor loupe may report a solid
    // colour.
    for (const Case& c : { Case { "a photo", true, false, false }, Case { "the grey again", false, false, true },
                           Case { "the loupe", false, true, false }, Case { "the loupe gone", false, false, true } }) {
        session->ready = c.photo;
        canvas->setCurrentlyDrawingLoupe(c.loupe);
        canvas->drawView();
        EXPECT_EQ(canvas->eaglLayer()->solidColor().has_value(), c.solid) << c.name;
    }
    // So does a rotation's background.
    session->ready = true;
    canvas->drawView();
    // After a photo frame, drawing only the background gives back the same solid colour as the
    // first frame.
    canvas->drawOnlyBackground();
    EXPECT_EQ(canvas->eaglLayer()->solidColor(), solid);
}

// A frame of the grey alone is told to the layer and not drawn into the storage; the first frame
// that draws anything fills the whole storage, even when it is a partial redraw (a stroke's).
TEST_F(MainEditorViewTest, AFrameOfTheGreyAloneLeavesTheStorageToTheFirstFrameThatDraws)
{
    session->ready = false;
    layOut();
    auto storagePixel = [&](GLint x, GLint y) {
        glBindFramebuffer(GL_FRAMEBUFFER, canvas->viewFramebuffer());
        std::array<uint8_t, 4> rgba {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return std::array<int, 3> { rgba[0], rgba[1], rgba[2] };
    };
    // Whatever a new texture holds, here red.
    glBindFramebuffer(GL_FRAMEBUFFER, canvas->viewFramebuffer());
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    canvas->drawView();
    // The grey-only frame did not touch the storage, yet the readback below is grey, so pixels()
    // reflects the layer's solid colour rather than the raw storage.
    EXPECT_EQ(storagePixel(5, 5), (std::array<int, 3> { 255, 0, 0 })) << "the storage is left alone";
    const auto grey = pixels();
    ASSERT_FALSE(grey.empty());
    for (size_t i = 0; i < grey.size(); i += 4)
        ASSERT_TRUE(isEditorGrey(&grey[i])) << "read back, the layer is its colour; pixel " << i / 4;

    session->ready = true;
    // A 20 x 20 point partial redraw is the first real frame; no red anywhere proves it filled the
    // whole storage.
    canvas->drawViewWithinBounds(CGRectMake(10, 10, 20, 20));
    EXPECT_FALSE(canvas->eaglLayer()->solidColor());
    const auto shown = pixels();
    for (size_t i = 0; i < shown.size(); i += 4)
        ASSERT_FALSE(shown[i] == 255 && shown[i + 1] == 0 && shown[i + 2] == 0) << "pixel " << i / 4;
    // Row 10, column 395 of the 400-pixel-wide readback, the spot the comment calls beside the
    // photo.
    EXPECT_TRUE(isEditorGrey(&shown[(size_t(10) * 400 + 395) * 4])) << "beside the photo";
}

TEST_F(MainEditorViewTest, ACanvasBeyondWhatGLDrawsDrawsAtALowerScaleAndTakesItsOwnBackLater)
{
    layOut();
    // The effective limit is the smallest of the texture, renderbuffer and viewport maxima.
    const int32_t limit = std::min({ GLTexture2D::maxSize(), OpenGLUtils::maxRenderbufferSize(),
                                     int32_t(OpenGLUtils::maxViewportDim().width) });
    // Twice the limit wide at two pixels a point: drawn at one pixel a point.
    canvas->setFrame(CGRectMake(0, 0, limit, 60));
    layOut();
    EXPECT_EQ(canvas->backingWidth(), limit);
    EXPECT_EQ(canvas->backingHeight(), 60);
    EXPECT_FLOAT_EQ(canvas->viewScale(), 1.0f);
    EXPECT_EQ(canvas->widthInPoints(), limit) << "the canvas keeps its size in points";
    EXPECT_EQ(canvas->heightInPoints(), 60);
    const uint64_t frames = presented();
    canvas->drawView();
    EXPECT_EQ(presented(), frames + 1) << "it draws at that size";
    // Emptied first so the check below sees only what the repeated layout changed.
    canvas->eaglLayer()->takeChangedBox();
    canvas->setNeedsLayout();
    layOut();
    EXPECT_TRUE(canvas->eaglLayer()->takeChangedBox().isEmpty()) << "a layout at the same size allocates nothing again";

    // Back at 200 x 150 points the canvas returns to scale 2 and 400 pixels wide.
    canvas->setFrame(CGRectMake(0, 0, 200, 150));
    layOut();
    EXPECT_EQ(canvas->backingWidth(), 400);
    EXPECT_FLOAT_EQ(canvas->viewScale(), 2.0f);
}

TEST_F(MainEditorViewTest, NothingIsDrawnInTheBackgroundOrWhileGLCallsAreForbidden)
{
    layOut();
    canvas->drawView();
    const auto before = pixels();
    const uint64_t frames = presented();
    const int draws = session->draws;
    // Whatever would be drawn now differs from what is shown.
    placePhoto();

    // Every draw entry point, sessionChanged included, must present nothing and leave the
    // session's draw count unchanged while in the background.
    canvas->setInBackground(true);
    canvas->drawView();
    canvas->drawViewWithinBounds(CGRectMake(0, 0, 100, 100));
    canvas->drawOnlyBackground();
    canvas->sessionChanged();
    EXPECT_EQ(presented(), frames);
    EXPECT_EQ(session->draws, draws);
    EXPECT_EQ(pixels(), before);

    // Leaving the background presents exactly one frame; a second clear presents none.
    canvas->setInBackground(false);
    EXPECT_EQ(presented(), frames + 1) << "coming back draws one frame at once";
    canvas->setInBackground(false);
    EXPECT_EQ(presented(), frames + 1) << "clearing it again draws nothing";
    const auto shown = pixels();
    EXPECT_NE(shown, before);

    // With GL calls prohibited nothing is presented and the session is not asked to draw; its
    // count is one above the start only because of the frame drawn on leaving the background.
    OpenGLUtils::setOpenGLCallsProhibited(true);
    canvas->setViewTransform(CGAffineTransformIdentity);
    canvas->drawView();
    canvas->drawViewWithinBounds(CGRectMake(0, 0, 100, 100));
    canvas->drawOnlyBackground();
    canvas->swapBuffers();
    EXPECT_EQ(presented(), frames + 1);
    EXPECT_EQ(session->draws, draws + 1);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_EQ(pixels(), shown);
    // Once the gate reopens, the identity transform set while it was closed is drawn.
    canvas->drawView();
    EXPECT_NE(pixels(), shown) << "the next frame after the gate opens shows the current state";
}

TEST_F(MainEditorViewTest, APartialFrameEqualsTheSameRegionOfAFullFrame)
{
    layOut();
    placePhoto();
    canvas->drawView();
    const auto full = pixels();
    const int width = canvas->backingWidth(), height = canvas->backingHeight();

    // Rectangles in points, origin at the bottom left, with edges inside pixels at scale 2.
    const CGRect rects[] = {
        CGRectMake(10.75, 20.25, 10.5, 30.5),
        CGRectMake(33.3, 41.7, 60.2, 20.1),
        CGRectMake(-5.5, -3.25, 40.4, 30.3), // starts at 0
        CGRectMake(180.2, 140.1, 50, 50),    // ends at the far edges
    };
    for (const CGRect& r : rects) {
        SCOPED_TRACE(testing::Message() << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height);
        // Each partial frame starts from a grey-only frame, so pixels outside the rectangle must
        // still be grey afterwards.
        canvas->drawOnlyBackground();
        canvas->drawViewWithinBounds(r);
        const auto partial = pixels();
        // Every pixel the rectangle touches is redrawn; every other keeps the grey.
        const int x0 = std::max(0, int(std::floor(r.origin.x * 2))), x1 = std::min(width, int(std::ceil((r.origin.x + r.size.width) * 2)));
        const int y0 = std::max(0, int(std::floor(r.origin.y * 2))), y1 = std::min(height, int(std::ceil((r.origin.y + r.size.height) * 2)));
        int wrong = 0;
        for (int row = 0; row < height; ++row) {
            // The readback is top row first while the rectangles count from the bottom, so rows
            // are converted before the inside test.
            const int yFromBottom = height - 1 - row;
            for (int x = 0; x < width; ++x) {
                const size_t i = (size_t(row) * size_t(width) + size_t(x)) * 4;
                const bool inside = x >= x0 && x < x1 && yFromBottom >= y0 && yFromBottom < y1;
                const bool same = std::equal(&partial[i], &partial[i] + 4, &full[i]);
                if (inside ? !same : !isEditorGrey(&partial[i]))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(MainEditorViewTest, TheLayerReadsBackTopRowFirstAndOpaque)
{
    layOut();
    // With the identity transform the photo lies at the top left at two pixels per texel.
    canvas->setViewTransform(CGAffineTransformIdentity); // photo pixels on points, at the top left
    canvas->drawView();
    const auto rgba = pixels();
    const int width = canvas->backingWidth();
    auto at = [&](int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; };
    // The photo's top-left quadrant is red (colour), at the top left of the canvas.
    EXPECT_GT(at(10, 10)[0], 200);
    EXPECT_LT(at(10, 10)[1], 80);
    // Its bottom rows sit at y 120 points = 240 pixels; below that the grey.
    EXPECT_TRUE(isEditorGrey(at(10, 260)));
    // Every readback pixel must be fully opaque.
    for (size_t i = 3; i < rgba.size(); i += 4)
        ASSERT_EQ(rgba[i], 255);
}

// MARK: Fitting

TEST_F(MainEditorViewTest, TheTabletFitKeepsTheBarsAndTheBottomSpacingFree)
{
    struct Case {
        const char* name;
        QMSize content;
        CGSize view;
        float top, bottom;
        double scale, tx, ty;
    };
    // Worked for the first row: the margin 10 leaves 1004 by 748 points, 1004 / 400 = 2.51 against
    // 748 / 300 = 2.49, so the height decides and the photo is centred across the width at y 10;
    // the toolbar row takes 64 from the height, leaving 684.
    const Case cases[] = {
        // 1004 / 400 against 748 / 300: the height decides.
        { "no bars", { 400, 300 }, { 1024, 768 }, 0, 0, 748.0 / 300, (1024 - 400 * (748.0 / 300)) / 2, 10 },
        { "toolbar", { 400, 300 }, { 1024, 768 }, 64, 0, 684.0 / 300, (1024 - 400 * (684.0 / 300)) / 2, 74 },
        // Bottom spacing below the margin: as none.
        { "small bottom", { 400, 300 }, { 1024, 768 }, 64, 6, 684.0 / 300, (1024 - 400 * (684.0 / 300)) / 2, 74 },
        // Bottom 30: fitted between t + 10 and H - 30, centred between t and H - 20.
        { "bottom 30", { 400, 300 }, { 1024, 768 }, 64, 30, 664.0 / 300, (1024 - 400 * (664.0 / 300)) / 2, 74 },
        // A wide photo: the width decides, and it is centred in the band.
        { "wide", { 2000, 500 }, { 1024, 768 }, 64, 0, 1004.0 / 2000, 10, 64 + (704 - 500 * (1004.0 / 2000)) / 2 },
        // A small photo is enlarged.
        { "small", { 100, 50 }, { 1024, 768 }, 0, 0, 10.04, 10, (768 - 50 * 10.04) / 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 10 is the margin on every side; top and bottom are the bar heights to avoid.
        const CGAffineTransform t = fit_transform_avoiding_bars(c.content, c.view, 10, c.top, c.bottom);
        EXPECT_NEAR(t.a, c.scale, 1e-5);
        EXPECT_EQ(t.a, t.d);
        EXPECT_EQ(t.b, 0);
        EXPECT_NEAR(t.tx, c.tx, 1e-3);
        EXPECT_NEAR(t.ty, c.ty, 1e-3);
        // The scale must be exactly representable as a 32-bit float.
        EXPECT_EQ(t.a, double(float(t.a))) << "computed in 32-bit floats";
    }
}

TEST_F(MainEditorViewTest, TheCanvasFitsIntoItsDrawableRectangle)
{
    canvas->setFrame(CGRectMake(0, 0, 1024, 768));
    layOut();
    canvas->setStatusBarAndToolbarHeight(64);
    canvas->setBottomExtraSpacing(30);
    session->fitSize = { 400, 300 };
    EXPECT_EQ(canvas->transformToFitContentToView(), fit_transform_avoiding_bars({ 400, 300 }, { 1024, 768 }, 10, 64, 30));
    // The minimum zoom is a tenth of the fitted scale, 0.1 x 664 / 300 with a 64-point toolbar and
    // 30 points of bottom spacing.
    EXPECT_FLOAT_EQ(canvas->minZoomFactor(), 0.1f * float(664.0 / 300));

    // A drawable rectangle with a zero side stands for the whole view.
    canvas->setDrawableViewRect(CGRectMake(0, 0, 0, 500));
    EXPECT_EQ(canvas->drawableViewSizeInPoints(), CGSizeMake(1024, 768));
    canvas->setDrawableViewRect(CGRectMake(0, 0, 768, 1024));
    EXPECT_EQ(canvas->transformToFitContentToView(), fit_transform_avoiding_bars({ 400, 300 }, { 768, 1024 }, 10, 64, 30));

    // Not avoiding the bars: the top is free.
    canvas->setFitViewAvoidsToolbars(false);
    EXPECT_EQ(canvas->currentTopBarHeight(), 0);
    EXPECT_EQ(canvas->transformToFitContentToView(), fit_transform_avoiding_bars({ 400, 300 }, { 768, 1024 }, 10, 0, 30));

    session->ready = false;
    // Without a ready session there is no minimum zoom.
    EXPECT_EQ(canvas->minZoomFactor(), 0);
}

TEST_F(MainEditorViewTest, AFitWithoutDurationIsImmediateAndDrawsNothing)
{
    layOut();
    const uint64_t frames = presented();

    session->ready = false;
    canvas->setViewTransform(CGAffineTransformMakeTranslation(5, 5));
    // Neither fit does anything while the session is not ready: the transform stays put and the
    // view is not marked fitted.
    canvas->fitView();
    canvas->fitViewWithDuration_timingFunction(0, nullptr);
    EXPECT_EQ(canvas->viewTransform(), CGAffineTransformMakeTranslation(5, 5)) << "nothing to fit";
    EXPECT_FALSE(canvas->viewIsFitToImage());
    EXPECT_FALSE(canvas->isAnimationRunning());

    session->ready = true;
    // A zero-duration fit sets the target at once and starts no animation or frame.
    canvas->fitViewWithDuration_timingFunction(0, nullptr);
    EXPECT_EQ(canvas->viewTransform(), canvas->transformToFitContentToView());
    EXPECT_TRUE(canvas->viewIsFitToImage());
    EXPECT_FALSE(canvas->isAnimationRunning());
    EXPECT_EQ(presented(), frames) << "the caller draws";
}

TEST_F(MainEditorViewTest, TheAnimatedFitStepsOnTheDisplayLinkAndEndsOnItsTarget)
{
    layOut();
    const CGAffineTransform start = CGAffineTransformMake(3, 0, 0, 3, -40, -20);
    canvas->setViewTransform(start);
    const CGAffineTransform target = canvas->transformToFitContentToView();
    const uint64_t frames = presented();
    const double t0 = clock->uptime();

    // fitView marks the view fitted at once but keeps the start transform until the first refresh.
    canvas->fitView();
    EXPECT_TRUE(canvas->viewIsFitToImage()) << "at once, at the start of the animation";
    EXPECT_TRUE(canvas->isAnimationRunning());
    EXPECT_EQ(canvas->viewTransform(), start);

    loop.advance(frame);
    // The default fit runs 0.15 seconds with linear progress.
    const float p = float((clock->uptime() - t0) / double(0.15f));
    EXPECT_EQ(canvas->viewTransform(), interpolate_affine_transforms(start, target, p));
    EXPECT_EQ(presented(), frames + 1) << "every step draws";

    loop.advance(0.2);
    EXPECT_FALSE(canvas->isAnimationRunning());
    EXPECT_EQ(canvas->viewTransform(), target);
    // A frame for each refresh within 0.15 s and the one that finishes (the last refresh may
    // fall a hair before the end, and take one more).
    const uint64_t steps = presented() - frames;
    EXPECT_GE(steps, 9u);
    EXPECT_LE(steps, 10u);
    loop.advance(1);
    EXPECT_EQ(presented(), frames + steps) << "the display link stops with the animation";
    // No pending work means the display link was removed from the loop when the fit finished.
    EXPECT_EQ(loop.pendingCount(), 0u);

    // With a timing function the transform follows the eased progress.
    canvas->setViewTransform(start);
    const double t1 = clock->uptime();
    // The timing function maps elapsed progress before interpolation.
    canvas->fitViewWithDuration_timingFunction(0.3f, [](double q) { return double(ease_in_out_quad(float(q))); });
    loop.advance(4 * frame);
    const double q = double(ease_in_out_quad(float((clock->uptime() - t1) / double(0.3f))));
    EXPECT_EQ(canvas->viewTransform(), interpolate_affine_transforms(start, target, float(q)));
    // Cancelling jumps to the target rather than stopping midway.
    canvas->cancelCurrentAnimation();
    EXPECT_EQ(canvas->viewTransform(), target) << "a cancelled fit ends on its target";
    EXPECT_FALSE(canvas->isAnimationRunning());
}

TEST_F(MainEditorViewTest, EveryAnimationGetsOneFinalStepAtOne)
{
    layOut();
    std::vector<std::string> calls;
    // The block logs its name with end when handed progress exactly 1, otherwise step.
    auto recorder = [&calls](std::string name) {
        return [&calls, name](double progress) { calls.push_back(name + (progress == 1.0 ? " end" : " step")); };
    };

    // Ran its course: steps, then one end.
    canvas->startDisplayLinkAnimationWithBlock_duration(recorder("a"), 3.5 * frame);
    loop.advance(1);
    EXPECT_EQ(calls, (std::vector<std::string> { "a step", "a step", "a step", "a end" }));

    // Replaced: the old one ends before the new one steps; duration 0 ends at the first refresh.
    calls.clear();
    canvas->startDisplayLinkAnimationWithBlock_duration(recorder("b"), 1);
    loop.advance(frame);
    // Starting c ends b with progress 1 before returning; a zero duration makes c's first refresh
    // its end, which presents one frame.
    canvas->startDisplayLinkAnimationWithBlock_duration(recorder("c"), 0);
    EXPECT_EQ(calls, (std::vector<std::string> { "b step", "b end" }));
    const uint64_t frames = presented();
    loop.advance(frame);
    EXPECT_EQ(calls.back(), "c end");
    EXPECT_EQ(presented(), frames + 1);
    EXPECT_FALSE(canvas->isAnimationRunning());

    // The background or the GL gate ends an animation at its next refresh, drawing nothing.
    for (int gate = 0; gate < 2; ++gate) {
        SCOPED_TRACE(gate ? "GL forbidden" : "background");
        calls.clear();
        canvas->startDisplayLinkAnimationWithBlock_duration(recorder("d"), 1);
        loop.advance(frame);
        // After one step, the gate closes; the next refresh must end the animation without
        // presenting. Both gates are reopened for the next pass.
        if (gate)
            OpenGLUtils::setOpenGLCallsProhibited(true);
        else
            canvas->setInBackground(true);
        const uint64_t before = presented();
        loop.advance(frame);
        EXPECT_EQ(calls, (std::vector<std::string> { "d step", "d end" }));
        EXPECT_FALSE(canvas->isAnimationRunning());
        EXPECT_EQ(presented(), before);
        OpenGLUtils::setOpenGLCallsProhibited(false);
        canvas->setInBackground(false);
    }
    loop.advance(1);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(MainEditorViewTest, TheToolbarRefitAnimatesBetweenTheTwoFits)
{
    canvas->setFrame(CGRectMake(0, 0, 1024, 768));
    layOut();
    canvas->setStatusBarAndToolbarHeight(64);
    canvas->fitViewWithDuration_timingFunction(0, nullptr);
    const CGAffineTransform withBars = canvas->viewTransform();

    // On a fitted view, changing bar avoidance starts an animation that ends on the fit with no
    // top bar.
    canvas->setFitViewAvoidsToolbars(false);
    EXPECT_TRUE(canvas->isAnimationRunning());
    loop.advance(1);
    EXPECT_EQ(canvas->viewTransform(), fit_transform_avoiding_bars(session->fitTextureContentSize(), { 1024, 768 }, 10, 0, 0));
    EXPECT_NE(canvas->viewTransform(), withBars);

    // Without a bar height the two fits are the same: nothing to animate.
    canvas->setStatusBarAndToolbarHeight(0);
    canvas->setFitViewAvoidsToolbars(true);
    EXPECT_FALSE(canvas->isAnimationRunning());
}

TEST_F(MainEditorViewTest, ResizingTheDrawableRectangleRefitsAFittedPhoto)
{
    canvas->setFrame(CGRectMake(0, 0, 1024, 768));
    layOut();
    canvas->fitViewWithDuration_timingFunction(0, nullptr);
    const uint64_t frames = presented();
    // A fitted view refits to the new 768 x 1024 rectangle and, with no duration, presents one
    // frame at once.
    canvas->resizeDrawableToRect_duration(CGRectMake(0, 0, 768, 1024), 0);
    EXPECT_EQ(canvas->viewTransform(), fit_transform_avoiding_bars(session->fitTextureContentSize(), { 768, 1024 }, 10, 0, 0));
    EXPECT_TRUE(canvas->viewIsFitToImage());
    EXPECT_EQ(presented(), frames + 1) << "a resize without duration draws at once";

    // Once the view is no longer marked fitted, a resize leaves the transform and presents
    // nothing.
    canvas->setViewIsFitToImage(false);
    canvas->resizeDrawableToRect_duration(CGRectMake(0, 0, 1024, 768), 0);
    EXPECT_EQ(presented(), frames + 1) << "a picture the user moved stays where it is";
}

TEST_F(MainEditorViewTest, OnscreenRectanglesAndTheBottomFitUseBottomLeftPoints)
{
    layOut(); // 200 x 150 points
    canvas->setViewTransform(CGAffineTransformMake(0.5, 0, 0, 0.5, 10, 20));
    canvas->setCurrentTouchTransform(CGAffineTransformMakeTranslation(5, 0));
    // The touch transform is applied after the view transform, moving tx from 10 to 15 without
    // scaling.
    EXPECT_EQ(canvas->totalViewTransform(), CGAffineTransformMake(0.5, 0, 0, 0.5, 15, 20));
    // At scale 0.5 the 160 x 120 texture covers 80 x 60 points; from the bottom its y is 150 - 20
    // - 60 = 70.
    EXPECT_EQ(canvas->onscreenRectForTextureSize({ 160, 120 }), CGRectMake(15, 150 - 20 - 60, 80, 60));

    canvas->fitBottomToRect(CGRectMake(10, 10, 80, 80));
    // Keeping scale 0.5, the bottom fit puts tx at the rectangle's x, 10, and ty at 150 - 10 - 80
    // = 60.
    EXPECT_EQ(canvas->viewTransform(), CGAffineTransformMake(0.5, 0, 0, 0.5, 10, 150 - 10 - 80));

    canvas->applyToViewTransform(CGAffineTransformMakeTranslation(1, 2));
    // The translation adds in view points, unscaled: 10 + 1 and 60 + 2.
    EXPECT_EQ(canvas->viewTransform(), CGAffineTransformMake(0.5, 0, 0, 0.5, 11, 62));
}

// MARK: In a window

TEST_F(MainEditorViewTest, AWindowShowsWhatTheCanvasPresents)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 400, 300));
    // At scale 2 the canvas's frame origin (100, 50) lands at pixel (200, 100) of the window's
    // backing image.
    canvas->setFrame(CGRectMake(100, 50, 200, 150));
    window->addSubview(canvas);
    canvas->setStatusBarAndToolbarHeight(0);
    ASSERT_TRUE(window->displayIfNeeded());
    canvas->fitViewWithDuration_timingFunction(0, nullptr);
    canvas->drawView();
    // Presenting a frame marks the window for display again, so the second display picks up the
    // new contents.
    EXPECT_TRUE(window->needsDisplay()) << "presenting damages the view";
    ASSERT_TRUE(window->displayIfNeeded());

    const auto backing = window->backingImage();
    ASSERT_TRUE(backing);
    const auto layer = pixels();
    const int width = canvas->backingWidth(), height = canvas->backingHeight();
    int wrong = 0;
    // Every canvas pixel must appear unchanged at its offset in the window's backing image.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* shown = backing->pixel(uint32_t(200 + x), uint32_t(100 + y));
            const uint8_t* drawn = &layer[(size_t(y) * size_t(width) + size_t(x)) * 4];
            if (!std::equal(shown, shown + 4, drawn))
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    tavric::test::TemporaryFolder folder;
    // The window is written as a PNG into a temporary folder, and that must succeed.
    EXPECT_TRUE(window->renderToPNG((folder / "canvas-in-window.png").string()));
    window->removeFromSuperview();
}
