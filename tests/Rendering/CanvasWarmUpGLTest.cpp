/*
 * Tests that a canvas's drawing warm-up leaves no trace: it restores the GL state it may change,
 * keeps the presented pixels, and gives the same stroke frames as a canvas that never warmed up.
 * The tests also check that a stroke pauses the background warm-up, that work posted by a canvas
 * that is gone does nothing, and that stroke drawing is readied once, in the run-loop turn after
 * the first frame showing a photo. The sessions mark a shown predicted brush with a small copy of
 * the photo, so any preview left on screen changes pixels. The fixture holds every canvas it makes
 * so teardown can drop them before the last turn.
 */
#include "CanvasGLTestSupport.h"

#include "BackgroundWarmUp.h"

#include "CAEAGLLayer.h"
#include "IPadMainEditorView.h"
#include "ImageTexture.h"
#include "OpenGLUtils.h"
#include "ScreenAlignedQuad.h"
#include "TavricEditSession.h"
#include "UIScreen.h"

#include <array>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// The predicted brush shows as a small copy of the photo in its corner.
class WarmUpTestSession : public tavric::test::TexelPhotoSession {
public:
    // The predicted-brush marker below is a quarter of this: 10 by 7 after integer division.
    static constexpr int photoWidth = 40, photoHeight = 30;

    WarmUpTestSession()
        : TexelPhotoSession(photoWidth, photoHeight)
    {
    }

    // The zero point means no preview; any other position shows it and reports a 4 by 4 rect
    // centred there, e.g. (100, 80) gives (98, 78, 4, 4).
    platform::CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(platform::CGPoint position,
                                                                           const platform::CGAffineTransform&) override
    {
        m_predictedBrushShown = !(position == CGPointZero);
        if (!m_predictedBrushShown)
            return CGRectNull;
        return CGRectMake(position.x - 2, position.y - 2, 4, 4);
    }

private:
    // The base draw leaves the photo set on the quad, so the marker is the same photo squeezed
    // into the corner.
    void draw(const ViewTransform* transform) override
    {
        TexelPhotoSession::draw(transform);
        if (m_predictedBrushShown)
            m_quad->drawInRect_viewTransform_zDepth(CGRectMake(0, 0, photoWidth / 4, photoHeight / 4), transform, 0);
    }

    // Follows the last position given to the setup call, so a frame drawn after a hide shows no
    // marker.
    bool m_predictedBrushShown = false;
};

// The GL state other drawing may have left when the warm-up runs.
struct GLStateSnapshot {
    GLint framebuffer = 0;
    std::array<GLint, 4> viewport {}, scissorBox {};
    std::array<GLfloat, 4> clearColor {};
    GLboolean scissor = GL_FALSE, blend = GL_FALSE, depthTest = GL_FALSE;
    GLint blendSourceRGB = 0, blendDestinationRGB = 0, blendSourceAlpha = 0, blendDestinationAlpha = 0;
    GLint blendEquationRGB = 0, blendEquationAlpha = 0, depthFunction = 0;

    // Reads each value with glGet or glIsEnabled only, so taking the snapshot changes nothing it
    // records.
    static GLStateSnapshot current()
    {
        GLStateSnapshot s;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv(GL_VIEWPORT, s.viewport.data());
        glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox.data());
        glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor.data());
        s.scissor = glIsEnabled(GL_SCISSOR_TEST);
        s.blend = glIsEnabled(GL_BLEND);
        s.depthTest = glIsEnabled(GL_DEPTH_TEST);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSourceRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDestinationRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blendSourceAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blendDestinationAlpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blendEquationRGB);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.blendEquationAlpha);
        glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunction);
        return s;
    }
    // Compares member by member, so a change to any one value fails the test.
    bool operator==(const GLStateSnapshot&) const = default;
};

class CanvasWarmUpGLTest : public tavric::test::CanvasGLFixture {
protected:
    static constexpr int width = 160, height = 120;

    void releaseCanvases() override { canvases.clear(); }

