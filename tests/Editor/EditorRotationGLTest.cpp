#include "EditorTestSupport.h"

#include "AllocationProbe.h"
#include "CAEAGLLayer.h"
#include "IPadMainEditorView.h"
#include "IPadRotationHandler.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIViewControllerTransitionCoordinator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace platform;
using namespace tavric::test;

namespace {

const CGSize landscape { 1024, 768 };
const CGSize portrait { 768, 1024 };

class RotationHandlerGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        if (HasFatalFailure())
            return;
        launch();
        glView = std::dynamic_pointer_cast<IPadMainEditorView>(controller->glView());
        ASSERT_TRUE(glView);
        handler = IPadRotationHandler::initWithMainViewController_mainEditorView_editSession(
            controller, glView, controller->editSession());
        setScreenSize(landscape);
    }
    void TearDown() override
    {
        handler.reset();
        glView.reset();
        EditorAppTest::TearDown();
    }

    // The editor screen at a size, laid out, with nothing left to run.
    void setScreenSize(CGSize size)
    {
        delegate->window()->setFrame(CGRectMake(0, 0, size.width, size.height));
        delegate->window()->layoutIfNeeded();
        loop.runUntilIdle();
    }
    // A size transition as the window runs one: the handler is told while the view has its old
    // size, then the view takes the new one inside the transition.
    std::shared_ptr<UIViewControllerTransitionCoordinator> beginTransition(CGSize size, double duration)
    {
        auto coordinator = UIViewControllerTransitionCoordinator::make(duration);
        handler->viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
        coordinator->runTransitionWithChanges([this, size] {
            auto window = delegate->window();
            window->setFrame(CGRectMake(0, 0, size.width, size.height));
            window->layoutIfNeeded();
        });
        return coordinator;
    }
    std::vector<std::shared_ptr<UIImageView>> snapshots() const
    {
        std::vector<std::shared_ptr<UIImageView>> found;
        for (const auto& view : glView->subviews())
            if (auto imageView = std::dynamic_pointer_cast<UIImageView>(view))
                found.push_back(imageView);
        return found;
    }
    // The picture's point under the view's centre.
    CGPoint pictureAtCentre() const
    {
        const CGSize size = controller->view()->bounds().size;
        return CGPointApplyAffineTransform({ size.width / 2, size.height / 2 },
                                           CGAffineTransformInvert(glView->totalViewTransform()));
    }
    // Points on screen per picture pixel.
    double onScreenScale() const
    {
        const CGAffineTransform t = glView->totalViewTransform();
        return std::hypot(t.a, t.b);
    }

    std::shared_ptr<IPadMainEditorView> glView;
    std::shared_ptr<IPadRotationHandler> handler;
};

} // namespace

TEST_F(RotationHandlerGLTest, TheSameSizeChangesNothing)
{
    loadPhoto();
    const CGRect drawable = glView->drawableViewRect();
    const CGAffineTransform transform = glView->viewTransform();
    const uint64_t frames = framesPresented();
    for (double duration : { 0.0, 0.3 }) {
        beginTransition(landscape, duration);
        loop.advance(1);
        EXPECT_EQ(glView->drawableViewRect(), drawable);
        EXPECT_EQ(glView->viewTransform(), transform);
        EXPECT_EQ(framesPresented(), frames) << duration;
        EXPECT_TRUE(snapshots().empty());
    }
}

TEST_F(RotationHandlerGLTest, AZoomedPictureKeepsThePointAtTheCentreAndAFittedOneIsFittedAgain)
{
    loadPhoto();
    ASSERT_TRUE(glView->viewIsFitToImage());

    // Fitted: the canvas's drawable area follows and the picture is fitted to the new size.
    beginTransition(portrait, 0);
    EXPECT_EQ(glView->drawableViewRect(), CGRectMake(0, 0, 768, 1024));
    EXPECT_TRUE(glView->viewIsFitToImage());
    EXPECT_EQ(glView->viewTransform(), glView->transformToFitContentToView());
    loop.runUntilIdle();

    // Zoomed in and panned: the same picture point stays under the view's centre, at its scale.
    glView->setViewIsFitToImage(false);
    glView->applyToViewTransform(CGAffineTransformMakeScale(2.5, 2.5));
    glView->applyToViewTransform(CGAffineTransformMakeTranslation(-170, 60));
    const CGPoint centre = pictureAtCentre();
    const double scale = onScreenScale();
    beginTransition(landscape, 0);
    loop.runUntilIdle();
    EXPECT_EQ(controller->view()->bounds().size, landscape);
    EXPECT_NEAR(pictureAtCentre().x, centre.x, 1e-6);
    EXPECT_NEAR(pictureAtCentre().y, centre.y, 1e-6);
    EXPECT_DOUBLE_EQ(onScreenScale(), scale);
    EXPECT_FALSE(glView->viewIsFitToImage());
}

