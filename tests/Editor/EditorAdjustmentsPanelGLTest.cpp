#include "EditorTestSupport.h"

#include "AdjustmentSlider.h"
#include "AdjustmentsPanelController.h"
#include "CAEAGLLayer.h"
#include "Image.h"
#include "ImageManipSettings.h"
#include "NSBundle.h"
#include "NSNotificationCenter.h"
#include "TouchSynthesizer.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UIScreen.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

using namespace platform;
using namespace tavric::test;

namespace {

using Row = AdjustmentsPanelController::Row;

// The settings field each row writes, read back.
float fieldOfRow(const ImageManipSettings& settings, int row)
{
    switch (row) {
    case AdjustmentsPanelController::Brightness: return settings.expoBrightSliderValue();
    case AdjustmentsPanelController::Contrast: return settings.contrastGainSliderValue();
    case AdjustmentsPanelController::Shadows: return settings.shadowsSliderValue();
    case AdjustmentsPanelController::Saturation: return settings.saturationSliderValue();
    case AdjustmentsPanelController::ColorTemperature: return settings.whiteBalanceSliderValue();
    case AdjustmentsPanelController::HueShift: return settings.hueShiftSliderValue();
    case AdjustmentsPanelController::GreyTint: return settings.greyTintSliderValue();
    default: return NAN;
    }
}

// The editor with a photo, the adjustments popover opened by its button.
class AdjustmentsPanelGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        launch();
        delegate->window()->layoutIfNeeded();
        loop.advance(0.2);
        controller->dismissPopovers();
        loop.advance(1);
    }

    void openPanel()
    {
        controller->adjustmentsToggleButton()->performAction();
        loop.advance(0.5);
        delegate->window()->layoutIfNeeded();
        ASSERT_TRUE(panel());
    }
    AdjustmentsPanelController* panel() const { return controller->adjustmentsPanelController().get(); }
    AdjustmentSlider& slider(int row) const { return *panel()->allSliders().at(size_t(row)); }
    ImageManipSettings& settings() const { return *controller->editSession()->manipSettings(); }
    size_t undoSteps() const { return controller->editSession()->undoStack().size(); }

    CGPoint inWindow(const UIView& view, CGPoint point) const { return view.convertPoint_toView(point, nullptr); }
    CGPoint thumbCentre(int row) const
    {
        auto& s = slider(row);
        const CGRect thumb = s.thumbRectForBounds_trackRect_value(s.bounds(), s.trackRectForBounds(s.bounds()), s.value());
        return inWindow(s, CGPointMake(CGRectGetMidX(thumb), CGRectGetMidY(thumb)));
    }
    // A drag of the row's thumb to the window x, in steps of one 120th of a second.
    void dragThumb(int row, CGFloat toX, int steps = 20)
    {
        TouchSynthesizer touches(delegate->window());
        const CGPoint start = thumbCentre(row);
        touches.down(1, start);
        for (int i = 1; i <= steps; ++i) {
            touches.move(1, CGPointMake(start.x + (toX - start.x) * i / steps, start.y));
            loop.advance(1.0 / 120);
        }
        touches.up(1);
        loop.advance(0.5);
    }
    void tapAt(CGPoint point)
    {
        TouchSynthesizer touches(delegate->window());
        touches.down(1, point);
        loop.advance(0.05);
        touches.up(1);
        loop.advance(0.5);
    }
    std::filesystem::path screenshot(const std::string& name) const
    {
        const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
        delegate->window()->layoutIfNeeded();
        EXPECT_TRUE(delegate->window()->renderToPNG(path.string(), 1)) << path;
        return path;
    }
};

} // namespace

