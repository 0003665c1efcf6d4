/*
 * Tests how a window turns view changes into frames. It covers which rectangles of the backing are
 * damaged and redrawn, when views under opaque siblings are skipped, and the rect drawRect
 * receives. It also checks the pixels of a rendered tree, the refusal of empty or oversized
 * images, content from an external provider, how often the host is asked for a frame, the status
 * strip and reuse of backing memory across resizes. CountingView counts its drawRect calls and
 * paints blue, so a test can tell whether a view was drawn and read the result back through
 * windowPixel. Most tests display a first full frame, make one change, then display again and
 * compare damage, draw counts or pixels.
 */
#include "ViewTreeTestSupport.h"

#include "Image.h"
#include "ImageDecoder.h"
#include "PixelTestSupport.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UIApplication.h"
#include "UIKitDrawingTestSupport.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <cairo.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

using namespace platform;
using tavric::test::pixelAt;
using tavric::test::RGBA;
using tavric::test::ViewTreeTest;

namespace {

// Counts its drawRect calls and fills what it is asked to draw with its colour.
class CountingView : public UIView {
public:
    // Goes through new because the constructor is protected.
    static std::shared_ptr<CountingView> make(CGRect frame)
    {
        return std::shared_ptr<CountingView>(new CountingView(frame));
    }
    // Fills the whole bounds whatever rect is asked for; the pixel test later shows the backing
    // changes only inside the damaged area.
    void drawRect(cairo_t* cr, CGRect rect) override
    {
        ++draws;
        // Kept in the view's own coordinates, as drawRect receives it.
        lastRect = rect;
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, 0, 0, bounds().size.width, bounds().size.height);
        cairo_fill(cr);
    }
    int draws = 0;
    CGRect lastRect {};

protected:
    explicit CountingView(CGRect frame)
        : UIView(frame)
    {
    }
};

// Converts a point to the backing's pixel grid by the window's scale and truncates: at scale 2 the
// point (25, 25) reads pixel (50, 50).
RGBA windowPixel(const UIWindow& window, double x, double y)
{
    auto image = window.backingImage();
    const double scale = window.backingScale();
    return pixelAt(*image, uint32_t(x * scale), uint32_t(y * scale));
}

} // namespace

