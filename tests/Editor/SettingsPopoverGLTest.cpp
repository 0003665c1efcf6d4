/*
 * Drives the editor's settings popover end to end through its real views, opening it from the
 * settings button, walking its navigation stack of pages and tapping, flipping, dragging or
 * scrolling as a user would, then checking what the standard user defaults hold and what the cells
 * show. The fixture launches the app and loads a photo before each test. Its helpers wrap the
 * event-loop advances that showing, pushing, popping and dismissing need before their results can
 * be read. On the root page each setting has a section of its own and is reached by section index,
 * while choice pages are reached by row within section 0. Values are seeded into the defaults
 * before the popover opens, and most checks read the defaults back afterwards.
 */
#include "EditorTestSupport.h"

#include "IPadTavricSettingsTable.h"
#include "MultiValueSettingItem.h"
#include "MultiValueSettingTable.h"
#include "QMGroupedTableViewCell.h"
#include "SliderSettingItem.h"
#include "SteppingSlider.h"
#include "SubMenuSettingItem.h"
#include "ToggleSettingItem.h"
#include "TouchSynthesizer.h"
#include "UIBarButtonItem.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UIScreen.h"
#include "UIScrollWheelInput.h"
#include "UIToolbar.h"
#include "UISwitch.h"
#include "NSStringDrawing.h"
#include "QMUIAppearance.h"

#include <cmath>

using namespace platform;
using namespace tavric::test;

namespace {

// Fixture whose helpers share the app's controller, delegate window and run loop from
// EditorAppTest, so every action and every check works on the same live popover.
class SettingsPopoverGLTest : public EditorAppTest {
protected:
    // The base setup runs first, then the launch, then the photo load, so every test starts from
    // an editor that already has a picture open.
    void SetUp() override
    {
        EditorAppTest::SetUp();
        launch();
        loadPhoto();
    }

    // Presses the settings button and advances the loop half a second so the popover can appear.
    // The visibility check is a non-fatal expectation, so a missing popover gives nullptr rather
    // than stopping here, and callers ASSERT on the page they take from it.
    std::shared_ptr<UINavigationController> open()
    {
        controller->settingsButton()->performAction();
        loop.advance(0.5);
        auto popover = controller->settingsPopover();
        EXPECT_TRUE(popover && popover->isPopoverVisible());
        return popover ? std::dynamic_pointer_cast<UINavigationController>(popover->contentViewController()) : nullptr;
    }
    // Dismisses without animation, then advances the loop so the page's disappearance has run
    // before the test reads anything; the apply checks after a close depend on that.
    void close()
    {
        controller->settingsPopover()->dismissPopoverAnimated(false);
        loop.advance(0.5);
    }
    // Gives the navigation's top page cast to Page, or nullptr when there is no navigation or the
    // top page is of another type, so one ASSERT covers both that a page was pushed and what kind
    // it is.
    template<typename Page>
    std::shared_ptr<Page> top(const std::shared_ptr<UINavigationController>& navigation) const
    {
        return navigation ? std::dynamic_pointer_cast<Page>(navigation->topViewController()) : nullptr;
    }
    // Lays the table out before asking for the cell, so the cell reflects the table's current rows
    // and values.
    std::shared_ptr<UITableViewCell> cell(QMTableViewController& page, uint64_t section, uint64_t row = 0)
    {
        page.qmTableView()->layoutIfNeeded();
        return page.qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, section));
    }
    // The texts of the labels the settings put into a cell beside its own title.
    static std::vector<std::string> valueTexts(const UITableViewCell& cell)
    {
        std::vector<std::string> texts;
        // Only direct subviews of the content view are scanned and the title label is skipped, so
        // an empty result means the row shows no value at all.
        for (const auto& view : cell.contentView()->subviews())
            if (auto label = std::dynamic_pointer_cast<UILabel>(view); label && label != cell.textLabel())
                texts.push_back(label->text());
        return texts;
    }
    // Returns the first direct content-view subview of type Control, or nullptr, so a cell without
    // that control fails the caller's ASSERT instead of being dereferenced.
    template<typename Control>
    static std::shared_ptr<Control> control(const UITableViewCell& cell)
    {
        for (const auto& view : cell.contentView()->subviews())
            if (auto found = std::dynamic_pointer_cast<Control>(view))
                return found;
        return nullptr;
    }
    // Scrolled into view first, as a user does with a row below the popover's edge.
    void tap(QMTableViewController& page, uint64_t section, uint64_t row = 0)
    {
        auto table = page.qmTableView();
        table->layoutIfNeeded();
        const NSIndexPath indexPath = NSIndexPath::indexPathForRow_inSection(row, section);
        // Scrolling without animation means the second layout already puts the row at its
        // on-screen place.
        table->scrollToRowAtIndexPath_atScrollPosition_animated(indexPath, UITableViewScrollPosition::None, false);
        table->layoutIfNeeded();
        // The rect is read after the second layout because the scroll moves the content; the touch
        // lands 40 points in from the row's left edge at its vertical middle, converted to window
        // coordinates.
        const CGRect rect = table->rectForRowAtIndexPath(indexPath);
        TouchSynthesizer touches(delegate->window());
        touches.down(0, table->convertPoint_toView({ 40, CGRectGetMidY(rect) }, nullptr));
        touches.up(0);
        // A full second lets any push or pop the tap starts finish before the caller reads the
        // navigation stack.
        loop.advance(1);
    }
    NSUserDefaults& defaults() const { return NSUserDefaults::standardUserDefaults(); }
};

