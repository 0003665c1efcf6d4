#include "CanvasGLTestSupport.h"

#include "BrushTip.h"
#include "CAEAGLLayer.h"
#include "IPadMainEditorView.h"
#include "ImageTexture.h"
#include "Loupe.h"
#include "OpenGLUtils.h"
#include "ScreenAlignedQuad.h"
#include "TransformFunctions.h"
#include "UIScreen.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;
using tavric::test::RGBA;

namespace {

// The photo of distinct texels, which can leave behind, after each of its draws, GL state that the
// loupe and the brush tip must not depend on.
class LoupeTestSession : public tavric::test::TexelPhotoSession {
public:
    static constexpr int photoWidth = 160, photoHeight = 120;

    LoupeTestSession()
        : TexelPhotoSession(photoWidth, photoHeight)
    {
        m_stray = ImageTexture::initWithContentSize({ 4, 4 });
    }

    void drawForLoupeWithViewTransform(const ViewTransform* transform) override
    {
        ++loupeDraws;
        draw(transform);
    }
    float brushRadius() const override { return radius; }
    // The predicted brush owes a small square, so that every path redraws.
    CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(CGPoint position, const CGAffineTransform&) override
    {
        if (position == CGPointZero)
            return CGRectNull;
        return CGRectMake(position.x - 2, position.y - 2, 4, 4);
    }

    float radius = 10;
    bool leavesStrangeState = false;
    int loupeDraws = 0;

private:
    void draw(const ViewTransform* transform) override
    {
        TexelPhotoSession::draw(transform);
        if (!leavesStrangeState)
            return;
        // What a brush rasteriser or an export might leave: another target, a tiny viewport and
        // scissor box, blending that keeps the destination, a depth test that passes nothing.
        m_stray->setupRenderToTexture();
        glViewport(0, 0, 1, 1);
        glScissor(0, 0, 1, 1);
        glEnable(GL_SCISSOR_TEST);
        glBlendFunc(GL_ZERO, GL_ONE);
        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_NEVER);
    }

    std::shared_ptr<ImageTexture> m_stray;
};

// A 320 x 240 point tablet canvas at scale 2 under a 30-point toolbar, the photo covering it at a
// zoom of 2.1. With a brush radius of 10 the loupe is 70 points square: at (10, 40) flipped in its
// primary corner for a right-handed user, at (240, 40) in the other.
class LoupeGLTest : public tavric::test::CanvasGLFixture {
protected:
    static constexpr int width = 320, height = 240;

    void SetUp() override
    {
        CanvasGLFixture::SetUp();
        canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, width, height));
        canvas->setEditSession(session);
        canvas->setStatusBarAndToolbarHeight(30);
        canvas->setViewTransform(CGAffineTransformMake(2.1, 0, 0, 2.1, -5, -3));
        canvas->layoutIfNeeded();
        plain = pixels();
        canvas->setShowLoupe(true);
    }
    void begin(CGPoint point)
    {
        canvas->paintStrokeBeganAtPoint(point);
        m_last = point;
    }
    void moveTo(CGPoint point)
    {
        canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay({ { m_last, 0 }, { point, 0 } }, {}, 0);
        m_last = point;
    }
    void end() { canvas->paintStrokeEnded(); }

    static CGRect primaryCorner() { return CGRectMake(10, 40, 70, 70); }
    static CGRect otherCorner() { return CGRectMake(240, 40, 70, 70); }
    static RGBA at(const std::vector<uint8_t>& shot, int x, int y) { return tavric::test::pixelAt(shot, 2 * width, x, y); }
    static bool near(const RGBA& a, const RGBA& b, int tolerance = 1)
    {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(a[size_t(i)]) - int(b[size_t(i)])) > tolerance)
                return false;
        return true;
    }

    // Pixels of the loupe (flipped points) that do not show the canvas's picture around the touch
    // at its own scale. The brush outline in its middle is left out.
    int pixelsNotShowingThePictureAround(const std::vector<uint8_t>& shot, CGRect loupe, CGPoint touch) const
    {
        const int side = int(loupe.size.width * 2), x0 = int(loupe.origin.x * 2), y0 = int(loupe.origin.y * 2);
        const double outline = (1.15 * double(session->radius) + 2) * 2;
        int wrong = 0;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                if (std::hypot(i + 0.5 - side / 2.0, j + 0.5 - side / 2.0) < outline)
                    continue;
                const int x = int(touch.x * 2) - side / 2 + i, y = int(touch.y * 2) - side / 2 + j;
                if (x < 0 || y < 0 || x >= 2 * width || y >= 2 * height)
                    continue;
                if (!near(at(shot, x0 + i, y0 + j), at(plain, x, y)))
                    ++wrong;
            }
        return wrong;
    }
    // Pixels of the rectangle (flipped points) that differ from the plain canvas.
    int pixelsChangedIn(const std::vector<uint8_t>& shot, CGRect rect) const
    {
        int changed = 0;
        for (int y = int(rect.origin.y * 2); y < int((rect.origin.y + rect.size.height) * 2); ++y)
            for (int x = int(rect.origin.x * 2); x < int((rect.origin.x + rect.size.width) * 2); ++x)
                if (!near(at(shot, x, y), at(plain, x, y), 0))
                    ++changed;
        return changed;
    }
    static CGRect framed(CGRect loupe)
    {
        return CGRectMake(loupe.origin.x - 9, loupe.origin.y - 4, loupe.size.width + 18, loupe.size.height + 18);
    }

    std::shared_ptr<LoupeTestSession> session = std::make_shared<LoupeTestSession>();
    // The canvas without loupe or tip.
    std::vector<uint8_t> plain;

