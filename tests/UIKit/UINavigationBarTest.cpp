/*
 * Tests UINavigationBar in a key window. It checks where item views and the title are laid out and
 * how the back button pops through the delegate. It checks how taps reach item actions and how
 * title attributes layer. It also checks how the background, the shadow and button colours are
 * drawn. The fixture places a 1024-point-wide bar at y 20. Its helpers lay the bar out before
 * reading an item view's frame, and synthesize a touch down and up at a window point.
 */
#include "ViewTreeTestSupport.h"

#include "Image.h"
#include "NSStringDrawing.h"
#include "TouchSynthesizer.h"
#include "UIBarAppearance.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemView.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIFont.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace platform;

namespace {

class UINavigationBarTest : public tavric::test::ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        window = UIWindow::init();
        // The bar starts 20 points down and takes the default height, which the first test expects
        // to be 50.
        bar = UINavigationBar::initWithFrame(CGRectMake(0, 20, 1024, UINavigationBar::defaultHeight()));
        window->addSubview(bar);
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        bar = nullptr;
        window = nullptr;
        ViewTreeTest::TearDown();
    }

    // Each tap of the item bumps the counter when one is given; with no counter the action does
    // nothing.
    static std::shared_ptr<UIBarButtonItem> textItem(const char* title, int* taps = nullptr)
    {
        return UIBarButtonItem::initWithTitle_style_action(title, UIBarButtonItemStyle::Plain, [taps](UIBarButtonItem&) {
            if (taps)
                ++*taps;
        });
    }
    // Where the item's view sits in the bar (after a layout pass).
    CGRect frameOf(const std::shared_ptr<UIBarButtonItem>& item)
    {
        // Item views are placed during layout, so a frame read without this pass could be stale.
        bar->layoutIfNeeded();
        auto view = bar->viewForBarButtonItem(item.get());
        // An item with no view gives CGRectNull, so a missing item shows up as a failed frame
        // comparison.
        return view ? view->frame() : CGRectNull;
    }
    void tap(CGPoint pointInWindow)
    {
        // Touch 1 goes down and up at the same point, which counts as one tap.
        TouchSynthesizer touches(window);
        touches.down(1, pointInWindow);
        touches.up(1);
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UINavigationBar> bar;
};

TEST_F(UINavigationBarTest, ItemsSitAtTheSidesAndTheTitleInTheMiddle)
{
    EXPECT_EQ(bar->sizeThatFits({ 500, 0 }), CGSizeMake(500, 50)); // the iPad's height
    auto item = UINavigationItem::initWithTitle("Albums");
    auto done = textItem("Done");
    auto edit = textItem("Edit");
    auto add = textItem("Add");
    item->setLeftBarButtonItem(done);
    item->setRightBarButtonItems({ edit, add }); // the first is the rightmost
    bar->pushNavigationItem_animated(item, false);

    // Left items start 20 points in and right items end 20 points from the right edge (1024 - 20 =
    // 1004). Each further right item sits 8 points to the left of the one before it.
    const CGRect doneFrame = frameOf(done), editFrame = frameOf(edit), addFrame = frameOf(add);
    EXPECT_EQ(doneFrame.minX(), 20);
    EXPECT_EQ(editFrame.maxX(), 1024 - 20);
    EXPECT_EQ(addFrame.maxX(), editFrame.minX() - 8);
    EXPECT_EQ(doneFrame.size.height, 50);
    // A title item is as wide as its title plus its padding.
    NSTextAttributes attributes = std::dynamic_pointer_cast<UIBarButtonItemView>(bar->viewForBarButtonItem(done.get()))
                                      ->currentTitleTextAttributes();
    // The width is the title's measured width rounded up, plus 12; for example, 33.4 becomes 34 +
    // 12 = 46.
    EXPECT_EQ(doneFrame.size.width, std::ceil(NSStringDrawing::sizeWithAttributes("Done", attributes).width) + 12);

    const CGRect title = bar->titleLabel()->frame();
    EXPECT_EQ(bar->titleLabel()->text(), "Albums");
    // Centred in the 1024-wide bar, the title's midpoint is 512, within half a point.
    EXPECT_NEAR(CGRectGetMidX(title), 512, 0.5);
    EXPECT_EQ(*bar->titleLabel()->font(), *UIFont::boldSystemFontOfSize(17));

    // A long title moves away from the wider side and is cut at the buttons.
    item->setTitle(std::string(200, 'W'));
    bar->layoutIfNeeded();
    // The long title stays between Done's right edge and Add's left edge.
    EXPECT_GE(bar->titleLabel()->frame().minX(), doneFrame.maxX());
    EXPECT_LE(bar->titleLabel()->frame().maxX(), addFrame.minX());

    // Items changed later are laid out again; items taken away leave the bar.
    item->setRightBarButtonItems({ add });
    // With Edit gone, Add moves out to the right margin, and Edit's view is removed from the bar.
    EXPECT_EQ(frameOf(add).maxX(), 1024 - 20);
    EXPECT_EQ(bar->viewForBarButtonItem(edit.get()), nullptr);
}