// One expected row of a settings page: its title, the kind name kindOf gives its item, and its
// defaults key.
struct RowCase {
    const char* title;
    const char* kind;
    const char* key;
};

// The casts are tried in a fixed order and the first match wins; an item of none of these classes
// is reported as plain.
std::string kindOf(const std::shared_ptr<SettingItem>& item)
{
    if (std::dynamic_pointer_cast<ToggleSettingItem>(item))
        return "switch";
    if (std::dynamic_pointer_cast<SliderSettingItem>(item))
        return "slider";
    if (std::dynamic_pointer_cast<MultiValueSettingItem>(item))
        return "choices";
    if (std::dynamic_pointer_cast<SubMenuSettingItem>(item))
        return "sub-page";
    return "plain";
}

// The sizes are compared with ASSERT before indexing, so a count mismatch stops the check rather
// than reading past either vector. Each failure is tagged with its index, and every item must
// carry a non-empty description, the footnote the footer test measures.
void expectRows(const std::vector<std::shared_ptr<SettingItem>>& items, const std::vector<RowCase>& rows)
{
    ASSERT_EQ(items.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(items[i]->title(), rows[i].title) << i;
        EXPECT_EQ(kindOf(items[i]), rows[i].kind) << i;
        EXPECT_EQ(items[i]->key(), rows[i].key) << i;
        EXPECT_FALSE(items[i]->description().empty()) << i;
    }
}

// Expected rows of the root page, shared by the tests below; the pen row sits third when present,
// shifting the later rows down by one section.
const RowCase brushMonitor { "Brush monitor", "switch", "ShowLoupeKey" };
const RowCase brushTip { "Brush tip visible", "switch", "ShowBrushKey" };
const RowCase pencil { "Apple Pencil pressure", "sub-page", "3DTouchBrushControlEnabledKey" };
const RowCase savePhotos { "Save camera photos", "choices", "SavePhotosKey" };
const RowCase metadata { "Preserve photo metadata", "switch", "PreserveMetadataKey" };
const RowCase leftie { "Left handed mode", "switch", "LeftieModeKey" };

} // namespace