// The popover holds the panel: seven titled rows in three groups, "Reset all" disabled while
// nothing is adjusted, the bubble hidden over the canvas, gradients only on two sliders.
TEST_F(AdjustmentsPanelGLTest, ThePopoverShowsSevenTitledSlidersInThreeGroups)
{
    loadPhoto();
    openPanel();
    auto& p = *panel();
    EXPECT_FALSE(p.adjustmentPanel()->isHidden());
    // Below the popover's navigation bar, not under it.
    EXPECT_EQ(p.adjustmentPanel()->frame(), CGRectMake(0, UINavigationBar::defaultHeight(), 320, 528));
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(
        controller->adjustmentsPanelPopoverController()->contentViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->topViewController()->title(), "Image Adjustments");
    EXPECT_EQ(p.adjustmentPanel()->superview(), navigation->topViewController()->view().get());
    EXPECT_EQ(navigation->preferredContentSize(), CGSizeMake(320, 528));

    const CGFloat rowY[] = { 20, 74, 128, 208, 262, 316, 396 };
    const char* titles[] = { "Brightness", "Contrast", "Shadows", "Saturation", "Color temp.", "Hue shift", "Grey tinting" };
    ASSERT_EQ(p.allSliders().size(), 7u);
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(titles[row]);
        auto& s = slider(row);
        EXPECT_EQ(s.superview()->frame(), CGRectMake(0, rowY[row], 320, 54));
        EXPECT_EQ(s.frame(), CGRectMake(0, 11, 320, 32));
        EXPECT_EQ(s.minimumValue(), -1);
        EXPECT_EQ(s.maximumValue(), 1);
        EXPECT_TRUE(s.isEnabled());
        EXPECT_FALSE(s.centerPointImageView()->isHidden());
        EXPECT_EQ(CGRectGetMidX(s.centerPointImageView()->frame()), 160);
        EXPECT_EQ(s.sliderTrackImageView()->frame(), s.bounds());
        EXPECT_EQ((s.leftColor() != nullptr), row == AdjustmentsPanelController::ColorTemperature || row == AdjustmentsPanelController::GreyTint);
        const auto& label = *p.allSliderLabels()[size_t(row)];
        EXPECT_EQ(label.text(), titles[row]);
        EXPECT_EQ(label.frame().origin.x, 10);
        EXPECT_EQ(label.center().y, 27);
    }
    EXPECT_EQ(p.resetButton()->frame(), CGRectMake(160, 464, 140, 54));
    EXPECT_FALSE(p.resetButton()->isEnabled());
    EXPECT_EQ(p.warningView()->superview(), controller->view().get());
    EXPECT_EQ(p.warningView()->superview()->subviews().back(), p.warningView());
    EXPECT_EQ(p.warningView()->alpha(), 0);
    for (const char* image : { "slider_track_iPad", "slider_thumb_iPad", "slider_center_marker", "transparent-50x50", "warning_bg" })
        EXPECT_TRUE(UIImage::imageNamed(image)) << image;
}

// A title stays readable wherever the thumb is: the light letters on the dark track, and where
// the light thumb lies over them (at the minimum it covers the start of "Color temp."), dark
// letters on the thumb.
TEST_F(AdjustmentsPanelGLTest, ASlidersTitleStaysReadableUnderTheThumbAtEitherEnd)
{
    loadPhoto();
    openPanel();
    auto& p = *panel();
    for (int row : { int(AdjustmentsPanelController::ColorTemperature), int(AdjustmentsPanelController::Brightness) }) {
        auto& s = slider(row);
        const auto& label = *p.allSliderLabels()[size_t(row)];
        SCOPED_TRACE(label.text());
        for (float value : { -1.0f, 1.0f, 0.0f }) {
            SCOPED_TRACE(value);
            s.setValue(value);
            s.superview()->layoutIfNeeded();
            const CGRect thumb = s.convertRect_toView(
                s.thumbRectForBounds_trackRect_value(s.bounds(), s.trackRectForBounds(s.bounds()), s.value()), s.superview());
            const CGRect covered = CGRectIntersection(label.frame(), thumb);
            const auto image = s.superview()->renderToImage(1);
            ASSERT_TRUE(image);
            // Dark, opaque pixels where the thumb covers the title: its letters.
            int darkLetters = 0;
            for (int y = int(covered.minY()); !CGRectIsNull(covered) && y < int(covered.maxY()); ++y) {
                for (int x = int(covered.minX()); x < int(covered.maxX()); ++x) {
                    const uint8_t* px = image->pixel(uint32_t(x), uint32_t(y));
                    if (px[3] > 200 && px[0] < 90 && px[1] < 90 && px[2] < 90)
                        ++darkLetters;
                }
            }
            if (value < 0) {
                ASSERT_FALSE(CGRectIsNull(covered)) << "the thumb covers the title's start at the minimum";
                EXPECT_GT(darkLetters, 15) << "letters on the thumb";
            } else {
                EXPECT_TRUE(CGRectIsNull(covered) || covered.width() < 1);
            }
            // The title's own letters stay light where the track is under them.
            const CGRect open = thumb.minX() > label.frame().minX() + 1
                ? CGRectMake(label.frame().minX(), label.frame().minY(), thumb.minX() - label.frame().minX(), label.frame().height())
                : CGRectMake(thumb.maxX(), label.frame().minY(), label.frame().maxX() - thumb.maxX(), label.frame().height());
            int lightLetters = 0;
            for (int y = int(open.minY()); y < int(open.maxY()); ++y) {
                for (int x = int(std::max<CGFloat>(0, open.minX())); x < int(open.maxX()); ++x) {
                    const uint8_t* px = image->pixel(uint32_t(x), uint32_t(y));
                    if (px[3] > 200 && px[0] > 180)
                        ++lightLetters;
                }
            }
            EXPECT_GT(lightLetters, 15) << "letters on the track";
        }
    }
    slider(AdjustmentsPanelController::ColorTemperature).setValue(-1);
    screenshot("adjustments-title-under-the-thumb.png");
}