private:
    CGPoint m_last {};
};

} // namespace

TEST_F(LoupeGLTest, TheLoupeShowsThePictureAroundTheFingerAtTheCanvasScaleWithTheBrushInItsMiddle)
{
    const CGPoint touch = CGPointMake(150, 130);
    begin(CGPointMake(140, 125));
    moveTo(touch);
    ASSERT_TRUE(canvas->currentlyDrawingLoupe());
    const auto shot = pixels();

    EXPECT_EQ(pixelsNotShowingThePictureAround(shot, primaryCorner(), touch), 0);
    // The outline: a ring of the brush's radius around the loupe's centre.
    int ring = 0, onRing = 0;
    for (int k = 0; k < 36; ++k) {
        const double angle = k * M_PI / 18;
        const int x = int(std::lround((45 + 10 * std::cos(angle)) * 2)), y = int(std::lround((75 + 10 * std::sin(angle)) * 2));
        const int cx = int(std::lround((touch.x + 10 * std::cos(angle)) * 2)), cy = int(std::lround((touch.y + 10 * std::sin(angle)) * 2));
        ++ring;
        if (!near(at(shot, x, y), at(plain, cx, cy), 8))
            ++onRing;
    }
    EXPECT_GE(onRing, ring * 9 / 10);
    // The frame's bands beside the picture, and nothing outside the frame.
    EXPECT_FALSE(near(at(shot, 2 * 5, 2 * 75), at(plain, 2 * 5, 2 * 75), 8)) << "left band";
    EXPECT_EQ(pixelsChangedIn(shot, CGRectMake(100, 0, 130, 110)), 0) << "between the corners";
    EXPECT_EQ(pixelsChangedIn(shot, otherCorner()), 0);
}

TEST_F(LoupeGLTest, TheLoupeStartsInTheCornerAwayFromThePaintingHandBelowTheToolbar)
{
    const CGPoint touch = CGPointMake(160, 150);
    for (bool leftie : { false, true }) {
        SCOPED_TRACE(leftie ? "left-handed" : "right-handed");
        canvas->setLeftieMode(leftie);
        begin(CGPointMake(150, 150));
        moveTo(touch);
        const auto shot = pixels();
        const CGRect usual = leftie ? otherCorner() : primaryCorner(), other = leftie ? primaryCorner() : otherCorner();
        EXPECT_EQ(canvas->rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, true, false), usual);
        EXPECT_EQ(pixelsNotShowingThePictureAround(shot, usual, touch), 0);
        EXPECT_EQ(pixelsChangedIn(shot, other), 0);
        EXPECT_EQ(pixelsChangedIn(shot, CGRectMake(0, 0, width, 30)), 0) << "the toolbar's band stays free";
        end();
        loop.advance(1);
    }
}