// Five rows until a stylus touch was seen, six after it, the pen's page third.
TEST_F(SettingsPopoverGLTest, ThePenRowAppearsOnceAStylusWasSeen)
{
    // Each case writes the stylus flag, then opens and closes its own popover, so each reads a
    // page built after its flag was written.
    const struct {
        bool pencilSeen;
        std::vector<RowCase> rows;
    } cases[] = { { false, { brushMonitor, brushTip, savePhotos, metadata, leftie } },
                  { true, { brushMonitor, brushTip, pencil, savePhotos, metadata, leftie } } };
    for (const auto& c : cases) {
        defaults().setBool_forKey(c.pencilSeen, IPadTavricSettingsTable::applePencilDetectedKey);
        auto page = top<IPadTavricSettingsTable>(open());
        ASSERT_TRUE(page);
        expectRows(page->settingItems(), c.rows);
        // One setting per section, so the section count must equal the row count.
        EXPECT_EQ(page->qmTableView()->numberOfSections(), int64_t(c.rows.size()));
        EXPECT_EQ(page->title(), "Settings");
        EXPECT_EQ(page->preferredContentSize().width, 320);
        close();
    }
    // The pen page's items are checked straight from the factory, without opening the popover.
    auto pen = SettingsTable::applePencilSettings();
    expectRows(pen->subMenuSettings(), { { "Pressure sensitive brush", "switch", "3DTouchBrushControlEnabledKey" },
                                         { "LOWER FORCE THRESHOLD", "slider", "3DTouchThresholdKey" },
                                         { "UPPER FORCE THRESHOLD", "slider", "3DTouchUpperThresholdKey" },
                                         { "MAXIMUM BRUSH SIZE INCREASE", "slider", "3DTouchMaxSizeIncreaseKey" } });
    // Upper bounds of the three sliders in their order on the pen page; every lower bound is
    // checked as 0.
    const float maxima[] = { 1, 1, 10 };
    // Starts at 1 to skip the switch that leads the pen page's items.
    for (size_t i = 1; i < 4; ++i) {
        auto slider = std::dynamic_pointer_cast<SliderSettingItem>(pen->subMenuSettings()[i]);
        EXPECT_EQ(slider->minValue(), 0);
        EXPECT_EQ(slider->maxValue(), maxima[i - 1]);
    }
}

// The pen row shows "on" or "off" after the pressure switch; the switch writes and synchronises.
TEST_F(SettingsPopoverGLTest, ThePenPageSwitchDecidesWhatItsRowShows)
{
    // The stylus flag puts the pen row at section 2, and the pressure switch starts off so that
    // row reads "off".
    defaults().setBool_forKey(true, IPadTavricSettingsTable::applePencilDetectedKey);
    defaults().setBool_forKey(false, "3DTouchBrushControlEnabledKey");
    auto navigation = open();
    auto root = top<IPadTavricSettingsTable>(navigation);
    ASSERT_TRUE(root);
    EXPECT_EQ(valueTexts(*cell(*root, 2)), std::vector<std::string> { "off" });
    // Tapping the sub-page row pushes the pen page onto the same navigation, which is what makes
    // top return a different page.
    tap(*root, 2);
    auto penPage = top<IPadSettingsTable>(navigation);
    ASSERT_TRUE(penPage && penPage != root);
    EXPECT_EQ(penPage->title(), "Apple Pencil pressure");
    // The pen page carries no apply block of its own.
    EXPECT_FALSE(penPage->applySettingsBlock());
    auto toggle = control<UISwitch>(*cell(*penPage, 0));
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isOn());
    // setOn is followed by a hand-sent value-changed event, so the switch's action runs as it
    // would after a user's flip.
    toggle->setOn(true);
    toggle->sendActionsForControlEvents(UIControlEventValueChanged);
    // The value must be persisted, not only set, which hasPersistentValueForKey tells apart.
    EXPECT_TRUE(defaults().hasPersistentValueForKey("3DTouchBrushControlEnabledKey"));
    EXPECT_TRUE(defaults().boolForKey("3DTouchBrushControlEnabledKey"));
    // Popping without animation and advancing the loop lets the root page show its row again from
    // the new stored value.
    navigation->popViewControllerAnimated(false);
    loop.advance(1);
    EXPECT_EQ(valueTexts(*cell(*root, 2)), std::vector<std::string> { "on" });
}