// A drag redraws the canvas at most 30 times a second, always draws the last value, writes the
// row's field and makes exactly one undo step when the finger lifts; the gradient shows only
// while the finger is on a slider that has one.
TEST_F(AdjustmentsPanelGLTest, ADragRedrawsAtMostThirtyTimesASecondAndMakesOneUndoStep)
{
    loadPhoto();
    openPanel();
    struct Case {
        int row;
        bool gradient;
    };
    for (const Case c : { Case { AdjustmentsPanelController::Brightness, false }, Case { AdjustmentsPanelController::ColorTemperature, true },
                          Case { AdjustmentsPanelController::GreyTint, true }, Case { AdjustmentsPanelController::HueShift, false } }) {
        SCOPED_TRACE(c.row);
        const size_t stepsBefore = undoSteps();
        const uint64_t framesBefore = framesPresented();
        TouchSynthesizer touches(delegate->window());
        const CGPoint start = thumbCentre(c.row);
        touches.down(1, start);
        EXPECT_EQ(slider(c.row).gradient() && slider(c.row).gradient()->superview() == &slider(c.row), c.gradient);
        // One second of moves at 120 a second.
        for (int i = 1; i <= 120; ++i) {
            touches.move(1, CGPointMake(start.x + i, start.y));
            loop.advance(1.0 / 120);
        }
        EXPECT_LE(framesPresented() - framesBefore, 31u);
        EXPECT_GE(framesPresented() - framesBefore, 20u);
        EXPECT_EQ(undoSteps(), stepsBefore) << "no undo step while dragging";
        const uint64_t framesAtLastMove = framesPresented();
        touches.move(1, CGPointMake(start.x + 121, start.y));
        loop.advance(0.1);
        EXPECT_GT(framesPresented(), framesAtLastMove) << "the last change is drawn";
        touches.up(1);
        loop.advance(0.5);
        EXPECT_EQ(undoSteps(), stepsBefore + 1);
        EXPECT_GT(fieldOfRow(settings(), c.row), 0.5f);
        EXPECT_EQ(fieldOfRow(settings(), c.row), slider(c.row).value());
        EXPECT_TRUE(!slider(c.row).gradient() || !slider(c.row).gradient()->superview());
        EXPECT_TRUE(panel()->resetButton()->isEnabled());
    }
}