TEST_F(RotationHandlerGLTest, WithoutAnimationTheCanvasIsDrawnAtTheCompletionOnlyWhileTheApplicationIsActive)
{
    loadPhoto();
    struct Case {
        const char* name;
        UIApplicationState state;
        bool draws;
    };
    const Case cases[] = {
        { "active", UIApplicationState::Active, true },
        { "resigned", UIApplicationState::Inactive, false },
        { "background", UIApplicationState::Background, false },
    };
    CGSize size = landscape;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application.resetLifeCycleForTesting();
        if (c.state == UIApplicationState::Active)
            application.enterForeground();
        else if (c.state == UIApplicationState::Background)
            application.enterBackground();
        loop.runUntilIdle();
        ASSERT_EQ(application.applicationState(), c.state);
        // While the system takes its snapshots GL calls are held back.
        OpenGLUtils::setOpenGLCallsProhibited(true);
        const uint64_t frames = framesPresented();
        size = size == landscape ? portrait : landscape;
        auto coordinator = beginTransition(size, 0);
        EXPECT_FALSE(OpenGLUtils::canWeMakeOpenGLCalls()) << "not before the completion";
        EXPECT_FALSE(coordinator->isCompleted());
        loop.runUntilIdle();
        EXPECT_TRUE(coordinator->isCompleted());
        EXPECT_EQ(OpenGLUtils::canWeMakeOpenGLCalls(), c.draws);
        EXPECT_EQ(framesPresented(), frames + (c.draws ? 1 : 0));
        EXPECT_TRUE(snapshots().empty());
    }
    OpenGLUtils::setOpenGLCallsProhibited(false);
}

// A window dragged to a new size: each size shows the last whole frame from before the drag,
// scaled to where the picture now lies, and the whole frame comes once the size keeps still.
TEST_F(RotationHandlerGLTest, WithoutAnimationEachSizeShowsTheFrameBeforeScaledUntilTheSizeKeepsStill)
{
    loadPhoto();
    auto layer = glView->eaglLayer();
    // How far two frames of the same size lie apart: the share of pixels off by more than a
    // resampling's blur, and the mean difference.
    auto compare = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t far = 0;
        double sum = 0;
        for (size_t i = 0; i + 3 < a.size() && a.size() == b.size(); i += 4) {
            int most = 0;
            for (size_t c = 0; c < 3; ++c) {
                const int d = std::abs(int(a[i + c]) - int(b[i + c]));
                most = std::max(most, d);
                sum += d;
            }
            far += most > 40 ? 1 : 0;
        }
        return std::pair { double(far) / double(a.size() / 4), sum / double(a.size() / 4 * 3) };
    };
    // No size makes a buffer of the canvas's size: the canvas draws into a texture with room for
    // the picture turned, the one made ready for a resize once the photo showed, or the kept
    // frame's, given back by the last drag. (The session's work in the background may take a few
    // megabytes meanwhile: the bound is half of the canvas.)
    const size_t canvasBytes = size_t(layer->pixelsWide()) * size_t(layer->pixelsHigh()) * 4;
    CGSize size = landscape;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        size = size == landscape ? portrait : landscape;
        const uint64_t frames = framesPresented();
        {
            AllocationProbe probe;
            beginTransition(size, 0);
            loop.runUntilIdle();
            if (AllocationProbe::available()) {
                EXPECT_LT(probe.largestAllocation(), canvasBytes / 2);
            }
        }
        ASSERT_EQ(framesPresented(), frames + 1) << "a frame at the new size";
        ASSERT_EQ(layer->pixelsWide() > layer->pixelsHigh(), size.width > size.height);
        const std::vector<uint8_t> scaled = layer->readPixels();
        // A size that follows within the delay is scaled from the same whole frame.
        loop.advance(MainEditorView::resizeSettleDelay / 2);
        EXPECT_EQ(framesPresented(), frames + 1);
        if (step == 0 || step == 1)
            continue;
        loop.advance(MainEditorView::resizeSettleDelay);
        ASSERT_EQ(framesPresented(), frames + 2) << "the whole frame once the size keeps still";
        const std::vector<uint8_t> whole = layer->readPixels();
        const auto [farShare, mean] = compare(scaled, whole);
        EXPECT_LT(farShare, 0.03) << "the scaled frame puts the picture where the whole one does";
        EXPECT_LT(mean, 4);
        // The whole frame is the canvas's own drawing, not the scaled one.
        glView->drawView();
        EXPECT_EQ(layer->readPixels(), whole);
    }
}