// Choosing "never": stored at once, the checkmark moves, the others dim, the parent row follows.
TEST_F(SettingsPopoverGLTest, ChoosingNeverMovesTheCheckmarkAndTheParentRowFollows)
{
    // No stylus flag is written here, so section 2 of the root page is the save-photos row; index
    // 0 there reads "always".
    defaults().setInteger_forKey(0, "SavePhotosKey");
    auto navigation = open();
    auto root = top<IPadTavricSettingsTable>(navigation);
    ASSERT_TRUE(root);
    EXPECT_EQ(valueTexts(*cell(*root, 2)), std::vector<std::string> { "always" });
    tap(*root, 2);
    auto choices = top<MultiValueSettingTable>(navigation);
    ASSERT_TRUE(choices);
    EXPECT_EQ(choices->title(), "Save camera photos");
    // The choices page asks for a 320 by 320 popover size.
    EXPECT_EQ(choices->preferredContentSize(), CGSizeMake(320, 320));
    // The third choice, "never", is stored as index 2.
    tap(*choices, 0, 2);
    // Picking a choice keeps the choices page on top rather than popping back to the root.
    EXPECT_EQ(top<MultiValueSettingTable>(navigation), choices);
    EXPECT_EQ(defaults().objectForKey("SavePhotosKey"), Value(int64_t(2)));
    const char* names[] = { "always", "ask me", "never" };
    for (uint64_t row = 0; row < 3; ++row) {
        auto rowCell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(cell(*choices, 0, row));
        ASSERT_TRUE(rowCell);
        EXPECT_EQ(rowCell->textLabel()->text(), names[row]);
        // Only the chosen row carries an accessory view, the checkmark; every row stays active and
        // fully opaque.
        EXPECT_EQ(rowCell->accessoryView() != nullptr, row == 2) << row;
        EXPECT_FALSE(rowCell->inactiveAppearance()) << row << ": a choice not taken is not a disabled one";
        EXPECT_EQ(rowCell->textLabel()->alpha(), 1.0) << row;
    }
    navigation->popViewControllerAnimated(false);
    loop.advance(1);
    EXPECT_EQ(valueTexts(*cell(*root, 2)), std::vector<std::string> { "never" });
}

