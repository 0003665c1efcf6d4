#include "WindowHostTestSupport.h"

#include "AllocationProbe.h"

#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "UIApplicationDelegate.h"
#include "UILabel.h"
#include "UIPanGestureRecognizer.h"
#include "UIPinchGestureRecognizer.h"
#include "UIScrollWheelInput.h"
#include "UITapGestureRecognizer.h"
#include "UIViewController.h"
#include "UIViewControllerTransitionCoordinator.h"

#include <atomic>
#include <thread>

using namespace platform;
using namespace tavric::test;

namespace {

std::shared_ptr<UIColor> rgb(double r, double g, double b) { return UIColor::colorWithRed_green_blue_alpha(r, g, b, 1); }

// Keeps the samples of every touch event it receives: per event, the locations of its one
// touch's coalesced samples (window points), its force and type.
// A view that takes the mouse wheel, recording the notches.
class WheelTakingView : public UIView, public UIScrollWheelInput {
public:
    static std::shared_ptr<WheelTakingView> make(CGRect frame) { return std::shared_ptr<WheelTakingView>(new WheelTakingView(frame)); }
    bool scrollWheelWithNotches(double notches) override
    {
        notchesTaken.push_back(notches);
        return true;
    }
    std::vector<double> notchesTaken;

private:
    explicit WheelTakingView(CGRect frame)
        : UIView(frame)
    {
    }
};

class SampleView : public UIView {
public:
    struct Event {
        std::string phase;
        std::vector<CGPoint> samples;
        CGFloat force = 0;
        CGFloat maximumForce = 0;
        UITouchType type = UITouchType::Direct;
    };
    static std::shared_ptr<SampleView> make(CGRect frame) { return std::shared_ptr<SampleView>(new SampleView(frame)); }
    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override { record("began", touches, event); }
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override { record("moved", touches, event); }
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override { record("ended", touches, event); }
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        record("cancelled", touches, event);
    }
    std::vector<Event> events;

private:
    explicit SampleView(CGRect frame)
        : UIView(frame)
    {
        setMultipleTouchEnabled(true);
    }
    void record(const std::string& phase, const UITouchSet& touches, UIEvent* event)
    {
        for (const auto& touch : touches) {
            Event e { phase, {}, touch->force(), touch->maximumPossibleForce(), touch->type() };
            for (const auto& sample : event->coalescedTouchesForTouch(touch))
                e.samples.push_back(sample->locationInView(nullptr));
            events.push_back(std::move(e));
        }
    }
};

class RecordingController : public UIViewController {
public:
    static std::shared_ptr<RecordingController> make() { return std::shared_ptr<RecordingController>(new RecordingController); }
    void viewWillTransitionToSize_withTransitionCoordinator(
        CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator) override
    {
        transitions.push_back(size);
        durations.push_back(coordinator ? coordinator->transitionDuration() : -1);
        UIViewController::viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
    }
    std::vector<CGSize> transitions;
    std::vector<double> durations;
};

class RecordingDelegate : public UIApplicationDelegate {
public:
    void applicationDidBecomeActive(UIApplication&) override { log.push_back("didBecomeActive"); }
    void applicationWillResignActive(UIApplication&) override { log.push_back("willResignActive"); }
    void applicationDidEnterBackground(UIApplication&) override { log.push_back("didEnterBackground"); }
    void applicationWillEnterForeground(UIApplication&) override { log.push_back("willEnterForeground"); }
    void applicationWillTerminate(UIApplication&) override { log.push_back("willTerminate"); }
    std::vector<std::string> log;
};

const uint8_t* pixelAt(const Image& image, uint32_t x, uint32_t y) { return image.pixel(x, y); }

} // namespace

TEST_F(WindowHostTest, TheWindowShowsTheKeyWindowsTreeAsItsOffscreenFrame)
{
    EXPECT_EQ(UIScreen::mainScreen().bounds().size, (CGSize { 400, 300 }));
    EXPECT_EQ(UIScreen::mainScreen().scale(), 2);
    EXPECT_EQ(host->drawableSize(), (CGSize { 800, 600 }));

    window->addSubview(makeView(20, 30, 150, 100, rgb(1, 0, 0)));
    auto label = UILabel::initWithFrame(CGRectMake(24, 40, 140, 30));
    label->setText("Tavric 1.0");
    window->addSubview(label);
    auto canvas = GLLayerView::make(CGRectMake(180, 40, 200, 150));
    window->addSubview(canvas);
    // Half-transparent UI over the GL content, as a loupe or a toolbar over the canvas.
    window->addSubview(makeView(300, 120, 60, 40, UIColor::colorWithRed_green_blue_alpha(1, 1, 1, 0.5)));
    const float blue[3] = { 0, 0, 1 }, green[3] = { 0, 1, 0 };
    const int inset[4] = { 20, 20, 100, 60 }; // layer pixels from the bottom left
    canvas->paint(blue, green, inset);
    host->processEvents();

    auto shown = host->readWindowPixels();
    auto expected = offscreenFrame();
    ASSERT_TRUE(shown && expected);
    EXPECT_LE(largestDifference(*shown, *expected), 1);
    // The comparison shows real content: the panel, and the canvas's inset the right way up
    // (its bottom-left rectangle lands near the canvas's bottom-left corner on screen).
    EXPECT_EQ(pixelAt(*shown, 60, 200)[0], 255);
    const uint8_t* insetPixel = pixelAt(*shown, 360 + 40, (40 + 150) * 2 - 40);
    EXPECT_EQ(insetPixel[0], 0);
    EXPECT_EQ(insetPixel[1], 255);
    EXPECT_EQ(insetPixel[2], 0);
    const uint8_t* canvasPixel = pixelAt(*shown, 360 + 300, 100);
    EXPECT_EQ(canvasPixel[2], 255);
}