// In a window whose host shows the canvas's frames a moment after they are drawn, a drag draws no
// canvas frame while the last one is not yet on screen, and draws the newest value once it is.
TEST_F(AdjustmentsPanelGLTest, ADragWaitsForTheCanvasFrameOnItsWayAndThenDrawsTheNewestValue)
{
    loadPhoto();
    openPanel();
    const auto layer = canvas().eaglLayer();
    layer->setShownByHost(true);
    const int row = AdjustmentsPanelController::Brightness;
    TouchSynthesizer touches(delegate->window());
    const CGPoint start = thumbCentre(row);
    touches.down(1, start);
    touches.move(1, CGPointMake(start.x + 10, start.y));
    loop.advance(0.05);
    const uint64_t drawn = framesPresented();
    ASSERT_TRUE(layer->isLastPresentBeingShown());
    for (int i = 1; i <= 30; ++i) {
        touches.move(1, CGPointMake(start.x + 10 + 2 * i, start.y));
        loop.advance(1.0 / 60);
    }
    EXPECT_EQ(framesPresented(), drawn) << "nothing drawn behind a frame not yet shown";
    EXPECT_TRUE(panel()->isRedrawPending());
    layer->notePresentShown(layer->presentedFrameCount());
    loop.runUntilIdle();
    EXPECT_EQ(framesPresented(), drawn + 1);
    const std::vector<uint8_t> waited = layer->readPixels();
    canvas().drawView();
    EXPECT_EQ(layer->readPixels(), waited) << "the frame drawn had the value of the last move";

    // A host that stops showing the canvas lets a waiting redraw go at once.
    touches.move(1, CGPointMake(start.x + 90, start.y));
    loop.advance(0.05);
    ASSERT_TRUE(panel()->isRedrawPending());
    const uint64_t waiting = framesPresented();
    layer->setShownByHost(false);
    loop.runUntilIdle();
    EXPECT_EQ(framesPresented(), waiting + 1);
    EXPECT_FALSE(panel()->isRedrawPending());
    touches.up(1);
    loop.advance(0.5);
}

// A tap within 22 points of a slider's centre, both ends included, sets it to 0 with one undo
// step; 23 points away nothing happens. A tap on a slider already at 0 still makes a step.
TEST_F(AdjustmentsPanelGLTest, ATapNearTheMiddleSetsTheSliderToZero)
{
    loadPhoto();
    openPanel();
    struct Case {
        float value;
        CGFloat offset;
        bool zeroed;
    };
    const Case cases[] = {
        { 0.8f, -22, true }, { 0.8f, 22, true }, { 0.8f, 0, true }, { 0.8f, -23, false }, { 0.8f, 23, false }, { -0.8f, 23, false },
        { 0, 0, true },
    };
    const int row = AdjustmentsPanelController::Contrast;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.offset);
        settings().setContrastGainSliderValue(c.value);
        slider(row).setValue(c.value);
        const size_t stepsBefore = undoSteps();
        auto& s = slider(row);
        tapAt(inWindow(*s.superview(), CGPointMake(CGRectGetMidX(s.frame()) + c.offset, 27)));
        EXPECT_EQ(settings().contrastGainSliderValue(), c.zeroed ? 0 : c.value);
        EXPECT_EQ(s.value(), c.zeroed ? 0 : c.value);
        EXPECT_EQ(undoSteps(), stepsBefore + (c.zeroed ? 1 : 0));
    }
    EXPECT_FALSE(panel()->resetButton()->isEnabled());
}

// The bubble shows over the canvas while a colour slider is touched where it can have no effect.
TEST_F(AdjustmentsPanelGLTest, TheWarningBubbleShowsOnlyWhereAColourSliderCannotAct)
{
    loadPhoto();
    openPanel();
    const std::string nothingColoured
        = NSLocalizedString("This slider only affects the\ncolored regions of the image.\nYou have not yet colored anything.");
    const std::string redMask
        = NSLocalizedString("This slider affects only the\ncolored regions. Turn off the\nred mask mode to see its effect.");
    struct Case {
        int row;
        bool hasColor;
        int32_t maskMode;
        std::string text; // empty: no bubble
    };
    const Case cases[] = {
        { AdjustmentsPanelController::Saturation, false, 0, nothingColoured },
        { AdjustmentsPanelController::ColorTemperature, false, 1, nothingColoured },
        { AdjustmentsPanelController::HueShift, true, 1, redMask },
        { AdjustmentsPanelController::Saturation, true, 1, redMask },
        { AdjustmentsPanelController::HueShift, true, 0, "" },
        { AdjustmentsPanelController::Brightness, false, 0, "" },
        { AdjustmentsPanelController::GreyTint, true, 1, "" },
    };
    auto session = controller->editSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " colour " << c.hasColor << " mask " << c.maskMode);
        session->model().setHasAnyColor(c.hasColor);
        session->setMaskMode(c.maskMode);
        panel()->warningTextLabel()->setText("");
        TouchSynthesizer touches(delegate->window());
        touches.down(1, thumbCentre(c.row));
        loop.advance(0.2);
        EXPECT_EQ(panel()->warningView()->alpha(), c.text.empty() ? 0 : 1);
        EXPECT_EQ(panel()->warningTextLabel()->text(), c.text);
        if (!c.text.empty()) {
            // The screen is landscape: the bubble sits over the canvas's middle.
            EXPECT_EQ(panel()->warningView()->frame(), CGRectMake(375, 350, 300, 100));
            screenshot("adjustments-warning-bubble.png");
        }
        touches.up(1);
        loop.advance(0.5);
        EXPECT_EQ(panel()->warningView()->alpha(), 0);
    }

    // Turning the screen closes the popover; opened again in portrait, the bubble takes the
    // portrait place at the touch-down.
    const UIInterfaceOrientation landscape = UIScreen::mainScreen().interfaceOrientation();
    UIScreen::mainScreen().rotateToInterfaceOrientation(UIInterfaceOrientation::Portrait);
    loop.advance(1);
    EXPECT_FALSE(panel());
    openPanel();
    session->model().setHasAnyColor(false);
    TouchSynthesizer touches(delegate->window());
    touches.down(1, thumbCentre(AdjustmentsPanelController::Saturation));
    EXPECT_EQ(panel()->warningView()->frame(), CGRectMake(130, 345, 300, 100));
    touches.up(1);
    UIScreen::mainScreen().rotateToInterfaceOrientation(landscape);
    loop.advance(1);
}

