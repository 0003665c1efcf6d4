#include "EditorAnalyticsTestSupport.h"

#include "BrushPreferenceController.h"
#include "QMUISliderSwitch.h"
#include "AdjustmentSlider.h"
#include "TouchSynthesizer.h"
#include "UIBarButtonItem.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPopoverController.h"

#include <cmath>
#include <limits>

using namespace platform;
using namespace tavric::test;

namespace {

class BrushPopoverGLTest : public EditorAnalyticsGLTest {
protected:
    void SetUp() override
    {
        EditorAnalyticsGLTest::SetUp();
        BrushPreferenceController::resetLastCommittedSizeForTesting();
        launch();
        loadPhoto();
    }

    // Opens the popover as the brush button does and returns its page.
    std::shared_ptr<BrushPreferenceController> open()
    {
        controller->brushButton()->performAction();
        loop.advance(0.5);
        auto popover = controller->brushButtonPopover();
        EXPECT_TRUE(popover && popover->isPopoverVisible());
        auto navigation = popover ? std::dynamic_pointer_cast<UINavigationController>(popover->contentViewController()) : nullptr;
        return navigation ? std::dynamic_pointer_cast<BrushPreferenceController>(navigation->topViewController()) : nullptr;
    }
    void close()
    {
        controller->brushButtonPopover()->dismissPopoverAnimated(false);
        loop.advance(0.5);
    }
    TavricEditSession& session() const { return *controller->editSession(); }
    Value storedSize() const { return NSUserDefaults::standardUserDefaults().objectForKey("BrushSizeKey"); }
    std::vector<std::string> brushEvents() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : recordedLines())
            if (line.find("BrushSizeChanged") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    // Takes the slider's thumb and moves it to the value, in window points; the caller ends the touch.
    void dragSliderTo(TouchSynthesizer& touches, SteppingSlider& slider, float value)
    {
        const CGRect bounds = slider.bounds();
        const CGRect track = slider.trackRectForBounds(bounds);
        const CGRect from = slider.thumbRectForBounds_trackRect_value(bounds, track, slider.value());
        const CGRect to = slider.thumbRectForBounds_trackRect_value(bounds, track, value);
        touches.down(0, slider.convertPoint_toView({ CGRectGetMidX(from), CGRectGetMidY(from) }, nullptr));
        touches.move(0, slider.convertPoint_toView({ CGRectGetMidX(to), CGRectGetMidY(from) }, nullptr));
    }
};

} // namespace

TEST_F(BrushPopoverGLTest, TheLayoutAndTheControlsShowTheSessionsBrush)
{
    session().setBrushScale(2);
    session().setUseSmoothBrush(true);
    session().setUseTransparentBrush(true);
    auto page = open();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->navigationItem()->title(), "Brush Settings");
    EXPECT_EQ(page->preferredContentSize(), CGSizeMake(280, 351));
    EXPECT_EQ(page->brushSizeSlider()->frame(), CGRectMake(0, 192, 280, 32));
    EXPECT_EQ(page->brushSoftnessControl()->frame(), CGRectMake(200, 241, 72, 31));
    EXPECT_EQ(page->brushOpacityControl()->frame(), CGRectMake(200, 292, 72, 31));
    EXPECT_FLOAT_EQ(page->brushSizeSlider()->value(), 2);
    EXPECT_EQ(page->brushSoftnessControl()->position(), 1);
    EXPECT_EQ(page->brushOpacityControl()->position(), 1);
    // A translucent soft brush: the soft preview at 0.4, 32 points per unit of size about (140, 96).
    EXPECT_EQ(page->brushPreview()->image(), UIImage::imageNamed("preview_brush_soft"));
    EXPECT_FLOAT_EQ(float(page->brushPreview()->alpha()), 0.4f);
    EXPECT_EQ(page->brushPreview()->bounds().size, CGSizeMake(64, 64));
    EXPECT_EQ(page->brushPreview()->center(), CGPointMake(140, 96));
    for (const char* name : { "icon_hard_brush", "icon_soft_brush", "icon_opaque_brush", "icon_transparent_brush",
                              "preview_brush_hard", "preview_brush_soft" })
        EXPECT_TRUE(UIImage::imageNamed(name)) << name;
}