TEST_F(WindowHostTest, NothingIsDrawnWhenNothingChangedAndOnlyTheDamageIsUploaded)
{
    auto panel = makeView(10, 10, 50, 50, rgb(1, 0, 0));
    window->addSubview(panel);
    auto canvas = GLLayerView::make(CGRectMake(100, 100, 100, 80));
    window->addSubview(canvas);
    const float grey[3] = { 0.5f, 0.5f, 0.5f };
    canvas->paint(grey);
    host->processEvents();
    const uint64_t frames = host->presentedFrameCount();

    EXPECT_FALSE(host->displayFrameIfNeeded());
    loop.advance(1);
    host->processEvents();
    EXPECT_EQ(host->presentedFrameCount(), frames);

    panel->setBackgroundColor(rgb(0, 1, 0));
    host->processEvents();
    EXPECT_EQ(host->presentedFrameCount(), frames + 1);
    // Away from GL content, a host that puts frames into the window puts the backing's own rows.
    EXPECT_EQ(host->lastFrameUploadedPixels(), host->putsFramesIntoWindow() ? 0u : 100u * 100u);
    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);

    // A canvas frame alone brings one composite, which shows it.
    const float yellow[3] = { 1, 1, 0 };
    canvas->paint(yellow);
    host->processEvents();
    EXPECT_EQ(host->presentedFrameCount(), frames + 2);
    shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_EQ(pixelAt(*shown, 300, 300)[2], 0);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);
}

// UI redrawn away from GL content goes into the window without GL; where GL draws later (UI
// damage that meets the canvas, a whole frame when the canvas moves), it shows what was redrawn,
// not what the backing held before.
TEST_F(WindowHostTest, UIPutIntoTheWindowWithoutGLShowsOnceGLDrawsOverIt)
{
    auto panel = makeView(10, 40, 100, 50, rgb(1, 0, 0));
    window->addSubview(panel);
    auto canvas = GLLayerView::make(CGRectMake(150, 40, 100, 80));
    window->addSubview(canvas);
    auto veil = makeView(60, 50, 140, 30, UIColor::colorWithRed_green_blue_alpha(1, 1, 1, 0.5));
    window->addSubview(veil);
    const float grey[3] = { 0.5f, 0.5f, 0.5f };
    canvas->paint(grey);
    host->processEvents();

    panel->setBackgroundColor(rgb(0, 1, 0));
    host->processEvents();
    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);

    // The veil's damage meets the canvas, so GL composites it, over the panel redrawn above.
    veil->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 0, 0.5));
    host->processEvents();
    shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);
    // The panel under the veil: green halved, not red.
    const uint8_t* underVeil = pixelAt(*shown, 2 * 80, 2 * 65);
    EXPECT_EQ(underVeil[0], 0);
    EXPECT_NEAR(underVeil[1], 128, 1);

    // And the canvas moved under the panel, a whole frame, shows it as it is.
    canvas->setFrame(CGRectMake(30, 40, 100, 80));
    host->processEvents();
    shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);
}

// Frames that draw only what changed leave the window as a whole frame would draw it: UI damage,
// canvas presents of a small box (under half-transparent UI and beside it), and both at once.
// What a launch leaves until its first frame is on screen runs once, in a turn after the next
// frame presented, and not while nothing is drawn.
TEST_F(WindowHostTest, WorkLeftForAfterTheNextFrameRunsOnceInATurnAfterIt)
{
    auto panel = makeView(10, 10, 50, 50, rgb(1, 0, 0));
    window->addSubview(panel);
    host->processEvents();
    int runs = 0;
    uint64_t framesWhenRun = 0;
    host->runAfterNextFrame([&] {
        ++runs;
        framesWhenRun = host->presentedFrameCount();
    });
    const uint64_t frames = host->presentedFrameCount();
    host->processEvents();
    EXPECT_EQ(runs, 0) << "no frame was drawn";

    panel->setBackgroundColor(rgb(0, 1, 0));
    ASSERT_TRUE(host->displayFrameIfNeeded());
    EXPECT_EQ(runs, 0) << "not inside the frame";
    host->processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(framesWhenRun, frames + 1);

    panel->setBackgroundColor(rgb(0, 0, 1));
    host->processEvents();
    EXPECT_EQ(host->presentedFrameCount(), frames + 2);
    EXPECT_EQ(runs, 1) << "once";
}