TEST_F(UINavigationBarTest, TheBackButtonPopsUnlessTheDelegateRefuses)
{
    // allow starts false, so the first back tap is refused. popped counts only pops that went
    // through.
    struct Delegate : UINavigationBarDelegate {
        bool allow = false;
        int popped = 0;
        bool navigationBar_shouldPopItem(UINavigationBar&, UINavigationItem&) override { return allow; }
        void navigationBar_didPopItem(UINavigationBar&, UINavigationItem&) override { ++popped; }
    };
    auto delegate = std::make_shared<Delegate>();
    bar->setDelegate(delegate);
    auto root = UINavigationItem::initWithTitle("Library");
    auto detail = UINavigationItem::initWithTitle("Holiday");
    bar->setItems_animated({ root, detail }, false);
    bar->layoutIfNeeded();
    ASSERT_NE(bar->backButtonItem(), nullptr);
    // The back button takes the title of the item below, "Library", after a single left angle
    // quote and a space.
    EXPECT_EQ(bar->backButtonItem()->title(), "\u2039 Library");

    auto backView = bar->viewForBarButtonItem(bar->backButtonItem().get());
    ASSERT_NE(backView, nullptr);
    // (10, 25) lies inside the back button's view; passing nullptr converts it into window
    // coordinates for the touch.
    const CGPoint back = backView->convertPoint_toView(CGPointMake(10, 25), nullptr);
    tap(back);
    // The delegate refused, so the detail item stays on top.
    EXPECT_EQ(bar->topItem(), detail);
    delegate->allow = true;
    tap(back);
    EXPECT_EQ(bar->topItem(), root);
    // Only the allowed tap pops, so didPopItem ran once.
    EXPECT_EQ(delegate->popped, 1);
    bar->layoutIfNeeded();
    // With only the root item left there is nothing to go back to.
    EXPECT_EQ(bar->backButtonItem(), nullptr);

    // Left buttons of its own, or hiding it, keep the back button away.
    detail->setHidesBackButton(true);
    bar->pushNavigationItem_animated(detail, false);
    bar->pushNavigationItem_animated(detail, false); // already there: ignored
    // The second push of the same item adds nothing, leaving root and detail.
    EXPECT_EQ(bar->items().size(), 2u);
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->backButtonItem(), nullptr);
}

TEST_F(UINavigationBarTest, TappingAnItemCallsItsActionOnlyWhenEnabled)
{
    int taps = 0;
    auto item = UINavigationItem::initWithTitle("Share");
    auto send = textItem("Send", &taps);
    item->setRightBarButtonItem(send);
    bar->pushNavigationItem_animated(item, false);
    const CGRect frame = frameOf(send);
    // The item's centre, converted from bar coordinates to the window, is where every tap in this
    // test lands.
    const CGPoint centre = bar->convertPoint_toView(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)), nullptr);

    tap(centre);
    EXPECT_EQ(taps, 1);

    // A press fades the title; lifting far away is no tap.
    TouchSynthesizer touches(window);
    touches.down(1, centre);
    auto view = std::dynamic_pointer_cast<UIBarButtonItemView>(bar->viewForBarButtonItem(send.get()));
    // While the finger is down the view is highlighted, and its title colour drops below half
    // alpha.
    EXPECT_TRUE(view->isHighlighted());
    EXPECT_LT(view->currentTitleTextAttributes().foregroundColor->alpha(), 0.5);
    // Moving 400 points left and 300 down leaves the item, which clears the highlight, so lifting
    // there triggers no action.
    touches.move(1, CGPointMake(centre.x - 400, centre.y + 300));
    EXPECT_FALSE(view->isHighlighted());
    touches.up(1);
    EXPECT_EQ(taps, 1);

    // A disabled item ignores the same tap after layout picks up the change.
    send->setEnabled(false);
    bar->layoutIfNeeded();
    tap(centre);
    EXPECT_EQ(taps, 1);
}