TEST_F(ViewTreeTest, AFrameRedrawsOnlyTheDamagedRectangles)
{
    struct Case {
        const char* name;
        bool withChild; // a child below the view, outside its bounds (it does not clip)
        std::function<void(UIView& view)> change;
        std::vector<CGRect> expected;
    };
    // Damage is in window coordinates. A part at (5, 5) of the view at (10, 10) lies at (15, 15).
    // A move of 5 overlaps the old place, so the union from 10 to 35 becomes one rectangle of
    // width 25. Scaling by 2 about the centre (20, 20) spans 0 to 40, which holds the old place.
    const Case cases[] = {
        { "nothing", false, [](UIView&) {}, {} },
        { "set needs display", false, [](UIView& v) { v.setNeedsDisplay(); }, { CGRectMake(10, 10, 20, 20) } },
        { "a part of it", false, [](UIView& v) { v.setNeedsDisplayInRect(CGRectMake(5, 5, 4, 4)); },
          { CGRectMake(15, 15, 4, 4) } },
        { "moved apart: old and new places", false, [](UIView& v) { v.setFrame(CGRectMake(50, 10, 20, 20)); },
          { CGRectMake(10, 10, 20, 20), CGRectMake(50, 10, 20, 20) } },
        { "moved a little: one merged rectangle", false, [](UIView& v) { v.setFrame(CGRectMake(15, 10, 20, 20)); },
          { CGRectMake(10, 10, 25, 20) } },
        { "hidden", false, [](UIView& v) { v.setHidden(true); }, { CGRectMake(10, 10, 20, 20) } },
        { "faded", false, [](UIView& v) { v.setAlpha(0.5); }, { CGRectMake(10, 10, 20, 20) } },
        { "scaled about its centre", false, [](UIView& v) { v.setTransform(CGAffineTransformMakeScale(2, 2)); },
          { CGRectMake(0, 0, 40, 40) } },
        { "half points widen to whole pixels", false,
          [](UIView& v) { v.setNeedsDisplayInRect(CGRectMake(0.3, 0.3, 5, 5)); }, { CGRectMake(10, 10, 5.5, 5.5) } },
        { "background colour", false, [](UIView& v) { v.setBackgroundColor(UIColor::redColor()); },
          { CGRectMake(10, 10, 20, 20) } },
        { "a child outside its parent moves with it", true, [](UIView& v) { v.setCenter({ 20, 70 }); },
          { CGRectMake(10, 10, 20, 90) } },
        { "a child removed", true, [](UIView& v) { v.subviews().front()->removeFromSuperview(); },
          { CGRectMake(10, 80, 10, 10) } },
    };
    for (const Case& c : cases) {
        // A fresh window per case, so no damage is left over. At scale 2 the edges of damage are
        // rounded outward to half points: (10.3, 10.3) to (15.3, 15.3) becomes (10, 10) to (15.5,
        // 15.5).
        auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 200, 100));
        auto view = CountingView::make(CGRectMake(10, 10, 20, 20));
        auto far = CountingView::make(CGRectMake(150, 50, 20, 20));
        window->addSubview(view);
        window->addSubview(far);
        // The child lies at (10, 80) in the window, below its parent's 20-point height. Moving the
        // parent's centre to (20, 70) puts the parent at y 60 and the child at y 130. The damage
        // then runs from 10 down to the window's bottom at 100, a height of 90.
        if (c.withChild)
            view->addSubview(makeView(0, 70, 10, 10, UIColor::greenColor()));
        // The first frame damages the whole window and must be drawn before the change, so the
        // second frame holds only that change.
        ASSERT_TRUE(window->displayIfNeeded());
        EXPECT_EQ(window->lastFrameDamage(), (std::vector { CGRectMake(0, 0, 200, 100) })) << "the first frame";
        const int farDraws = far->draws;

        c.change(*view);
        // displayIfNeeded reports whether it drew, which happens only when there is damage.
        EXPECT_EQ(window->displayIfNeeded(), !c.expected.empty()) << c.name;
        EXPECT_EQ(window->lastFrameDamage(), c.expected) << c.name;
        // far sits at (150, 50), outside every expected rectangle.
        EXPECT_EQ(far->draws, farDraws) << c.name << ": a view outside the damage is not drawn";
    }
}

TEST_F(ViewTreeTest, ADamagedAreaUnderAnOpaqueCoverIsPaintedFromTheCoverUp)
{
    // A view under a sheet (a clear container holding a red square at 20, 20 of 60 x 60); the
    // sheet's area is damaged. Only a cover that paints all of it opaque spares the view under.
    struct Case {
        const char* name;
        std::function<void(UIView& container, UIView& sheet)> setUp;
        bool underDrawn;
    };
    const Case cases[] = {
        { "an opaque background", [](UIView&, UIView&) {}, false },
        { "a half-transparent background",
          [](UIView&, UIView& sheet) { sheet.setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 0.5)); }, true },
        { "a faded sheet", [](UIView&, UIView& sheet) { sheet.setAlpha(0.5); }, true },
        { "a faded container", [](UIView& container, UIView&) { container.setAlpha(0.5); }, true },
        { "rounded corners", [](UIView&, UIView& sheet) { sheet.setCornerRadius(8); }, true },
        { "turned", [](UIView&, UIView& sheet) { sheet.setTransform(CGAffineTransformMakeRotation(0.1)); }, true },
        { "no background", [](UIView&, UIView& sheet) { sheet.setBackgroundColor(nullptr); }, true },
    };
    for (const Case& c : cases) {
        auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 100));
        auto under = CountingView::make(CGRectMake(0, 0, 100, 100));
        auto container = makeView(0, 0, 100, 100);
        // The coloured sheet gets an opaque red background, which the first case relies on to
        // cover the view beneath.
        auto sheet = makeView(20, 20, 60, 60, UIColor::redColor());
        window->addSubview(under);
        window->addSubview(container);
        container->addSubview(sheet);
        c.setUp(*container, *sheet);
        ASSERT_TRUE(window->displayIfNeeded());
        // Counted after the first frame, which draws everything.
        const int draws = under->draws;
        const RGBA before = windowPixel(*window, 50, 50);

        // Only the sheet's 60 x 60 is damaged; under is drawn again only in the cases where
        // something above could let it show through there.
        sheet->setNeedsDisplay();
        ASSERT_TRUE(window->displayIfNeeded()) << c.name;
        EXPECT_EQ(under->draws > draws, c.underDrawn) << c.name;
        // Whether or not under was redrawn, the frame must match the first one.
        EXPECT_EQ(windowPixel(*window, 50, 50), before) << c.name << ": the frame looks the same";
        // (10, 10) lies outside the sheet and keeps under's blue.
        EXPECT_EQ(windowPixel(*window, 10, 10), (RGBA { 0, 0, 255, 255 })) << c.name;
    }
}