TEST_F(WindowHostTest, FramesOfWhatChangedShowWhatAWholeFrameShows)
{
    auto panel = makeView(10, 10, 50, 50, rgb(1, 0, 0));
    window->addSubview(panel);
    auto canvas = GLLayerView::make(CGRectMake(100, 60, 250, 200));
    window->addSubview(canvas);
    auto label = UILabel::initWithFrame(CGRectMake(120, 80, 120, 30));
    label->setText("Tavric");
    window->addSubview(label);
    window->addSubview(makeView(200, 150, 80, 60, UIColor::colorWithRed_green_blue_alpha(1, 1, 1, 0.5)));
    const float grey[3] = { 0.5f, 0.5f, 0.5f };
    canvas->paint(grey);
    host->processEvents();
    const uint64_t whole = uint64_t(host->drawableSize().width * host->drawableSize().height);

    struct Step {
        const char* name;
        std::function<void()> change;
        // Drawable pixels the frame draws when the window draws only what changed.
        uint64_t drawnPixels;
    };
    const float colours[][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 0 } };
    const int boxUnderUI[4] = { 220, 150, 60, 50 }, boxInTheOpen[4] = { 10, 300, 30, 40 },
              boxAtTheEdge[4] = { 460, 0, 40, 400 };
    const std::vector<Step> steps {
        { "a view's colour", [&] { panel->setBackgroundColor(rgb(0, 1, 0)); }, 100u * 100u },
        { "a canvas box under half-transparent UI", [&] { canvas->paintBox(colours[0], boxUnderUI); }, 60u * 50u },
        { "a canvas box in the open", [&] { canvas->paintBox(colours[1], boxInTheOpen); }, 30u * 40u },
        { "a canvas box at its edge", [&] { canvas->paintBox(colours[2], boxAtTheEdge); }, 40u * 400u },
        { "a label's text and a canvas box in one frame",
          [&] {
              label->setText("Tavric 2");
              canvas->paintBox(colours[3], boxUnderUI);
          },
          0 },
    };
    for (const Step& step : steps) {
        const uint64_t frames = host->presentedFrameCount();
        step.change();
        host->processEvents();
        EXPECT_EQ(host->presentedFrameCount(), frames + 1) << step.name;
        if (host->drawsOnlyDamage()) {
            EXPECT_LT(host->lastFrameDrawnPixels(), whole / 4) << step.name;
            if (step.drawnPixels) {
                EXPECT_EQ(host->lastFrameDrawnPixels(), step.drawnPixels) << step.name;
            }
        }
    }
    auto partial = host->readWindowPixels();
    window->setNeedsDisplayAll();
    host->displayFrameIfNeeded();
    EXPECT_EQ(host->lastFrameDrawnPixels(), whole);
    auto full = host->readWindowPixels();
    ASSERT_TRUE(partial && full);
    EXPECT_EQ(largestDifference(*partial, *full), 0);
    EXPECT_LE(largestDifference(*full, *offscreenFrame()), 1);
    // The boxes show where they were painted.
    const uint8_t* box = pixelAt(*full, 200 + 480, 120 + 200);
    EXPECT_EQ(std::vector<int>(box, box + 3), (std::vector<int> { 0, 0, 255 }));
    box = pixelAt(*full, 200 + 20, 120 + 400 - 320);
    EXPECT_EQ(std::vector<int>(box, box + 3), (std::vector<int> { 0, 255, 0 }));
}

// Frames the run loop draws are put into the window once the driver has drawn them, while the
// loop goes on; canvas frames that come meanwhile, faster than they can be shown, end with the
// last one in the window, as a whole frame draws it, with the UI changed beside them. The work
// left for after a frame runs once it is in the window.
TEST_F(WindowHostTest, FramesDrawnWhileOneIsPutIntoTheWindowEndWithTheLastShown)
{
    auto panel = makeView(10, 10, 50, 50, rgb(1, 0, 0));
    window->addSubview(panel);
    auto canvas = GLLayerView::make(CGRectMake(100, 60, 250, 200));
    window->addSubview(canvas);
    window->addSubview(makeView(200, 150, 80, 60, UIColor::colorWithRed_green_blue_alpha(1, 1, 1, 0.5)));
    const float grey[3] = { 0.5f, 0.5f, 0.5f };
    canvas->paint(grey);
    host->processEvents();
    ASSERT_TRUE(host->readWindowPixels());

    const float colours[][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 0 }, { 0, 1, 1 } };
    const int box[4] = { 150, 100, 200, 150 }; // under the half-transparent view and beside it
    const uint64_t frames = host->presentedFrameCount();
    bool leftWorkRan = false;
    std::shared_ptr<Image> shownWhenLeftWorkRan;
    for (size_t i = 0; i < std::size(colours); ++i) {
        canvas->paintBox(colours[i], box);
        if (i == 2) {
            panel->setBackgroundColor(rgb(0, 0, 1));
            host->runAfterNextFrame([&] { leftWorkRan = true; });
        }
        host->processEvents();
    }
    // The last frame may still be on its way: the loop's turns bring it, and any frame held back
    // behind it.
    ASSERT_TRUE(waitForWindowSystem(*host, [&] {
        host->processEvents();
        return leftWorkRan && host->presentedFrameCount() > frames
            && !host->displayFrameIfNeeded(); // nothing left to draw
    }));
    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    const uint8_t* boxPixel = pixelAt(*shown, 2 * 100 + 160, 2 * 60 + 400 - 150); // beside the veil
    EXPECT_EQ(std::vector<int>(boxPixel, boxPixel + 3), (std::vector<int> { 0, 255, 255 }));
    EXPECT_EQ(pixelAt(*shown, 60, 60)[2], 255) << "the panel changed beside the canvas";
    window->setNeedsDisplayAll();
    ASSERT_TRUE(host->displayFrameIfNeeded());
    auto whole = host->readWindowPixels();
    ASSERT_TRUE(whole);
    EXPECT_EQ(largestDifference(*shown, *whole), 0);
    EXPECT_LE(largestDifference(*whole, *offscreenFrame()), 1);
}