    // Scale 3.5 with offset (7, 3) maps the 40 by 30 photo to 140 by 105 points from (7, 3), with
    // the loupe and brush tip on so the warm-up has them to draw.
    std::shared_ptr<IPadMainEditorView> makeCanvas()
    {
        auto canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, width, height));
        canvas->setEditSession(std::make_shared<WarmUpTestSession>());
        canvas->setStatusBarAndToolbarHeight(20);
        canvas->setViewTransform(CGAffineTransformMake(3.5, 0, 0, 3.5, 7, 3));
        canvas->setShowLoupe(true);
        canvas->setShowBrushTip(true);
        canvas->layoutIfNeeded();
        // Held here until releaseCanvases clears the list in teardown.
        canvases.push_back(canvas);
        return canvas;
    }

    // A stroke's first event with its loupe and tip, then a whole frame after the stroke.
    static std::vector<std::vector<uint8_t>> strokeFrames(IPadMainEditorView& canvas)
    {
        std::vector<std::vector<uint8_t>> frames;
        // The first addition carries a predicted path so the frame shows the preview; the second
        // has none, giving the plain frame after it.
        canvas.paintStrokeBeganAtPoint(CGPointMake(100, 80));
        canvas.paintStrokeAddPath_withPredictedPath_andTouchEventDelay({ { CGPointMake(100, 80), 0 }, { CGPointMake(104, 82), 0 } },
                                                                       { { CGPointMake(104, 82), 0 }, { CGPointMake(106, 83), 0 } }, 0);
        frames.push_back(canvas.eaglLayer()->readPixels());
        canvas.paintStrokeAddPath_withPredictedPath_andTouchEventDelay({ { CGPointMake(104, 82), 0 }, { CGPointMake(90, 70), 0 } }, {}, 0);
        frames.push_back(canvas.eaglLayer()->readPixels());
        return frames;
    }

    std::vector<std::shared_ptr<IPadMainEditorView>> canvases;
};

} // namespace

TEST_F(CanvasWarmUpGLTest, TheWarmUpLeavesTheGLStateAndTheCanvasPixelsAsItFoundThem)
{
    auto canvas = makeCanvas();
    const auto before = canvas->eaglLayer()->readPixels();

    // Whatever another drawer left: its own target, viewport, scissor box, blending and depth test.
    auto other = ImageTexture::initWithContentSize({ 4, 4 });
    ASSERT_TRUE(other);
    other->setupRenderToTexture();
    glViewport(1, 2, 3, 1);
    glScissor(0, 1, 2, 3);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GEQUAL);
    const GLStateSnapshot found = GLStateSnapshot::current();

    canvas->warmUpDrawing();
    EXPECT_EQ(GLStateSnapshot::current(), found);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The session's warm-up, which paints and erases brush dabs, as well.
    TavricEditSession::initWithDataStore(nullptr)->warmUpShaderPrograms();
    EXPECT_EQ(GLStateSnapshot::current(), found);

    // The same with nothing switched on.
    glBindFramebuffer(GL_FRAMEBUFFER, canvas->viewFramebuffer());
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    const GLStateSnapshot plain = GLStateSnapshot::current();
    canvas->warmUpDrawing();
    EXPECT_EQ(GLStateSnapshot::current(), plain);

    // Its drawing went elsewhere: the canvas still holds the frame it presented, and draws it
    // again as it did, without the predicted brush the warm-up showed for a while.
    EXPECT_EQ(canvas->eaglLayer()->readPixels(), before);
    canvas->drawView();
    EXPECT_EQ(canvas->eaglLayer()->readPixels(), before);
}

TEST_F(CanvasWarmUpGLTest, AWarmedUpCanvasDrawsAStrokesFramesAsOneThatNeverWarmedUp)
{
    // The first canvas warms up after its first frame, once the background warm-up has run, and
    // once more on demand; the second's warm-up has not run yet while it draws.
    auto warmed = makeCanvas();
    // Turns before and after the background wait let the work it posts back to the main loop run,
    // so the warm-up has finished before the on-demand call.
    loop.runUntilIdle();
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    loop.runUntilIdle();
    warmed->warmUpDrawing();
    auto cold = makeCanvas();

    // The same stroke is played on both canvases, and each frame must match byte for byte.
    const auto warmedFrames = strokeFrames(*warmed);
    const auto coldFrames = strokeFrames(*cold);
    ASSERT_EQ(warmedFrames.size(), coldFrames.size());
    for (size_t i = 0; i < warmedFrames.size(); ++i)
        EXPECT_EQ(warmedFrames[i], coldFrames[i]) << "frame " << i;
}