TEST_F(RotationHandlerGLTest, PortraitToLandscapeOnAFittedPictureMovesASnapshotFromTheOldSizeToTheNew)
{
    setScreenSize(portrait);
    loadPhoto();
    ASSERT_TRUE(glView->viewIsFitToImage());
    const double portraitScale = onScreenScale();
    const uint64_t frames = framesPresented();

    auto coordinator = beginTransition(landscape, 0.3);
    auto found = snapshots();
    ASSERT_EQ(found.size(), 1u);
    const auto snapshot = found.front();
    const CGRect end = IPadRotationHandler::rotationViewPortForCurrentViewSize(landscape);
    EXPECT_EQ(end, CGRectMake(0, -128, 1024, 1024));
    EXPECT_EQ(snapshot->frame(), end) << "the model frame is the new view port";
    ASSERT_TRUE(snapshot->image());
    EXPECT_EQ(snapshot->image()->size(), end.size);

    // It starts where the picture was: the landscape snapshot drawn at the start frame shows the
    // picture at its portrait size (within the fit's margins), centred where the view was.
    const CGRect start = snapshot->presentationFrame();
    const double landscapeScale = onScreenScale();
    EXPECT_NEAR(landscapeScale * start.size.width / end.size.width / portraitScale, 1, 0.04);
    EXPECT_NEAR(CGRectGetMidX(start), portrait.width / 2, 1);
    EXPECT_NEAR(CGRectGetMidY(start), portrait.height / 2, 1);
    EXPECT_EQ(framesPresented(), frames + 1) << "the new drawable shows the background at once";

    loop.advance(0.1);
    EXPECT_EQ(framesPresented(), frames + 2) << "only the background, under the moving snapshot";
    const CGRect midway = snapshot->presentationFrame();
    EXPECT_GT(midway.size.width, start.size.width);
    EXPECT_LT(midway.size.width, end.size.width);

    loop.advance(0.2);
    loop.runUntilIdle();
    EXPECT_TRUE(coordinator->isCompleted());
    EXPECT_EQ(snapshot->superview(), nullptr);
    EXPECT_EQ(framesPresented(), frames + 3) << "redrawn at the completion";
}