// Fills its bounds opaque when told it does (a movie view with a frame shown).
class CoveringView : public CountingView {
public:
    // The flag is set after construction; it is true by default.
    static std::shared_ptr<CoveringView> make(CGRect frame, bool covers)
    {
        auto view = std::shared_ptr<CoveringView>(new CoveringView(frame));
        view->covers = covers;
        return view;
    }
    // Tells the renderer this view paints its whole bounds opaque; false models a view with
    // nothing to show yet.
    bool drawsEveryPixelOpaque() const override { return covers; }
    bool covers = true;

private:
    using CountingView::CountingView;
};

TEST_F(ViewTreeTest, AViewWhollyUnderASiblingThatFillsItsBoundsIsNotDrawn)
{
    struct Case {
        const char* name;
        CGRect coverFrame;
        bool covers;
        std::function<void(UIView& under, UIView& cover)> change;
        bool underDrawn;
    };
    const CGRect underFrame = CGRectMake(10, 10, 40, 30);
    const auto none = [](UIView&, UIView&) {};
    // In the first two cases the cover lies above under, visible, opaque, unturned, with square
    // corners and all of under inside it, and under is skipped. Each later case breaks one of
    // those conditions, and under is drawn.
    const Case cases[] = {
        { "wholly under", underFrame, true, none, false },
        { "under a larger one", CGRectMake(0, 0, 100, 100), true, none, false },
        { "partly under", CGRectMake(20, 10, 40, 30), true, none, true },
        { "the cover draws nothing yet", underFrame, false, none, true },
        { "the cover hidden", underFrame, true, [](UIView&, UIView& c) { c.setHidden(true); }, true },
        { "the cover faded", underFrame, true, [](UIView&, UIView& c) { c.setAlpha(0.5); }, true },
        { "the cover with round corners", underFrame, true, [](UIView&, UIView& c) { c.setCornerRadius(4); }, true },
        { "the cover turned", underFrame, true,
          [](UIView&, UIView& c) { c.setTransform(CGAffineTransformMakeRotation(0.1)); }, true },
        { "a child reaching out of the one under", underFrame, true,
          [](UIView& u, UIView&) { u.addSubview(makeView(30, 30, 40, 10, UIColor::greenColor())); }, true },
        { "the cover put below", underFrame, true, [](UIView& u, UIView&) { u.superview()->bringSubviewToFront(std::static_pointer_cast<UIView>(u.shared_from_this())); },
          true },
    };
    for (const Case& c : cases) {
        auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 200, 100));
        auto under = CountingView::make(underFrame);
        auto cover = CoveringView::make(c.coverFrame, c.covers);
        window->addSubview(under);
        window->addSubview(cover);
        c.change(*under, *cover);
        ASSERT_TRUE(window->displayIfNeeded());
        EXPECT_EQ(under->draws > 0, c.underDrawn) << c.name;
        // A hidden cover is not drawn; otherwise it is drawn, even when it reports no opaque fill.
        EXPECT_EQ(cover->draws > 0, !cover->isHidden()) << c.name;
    }
}