TEST_F(LoupeGLTest, ABrushAtTheLoupeMakesItJumpOnTheStrokesFirstFrameAndSlideLater)
{
    // The first frame of the stroke finds the brush at the loupe: it goes at once, erasing nothing
    // it had not drawn.
    begin(CGPointMake(50, 60));
    moveTo(CGPointMake(55, 62));
    EXPECT_FALSE(canvas->isAnimationRunning());
    EXPECT_FALSE(canvas->loupe().drawLoupeInPrimaryPosition());
    auto shot = pixels();
    EXPECT_EQ(pixelsNotShowingThePictureAround(shot, otherCorner(), CGPointMake(55, 62)), 0);
    // Just outside the reach of the brush: it stays.
    moveTo(CGPointMake(240 - 11.5, 60));
    EXPECT_FALSE(canvas->isAnimationRunning());
    EXPECT_FALSE(canvas->loupe().drawLoupeInPrimaryPosition());

    // Now the brush reaches it after it has been drawn: it slides back over 0.5 s, eased, and
    // this frame still shows it where it was.
    const CGRect fromLoupe = canvas->rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(false, false, false);
    const CGRect toLoupe = canvas->rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(true, false, false);
    const double t0 = clock->uptime();
    moveTo(CGPointMake(240 - 10, 60)); // exactly the radius left of its edge
    EXPECT_TRUE(canvas->isAnimationRunning());
    EXPECT_TRUE(canvas->loupe().loupeIsMoving());
    EXPECT_TRUE(canvas->loupe().drawLoupeInPrimaryPosition());
    shot = pixels();
    EXPECT_EQ(pixelsNotShowingThePictureAround(shot, otherCorner(), CGPointMake(230, 60)), 0);

    loop.advance(frame);
    const float p = float((clock->uptime() - t0) / Loupe::moveDuration);
    EXPECT_EQ(canvas->loupe().loupeAnimationRect(), LoupeGeometry::interpolateRectA_B_alpha(fromLoupe, toLoupe, ease_in_out_quad(p)));
    // Paths while it slides draw nothing of their own: the move's frames show them.
    const uint64_t frames = presented();
    moveTo(CGPointMake(200, 100));
    EXPECT_EQ(presented(), frames);

    loop.advance(Loupe::moveDuration);
    EXPECT_FALSE(canvas->isAnimationRunning());
    EXPECT_FALSE(canvas->loupe().loupeIsMoving());
    EXPECT_EQ(canvas->loupe().loupeAnimationRect(), toLoupe);
    shot = pixels();
    EXPECT_EQ(pixelsNotShowingThePictureAround(shot, primaryCorner(), CGPointMake(200, 100)), 0);
    EXPECT_EQ(pixelsChangedIn(shot, framed(otherCorner())), 0);

    // Partial redraws after the move erase the loupe they drew last, outside their dirty areas
    // too: its frame's translucent shadow does not build up.
    moveTo(CGPointMake(120, 200));
    const auto once = pixels();
    for (int i = 1; i <= 4; ++i)
        moveTo(CGPointMake(120 + i, 200));
    const auto later = pixels();
    EXPECT_EQ(pixelsNotShowingThePictureAround(later, primaryCorner(), CGPointMake(124, 200)), 0);
    const CGRect shadow = CGRectMake(1, 110, 88, 14);
    EXPECT_GT(pixelsChangedIn(once, shadow), 0);
    int changed = 0;
    for (int y = 2 * 110; y < 2 * 124; ++y)
        for (int x = 2; x < 2 * 89; ++x)
            if (at(later, x, y) != at(once, x, y))
                ++changed;
    EXPECT_EQ(changed, 0);
}