// Each switch goes to the session and the user defaults at once and the preview follows.
TEST_F(BrushPopoverGLTest, TheSwitchesSetTheSessionTheDefaultsAndThePreview)
{
    struct Case {
        int32_t softness, opacity;
        const char* image;
        float alpha;
    };
    const Case cases[] = { { 0, 0, "preview_brush_hard", 1.0f }, { 1, 0, "preview_brush_soft", 1.0f },
                           { 0, 1, "preview_brush_hard", 0.4f }, { 1, 1, "preview_brush_soft", 0.4f } };
    auto page = open();
    ASSERT_TRUE(page);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const Case& c : cases) {
        page->brushSoftnessControl()->setPosition_animated(c.softness, false);
        page->brushOpacityControl()->setPosition_animated(c.opacity, false);
        const std::string label = std::to_string(c.softness) + "/" + std::to_string(c.opacity);
        EXPECT_EQ(session().useSmoothBrush(), c.softness == 1) << label;
        EXPECT_EQ(session().useTransparentBrush(), c.opacity == 1) << label;
        EXPECT_EQ(defaults.objectForKey("SmoothBrushKey"), Value(c.softness == 1)) << label;
        EXPECT_EQ(defaults.objectForKey("TransparentBrushKey"), Value(c.opacity == 1)) << label;
        EXPECT_EQ(page->brushPreview()->image(), UIImage::imageNamed(c.image)) << label;
        EXPECT_FLOAT_EQ(float(page->brushPreview()->alpha()), c.alpha) << label;
    }
    // Written through to the file, so the next launch starts with this brush.
    EXPECT_TRUE(defaults.hasPersistentValueForKey("SmoothBrushKey"));
    close();
    EXPECT_TRUE(brushEvents().empty());
}

// A drag only moves the preview; the release (inside or outside) commits the size once, a cancel
// commits nothing, and a release at the size committed last writes nothing and logs nothing.
TEST_F(BrushPopoverGLTest, TheSizeIsCommittedAtTheReleaseAndLoggedOnceOnClosing)
{
    session().setBrushScale(1);
    auto page = open();
    ASSERT_TRUE(page);
    auto& slider = *page->brushSizeSlider();
    TouchSynthesizer touches(delegate->window());

    dragSliderTo(touches, slider, 2.2f);
    const float dragged = slider.value();
    EXPECT_NEAR(dragged, 2.2f, 0.05f);
    EXPECT_NEAR(page->brushPreview()->bounds().width(), 32 * dragged, 1e-3);
    EXPECT_FLOAT_EQ(session().brushScale(), 1);
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().hasPersistentValueForKey("BrushSizeKey"));
    touches.cancel(0);
    EXPECT_FLOAT_EQ(session().brushScale(), 1);
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().hasPersistentValueForKey("BrushSizeKey"));

    // Released far below the slider: still a commit. The default device is a 132 ppi iPad.
    dragSliderTo(touches, slider, 2.2f);
    touches.move(0, slider.convertPoint_toView({ slider.center().x, 300 }, nullptr));
    touches.up(0);
    const float committed = slider.value();
    EXPECT_FLOAT_EQ(session().brushScale(), committed);
    EXPECT_FLOAT_EQ(BrushPreferenceController::lastCommittedSize(), committed);
    EXPECT_NEAR(storedSize().asReal().value_or(0), committed * 163.0 / 132.0, 1e-4);
    EXPECT_TRUE(page->brushSizeChangedWhileShown());
    close();
    const auto events = brushEvents();
    ASSERT_EQ(events.size(), 1u);
    const std::string bucket = AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(
        (committed - 0.1f) / 4.4f, { 0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0 });
    EXPECT_NE(events[0].find("\"normalizedBrushSize\":\"" + bucket + "\""), std::string::npos) << events[0];

    // Another popover released at that same size: nothing written, nothing logged.
    NSUserDefaults::standardUserDefaults().removeObjectForKey("BrushSizeKey");
    page = open();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->brushSizeChangedWhileShown());
    page->brushSizeSlider()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().hasPersistentValueForKey("BrushSizeKey"));
    close();
    EXPECT_EQ(brushEvents().size(), 1u);
}