// A GL layer's present is on its way until the frame that shows it is in the window: what waits
// for it runs then, and a read of the window meanwhile shows it already. A layer the window no
// longer shows keeps nobody waiting.
TEST_F(WindowHostTest, AGLLayersPresentIsOnItsWayUntilTheWindowShowsIt)
{
    auto canvas = GLLayerView::make(CGRectMake(100, 60, 250, 200));
    window->addSubview(canvas);
    const float colours[][3] = { { 0.5f, 0.5f, 0.5f }, { 1, 0, 0 }, { 0, 0, 1 } };
    canvas->paint(colours[0]);
    host->processEvents();
    ASSERT_TRUE(host->readWindowPixels());
    const auto layer = canvas->eaglLayer();
    const uint32_t x = 2 * (100 + 125), y = 2 * (60 + 100);

    canvas->paint(colours[1]);
    EXPECT_TRUE(layer->isLastPresentBeingShown());
    std::shared_ptr<Image> shownWhenRun;
    layer->runWhenLastPresentShown([&] { shownWhenRun = host->readWindowPixels(); });
    EXPECT_FALSE(shownWhenRun) << "not before the window has the frame";
    ASSERT_TRUE(waitForWindowSystem(*host, [&] {
        host->processEvents();
        return shownWhenRun != nullptr;
    }));
    EXPECT_EQ(std::vector<int>(pixelAt(*shownWhenRun, x, y), pixelAt(*shownWhenRun, x, y) + 3), (std::vector<int> { 255, 0, 0 }));
    EXPECT_FALSE(layer->isLastPresentBeingShown());

    canvas->paint(colours[2]);
    host->processEvents();
    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::vector<int>(pixelAt(*shown, x, y), pixelAt(*shown, x, y) + 3), (std::vector<int> { 0, 0, 255 }));

    canvas->paint(colours[0]);
    bool ran = false;
    layer->runWhenLastPresentShown([&] { ran = true; });
    canvas->removeFromSuperview();
    ASSERT_TRUE(waitForWindowSystem(*host, [&] {
        host->processEvents();
        return ran;
    }));
    EXPECT_FALSE(layer->isLastPresentBeingShown());
}

// A canvas of one colour (the editor's grey before a photo) is shown without GL, pixel for pixel
// as GL composites it: under UI of every opacity and antialiased text, in whole frames and in
// frames of UI damage; a picture on the canvas brings GL back.
TEST_F(WindowHostTest, ACanvasOfOneColourIsShownWithoutGLAsGLCompositesIt)
{
    window->addSubview(makeView(10, 40, 60, 50, rgb(1, 0, 0)));
    auto canvas = GLLayerView::make(CGRectMake(80, 20, 300, 260));
    window->addSubview(canvas);
    // Veils over the canvas, from nearly clear to nearly opaque, and text whose edges take every
    // opacity in between.
    for (int i = 1; i < 10; ++i)
        window->addSubview(makeView(80 + 30 * (i - 1), 30, 30, 40, UIColor::colorWithRed_green_blue_alpha(0.9, 0.7, 0.3, i / 10.0)));
    auto veil = makeView(60, 200, 100, 40, UIColor::colorWithRed_green_blue_alpha(1, 1, 1, 0.5));
    window->addSubview(veil);
    auto label = UILabel::initWithFrame(CGRectMake(100, 100, 250, 40));
    label->setText("Paint the colour back");
    window->addSubview(label);
    const float grey[3] = { 0.22f, 0.22f, 0.22f };

    // The same grey as a picture the canvas drew, composited by GL.
    canvas->paint(grey);
    host->processEvents();
    window->setNeedsDisplayAll();
    ASSERT_TRUE(host->displayFrameIfNeeded());
    EXPECT_GT(host->lastFrameCompositedPixels(), 0u);
    auto composited = host->readWindowPixels();

    canvas->paintFilled(grey);
    host->processEvents();
    window->setNeedsDisplayAll();
    ASSERT_TRUE(host->displayFrameIfNeeded());
    if (host->putsFramesIntoWindow()) {
        EXPECT_EQ(host->lastFrameCompositedPixels(), 0u);
    }
    auto filled = host->readWindowPixels();
    ASSERT_TRUE(composited && filled);
    EXPECT_EQ(largestDifference(*filled, *composited), 0);
    const uint8_t* open = pixelAt(*filled, 2 * 370, 2 * 150);
    EXPECT_EQ(std::vector<int>(open, open + 3), (std::vector<int> { 56, 56, 56 }));

    // UI redrawn over it, across the canvas's edge.
    veil->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 0.5, 0.6));
    host->processEvents();
    if (host->putsFramesIntoWindow()) {
        EXPECT_EQ(host->lastFrameCompositedPixels(), 0u);
    }
    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);

    // A picture on the canvas is composited again.
    const float red[3] = { 1, 0, 0 };
    const int box[4] = { 40, 40, 100, 80 };
    canvas->paintBox(red, box);
    host->processEvents();
    EXPECT_GT(host->lastFrameCompositedPixels(), 0u);
    shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);
    const uint8_t* inBox = pixelAt(*shown, 2 * 80 + 60, 2 * 280 - 60);
    EXPECT_EQ(std::vector<int>(inBox, inBox + 3), (std::vector<int> { 255, 0, 0 }));
}

// A layer presented as one colour is shown as that colour whatever its texture holds, also where
// GL composites it (beside a layer with a picture, in whole frames and in frames of UI damage),
// pixel for pixel as the same colour drawn into the texture.
TEST_F(WindowHostTest, ALayerOfOneColourIsCompositedAsThatColourWithoutReadingItsTexture)
{
    // A canvas at fractional points, so that its edges fall inside pixels, under a veil; the
    // picture beside it keeps the frame composited by GL.
    auto canvas = GLLayerView::make(CGRectMake(80.3, 20.6, 300, 200));
    window->addSubview(canvas);
    auto picture = GLLayerView::make(CGRectMake(10, 150, 60, 100));
    window->addSubview(picture);
    auto veil = makeView(60, 200, 100, 40, UIColor::colorWithRed_green_blue_alpha(1, 1, 1, 0.5));
    window->addSubview(veil);
    const float grey[3] = { 0.22f, 0.22f, 0.22f }, red[3] = { 1, 0, 0 }, blue[3] = { 0, 0, 1 };
    picture->paint(blue);

    canvas->paint(grey);
    host->processEvents();
    window->setNeedsDisplayAll();
    ASSERT_TRUE(host->displayFrameIfNeeded());
    auto drawn = host->readWindowPixels();

    // The texture holds red; the layer says grey.
    canvas->paint(red);
    canvas->presentFilledUndrawn(grey);
    host->processEvents();
    window->setNeedsDisplayAll();
    ASSERT_TRUE(host->displayFrameIfNeeded());
    EXPECT_GT(host->lastFrameCompositedPixels(), 0u);
    auto told = host->readWindowPixels();
    ASSERT_TRUE(drawn && told);
    EXPECT_EQ(largestDifference(*told, *drawn), 0);
    const uint8_t* open = pixelAt(*told, 2 * 370, 2 * 150);
    EXPECT_EQ(std::vector<int>(open, open + 3), (std::vector<int> { 56, 56, 56 }));

    // UI redrawn over it and the picture, which GL composites in the changed region only; then
    // the same with the grey drawn into the texture, in a whole frame.
    veil->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 0.5, 0.6));
    host->processEvents();
    auto toldUnderUI = host->readWindowPixels();
    canvas->paint(grey);
    host->processEvents();
    window->setNeedsDisplayAll();
    ASSERT_TRUE(host->displayFrameIfNeeded());
    auto drawnUnderUI = host->readWindowPixels();
    ASSERT_TRUE(toldUnderUI && drawnUnderUI);
    EXPECT_EQ(largestDifference(*toldUnderUI, *drawnUnderUI), 0);
}