TEST_F(CanvasWarmUpGLTest, AStrokePausesTheBackgroundWarmUpUntilItEndsOrIsCancelled)
{
    auto canvas = makeCanvas();
    auto& warmUp = BackgroundWarmUp::shared();
    // Beginning a stroke pauses the shared warm-up and ending it resumes it.
    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 80));
    EXPECT_TRUE(warmUp.isPaused());
    canvas->paintStrokeEnded();
    EXPECT_FALSE(warmUp.isPaused());

    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 80));
    canvas->touchTransformBegan();
    // A pan or zoom cancelling the stroke resumes the warm-up, and the later end and transform end
    // leave it running.
    canvas->paintStrokeCancelled();
    EXPECT_FALSE(warmUp.isPaused()) << "a pan or zoom took over";
    canvas->paintStrokeEnded();
    canvas->touchTransformEnded();
    EXPECT_FALSE(warmUp.isPaused());
}

TEST_F(CanvasWarmUpGLTest, TheWarmUpPostedByACanvasThatIsGoneDoesNothing)
{
    auto canvas = makeCanvas();
    // Both references go before any posted work runs, so the warm-up finds its canvas gone; the
    // check is only that no GL error follows.
    canvases.clear();
    canvas.reset();
    loop.runUntilIdle();
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    loop.runUntilIdle();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

namespace {

// A session that gets its photo only later; it counts the predicted brushes shown while no stroke
// is drawn, which only the warm-up shows.
class LatePhotoSession : public WarmUpTestSession {
public:
    // Not ready until the test sets hasPhoto, so nothing is readied before that.
    bool isReadyForDrawing() const override { return hasPhoto; }
    platform::CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(platform::CGPoint position,
                                                                           const platform::CGAffineTransform& transform) override
    {
        // Counts only positions that show a preview; hiding at the zero point is not counted.
        if (!(position == CGPointZero))
            ++previewsShown;
        return WarmUpTestSession::setupDrawingPredictedBrushAtPosition_withViewTransform(position, transform);
    }

    // Counts the calls instead of drawing dabs.
    void warmUpBrushDabs() override { ++dabWarmUps; }

    bool hasPhoto = false;
    int previewsShown = 0;
    int dabWarmUps = 0;
};

} // namespace

TEST_F(CanvasWarmUpGLTest, AStrokesDrawingIsReadiedOnceInTheTurnAfterTheFirstFrameThatShowsAPhoto)
{
    auto session = std::make_shared<LatePhotoSession>();
    auto canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, width, height));
    canvas->setEditSession(session);
    canvases.push_back(canvas);
    canvas->layoutIfNeeded();
    // The turn after the first frame, and the warm-up of everything else after the background's.
    loop.runUntilIdle();
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    loop.runUntilIdle();
    // The earlier turns may have shown previews, so counts are taken relative to this baseline.
    const int before = session->previewsShown;
    EXPECT_EQ(session->dabWarmUps, 0) << "nothing to ready without a photo";

    session->hasPhoto = true;
    canvas->drawView();
    // The frame that first shows the photo readies nothing itself; the one preview and dab warm-up
    // come in the following turn.
    EXPECT_EQ(session->previewsShown, before) << "not within the frame";
    loop.runUntilIdle();
    EXPECT_EQ(session->previewsShown, before + 1);
    EXPECT_EQ(session->dabWarmUps, 1);

    // A later frame with the photo readies nothing again: the counts stay at one.
    canvas->drawView();
    loop.runUntilIdle();
    EXPECT_EQ(session->previewsShown, before + 1) << "once";
    EXPECT_EQ(session->dabWarmUps, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