// The wheel and the arrow keys move the size a fiftieth of the range, each a finished change.
TEST_F(BrushPopoverGLTest, TheWheelAndTheArrowKeysCommitOneStepEach)
{
    session().setBrushScale(1);
    auto page = open();
    ASSERT_TRUE(page);
    auto& slider = *page->brushSizeSlider();
    slider.scrollWheelWithNotches(1);
    EXPECT_NEAR(session().brushScale(), 1 + 4.4 / 50, 1e-5);
    EXPECT_NEAR(storedSize().asReal().value_or(0), (1 + 4.4 / 50) * 163.0 / 132.0, 1e-4);
    ASSERT_TRUE(slider.becomeFirstResponder());
    EXPECT_TRUE(application.sendKeyInput(UIKeyInputLeftArrow, 0));
    EXPECT_TRUE(application.sendKeyInput(UIKeyInputLeftArrow, 0));
    EXPECT_NEAR(session().brushScale(), 1 - 4.4 / 50, 1e-5);
    EXPECT_NEAR(page->brushPreview()->bounds().width(), 32 * (1 - 4.4 / 50), 1e-3);
}

// A brush scale the slider cannot show (from a stored size that was not a number, NaN or out of
// range) shows as the nearest end; a device factor that is no positive number stores the size as is.
TEST(BrushPreferenceControllerTest, SizesOutsideTheRangeAndUnusableDeviceFactorsAreGuarded)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float scale, shown;
    } scales[] = { { 2.2f, 2.2f }, { 0.01f, 0.1f }, { -3, 0.1f }, { 100, 4.5f }, { inf, 4.5f }, { -inf, 0.1f },
                   { std::nanf(""), 0.1f } };
    for (const auto& c : scales)
        EXPECT_FLOAT_EQ(BrushPreferenceController::sliderValueForBrushScale(c.scale), c.shown) << c.scale;

    const struct {
        float factor, stored;
    } factors[] = { { 132.0f / 163.0f, 2.2f * 163.0f / 132.0f }, { 1, 2.2f }, { 0, 2.2f }, { -1, 2.2f },
                    { std::nanf(""), 2.2f }, { inf, 2.2f } };
    for (const auto& c : factors)
        EXPECT_NEAR(BrushPreferenceController::storedBrushSizeForScale(2.2f, c.factor), c.stored, 1e-5) << c.factor;
    EXPECT_NEAR(BrushPreferenceController::storedBrushSizeForScale(2.2f, 132.0f / 163.0f), 2.717f, 1e-3);
}

TEST_F(BrushPopoverGLTest, ABrushScaleOutsideTheRangeOpensAtTheNearestEnd)
{
    session().setBrushScale(std::nanf(""));
    auto page = open();
    ASSERT_TRUE(page);
    EXPECT_FLOAT_EQ(page->brushSizeSlider()->value(), 0.1f);
    EXPECT_NEAR(page->brushPreview()->bounds().width(), 3.2, 1e-4);
    close();
    session().setBrushScale(50);
    page = open();
    ASSERT_TRUE(page);
    EXPECT_FLOAT_EQ(page->brushSizeSlider()->value(), 4.5f);
    EXPECT_NEAR(page->brushPreview()->bounds().width(), 144, 1e-4);
}

// The popover in each of the four switch positions, drawn beside the test program for a person to
// look at; the box takes the page's size under the navigation bar.
TEST_F(BrushPopoverGLTest, TheFourSwitchCombinationsAreDrawn)
{
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (const auto& [soft, translucent] : { std::pair { false, false }, { true, false }, { false, true }, { true, true } }) {
        session().setUseSmoothBrush(soft);
        session().setUseTransparentBrush(translucent);
        session().setBrushScale(soft ? 1.6f : 0.9f);
        auto page = open();
        ASSERT_TRUE(page);
        // The whole page shows below the navigation bar.
        const CGRect content = page->contentView()->convertRect_toView(page->contentView()->bounds(), nullptr);
        const CGRect box = page->view()->convertRect_toView(page->view()->bounds(), nullptr);
        EXPECT_EQ(content.size, CGSizeMake(280, 351));
        EXPECT_EQ(CGRectGetMaxY(content), CGRectGetMaxY(box));
        EXPECT_GT(content.minY(), box.minY());
        const auto path = folder / (std::string("brush-popover-") + (soft ? "soft" : "hard") + "-"
                                    + (translucent ? "translucent" : "opaque") + ".png");
        delegate->window()->layoutIfNeeded();
        EXPECT_TRUE(delegate->window()->renderToPNG(path.string(), 1)) << path;
        close();
    }
}