// "Reset all" is enabled exactly when anything differs from the defaults, the grey blend mode
// included, and puts everything back as one undo step.
TEST_F(AdjustmentsPanelGLTest, ResetAllIsEnabledWhileAnythingIsAdjustedAndUndoesAsOneStep)
{
    loadPhoto();
    openPanel();
    auto& reset = *panel()->resetButton();
    EXPECT_FALSE(reset.isEnabled());
    settings().setGreyBlendMode(2);
    panel()->setManipSettings(controller->editSession()->manipSettings());
    EXPECT_TRUE(reset.isEnabled()) << "the grey blend mode counts";
    dragThumb(AdjustmentsPanelController::Shadows, thumbCentre(AdjustmentsPanelController::Shadows).x - 60);
    EXPECT_LT(settings().shadowsSliderValue(), 0);
    const size_t stepsBefore = undoSteps();
    tapAt(inWindow(reset, CGPointMake(100, 27)));
    EXPECT_TRUE(settings().hasDefaultValues());
    EXPECT_EQ(slider(AdjustmentsPanelController::Shadows).value(), 0);
    EXPECT_FALSE(reset.isEnabled());
    EXPECT_EQ(undoSteps(), stepsBefore + 1);

    // The undo of the reset brings the values back; the shown panel animates to them.
    ASSERT_TRUE(controller->editSession()->undoWithError(nullptr));
    EXPECT_LT(slider(AdjustmentsPanelController::Shadows).value(), 0) << "the slider follows at once";
    EXPECT_TRUE(slider(AdjustmentsPanelController::Shadows).subviews().back()->hasAnimations()) << "its thumb moves there";
    EXPECT_TRUE(panel()->isRedrawPending());
    EXPECT_TRUE(reset.isEnabled());
    loop.advance(0.5);
    EXPECT_FALSE(slider(AdjustmentsPanelController::Shadows).subviews().back()->hasAnimations());

    // A hidden panel's sliders jump.
    panel()->adjustmentPanel()->setHidden(true);
    ASSERT_TRUE(controller->editSession()->undoWithError(nullptr));
    EXPECT_EQ(slider(AdjustmentsPanelController::Shadows).value(), settings().shadowsSliderValue());
    EXPECT_FALSE(slider(AdjustmentsPanelController::Shadows).subviews().back()->hasAnimations());
}