TEST_F(ViewTreeTest, DrawRectIsAskedForTheDamagedPartInItsOwnCoordinates)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 100));
    auto view = CountingView::make(CGRectMake(20, 20, 50, 50));
    window->addSubview(view);
    window->displayIfNeeded();
    // The first frame asks for the whole bounds in the view's own coordinates, not its window
    // place (20, 20).
    EXPECT_EQ(view->lastRect, CGRectMake(0, 0, 50, 50));
    view->setNeedsDisplayInRect(CGRectMake(10, 10, 5, 5));
    window->displayIfNeeded();
    EXPECT_EQ(view->draws, 2);
    EXPECT_EQ(view->lastRect, CGRectMake(10, 10, 5, 5));
    // Only the damaged pixels change: paint behind the renderer's back and redraw a corner.
    cairo_t* cr = cairo_create(window->backingSurface());
    cairo_set_source_rgb(cr, 1, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_mark_dirty(window->backingSurface());
    // The view's corner (0, 0, 10, 10) is window (20, 20) to (30, 30): (25, 25) inside turns blue
    // again, while (35, 35) outside keeps the yellow.
    view->setNeedsDisplayInRect(CGRectMake(0, 0, 10, 10));
    window->displayIfNeeded();
    EXPECT_EQ(windowPixel(*window, 25, 25), (RGBA { 0, 0, 255, 255 }));
    EXPECT_EQ(windowPixel(*window, 35, 35), (RGBA { 255, 255, 0, 255 }));
}

TEST_F(ViewTreeTest, ARenderedTreeHasTheExpectedPixels)
{
    // 100 x 60 points at scale 2: a white root holding a red square, a half-transparent blue
    // square over it, a clipping box whose green child pokes out, and a hidden black view.
    auto root = makeView(0, 0, 100, 60, UIColor::whiteColor());
    auto red = makeView(10, 10, 30, 30, UIColor::redColor());
    auto veil = makeView(25, 10, 30, 30, UIColor::blueColor());
    veil->setAlpha(0.5);
    auto box = makeView(60, 10, 20, 20, UIColor::blackColor());
    box->setClipsToBounds(true);
    auto poking = makeView(10, 10, 30, 30, UIColor::greenColor());
    auto hidden = makeView(0, 45, 100, 15, UIColor::blackColor());
    hidden->setHidden(true);
    root->addSubview(red);
    root->addSubview(veil);
    root->addSubview(box);
    box->addSubview(poking);
    root->addSubview(hidden);

    tavric::test::TemporaryFolder folder;
    const std::string path = folder / "tree.png";
    // At scale 2 the image is 200 x 120 pixels, so each point is sampled at twice its coordinates.
    ASSERT_TRUE(root->renderToPNG(path, 2));
    auto image = ImageDecoder::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 200u);
    EXPECT_EQ(image->pixelHeight(), 120u);
    struct Case {
        const char* name;
        double x, y;
        RGBA expected;
    };
    // veil at alpha 0.5 mixes blue half and half with what lies under it; the 127 or 128 from (255
    // + 0) / 2 is why the check allows a difference of 1. poking starts at box-local (10, 10),
    // which is window (70, 20). The box ends at 80 across and 30 down, so (75, 25) is green and
    // (85, 35) falls outside the clip onto white.
    const Case cases[] = {
        { "root", 5, 5, { 255, 255, 255, 255 } },
        { "red", 15, 15, { 255, 0, 0, 255 } },
        { "blue over red", 30, 20, { 127, 0, 128, 255 } },
        { "blue over white", 50, 20, { 127, 127, 255, 255 } },
        { "clipping box", 62, 12, { 0, 0, 0, 255 } },
        { "child inside the box", 75, 25, { 0, 255, 0, 255 } },
        { "child cut off", 85, 35, { 255, 255, 255, 255 } },
        { "hidden", 5, 50, { 255, 255, 255, 255 } },
    };
    for (const Case& c : cases) {
        RGBA p = pixelAt(*image, uint32_t(c.x * 2), uint32_t(c.y * 2));
        EXPECT_TRUE(tavric::test::near(p, c.expected, 1)) << c.name << ": " << int(p[0]) << " " << int(p[1]) << " "
                                                           << int(p[2]) << " " << int(p[3]);
    }

    // The same tree in a window, at the screen's scale, gives the same pixels.
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 60));
    // root moves into the window; drawn there at the screen's scale of 2, its pixels must equal
    // the PNG's.
    window->addSubview(root);
    window->displayIfNeeded();
    auto backing = window->backingImage();
    ASSERT_TRUE(backing);
    EXPECT_EQ(backing->pixels(), image->pixels());
}