TEST_F(WindowHostTest, ResizingTheWindowResizesTheScreenAndLaysTheTreeOutAgain)
{
    auto controller = RecordingController::make();
    window->setRootViewController(controller);
    controller->view()->setBackgroundColor(rgb(0.9, 0.6, 0.1));
    auto corner = makeView(0, 0, 40, 40, rgb(0, 0, 1));
    corner->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin);
    corner->setFrame(CGRectMake(360, 260, 40, 40));
    controller->view()->addSubview(corner);
    host->processEvents();

    host->setSizeInPoints({ 300, 250 });
    ASSERT_TRUE(waitForWindowSystem(*host, [] { return UIScreen::mainScreen().bounds().size == CGSize { 300, 250 }; }));
    host->processEvents();
    EXPECT_EQ(controller->transitions, (std::vector<CGSize> { { 300, 250 } }));
    EXPECT_EQ(window->bounds().size, (CGSize { 300, 250 }));
    EXPECT_EQ(corner->frame(), CGRectMake(260, 210, 40, 40));
    EXPECT_EQ(host->drawableSize(), (CGSize { 600, 500 }));
    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixelWidth(), 600u);
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);

    host->setSizeInPoints({ 400, 300 });
    ASSERT_TRUE(waitForWindowSystem(*host, [] { return UIScreen::mainScreen().bounds().size == CGSize { 400, 300 }; }));
    host->processEvents();
}

// Stands in for the editor's canvas through a resize: at each size transition's completion its
// layer takes the new size and is painted, as the canvas draws itself at its new size there.
class ResizingCanvasController : public UIViewController {
public:
    static std::shared_ptr<ResizingCanvasController> make(DesktopWindowHost& host)
    {
        return std::shared_ptr<ResizingCanvasController>(new ResizingCanvasController(host));
    }
    void viewWillTransitionToSize_withTransitionCoordinator(
        CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator) override
    {
        UIViewController::viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
        coordinator->animateAlongsideTransition_completion(nullptr, [this, size](const UIViewControllerTransitionCoordinator&) {
            const double scale = UIScreen::mainScreen().scale();
            canvas->eaglLayer()->allocateStorage(int32_t(size.width * scale), int32_t(size.height * scale));
            // A colour of its own for each size, and a box near the layer's top right, below
            // the toolbar (the layer's rows count from its bottom).
            const float colour[3] = { float(size.width) / 400, float(size.height) / 400, 0.5f };
            const float box[3] = { 1, 1, 0 };
            const int rect[4] = { int(size.width * scale) - 80, int(size.height * scale) - 140, 60, 40 };
            canvas->paint(colour, box, rect);
            framesWhenPainted.push_back(m_host.presentedFrameCount());
        });
    }
    std::shared_ptr<GLLayerView> canvas;
    std::vector<uint64_t> framesWhenPainted;

private:
    explicit ResizingCanvasController(DesktopWindowHost& host)
        : m_host(host)
    {
    }
    DesktopWindowHost& m_host;
};

// A drag of the window's edge between landscape and portrait: the frame that shows each new size
// is the first frame after it, and it shows the canvas as the transition's completion drew it at
// that size (not the layer's new storage before it was drawn, with a second composite to follow);
// no size of the drag makes a buffer of the window's size anew (the window's backing, the host's
// textures and framebuffer, the layer's storage).
TEST_F(WindowHostTest, EachSizeOfADragIsOneFrameOfTheCanvasDrawnAtItAndMakesNoWindowSizedBuffer)
{
    auto controller = ResizingCanvasController::make(*host);
    window->setRootViewController(controller);
    controller->view()->setBackgroundColor(UIColor::clearColor());
    controller->canvas = GLLayerView::make(CGRectMake(0, 0, 400, 300));
    controller->canvas->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    controller->view()->addSubview(controller->canvas);
    auto toolbar = makeView(0, 0, 400, 30, rgb(0.9, 0.9, 0.9));
    toolbar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    controller->view()->addSubview(toolbar);
    const float grey[3] = { 0.3f, 0.3f, 0.3f };
    controller->canvas->paint(grey);
    host->processEvents();
    ASSERT_TRUE(host->readWindowPixels());

    const size_t windowBytes = size_t(800) * 600 * 4;
    const CGSize sizes[] = { { 360, 330 }, { 320, 360 }, { 300, 400 }, { 340, 350 }, { 400, 300 } };
    for (const CGSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const uint64_t frames = host->presentedFrameCount();
        size_t largest = 0;
        {
            AllocationProbe probe;
            host->setSizeInPoints(size);
            // SDL learns the size with its events queued; the window system's expose of the new
            // size comes with them.
            for (int i = 0; i < 200 && !(host->windowSize() == CGSize { size.width * 2, size.height * 2 }); ++i)
                SDL_WaitEventTimeout(nullptr, 50);
            SDL_Event exposed {};
            exposed.type = SDL_WINDOWEVENT;
            exposed.window.windowID = host->sdlWindowID();
            exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
            SDL_PushEvent(&exposed);
            host->processEvents();
            largest = probe.largestAllocation();
        }
        ASSERT_EQ(UIScreen::mainScreen().bounds().size, size);
        ASSERT_FALSE(controller->framesWhenPainted.empty());
        EXPECT_EQ(controller->framesWhenPainted.back(), frames) << "no frame between the new size and the canvas drawn at it";
        EXPECT_EQ(host->presentedFrameCount(), frames + 1);
        // The probe sees every thread's allocations, the GL driver's among them, and one of half
        // a megabyte came in a step on a loaded machine: the bound is half of the window, still
        // below any buffer of its size.
        if (AllocationProbe::available()) {
            EXPECT_LT(largest, windowBytes / 2);
        }
    }
}