TEST_F(UINavigationBarTest, TitleAttributesLayerDefaultsAppearanceAndBar)
{
    bar->pushNavigationItem_animated(UINavigationItem::initWithTitle("Title"), false);
    // With no attributes set, the default style draws the title black and the Black style draws it
    // white.
    EXPECT_TRUE(UIColor::isEqual(bar->effectiveTitleTextAttributes().foregroundColor, UIColor::blackColor()));
    bar->setBarStyle(UIBarStyle::Black);
    EXPECT_TRUE(UIColor::isEqual(bar->effectiveTitleTextAttributes().foregroundColor, UIColor::whiteColor()));

    auto appearance = UINavigationBarAppearance::init();
    NSTextAttributes fromAppearance;
    fromAppearance.font = UIFont::systemFontOfSize(30);
    fromAppearance.foregroundColor = UIColor::redColor();
    appearance->setTitleTextAttributes(fromAppearance);
    bar->setStandardAppearance(appearance);
    // The bar keeps a copy: later changes to the caller's appearance do not reach it.
    appearance->setTitleTextAttributes(std::nullopt);
    NSTextAttributes fromBar;
    fromBar.foregroundColor = UIColor::greenColor();
    bar->setTitleTextAttributes(fromBar);

    // The font comes from the appearance copy and the colour from the bar, so the bar's own
    // attributes win where both set a value.
    const NSTextAttributes effective = bar->effectiveTitleTextAttributes();
    EXPECT_EQ(*effective.font, *UIFont::systemFontOfSize(30));
    EXPECT_TRUE(UIColor::isEqual(effective.foregroundColor, UIColor::greenColor()));
    bar->layoutIfNeeded();
    // Layout applies the effective font to the title label.
    EXPECT_EQ(*bar->titleLabel()->font(), *UIFont::systemFontOfSize(30));
}

TEST_F(UINavigationBarTest, BackgroundAndShadowFollowTheBarsProperties)
{
    window->setBackgroundColor(UIColor::whiteColor());
    auto shadowView = bar->barBackground()->shadowView();
    // Reads the window's backing image at twice the point coordinates, which assumes two pixels
    // per point. It redisplays first so each read sees the latest drawing.
    auto pixel = [&](double x, double y) {
        window->displayIfNeeded();
        auto image = window->backingImage();
        const uint8_t* p = image->pixel(uint32_t(x * 2), uint32_t(y * 2));
        return std::array<int, 4> { p[0], p[1], p[2], p[3] };
    };
    // The default style: light chrome at alpha 0.8 over white, a hairline below.
    EXPECT_NEAR(pixel(100, 40)[0], 0.97 * 255 * 0.8 + 255 * 0.2, 1);
    EXPECT_FALSE(shadowView->isHidden());
    // The hairline is 0.5 points high at the bar's bottom edge in bar coordinates (y 50), which is
    // window y 70.
    EXPECT_EQ(shadowView->frame(), CGRectMake(0, 50, 1024, 0.5));
    // Window y 70 is the hairline row, read as a red value of about 178.5.
    EXPECT_NEAR(pixel(100, 70)[0], 255 * 0.7, 1);

    // A tint colour replaces the chrome; a background image replaces both.
    bar->setBarTintColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    // A red tint draws pure red, and it still wins after the style changes to Black.
    EXPECT_EQ(pixel(100, 40)[0], 255);
    EXPECT_EQ(pixel(100, 40)[1], 0);
    bar->setBarStyle(UIBarStyle::Black);
    EXPECT_EQ(pixel(100, 40)[1], 0);

    // An appearance takes over from all of these, and has no shadow when transparent.
    auto appearance = UINavigationBarAppearance::init();
    appearance->configureWithTransparentBackground();
    appearance->setBackgroundColor(UIColor::blueColor());
    bar->setStandardAppearance(appearance);
    bar->layoutIfNeeded();
    // The appearance's blue background replaces the red tint; a transparent configuration hides
    // the shadow.
    EXPECT_EQ(pixel(100, 40)[2], 255);
    EXPECT_EQ(pixel(100, 40)[0], 0);
    EXPECT_TRUE(shadowView->isHidden());
}