TEST_F(RotationHandlerGLTest, NoPictureOrAnEmptySizeMakesNoSnapshotAndAnEmptyTargetIsIgnored)
{
    // No picture yet: no snapshot (its fit scale would divide by nothing); redrawn at the end.
    {
        const uint64_t frames = framesPresented();
        auto coordinator = beginTransition(portrait, 0.3);
        EXPECT_TRUE(snapshots().empty());
        EXPECT_EQ(glView->drawableViewRect(), CGRectMake(0, 0, 768, 1024));
        loop.advance(0.5);
        EXPECT_TRUE(coordinator->isCompleted());
        EXPECT_EQ(framesPresented(), frames + 1);
    }
    loadPhoto();
    // A window shrunk to nothing: ignored, nothing drawn, nothing moved.
    {
        const CGRect drawable = glView->drawableViewRect();
        const CGAffineTransform transform = glView->viewTransform();
        const uint64_t frames = framesPresented();
        for (CGSize empty : { CGSize { 0, 0 }, CGSize { 768, 0 }, CGSize { 0, 1024 } }) {
            auto coordinator = UIViewControllerTransitionCoordinator::make(0.3);
            handler->viewWillTransitionToSize_withTransitionCoordinator(empty, coordinator);
            coordinator->runTransitionWithChanges(nullptr);
            loop.advance(0.5);
        }
        EXPECT_EQ(glView->drawableViewRect(), drawable);
        EXPECT_EQ(glView->viewTransform(), transform);
        EXPECT_EQ(framesPresented(), frames);
        EXPECT_TRUE(snapshots().empty());
    }
    // Back from nothing: the old size is empty, so no snapshot; the picture is fitted and drawn.
    {
        setScreenSize({ 0, 0 });
        const uint64_t frames = framesPresented();
        auto coordinator = beginTransition(landscape, 0.3);
        EXPECT_TRUE(snapshots().empty());
        EXPECT_EQ(glView->drawableViewRect(), CGRectMake(0, 0, 1024, 768));
        const CGAffineTransform t = glView->viewTransform();
        EXPECT_TRUE(std::isfinite(t.a) && std::isfinite(t.tx) && std::isfinite(t.ty));
        loop.advance(0.5);
        EXPECT_EQ(framesPresented(), frames + 1);
    }
    // A zoomed picture shrunk to nothing and brought back at its size is where it was.
    {
        glView->setViewIsFitToImage(false);
        glView->applyToViewTransform(CGAffineTransformMakeScale(2, 2));
        const CGAffineTransform zoomed = glView->viewTransform();
        beginTransition({ 0, 0 }, 0);
        setScreenSize({ 0, 0 });
        beginTransition(landscape, 0);
        loop.runUntilIdle();
        EXPECT_EQ(glView->viewTransform(), zoomed);
    }
}

TEST_F(RotationHandlerGLTest, TheMovingSnapshotShowsTheWholePictureOverACanvasShowingItsBackground)
{
    setScreenSize(portrait);
    loadPhoto();
    beginTransition(landscape, 0.3);
    const auto found = snapshots();
    ASSERT_EQ(found.size(), 1u);
    const auto snapshot = found.front();
    ASSERT_TRUE(snapshot->image());
    const auto picture = snapshot->image()->CGImage();
    ASSERT_TRUE(picture);

    // From its first frame the canvas around the snapshot is the background, never black.
    {
        const auto layer = canvas().eaglLayer();
        ASSERT_EQ(layer->pixelsWide() * 3, layer->pixelsHigh() * 4) << "the drawable has the new size";
        const std::vector<uint8_t> presented = layer->readPixels();
        ASSERT_FALSE(presented.empty());
        const int grey = int(std::lround(MainEditorView::backgroundGreyValue() * 255));
        size_t wrong = 0;
        for (size_t i = 0; i < presented.size(); i += 4)
            wrong += std::abs(int(presented[i]) - grey) > 1 || std::abs(int(presented[i + 1]) - grey) > 1
                || std::abs(int(presented[i + 2]) - grey) > 1;
        EXPECT_EQ(wrong, 0u);
    }

    // The snapshot as shown, at its start and midway, is the whole rendered picture scaled to the
    // frame shown, not a corner of it at full size.
    for (double step : { 0.0, 0.15 }) {
        SCOPED_TRACE(step);
        loop.advance(step);
        const CGRect shown = snapshot->presentationBounds();
        ASSERT_LT(shown.size.width, 1000) << "still moving";
        const auto drawn = snapshot->renderToImage(1);
        ASSERT_TRUE(drawn);
        const auto w = uint32_t(shown.size.width), h = uint32_t(shown.size.height);
        ASSERT_LE(w, drawn->pixelWidth());
        ASSERT_LE(h, drawn->pixelHeight());
        uint64_t differing = 0, covered = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* a = drawn->pixel(x, y);
                const uint32_t px = uint32_t((x + 0.5) * picture->pixelWidth() / shown.size.width);
                const uint32_t py = uint32_t((y + 0.5) * picture->pixelHeight() / shown.size.height);
                const uint8_t* b = picture->pixel(std::min(px, picture->pixelWidth() - 1), std::min(py, picture->pixelHeight() - 1));
                covered += a[3] != 0;
                for (int c = 0; c < 4; ++c)
                    if (std::abs(int(a[c]) - int(b[c])) > 8) {
                        ++differing;
                        break;
                    }
            }
        EXPECT_GT(covered, uint64_t(w) * h / 2) << "the picture fills most of the snapshot";
        EXPECT_LT(differing, uint64_t(w) * h / 100);
    }
}