// The wheel and the arrow keys of a focused slider each make one finished change of 1/50 of the
// range, as a drag does.
TEST_F(AdjustmentsPanelGLTest, TheWheelAndTheArrowKeysMoveASliderInFinishedSteps)
{
    loadPhoto();
    openPanel();
    const int row = AdjustmentsPanelController::Brightness;
    const size_t stepsBefore = undoSteps();
    const uint64_t framesBefore = framesPresented();
    EXPECT_TRUE(slider(row).scrollWheelWithNotches(3));
    loop.advance(0.1);
    EXPECT_FLOAT_EQ(settings().expoBrightSliderValue(), 3 * 2.0f / 50);
    EXPECT_EQ(undoSteps(), stepsBefore + 1);
    EXPECT_GT(framesPresented(), framesBefore);

    // Arrow keys reach the slider once it was clicked.
    EXPECT_FALSE(UIApplication::sharedApplication().sendKeyInput(UIKeyInputRightArrow, 0)) << "not focused yet";
    tapAt(thumbCentre(row));
    EXPECT_TRUE(slider(row).isFirstResponder());
    const size_t afterClick = undoSteps();
    struct Key {
        const char* input;
        float change;
    };
    for (const Key key : { Key { UIKeyInputRightArrow, 0.04f }, Key { UIKeyInputUpArrow, 0.04f }, Key { UIKeyInputLeftArrow, -0.04f },
                           Key { UIKeyInputDownArrow, -0.04f } }) {
        SCOPED_TRACE(key.input);
        const float before = settings().expoBrightSliderValue();
        EXPECT_TRUE(UIApplication::sharedApplication().sendKeyInput(key.input, 0));
        EXPECT_NEAR(settings().expoBrightSliderValue() - before, key.change, 1e-6);
    }
    EXPECT_EQ(undoSteps(), afterClick + 4);
    // At an end, a step further changes nothing but still counts as the finished change it is.
    slider(row).stepBy(200);
    EXPECT_EQ(settings().expoBrightSliderValue(), 1);
    // Closed, the slider no longer takes the keys.
    controller->adjustmentsToggleButton()->performAction();
    loop.advance(0.5);
    EXPECT_FALSE(UIApplication::sharedApplication().sendKeyInput(UIKeyInputLeftArrow, 0));
}

// Each slider moved to either end through the panel gives the canvas the compositor draws for
// settings made with those values directly.
TEST_F(AdjustmentsPanelGLTest, EachSliderAtItsEndsDrawsWhatTheCompositorDrawsForThoseSettings)
{
    loadPhoto();
    // Colour back over a band across the middle, so that every slider has something to act on.
    {
        const CGRect bounds = canvas().bounds();
        TouchSynthesizer touches(delegate->window());
        const CGPoint from = canvas().convertPoint_toView(CGPointMake(bounds.width() * 0.2, bounds.height() * 0.5), nullptr);
        touches.down(1, from);
        for (int i = 1; i <= 30; ++i) {
            touches.move(1, CGPointMake(from.x + bounds.width() * 0.6 * i / 30, from.y));
            loop.advance(1.0 / 60);
        }
        touches.up(1);
        loop.advance(1);
    }
    ASSERT_TRUE(controller->editSession()->hasAnyColor());
    openPanel();
    const auto neutral = canvas().eaglLayer()->readPixels();
    ASSERT_FALSE(neutral.empty());
    auto session = controller->editSession();
    for (int row = 0; row < AdjustmentsPanelController::rowCount; ++row) {
        for (const float end : { -1.0f, 1.0f }) {
            SCOPED_TRACE(testing::Message() << "row " << row << " at " << end);
            auto& s = slider(row);
            dragThumb(row, inWindow(s, CGPointMake(end < 0 ? -50 : 400, 0)).x);
            ASSERT_EQ(s.value(), end);
            ASSERT_EQ(fieldOfRow(settings(), row), end);
            loop.advance(0.1);
            const auto throughPanel = canvas().eaglLayer()->readPixels();
            EXPECT_NE(throughPanel, neutral) << "the slider changes the picture";

            // The same values in a settings object of their own, drawn by the compositor.
            const auto adjusted = session->manipSettings();
            auto direct = ImageManipSettings::init();
            SliderValues values;
            (row == 0 ? values.expoBrightSliderValue : row == 1 ? values.contrastGainSliderValue
                 : row == 2                                  ? values.shadowsSliderValue
                 : row == 3                                  ? values.saturationSliderValue
                 : row == 4                                  ? values.whiteBalanceSliderValue
                 : row == 5                                  ? values.hueShiftSliderValue
                                                             : values.greyTintSliderValue)
                = end;
            direct->setSliderValues(values);
            direct->setContrastOffset(adjusted->contrastOffset());
            session->setManipSettings(direct);
            canvas().drawView();
            EXPECT_EQ(canvas().eaglLayer()->readPixels(), throughPanel);
            EXPECT_EQ(panel()->manipSettings(), direct) << "the panel adopts a new settings object";
            direct->setToDefaultValues();
            panel()->setSlidersToSettings_animated(*direct, false);
            canvas().drawView();
        }
    }
}