TEST_F(WindowHostTest, ABurstOfResizesIsOneTransitionAndARotatedDisplayAnimatesTheNextOne)
{
    auto controller = RecordingController::make();
    window->setRootViewController(controller);
    host->processEvents();

    // The window system's size, then a thousand more resize events in the same batch: one
    // transition, to the size the window has.
    host->setSizeInPoints({ 320, 260 });
    // SDL learns the size while its events stay queued for the host.
    for (int i = 0; i < 200 && !(host->windowSize() == CGSize { 640, 520 }); ++i)
        SDL_WaitEventTimeout(nullptr, 50);
    ASSERT_EQ(host->windowSize(), (CGSize { 640, 520 }));
    EXPECT_TRUE(controller->transitions.empty());
    for (int i = 0; i < 1000; ++i) {
        SDL_Event event {};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = host->sdlWindowID();
        event.window.event = i % 2 ? SDL_WINDOWEVENT_RESIZED : SDL_WINDOWEVENT_SIZE_CHANGED;
        event.window.data1 = 200 + i;
        event.window.data2 = 100 + i;
        SDL_PushEvent(&event);
    }
    host->processEvents();
    EXPECT_EQ(controller->transitions, (std::vector<CGSize> { { 320, 260 } }));
    EXPECT_EQ(controller->durations, (std::vector<double> { 0 }));
    EXPECT_EQ(UIScreen::mainScreen().interfaceOrientation(), UIInterfaceOrientation::LandscapeRight);

    // The display turned: the window's change of shape that follows is animated, the next not.
    SDL_Event rotated {};
    rotated.type = SDL_DISPLAYEVENT;
    rotated.display.event = SDL_DISPLAYEVENT_ORIENTATION;
    rotated.display.data1 = SDL_ORIENTATION_PORTRAIT;
    SDL_PushEvent(&rotated);
    host->processEvents();
    host->setSizeInPoints({ 260, 320 });
    ASSERT_TRUE(waitForWindowSystem(*host, [] { return UIScreen::mainScreen().bounds().size == CGSize { 260, 320 }; }));
    EXPECT_EQ(controller->durations.back(), DesktopWindowHost::displayRotationDuration);
    EXPECT_EQ(UIScreen::mainScreen().interfaceOrientation(), UIInterfaceOrientation::Portrait);
    EXPECT_EQ(window->bounds().size, (CGSize { 260, 320 }));
    host->setSizeInPoints({ 400, 300 });
    ASSERT_TRUE(waitForWindowSystem(*host, [] { return UIScreen::mainScreen().bounds().size == CGSize { 400, 300 }; }));
    EXPECT_EQ(controller->durations.back(), 0);
    EXPECT_EQ(UIScreen::mainScreen().interfaceOrientation(), UIInterfaceOrientation::LandscapeRight);
    // The rotation's animation and its window for the window manager's answer end.
    loop.advance(DesktopWindowHost::displayRotationWindow);
    host->processEvents();
}

TEST_F(WindowHostTest, AMouseDragIsOneFingerWithTheMotionOfABatchCoalesced)
{
    auto pad = SampleView::make(CGRectMake(50, 50, 200, 150));
    window->addSubview(pad);

    push({ mouseButton(true, 200, 200) });
    push({ mouseMotion(210, 200), mouseMotion(220, 204), mouseMotion(230, 210) });
    push({ mouseButton(false, 230, 210) });

    ASSERT_EQ(pad->events.size(), 3u);
    EXPECT_EQ(pad->events[0].phase, "began");
    EXPECT_EQ(pad->events[0].type, UITouchType::Indirect);
    EXPECT_EQ(pad->events[0].samples.back(), (CGPoint { 100, 100 }));
    EXPECT_EQ(pad->events[1].phase, "moved");
    EXPECT_EQ(pad->events[1].samples, (std::vector<CGPoint> { { 105, 100 }, { 110, 102 }, { 115, 105 } }));
    EXPECT_EQ(pad->events[2].phase, "ended");
    EXPECT_EQ(pad->events[2].force, 0);

    // Motion with no button down touches nothing.
    push({ mouseMotion(240, 220) });
    EXPECT_EQ(pad->events.size(), 3u);
}