TEST_F(LoupeGLTest, ANewStrokeFindsTheLoupeInItsUsualCornerOnlyAfterMoreThanTwoSeconds)
{
    struct Case {
        double pause;
        bool primary;
    } cases[] = { { 1, false }, { 2, false }, { 2.5, true }, { 3, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pause " << c.pause);
        canvas->loupe().setDrawLoupeInPrimaryPosition(true);
        begin(CGPointMake(50, 60)); // jumps to the other corner
        moveTo(CGPointMake(52, 60));
        ASSERT_FALSE(canvas->loupe().drawLoupeInPrimaryPosition());
        // Whole seconds on the clock, so the pause is exact.
        const double ended = std::ceil(clock->uptime()) + 1;
        clock->advanceTo(ended);
        end();
        loop.advance(0.5);
        clock->advanceTo(ended + c.pause);
        begin(CGPointMake(160, 150));
        EXPECT_EQ(canvas->loupe().drawLoupeInPrimaryPosition(), c.primary);
        moveTo(CGPointMake(161, 150));
        EXPECT_EQ(pixelsNotShowingThePictureAround(pixels(), c.primary ? primaryCorner() : otherCorner(), CGPointMake(161, 150)), 0);
        end();
        loop.advance(1);
    }
}

TEST_F(LoupeGLTest, AStrokeEndFadesTheLoupeOutOverAThirdOfASecond)
{
    const CGPoint touch = CGPointMake(150, 130);
    begin(CGPointMake(140, 130));
    moveTo(touch);
    const auto live = pixels();
    const double t0 = clock->uptime();
    end();
    EXPECT_FALSE(canvas->currentlyDrawingLoupe());
    EXPECT_TRUE(canvas->loupe().isAnimatingLoupeFadeOut());

    loop.advance(frame);
    const float p = float((clock->uptime() - t0) / Loupe::fadeOutDuration);
    const float alpha = std::pow(1.0f - p, 4.0f);
    EXPECT_FLOAT_EQ(canvas->loupe().fadeAlpha(), alpha);
    // The captured loupe, frame included, over the picture at that opacity.
    const auto fading = pixels();
    int wrong = 0;
    for (int y = 2 * 36; y < 2 * (36 + 88); ++y)
        for (int x = 2 * 1; x < 2 * (1 + 88); ++x) {
            const RGBA over = at(fading, x, y), shown = at(live, x, y), under = at(plain, x, y);
            for (size_t i = 0; i < 3; ++i)
                if (std::abs(float(over[i]) - (alpha * float(shown[i]) + (1 - alpha) * float(under[i]))) > 2.5f)
                    ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    loop.advance(Loupe::fadeOutDuration);
    EXPECT_FALSE(canvas->loupe().isAnimatingLoupeFadeOut());
    EXPECT_FALSE(canvas->isAnimationRunning());
    EXPECT_EQ(pixelsChangedIn(pixels(), framed(primaryCorner())), 0);
}

TEST_F(LoupeGLTest, ANewStrokeEndsTheFadeAndLeavesNoFadingLoupeBehind)
{
    begin(CGPointMake(140, 130));
    moveTo(CGPointMake(150, 130));
    end();
    loop.advance(2 * frame);
    ASSERT_TRUE(canvas->loupe().isAnimatingLoupeFadeOut());

    // The new stroke starts at the loupe, which jumps to the other corner.
    // Its paths draw nothing while the fade runs; the fade's next frame ends it.
    begin(CGPointMake(40, 70));
    moveTo(CGPointMake(42, 70));
    EXPECT_TRUE(canvas->loupe().isAnimatingLoupeFadeOut());
    loop.advance(frame);
    EXPECT_FALSE(canvas->loupe().isAnimatingLoupeFadeOut());
    EXPECT_FALSE(canvas->isAnimationRunning());
    const auto shot = pixels();
    EXPECT_EQ(pixelsNotShowingThePictureAround(shot, otherCorner(), CGPointMake(42, 70)), 0);
    EXPECT_EQ(pixelsChangedIn(shot, CGRectMake(0, 30, 95, 95)), 0) << "the faded loupe is erased";
}

TEST_F(LoupeGLTest, AStrokeThatEndsBeforeItsLoupeWasDrawnStartsAFadeOfItsOwn)
{
    begin(CGPointMake(140, 130));
    moveTo(CGPointMake(150, 130));
    end();
    loop.advance(frame);
    // A stroke without paths: the running fade gives way to the new one.
    begin(CGPointMake(150, 130));
    end();
    EXPECT_TRUE(canvas->loupe().isAnimatingLoupeFadeOut());
    EXPECT_FLOAT_EQ(canvas->loupe().fadeAlpha(), 1);
    loop.advance(frame);
    EXPECT_GT(pixelsChangedIn(pixels(), primaryCorner()), 0) << "the fading loupe is drawn";
    loop.advance(1);
    EXPECT_EQ(pixelsChangedIn(pixels(), framed(primaryCorner())), 0);
}

TEST_F(LoupeGLTest, NoFadeWhileTheLoupeMovesOrWhenItIsSwitchedOff)
{
    begin(CGPointMake(150, 130));
    moveTo(CGPointMake(155, 130));
    moveTo(CGPointMake(60, 60));
    ASSERT_TRUE(canvas->loupe().loupeIsMoving());
    end();
    EXPECT_FALSE(canvas->loupe().isAnimatingLoupeFadeOut());
    loop.advance(1);
    EXPECT_EQ(pixelsChangedIn(pixels(), CGRectMake(0, 0, width, height)), 0) << "no loupe left anywhere";

    canvas->setShowLoupe(false);
    begin(CGPointMake(150, 130));
    moveTo(CGPointMake(160, 130));
    EXPECT_FALSE(canvas->currentlyDrawingLoupe());
    const int draws = session->loupeDraws;
    moveTo(CGPointMake(170, 130));
    end();
    EXPECT_EQ(session->loupeDraws, draws);
    EXPECT_FALSE(canvas->isAnimationRunning());
    EXPECT_EQ(pixelsChangedIn(pixels(), framed(primaryCorner())), 0);
}

TEST_F(LoupeGLTest, TheFadeCaptureIsMadeAgainWhenTheBrushChangesTheLoupeSize)
{
    for (float radius : { 10.0f, 5.0f }) {
        session->radius = radius;
        begin(CGPointMake(150, 130));
        moveTo(CGPointMake(160, 130));
        end();
        const double side = radius == 10 ? 70 : 60;
        const auto texture = canvas->loupe().loupeFadeOutTexture();
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->contentSize().width, uint64_t((side + 18) * 2));
        EXPECT_EQ(texture->contentSize().height, uint64_t((side + 18) * 2));
        loop.advance(1);
    }
}

TEST_F(LoupeGLTest, TheBrushTipIsDrawnUnderTheFingerAndOwedToTheNextRedraw)
{
    canvas->setShowLoupe(false);
    const CGPoint touch = CGPointMake(150, 130);
    for (bool tip : { false, true }) {
        SCOPED_TRACE(tip ? "tip on" : "tip off");
        canvas->setShowBrushTip(tip);
        begin(CGPointMake(140, 130));
        moveTo(touch);
        const CGRect predicted = CGRectMake(touch.x - 2, touch.y - 2, 4, 4);
        const double half = 1.15 * double(session->radius) + 1;
        const CGRect expected = tip ? CGRectUnion(predicted, CGRectMake(touch.x - half, touch.y - half, 2 * half, 2 * half)) : predicted;
        const CGRect owed = canvas->regionToRedrawNextFrame();
        EXPECT_NEAR(owed.origin.x, expected.origin.x, 1e-4);
        EXPECT_NEAR(owed.origin.y, expected.origin.y, 1e-4);
        EXPECT_NEAR(owed.size.width, expected.size.width, 1e-4);
        EXPECT_NEAR(owed.size.height, expected.size.height, 1e-4);

        // The outline sits at the brush's radius, whatever the zoom; its middle shows the picture.
        const auto shot = pixels();
        int onRing = 0;
        for (int k = 0; k < 36; ++k) {
            const double angle = k * M_PI / 18;
            const int x = int(std::lround((touch.x + 10 * std::cos(angle)) * 2));
            const int y = int(std::lround((touch.y + 10 * std::sin(angle)) * 2));
            if (!near(at(shot, x, y), at(plain, x, y), 8))
                ++onRing;
        }
        EXPECT_EQ(onRing >= 32, tip);
        EXPECT_EQ(pixelsChangedIn(shot, CGRectMake(touch.x - 5, touch.y - 5, 10, 10)), 0);
        EXPECT_EQ(pixelsChangedIn(shot, CGRectMake(touch.x - 40, touch.y + 13, 80, 20)), 0);
        end();
        EXPECT_EQ(pixelsChangedIn(pixels(), CGRectMake(0, 0, width, height)), 0) << "the stroke's end takes the tip away";
    }
}

TEST_F(LoupeGLTest, TheLoupeAndTipDrawTheSameWhateverStateTheDrawingBeforeThemLeft)
{
    canvas->setShowBrushTip(true);
    std::vector<std::vector<uint8_t>> shots[2];
    for (bool strange : { false, true }) {
        session->leavesStrangeState = strange;
        canvas->loupe().setDrawLoupeInPrimaryPosition(true);
        begin(CGPointMake(140, 130));
        moveTo(CGPointMake(150, 130));
        shots[strange].push_back(pixels());
        moveTo(CGPointMake(160, 140)); // erases the last loupe
        shots[strange].push_back(pixels());
        end(); // captures the loupe for the fade
        loop.advance(frame);
        shots[strange].push_back(pixels());
        loop.advance(1);
        shots[strange].push_back(pixels());
    }
    ASSERT_EQ(shots[0].size(), shots[1].size());
    for (size_t i = 0; i < shots[0].size(); ++i)
        EXPECT_TRUE(shots[0][i] == shots[1][i]) << "frame " << i;
}