// A panel whose popover closed leaves nothing behind: no pending redraw fires, the bubble is gone
// and neither observation reaches the released controller.
TEST_F(AdjustmentsPanelGLTest, AClosedPanelsRedrawBubbleAndObservationsEndWithIt)
{
    loadPhoto();
    openPanel();
    controller->editSession()->model().setHasAnyColor(false);
    std::weak_ptr<AdjustmentsPanelController> weakPanel = controller->adjustmentsPanelController();
    auto bubble = panel()->warningView();
    TouchSynthesizer touches(delegate->window());
    const CGPoint start = thumbCentre(AdjustmentsPanelController::Saturation);
    touches.down(1, start);
    touches.move(1, CGPointMake(start.x + 40, start.y));
    loop.advance(0.2);
    ASSERT_EQ(bubble->alpha(), 1);
    touches.move(1, CGPointMake(start.x + 60, start.y));
    ASSERT_TRUE(panel()->isRedrawPending());
    const uint64_t frames = framesPresented();
    // Closed mid-drag, a redraw pending and the bubble shown.
    controller->dismissPopovers();
    touches.cancelAll();
    loop.advance(1);
    EXPECT_TRUE(weakPanel.expired());
    EXPECT_FALSE(controller->adjustmentsPanelController());
    EXPECT_FALSE(bubble->superview());
    EXPECT_EQ(framesPresented(), frames) << "no redraw of a closed panel";
    // The session's settings change and an undo notification come to nobody.
    controller->editSession()->setManipSettings(ImageManipSettings::init());
    NSNotificationCenter::defaultCenter().postNotificationName("manipSettingsUpdated", nullptr);
    loop.advance(0.5);
    EXPECT_EQ(framesPresented(), frames);
}

// Opened before any photo, the panel shows its sliders disabled, writes nothing and makes no undo
// step; the photo's arrival enables them.
TEST_F(AdjustmentsPanelGLTest, APanelOpenedBeforeAnyPhotoWaitsForOne)
{
    ASSERT_FALSE(controller->editSession()->isReadyForDrawing());
    controller->toggleImageAdjustmentsDrawer();
    loop.advance(0.5);
    ASSERT_TRUE(panel());
    for (const auto& s : panel()->allSliders()) {
        EXPECT_FALSE(s->isEnabled());
        EXPECT_FALSE(s->stepBy(1));
    }
    panel()->resetButtonPressed();
    EXPECT_EQ(undoSteps(), 0u);
    EXPECT_FALSE(panel()->resetButton()->isEnabled());
    loadPhoto();
    ASSERT_TRUE(panel());
    EXPECT_EQ(panel()->manipSettings(), controller->editSession()->manipSettings());
    EXPECT_TRUE(slider(AdjustmentsPanelController::Brightness).isEnabled());
    EXPECT_TRUE(slider(AdjustmentsPanelController::Brightness).stepBy(1));
    EXPECT_EQ(undoSteps(), 1u);
}

// What a person sees: the colour temperature slider's gradient while it is dragged.
TEST_F(AdjustmentsPanelGLTest, ScreenshotOfTheColourTemperatureGradientWhileDragged)
{
    loadPhoto();
    controller->editSession()->model().setHasAnyColor(true);
    openPanel();
    const int row = AdjustmentsPanelController::ColorTemperature;
    TouchSynthesizer touches(delegate->window());
    const CGPoint start = thumbCentre(row);
    touches.down(1, start);
    touches.move(1, CGPointMake(start.x + 70, start.y));
    loop.advance(0.2);
    ASSERT_TRUE(slider(row).gradient());
    EXPECT_EQ(slider(row).gradient()->superview(), &slider(row));
    EXPECT_EQ(slider(row).gradient()->frame(), slider(row).sliderTrackImageView()->frame());
    screenshot("adjustments-colour-temperature-gradient.png");
    touches.up(1);
    loop.advance(0.5);
}