TEST_F(WindowHostTest, TouchscreenFingersAreTouchesWithTheirPressureAsForce)
{
    auto pad = SampleView::make(CGRectMake(0, 0, 400, 300));
    window->addSubview(pad);
    auto pinch = recognizer<UIPinchGestureRecognizer>("pinch", *pad);

    auto finger = [&](uint32_t type, int64_t id, float x, float y, float pressure) {
        SDL_Event e {};
        e.type = type;
        e.tfinger.touchId = 7;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.pressure = pressure;
        e.tfinger.windowID = host->sdlWindowID();
        return e;
    };
    push({ finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f, 0.5f) });
    push({ finger(SDL_FINGERDOWN, 2, 0.75f, 0.5f, 1.0f) });
    push({ finger(SDL_FINGERMOTION, 1, 0.15f, 0.5f, 0.5f), finger(SDL_FINGERMOTION, 2, 0.85f, 0.5f, 1.0f) });
    push({ finger(SDL_FINGERUP, 1, 0.15f, 0.5f, 0.f), finger(SDL_FINGERUP, 2, 0.85f, 0.5f, 0.f) });

    ASSERT_FALSE(pad->events.empty());
    EXPECT_EQ(pad->events[0].type, UITouchType::Direct);
    EXPECT_EQ(pad->events[0].samples.back(), (CGPoint { 100, 150 }));
    EXPECT_DOUBLE_EQ(pad->events[0].force, 0.5);
    EXPECT_DOUBLE_EQ(pad->events[0].maximumForce, 1);
    EXPECT_EQ(actions(), (std::vector<std::string> { "pinch began", "pinch ended" }));
}