TEST_F(ViewTreeTest, ImagesOfNothingAreRefusedWithALogLine)
{
    SystemLogCapture log;
    auto empty = makeView(0, 0, 0, 10);
    // Zero width gives no image.
    EXPECT_EQ(empty->renderToImage(2), nullptr);
    tavric::test::TemporaryFolder folder;
    EXPECT_FALSE(empty->renderToPNG(folder / "nothing.png", 2));
    auto huge = makeView(0, 0, 20000, 10);
    // 20000 points at scale 2 is 40000 pixels wide, which is refused.
    EXPECT_EQ(huge->renderToImage(2), nullptr);
    // Two renderToImage calls and one renderToPNG call are refused, each with one line.
    EXPECT_EQ(log.count("cannot render"), 3u);
    // A view renders by itself at the main screen's scale when no scale is given.
    auto small = makeView(0, 0, 3, 2, UIColor::redColor());
    auto image = small->renderToImage();
    ASSERT_TRUE(image);
    // 3 x 2 points at the main screen's scale of 2 give 6 pixels across.
    EXPECT_EQ(image->pixelWidth(), 6u);
    EXPECT_EQ(image->scale(), 2.0);
}

TEST_F(ViewTreeTest, ExternalContentIsDrawnHeadlessOrLeftToTheHost)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 100));
    window->setBackgroundColor(UIColor::whiteColor());
    auto canvas = makeView(10, 20, 40, 30);
    int provided = 0;
    // The 80 x 60 pixel image matches the 40 x 30 point canvas at scale 2; provided counts how
    // often it is asked for.
    canvas->setExternalContentProvider([&provided] {
        ++provided;
        return tavric::test::solidImage(80, 60, { 0, 128, 0, 255 });
    });
    auto toolbar = makeView(0, 0, 100, 30, UIColor::blackColor());
    window->addSubview(canvas);
    // Added after canvas, the toolbar draws above it, overlapping the canvas from y 20 to 30.
    window->addSubview(toolbar);
    window->displayIfNeeded();
    EXPECT_EQ(provided, 1);
    EXPECT_EQ(windowPixel(*window, 20, 40), (RGBA { 0, 128, 0, 255 }));
    EXPECT_EQ(windowPixel(*window, 20, 25), (RGBA { 0, 0, 0, 255 })) << "the toolbar over it";
    ASSERT_EQ(window->externalContentViews().size(), 1u);
    EXPECT_EQ(window->externalContentViews()[0].view.lock(), canvas);
    // The recorded frame is in window coordinates.
    EXPECT_EQ(window->externalContentViews()[0].frameInWindow, CGRectMake(10, 20, 40, 30));

    // A host that composites with GL gets a transparent hole where the content goes.
    window->setExternalContentCompositedByHost(true);
    // With host compositing the provider is not asked again; the canvas area becomes transparent,
    // while the toolbar and the white background still draw.
    canvas->setNeedsDisplay();
    window->displayIfNeeded();
    EXPECT_EQ(provided, 1);
    EXPECT_EQ(windowPixel(*window, 20, 40), (RGBA { 0, 0, 0, 0 }));
    EXPECT_EQ(windowPixel(*window, 20, 25), (RGBA { 0, 0, 0, 255 }));
    EXPECT_EQ(windowPixel(*window, 60, 60), (RGBA { 255, 255, 255, 255 }));

    // A provider without a picture draws nothing.
    window->setExternalContentCompositedByHost(false);
    // An empty image leaves the window's white background showing.
    canvas->setExternalContentProvider([] { return std::shared_ptr<Image>(); });
    window->displayIfNeeded();
    EXPECT_EQ(windowPixel(*window, 20, 40), (RGBA { 255, 255, 255, 255 }));
}

TEST_F(ViewTreeTest, AHostIsAskedForAFrameOncePerBatchOfChanges)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 100));
    int requests = 0;
    window->setDisplayRequestHandler([&requests] { ++requests; });
    auto view = makeView(0, 0, 10, 10);
    window->addSubview(view);
    view->setFrame(CGRectMake(5, 5, 10, 10));
    view->setNeedsDisplay();
    // A frame change and a needs-display mark before any frame give a single request.
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(window->needsDisplay());
    window->displayIfNeeded();
    EXPECT_FALSE(window->needsDisplay());
    // Once a frame has been displayed, the next change asks again.
    view->setNeedsLayout();
    EXPECT_EQ(requests, 2);
}