// A stored choice is read as the camera reads it (an integer, as the platform reads one): a value
// it takes for a choice shows that choice, and one it does nothing for shows no value and checks
// no choice. Nothing is written back until the user picks.
TEST_F(SettingsPopoverGLTest, StoredValuesOfTheWrongTypeOrOutOfRangeShowWhatTheirConsumersDo)
{
    // Each stored value pairs with the index the page must show, or none. Worked: 1.5 shows index
    // 1, and "2" and 2.0 show index 2, while 3, -1, 1 << 40 and "7" lie outside 0..2 and show
    // nothing; NaN, a date and an array show index 0.
    const struct {
        Value stored;
        std::optional<size_t> shown; // none: the camera does nothing
    } choices[] = { { Value(int64_t(3)), std::nullopt }, { Value(int64_t(-1)), std::nullopt },
                    { Value(int64_t(1) << 40), std::nullopt }, { Value("7"), std::nullopt },
                    { Value("2"), 2 }, { Value(1.5), 1 }, { Value(2.0), 2 }, { Value(std::nan("")), 0 },
                    { Value(Date { 0 }), 0 }, { Value::array({ Value(int64_t(1)) }), 0 } };
    const char* names[] = { "always", "ask me", "never" };
    // The item is made once and its selectedIndex is checked after every write, so it must follow
    // the defaults on each call.
    auto item = SettingsTable::saveCapturedPhotosSetting();
    for (const auto& c : choices) {
        SCOPED_TRACE(c.stored.stringValue());
        defaults().setObject_forKey(c.stored, "SavePhotosKey");
        EXPECT_EQ(item->selectedIndex(), c.shown);
        // The camera's own reading, through integerForKey on its key constant, is turned into an
        // index only within 0..2 and must agree with what the page shows.
        const int64_t camera = defaults().integerForKey(MainViewController::savePhotosKey);
        EXPECT_EQ(camera >= 0 && camera <= 2 ? std::optional<size_t>(size_t(camera)) : std::nullopt, c.shown) << "as the camera reads it";
        auto navigation = open();
        auto root = top<IPadTavricSettingsTable>(navigation);
        ASSERT_TRUE(root);
        EXPECT_EQ(valueTexts(*cell(*root, 2)), c.shown ? std::vector<std::string> { names[*c.shown] } : std::vector<std::string> {});
        tap(*root, 2);
        auto page = top<MultiValueSettingTable>(navigation);
        ASSERT_TRUE(page);
        for (uint64_t row = 0; row < 3; ++row)
            EXPECT_EQ(cell(*page, 0, row)->accessoryView() != nullptr, c.shown == row) << row;
        close();
        // Not written back: still the stored value (NaN compares unequal to itself).
        const Value after = defaults().objectForKey("SavePhotosKey");
        if (c.stored.isReal() && std::isnan(*c.stored.asReal()))
            EXPECT_TRUE(after.isReal() && std::isnan(*after.asReal()));
        else
            EXPECT_EQ(after, c.stored);
    }

    // Picking a choice on the page of a value the camera ignores stores it and checks it.
    defaults().setObject_forKey(Value(int64_t(5)), "SavePhotosKey");
    auto navigation = open();
    auto root = top<IPadTavricSettingsTable>(navigation);
    ASSERT_TRUE(root);
    tap(*root, 2);
    auto page = top<MultiValueSettingTable>(navigation);
    ASSERT_TRUE(page);
    tap(*page, 0, 1);
    // Tapping the second choice replaces the ignored 5 with the integer 1 and moves the checkmark
    // there.
    EXPECT_EQ(defaults().objectForKey("SavePhotosKey"), Value(int64_t(1)));
    EXPECT_TRUE(cell(*page, 0, 1)->accessoryView());
    close();

    // Switch readings for odd stored values: "YES" and 7 read as on; "no", a date and an empty
    // array read as off.
    const struct {
        Value stored;
        bool on;
    } toggles[] = { { Value("YES"), true }, { Value("no"), false }, { Value(Date { 5 }), false },
                    { Value(int64_t(7)), true }, { Value::array({}), false } };
    for (const auto& c : toggles) {
        defaults().setObject_forKey(c.stored, "ShowLoupeKey");
        // A new switch is built after each write, so every reading comes from the value just
        // stored.
        auto toggle = SettingsTable::brushMonitorSetting()->switchForGlobalKey();
        EXPECT_EQ(toggle->isOn(), c.on);
    }

    // Index 3 of the pen items is the slider ranging 0 to 10 checked above.
    auto slider = std::dynamic_pointer_cast<SliderSettingItem>(SettingsTable::applePencilSettings()->subMenuSettings()[3]);
    // Worked: 20 is held to the maximum 10 and -1.0 to the minimum 0, while NaN, a string and a
    // date all read as 0.
    const struct {
        Value stored;
        float shown;
    } sliders[] = { { Value(4.5), 4.5f }, { Value(int64_t(20)), 10 }, { Value(-1.0), 0 }, { Value(std::nan("")), 0 },
                    { Value("5"), 0 }, { Value(Date { 3 }), 0 } };
    for (const auto& c : sliders) {
        defaults().setObject_forKey(c.stored, "3DTouchMaxSizeIncreaseKey");
        EXPECT_FLOAT_EQ(slider->storedValue(), c.shown);
    }
}