// The desktop mappings of gestures a mouse cannot make: each SDL sequence, pushed into the queue
// as the window system would, reaches the recogniser it stands for.
TEST_F(WindowHostTest, DesktopMappingsReachTheRecognisersOfTheGesturesTheyStandFor)
{
    auto pad = addView("pad", CGRectMake(0, 0, 400, 300));

    auto doubleTap = recognizer<UITapGestureRecognizer>("double tap", *pad);
    doubleTap->setNumberOfTapsRequired(2);
    push({ mouseButton(true, 300, 300), mouseButton(false, 300, 300) });
    loop.advance(0.1);
    push({ mouseButton(true, 302, 300, SDL_BUTTON_LEFT, 2), mouseButton(false, 302, 300, SDL_BUTTON_LEFT, 2) });
    EXPECT_EQ(actions(), (std::vector<std::string> { "double tap ended" }));
    pad->removeGestureRecognizer(doubleTap);
    log.clear();

    auto twoFingerTap = recognizer<UITapGestureRecognizer>("two-finger tap", *pad);
    twoFingerTap->setNumberOfTouchesRequired(2);
    push({ mouseButton(true, 300, 300, SDL_BUTTON_RIGHT), mouseButton(false, 300, 300, SDL_BUTTON_RIGHT) });
    loop.advance(1);
    EXPECT_EQ(actions(), (std::vector<std::string> { "two-finger tap ended" }));
    pad->removeGestureRecognizer(twoFingerTap);
    log.clear();

    // Two-finger drags: the right button, and the left one with Shift.
    auto pan = recognizer<UIPanGestureRecognizer>("pan", *pad);
    pan->setMinimumNumberOfTouches(2);
    for (bool shift : { false, true }) {
        log.clear();
        SDL_SetModState(shift ? KMOD_LSHIFT : KMOD_NONE);
        const uint8_t button = shift ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT;
        push({ mouseButton(true, 300, 300, button) });
        push({ mouseMotion(340, 300), mouseMotion(380, 320) });
        EXPECT_EQ(pan->numberOfTouches(), 2u);
        EXPECT_EQ(pan->translationInView(nullptr), (CGPoint { 40, 10 }));
        push({ mouseButton(false, 380, 320, button) });
        SDL_SetModState(KMOD_NONE);
        EXPECT_EQ(actions(), (std::vector<std::string> { "pan began", "pan ended" })) << "shift " << shift;
    }
    pad->removeGestureRecognizer(pan);
    log.clear();

    // The wheel pinches about the pointer, and lifts its fingers once it rests.
    auto pinch = recognizer<UIPinchGestureRecognizer>("pinch", *pad);
    auto wheel = [&](float notches) {
        SDL_Event e {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = host->sdlWindowID();
        e.wheel.y = int(notches);
        e.wheel.preciseY = notches;
        e.wheel.mouseX = 400;
        e.wheel.mouseY = 300;
        return e;
    };
    push({ wheel(1) });
    push({ wheel(1) });
    EXPECT_NEAR(pinch->scale(), 1.21, 1e-9);
    EXPECT_EQ(pinch->locationInView(nullptr), (CGPoint { 200, 150 }));
    loop.advance(DesktopTouchInput::wheelPinchEndDelay);
    EXPECT_EQ(actions(), (std::vector<std::string> { "pinch began", "pinch changed", "pinch ended" }));
    log.clear();
    push({ wheel(-2) });
    EXPECT_NEAR(pinch->scale(), 1 / 1.21, 1e-9);
    loop.advance(DesktopTouchInput::wheelPinchEndDelay);
    EXPECT_EQ(actions(), (std::vector<std::string> { "pinch began", "pinch ended" }));

    // Over a view that takes the wheel (here through a subview of it, up the responder chain),
    // the notches go to that view and nothing pinches.
    auto taker = WheelTakingView::make(CGRectMake(150, 100, 100, 100));
    taker->addSubview(UIView::initWithFrame(CGRectMake(0, 0, 100, 100)));
    pad->addSubview(taker);
    log.clear();
    push({ wheel(2) });
    push({ wheel(-1) });
    loop.advance(DesktopTouchInput::wheelPinchEndDelay);
    EXPECT_EQ(taker->notchesTaken, (std::vector<double> { 2, -1 }));
    EXPECT_TRUE(actions().empty());
}

TEST_F(WindowHostTest, AnIdleWindowWaitsInSDLAndAPostFromAnotherThreadWakesIt)
{
    host->processEvents();
    // The new window's own first events (exposure, focus) may still be on their way from the X
    // server, later than a tenth of a second on a busy machine: they go first, so that what
    // follows is an idle window.
    for (int turns = 0; turns < 20 && loop.runOnce(0.5); ++turns) {
    }
    SDLEventWaitSource& source = host->waitSource();
    // The turn looked at is one in which nothing ran: a late event of the window's own, which a
    // busy machine may still deliver after that half second, makes a turn that is not idle.
    uint64_t frames = 0, waits = 0, timedOut = 0;
    bool idle = false;
    for (int turns = 0; turns < 20 && !idle; ++turns) {
        frames = host->presentedFrameCount();
        waits = source.waitCount();
        timedOut = source.emptyWaitCount();
        idle = !loop.runOnce(0.1);
    }
    ASSERT_TRUE(idle) << "the window never went quiet";
    EXPECT_EQ(host->presentedFrameCount(), frames);
    // One wait that ran to its deadline (a second if SDL woke it for an event of its own).
    EXPECT_GE(source.emptyWaitCount() - timedOut, 1u);
    EXPECT_LE(source.waitCount() - waits, 3u);

    std::atomic<bool> ran = false;
    const uint64_t timedOutBefore = source.emptyWaitCount();
    std::thread poster([&] { loop.post([&] { ran = true; }); });
    EXPECT_TRUE(loop.runOnce(30));
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(source.emptyWaitCount(), timedOutBefore) << "the post did not wake the wait";
}

// A file dropped on the window is a request to open it, as a file URL; text dropped is not.
TEST_F(WindowHostTest, ThePointerIsTheBusyArrowWhileTheNetworkActivityIndicatorIsOn)
{
    UIApplication& application = UIApplication::sharedApplication();
    SDL_Cursor* arrow = SDL_GetCursor();
    EXPECT_FALSE(host->showsBusyCursor());
    application.setNetworkActivityIndicatorVisible(true);
    EXPECT_TRUE(host->showsBusyCursor());
    EXPECT_NE(SDL_GetCursor(), arrow);
    application.setNetworkActivityIndicatorVisible(false);
    EXPECT_FALSE(host->showsBusyCursor());
    EXPECT_EQ(SDL_GetCursor(), arrow);
}

TEST_F(WindowHostTest, FilesDroppedOnTheWindowAreOpenURLRequests)
{
    class OpeningDelegate : public UIApplicationDelegate {
    public:
        bool application_openURL_options(UIApplication&, const std::string& url, const Value&) override
        {
            urls.push_back(url);
            return true;
        }
        std::vector<std::string> urls;
    };
    auto delegate = std::make_shared<OpeningDelegate>();
    UIApplication::sharedApplication().setDelegate(delegate);
    auto drop = [](Uint32 type, const char* text) {
        SDL_Event event {};
        event.type = type;
        event.drop.file = SDL_strdup(text);
        return event;
    };
    push({ drop(SDL_DROPFILE, "/home/a/two words.jpg"), drop(SDL_DROPTEXT, "some text") });
    UIApplication::sharedApplication().setDelegate(nullptr);
    EXPECT_EQ(delegate->urls, (std::vector<std::string> { "file:///home/a/two%20words.jpg" }));
}

// Last in the program: closing the window ends the host's life cycle for good.
TEST_F(WindowHostTest, WindowEventsBecomeTheApplicationsLifeCycleInThePlatformsOrder)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    UIApplication& application = UIApplication::sharedApplication();
    application.setDelegate(delegate);
    application.enterForeground();
    std::vector<std::unique_ptr<NotificationObserverToken>> observers;
    for (const char* name : { UIApplication::UIApplicationWillResignActiveNotification,
                              UIApplication::UIApplicationDidEnterBackgroundNotification,
                              UIApplication::UIApplicationWillEnterForegroundNotification,
                              UIApplication::UIApplicationDidBecomeActiveNotification,
                              UIApplication::UIApplicationWillTerminateNotification })
        observers.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
            name, &application, [&delegate, name](const NSNotification&) { delegate->log.push_back(name); }));

    push({ windowEvent(SDL_WINDOWEVENT_MINIMIZED) });
    EXPECT_EQ(application.applicationState(), UIApplicationState::Background);
    push({ windowEvent(SDL_WINDOWEVENT_HIDDEN) }); // the same step again: nothing
    push({ windowEvent(SDL_WINDOWEVENT_RESTORED) });
    EXPECT_EQ(application.applicationState(), UIApplicationState::Active);
    push({ windowEvent(SDL_WINDOWEVENT_CLOSE) });
    EXPECT_EQ(delegate->log, (std::vector<std::string> {
                                 "willResignActive", UIApplication::UIApplicationWillResignActiveNotification,
                                 "didEnterBackground", UIApplication::UIApplicationDidEnterBackgroundNotification,
                                 "willEnterForeground", UIApplication::UIApplicationWillEnterForegroundNotification,
                                 "didBecomeActive", UIApplication::UIApplicationDidBecomeActiveNotification,
                                 // Closing goes through the background, where the work is saved.
                                 "willResignActive", UIApplication::UIApplicationWillResignActiveNotification,
                                 "didEnterBackground", UIApplication::UIApplicationDidEnterBackgroundNotification,
                                 "willTerminate", UIApplication::UIApplicationWillTerminateNotification,
                             }));
    EXPECT_TRUE(host->closeRequested());
    // Closing stopped the run loop: run() returns after the turn the stop left.
    host->run();
    SDL_Event quit {};
    quit.type = SDL_QUIT;
    push({ quit });
    EXPECT_EQ(delegate->log.size(), 14u) << "will terminate is told once";
    host->run();
    application.setDelegate(nullptr);
}