// A light bar's buttons are dark enough to read (4.5:1 against the bar, as text must be), the
// back button included; on a dark bar the tint stays as it is. Measured on the drawn pixels too:
// the darkest pixel of the title against the bar's own.
TEST_F(UINavigationBarTest, ButtonsOnALightBarReadAtFourAndAHalfToOne)
{
    // The tint is a light cyan (110, 225, 255), too pale to read on a light bar unless the bar
    // darkens it.
    const auto cyan = UIColor::colorWithRed_green_blue_alpha(110 / 255.0, 225 / 255.0, 1, 1);
    window->setTintColor(cyan);
    window->setBackgroundColor(UIColor::whiteColor());
    auto cancel = textItem("Cancel");
    auto below = UINavigationItem::initWithTitle("Pictures");
    auto top = UINavigationItem::initWithTitle("Holidays");
    top->setRightBarButtonItem(cancel);
    bar->pushNavigationItem_animated(below, false);
    bar->pushNavigationItem_animated(top, false);

    const struct {
        const char* name;
        UIBarStyle style;
        std::shared_ptr<UIColor> barTint;
        bool light;
    } cases[] = {
        { "default chrome", UIBarStyle::Default, nullptr, true },
        { "white tint", UIBarStyle::Default, UIColor::whiteColor(), true },
        { "black chrome", UIBarStyle::Black, nullptr, false },
        { "dark grey tint", UIBarStyle::Default, UIColor::colorWithWhite_alpha(0.12, 1), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->setBarStyle(c.style);
        // Passing nullptr for the default-chrome and black-chrome cases clears the tint left by
        // the case before.
        bar->setBarTintColor(c.barTint);
        bar->layoutIfNeeded();
        const auto fill = bar->barBackground()->fillColor();
        ASSERT_TRUE(fill);
        std::vector<std::shared_ptr<UIBarButtonItemView>> views;
        for (const auto& subview : bar->subviews())
            if (auto view = std::dynamic_pointer_cast<UIBarButtonItemView>(subview))
                views.push_back(view);
        // Below the top item sits "Pictures", so the bar shows a back button besides Cancel.
        ASSERT_EQ(views.size(), 2u) << "the back button and Cancel";
        for (const auto& view : views) {
            const auto colour = view->currentTitleTextAttributes().foregroundColor;
            ASSERT_TRUE(colour);
            // On light fills the button colour must reach 4.5:1 against the fill; on dark fills
            // the cyan tint is kept unchanged.
            if (c.light)
                EXPECT_GE(UIColor::contrastRatio(*colour, *fill), 4.5) << view->item()->title();
            else
                EXPECT_EQ(*colour, *cyan) << view->item()->title();
        }
        if (!c.light)
            continue;
        window->displayIfNeeded();
        auto image = window->backingImage();
        const auto pixelColour = [&](CGPoint point) {
            const uint8_t* p = image->pixel(uint32_t(point.x * 2), uint32_t(point.y * 2));
            return UIColor::colorWithRed_green_blue_alpha(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, 1);
        };
        auto view = bar->viewForBarButtonItem(cancel.get());
        ASSERT_TRUE(view);
        // contentRect is where the title is drawn; converting it to the window gives the area to
        // scan.
        const CGRect text = view->convertRect_toView(std::static_pointer_cast<UIBarButtonItemView>(view)->contentRect(), window.get());
        double darkest = 1;
        std::shared_ptr<UIColor> ink;
        // Half-point steps visit every backing pixel at two pixels per point. The lowest relative
        // luminance found is taken as the text's ink.
        for (CGFloat y = text.minY(); y < text.maxY(); y += 0.5)
            for (CGFloat x = text.minX(); x < text.maxX(); x += 0.5)
                if (auto colour = pixelColour({ x, y }); colour->relativeLuminance() < darkest) {
                    darkest = colour->relativeLuminance();
                    ink = colour;
                }
        ASSERT_TRUE(ink);
        // (500, 30) lies inside the bar's frame (window y 20 to 70) and is read as the bar's drawn
        // colour.
        EXPECT_GE(UIColor::contrastRatio(*ink, *pixelColour({ 500, 30 })), 4.5);
    }
}

} // namespace