// The strip under the status bar keeps the application's style but holds no text (no device
// name, no clock) in either style: it shows the window's own views, as the rest of the window.
TEST_F(ViewTreeTest, TheStatusStripHoldsNoTextInEitherStyle)
{
    auto& application = UIApplication::sharedApplication();
    auto root = UIViewController::init();
    root->view()->setBackgroundColor(UIColor::colorWithWhite_alpha(0.5, 1));
    auto window = tavric::test::keyWindowShowing(root);
    // Draws a frame, then scans only the pixel rows under the status bar, keeping the lowest and
    // highest red value.
    auto extremes = [&window] {
        window->displayIfNeeded();
        auto image = window->backingImage();
        const double scale = window->backingScale();
        int darkest = 255, lightest = 0;
        for (uint32_t y = 0; y < uint32_t(UIApplication::statusBarHeight * scale); ++y) {
            for (uint32_t x = 0; x < image->pixelWidth(); ++x) {
                const RGBA p = pixelAt(*image, x, y);
                darkest = std::min<int>(darkest, p[0]);
                lightest = std::max<int>(lightest, p[0]);
            }
        }
        return std::pair { darkest, lightest };
    };
    // The view's grey of 0.5 is about 128 in red, so one value across the strip means no text or
    // other colour was drawn there.
    for (UIStatusBarStyle style : { UIStatusBarStyle::Default, UIStatusBarStyle::LightContent }) {
        SCOPED_TRACE(int(style));
        application.setStatusBarStyle(style);
        EXPECT_EQ(application.statusBarStyle(), style);
        // Forces a full redraw so the strip is painted in the new style.
        window->setNeedsDisplayAll();
        const auto [darkest, lightest] = extremes();
        EXPECT_EQ(darkest, lightest) << "one colour: the view's";
        EXPECT_NEAR(darkest, 128, 1);
    }
    // The style lives on the shared application, so it is put back for the tests that follow.
    application.setStatusBarStyle(UIStatusBarStyle::Default);
}

// A window drawn at one size after another (a drag of its edge, turned between landscape and
// portrait) draws each backing in the memory of the first, where a backing of every size made
// anew would be fresh memory to fault in at every step; each shows the tree as a window made at
// that size does.
TEST_F(ViewTreeTest, AResizedWindowDrawsEachBackingWhereTheFirstWasAndAsANewWindowWould)
{
    // A white root with a red square at (10, 10) and a blue one 5 points in from the bottom-right
    // corner, so both the size and the corner show in the pixels.
    auto tree = [](CGSize size) {
        auto root = makeView(0, 0, size.width, size.height, UIColor::whiteColor());
        root->addSubview(makeView(10, 10, 30, 30, UIColor::redColor()));
        root->addSubview(makeView(size.width - 25, size.height - 15, 20, 10, UIColor::blueColor()));
        return root;
    };
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 60));
    window->addSubview(tree({ 100, 60 }));
    window->displayIfNeeded();
    ASSERT_TRUE(window->backingSurface());
    // The backing's pixel memory after the first frame; every later size must draw at this same
    // address.
    const unsigned char* memory = cairo_image_surface_get_data(window->backingSurface());
    for (const CGSize size : { CGSize { 90, 70 }, CGSize { 60, 100 }, CGSize { 100, 60 }, CGSize { 80, 40 } }) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        window->setFrame(CGRectMake(0, 0, size.width, size.height));
        // The old root is swapped for one built for the new size.
        const auto old = window->subviews().front();
        old->removeFromSuperview();
        window->addSubview(tree(size));
        window->displayIfNeeded();
        ASSERT_TRUE(window->backingSurface());
        EXPECT_EQ(cairo_image_surface_get_data(window->backingSurface()), memory);
        // A window created at this size gives the reference pixels.
        auto fresh = UIWindow::initWithFrame(CGRectMake(0, 0, size.width, size.height));
        fresh->addSubview(tree(size));
        fresh->displayIfNeeded();
        auto drawn = window->backingImage();
        auto expected = fresh->backingImage();
        ASSERT_TRUE(drawn && expected);
        EXPECT_EQ(drawn->pixelWidth(), expected->pixelWidth());
        EXPECT_EQ(drawn->pixels(), expected->pixels());
    }
}