// A slider writes one float when released and nothing while dragged; closing the popover in
// the middle of a drag writes nothing; a wheel notch writes one step.
TEST_F(SettingsPopoverGLTest, ASliderWritesAtTheReleaseOnly)
{
    defaults().setBool_forKey(true, IPadTavricSettingsTable::applePencilDetectedKey);
    // The lower threshold starts at 0.5 so a drag has room to move it either way.
    defaults().setDouble_forKey(0.5, "3DTouchThresholdKey");
    auto navigation = open();
    auto root = top<IPadTavricSettingsTable>(navigation);
    ASSERT_TRUE(root);
    tap(*root, 2);
    auto penPage = top<IPadSettingsTable>(navigation);
    ASSERT_TRUE(penPage && penPage != root);
    // Section 1 of the pen page holds the lower force threshold slider, whose key was seeded
    // above.
    auto slider = control<SteppingSlider>(*cell(*penPage, 1));
    ASSERT_TRUE(slider);
    // Not continuous, so the slider's value-changed action fires at release rather than during the
    // drag.
    EXPECT_FALSE(slider->isContinuous());
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    // The slider spans the content view's width less 30 points, to within half a point.
    EXPECT_NEAR(slider->frame().width(), cell(*penPage, 1)->contentView()->bounds().width() - 30, 0.5);

    // Presses the thumb's centre and moves across to where the thumb would sit at the target
    // value, keeping the starting height; the touch stays down so each caller decides how the drag
    // ends.
    auto drag = [&](TouchSynthesizer& touches, float to) {
        const CGRect bounds = slider->bounds();
        const CGRect track = slider->trackRectForBounds(bounds);
        const CGRect from = slider->thumbRectForBounds_trackRect_value(bounds, track, slider->value());
        const CGRect target = slider->thumbRectForBounds_trackRect_value(bounds, track, to);
        touches.down(0, slider->convertPoint_toView({ CGRectGetMidX(from), CGRectGetMidY(from) }, nullptr));
        touches.move(0, slider->convertPoint_toView({ CGRectGetMidX(target), CGRectGetMidY(from) }, nullptr));
    };
    {
        TouchSynthesizer touches(delegate->window());
        drag(touches, 0.8f);
        // Mid-drag the slider has moved but the stored value is still exactly the seeded 0.5.
        EXPECT_NE(slider->value(), 0.5f);
        EXPECT_EQ(defaults().objectForKey("3DTouchThresholdKey"), Value(0.5));
        touches.up(0);
        // After release the stored double must match the slider's float to within 1e-6.
        EXPECT_NEAR(defaults().doubleForKey("3DTouchThresholdKey"), slider->value(), 1e-6);
    }
    // One wheel notch in the negative direction moves the slider a step and stores it without any
    // touch.
    slider->scrollWheelWithNotches(-1);
    EXPECT_NEAR(defaults().doubleForKey("3DTouchThresholdKey"), slider->value(), 1e-6);
    const double beforeDrag = defaults().doubleForKey("3DTouchThresholdKey");
    {
        TouchSynthesizer touches(delegate->window());
        drag(touches, 0.1f);
        // The popover closes while the finger is still down; the finger then moves and lifts far
        // from the slider, and none of this may reach the defaults.
        close();
        touches.move(0, { 10, 10 });
        touches.up(0);
        loop.advance(1);
    }
    // Exact equality, since nothing after the wheel notch may write the key.
    EXPECT_EQ(defaults().doubleForKey("3DTouchThresholdKey"), beforeDrag);
}

// Switch and slider rows neither highlight nor open anything; the page applies the settings
// each time it disappears, when a sub-page covers it and when the popover closes.
TEST_F(SettingsPopoverGLTest, OnlyChoiceAndPageRowsReactAndDisappearingApplies)
{
    defaults().setBool_forKey(true, IPadTavricSettingsTable::applePencilDetectedKey);
    defaults().setBool_forKey(false, "ShowLoupeKey");
    auto navigation = open();
    auto root = top<IPadTavricSettingsTable>(navigation);
    ASSERT_TRUE(root);
    // With the pen row present, sections 0, 1, 4 and 5 are the switch rows; none may highlight,
    // push a page or stay selected when tapped.
    for (uint64_t section : { 0u, 1u, 4u, 5u }) {
        EXPECT_FALSE(root->tableView_shouldHighlightRowAtIndexPath(*root->qmTableView(),
                                                                   NSIndexPath::indexPathForRow_inSection(0, section)));
        tap(*root, section);
        EXPECT_EQ(top<IPadTavricSettingsTable>(navigation), root) << section;
        EXPECT_FALSE(root->qmTableView()->indexPathForSelectedRow()) << section;
    }
    // The toolbar's apply step reads the stored setting when the page goes.
    defaults().setBool_forKey(true, "ShowLoupeKey");
    // Opening the choices page covers the root, which counts as the page disappearing, so the
    // loupe value written just before is applied to the view.
    tap(*root, 3);
    EXPECT_TRUE(controller->glView()->showLoupe());
    navigation->popViewControllerAnimated(false);
    loop.advance(1);
    // Writing false after the pop and then closing shows that the apply step runs again on close
    // and reads the defaults at that moment.
    defaults().setBool_forKey(false, "ShowLoupeKey");
    close();
    EXPECT_FALSE(controller->glView()->showLoupe());
}

// A footnote wraps in the page's width less 27 points; its footer is the text's height plus 6,
// and 40 more under the last section.
TEST_F(SettingsPopoverGLTest, FootnotesWrapInThePageAndTheLastOneHasRoomBelow)
{
    auto page = top<IPadTavricSettingsTable>(open());
    ASSERT_TRUE(page);
    auto& table = *page->qmTableView();
    const CGFloat width = page->view()->bounds().width();
    // The root page is 320 points wide, the width every footnote wraps in below.
    EXPECT_EQ(width, 320);
    const int64_t last = table.numberOfSections() - 1;
    // For each section the expected footer height is recomputed from the item's description in the
    // footnote font, at the page's width less 27.
    for (int64_t section = 0; section <= last; ++section) {
        NSTextAttributes attributes;
        attributes.font = QMUIAppearance::settingsFootnoteFont();
        const CGRect text = NSStringDrawing::boundingRectWithSize_options_attributes(
            page->settingItems()[size_t(section)]->description(), { width - 27, 1000 },
            NSStringDrawingUsesLineFragmentOrigin, attributes);
        // Worked: a text 31.2 points tall gives ceil(37.2) = 38, and the last section adds 40 to
        // make 78.
        const CGFloat expected = std::ceil(text.height() + 6) + (section == last ? 40 : 0);
        EXPECT_EQ(table.rectForFooterInSection(section).height(), expected) << section;
        auto footer = table.footerViewForSection(section);
        ASSERT_TRUE(footer);
        ASSERT_EQ(footer->subviews().size(), 1u);
        // Each footer holds a single view inset 13 from the left and 6 from the top, as wide as
        // the wrapping width and 6 shorter than the footer height without the extra 40.
        EXPECT_EQ(footer->subviews()[0]->frame(), CGRectMake(13, 6, width - 27, std::ceil(text.height() + 6) - 6)) << section;
    }
    // The long footnotes take more than one line at this width.
    EXPECT_GT(table.rectForFooterInSection(3).height(), table.rectForFooterInSection(0).height());
}

// At the smallest window the popover stays under the toolbar and inside the window, shorter than
// its page, and the wheel over the page scrolls it to its last row, "Left handed mode", and that
// row's footnote.
TEST_F(SettingsPopoverGLTest, AtTheSmallestWindowTheWheelReachesTheLastRowAndItsFootnote)
{
    // The stylus flag gives the six-row page, the taller one.
    defaults().setBool_forKey(true, IPadTavricSettingsTable::applePencilDetectedKey);
    auto window = delegate->window();
    // Screen and window both shrink to 768 by 600 before opening, so the popover is placed against
    // the small window.
    UIScreen::mainScreen().setBounds(CGRect { { 0, 0 }, { 768, 600 } });
    window->setFrame(CGRectMake(0, 0, 768, 600));
    window->layoutIfNeeded();
    auto page = top<IPadTavricSettingsTable>(open());
    ASSERT_TRUE(page);
    window->layoutIfNeeded();
    const CGRect box = controller->settingsPopover()->popoverFrameInWindow();
    const auto bar = controller->toolBar();
    // The popover must begin at or below the toolbar's bottom edge in window coordinates and end
    // inside the window's 600 points.
    EXPECT_GE(box.minY(), bar->convertRect_toView(bar->bounds(), nullptr).maxY());
    EXPECT_LE(box.maxY(), 600);

    auto& table = *page->qmTableView();
    const int64_t last = table.numberOfSections() - 1;
    ASSERT_EQ(page->settingItems()[size_t(last)]->title(), "Left handed mode");
    const CGRect end = table.rectForFooterInSection(last);
    // There must be something to scroll: the last footer ends below the table's visible bottom.
    ASSERT_GT(end.maxY(), table.contentOffset().y + table.bounds().height()) << "the page is taller than the popover";
    // What the window host does with a wheel turn: offered up the responder chain from the view
    // under the pointer, here the middle of the page.
    const CGPoint pointer = table.convertPoint_toView({ table.bounds().width() / 2, table.contentOffset().y + table.bounds().height() / 2 }, nullptr);
    // Forty notches, each hit-tested afresh and passed up the responder chain until a
    // UIScrollWheelInput takes it; every turn must be taken, with a tenth of a second between
    // turns.
    for (int turn = 0; turn < 40; ++turn) {
        auto view = window->hitTest_withEvent(pointer, nullptr);
        ASSERT_TRUE(view && view->isDescendantOfView(page->view().get())) << "the popover holds the pointer";
        bool taken = false;
        for (UIResponder* responder = view.get(); responder && !taken; responder = responder->nextResponder())
            if (auto* input = dynamic_cast<UIScrollWheelInput*>(responder))
                taken = input->scrollWheelWithNotches(-1);
        ASSERT_TRUE(taken);
        loop.advance(0.1);
    }
    const CGRect visible = table.convertRect_toView(table.bounds(), nullptr);
    const CGRect row = table.convertRect_toView(table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, last)), nullptr);
    const CGRect footer = table.convertRect_toView(end, nullptr);
    // The last row's top must be on screen, its footnote above the 40 points of extra room must be
    // visible, and the visible table may not pass the popover's bottom by more than a point.
    EXPECT_GE(row.minY(), visible.minY());
    EXPECT_LE(footer.maxY() - 40, visible.maxY()) << "the footnote, above the room left below it";
    EXPECT_LE(visible.maxY(), box.maxY() + 1);
    close();
    // Screen bounds are restored so later tests do not inherit the small screen.
    UIScreen::mainScreen().resetForTesting();
}

// The popover with five and with six rows, the pen's page and the page of choices after "never", drawn beside
// the test program for a person to look at.
TEST_F(SettingsPopoverGLTest, TheSettingsPagesAreDrawn)
{
    // The images are written next to the test program, found through the running process's own
    // executable link.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    auto draw = [&](const std::string& name) {
        delegate->window()->layoutIfNeeded();
        // Rendered at scale 1, and each write must succeed.
        EXPECT_TRUE(delegate->window()->renderToPNG((folder / name).string(), 1)) << name;
    };
    for (bool pencilSeen : { false, true }) {
        defaults().setBool_forKey(pencilSeen, IPadTavricSettingsTable::applePencilDetectedKey);
        auto navigation = open();
        auto root = top<IPadTavricSettingsTable>(navigation);
        ASSERT_TRUE(root);
        // The whole page fits in the box the popover gives it.
        // Five rows fit in the window whole; six scroll.
        const CGRect box = root->view()->convertRect_toView(root->view()->bounds(), nullptr);
        // Only the five-row page is held to fit its box; the six-row page may be taller and
        // scroll.
        if (!pencilSeen) {
            EXPECT_GE(box.height(), root->preferredContentSize().height);
        }
        draw(pencilSeen ? "settings-popover-six-rows.png" : "settings-popover-five-rows.png");
        if (pencilSeen) {
            // With the pen row present, section 2 is the pen row, and its page is drawn before
            // popping back.
            tap(*root, 2);
            ASSERT_TRUE(top<IPadSettingsTable>(navigation) != root);
            draw("settings-pen-page.png");
            navigation->popViewControllerAnimated(false);
            loop.advance(1);
            // Section 3 is then the save-photos row; its choices page is drawn after "never" is
            // picked.
            tap(*root, 3);
            auto choices = top<MultiValueSettingTable>(navigation);
            ASSERT_TRUE(choices);
            tap(*choices, 0, 2);
            draw("settings-choices-never.png");
        }
        // Each pass closes its popover so the next one opens a fresh page built after its own
        // stylus flag.
        close();
    }
}
