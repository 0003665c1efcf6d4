/*
 * Drives a table view through a Content object that is both its data source and its delegate,
 * inside a fixture that puts a 320 by 220 table into the test window with 3 rows in section 0 and
 * 20 rows in section 1. Taps and swipes go in as window points through the touch support, and the
 * test clock (wait, loop) runs the animations. The tests cover cell reuse, summed heights, pinned
 * headers, selection rules, swipe and editing deletion, update checks that throw, moving rows with
 * the selection, reloads and scrolling to a row. A second fixture lays out and highlights single
 * cells outside any table. Content's rows must change before the table is told of an update,
 * because the table compares its counts with what the data source then reports.
 */
#include "TouchTestSupport.h"

#include "Image.h"
#include "NamedException.h"
#include "UIButton.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UITableView.h"

#include <map>
#include <string>
#include <vector>

using namespace platform;
using tavric::test::TouchTest;
using Log = std::vector<std::string>;

namespace {

// A solid image of that size in points at scale 1.
std::shared_ptr<UIImage> solidImage(uint32_t width, uint32_t height)
{
    // Every byte of the width * height * 4 buffer is 255, and the alpha comes last, so the image
    // is fully opaque. It is sized in pixels, and at scale 1 that equals points.
    return UIImage::imageWithCGImage(Image::imageWithPixels(
        width, height, std::vector<uint8_t>(width * height * 4, 255), ImageAlphaInfo::PremultipliedLast));
}

// Formats a path as "section.row", so section 0 row 1 gives "0.1". The log entries the tests
// expect use this form.
std::string name(NSIndexPath path) { return std::to_string(path.section) + "." + std::to_string(path.row()); }

// Sections of named rows, with heights and editing as a test sets them; every call that matters
// goes into the log. Cells are reused under "Cell"; a cell's tag counts how many were made.
class Content : public UITableViewDataSource, public UITableViewDelegate {
public:
    // The outer index is the section and the inner index is the row. The data source callbacks
    // read this directly, so changing it is the model change an update must agree with.
    std::vector<std::vector<std::string>> rows;
    // Only the paths listed here get a custom height. Every other row falls back to the base
    // delegate's default, which the tests take to be 44 points.
    std::map<NSIndexPath, CGFloat> rowHeights;
    // A section missing from either map answers UITableViewAutomaticDimension, which leaves the
    // choice to the table. In a plain table that is 28 for a titled header and 0 for an untitled
    // one.
    std::map<int64_t, CGFloat> headerHeights, footerHeights;
    std::map<int64_t, std::string> headerTitles;
    // Answers willSelect after the call is logged. Tests swap in a function that refuses (nullopt)
    // or that redirects the selection to another path.
    std::function<std::optional<NSIndexPath>(NSIndexPath)> willSelect = [](NSIndexPath path) { return path; };
    // Answers shouldHighlight for every row. Cases set it to false to check that a tap then
    // selects nothing.
    bool highlightable = true;
    // Answers canEdit for every row. It decides whether the left swipe and the editing controls
    // may open a row.
    bool editable = true;
    // Only commits and the four select and deselect callbacks write here. Taps that are refused
    // before willSelect leave it empty.
    Log log;
    // Counts the cells built from scratch. The same number is stored in each new cell's tag.
    int cellsMade = 0;

    int64_t numberOfSectionsInTableView(UITableView&) override { return int64_t(rows.size()); }
    int64_t tableView_numberOfRowsInSection(UITableView&, int64_t section) override
    {
        // Indexes without a bounds check, so the table may only ask about sections that rows
        // really has.
        return int64_t(rows[size_t(section)].size());
    }
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& table, NSIndexPath path) override
    {
        // Reuse goes through the single identifier "Cell". A cell is created only when the table's
        // reuse queue has nothing under it.
        auto cell = table.dequeueReusableCellWithIdentifier("Cell");
        if (!cell) {
            cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "Cell");
            // Pre-increments the counter, so the first cell gets tag 1. A reused cell keeps its
            // old tag, which identifies it across rows.
            cell->setTag(++cellsMade);
        }
        // Sets the text on every call, reused cells included. Without this, a recycled cell would
        // keep the text of the row it last showed.
        cell->textLabel()->setText(rows[path.section][path.row()]);
        return cell;
    }
    std::optional<std::string> tableView_titleForHeaderInSection(UITableView&, int64_t section) override
    {
        auto found = headerTitles.find(section);
        // Only sections given a title here get one. The title also changes the automatic header
        // height.
        return found == headerTitles.end() ? std::nullopt : std::optional(found->second);
    }
    bool tableView_canEditRowAtIndexPath(UITableView&, NSIndexPath) override { return editable; }
    void tableView_commitEditingStyle_forRowAtIndexPath(
        UITableView& table, UITableViewCellEditingStyle style, NSIndexPath path) override
    {
        // Logs the style as its integer value. The deletion tests expect "commit 1 0.1" for a
        // deleted row in section 0, row 1.
        log.push_back("commit " + std::to_string(int(style)) + " " + name(path));
        // The model row is removed before the table is told. The table then finds one row fewer
        // when it checks the counts, and the update does not throw.
        rows[path.section].erase(rows[path.section].begin() + int64_t(path.row()));
        table.deleteRowsAtIndexPaths_withRowAnimation({ path }, UITableViewRowAnimation::Automatic);
    }

    CGFloat tableView_heightForRowAtIndexPath(UITableView& table, NSIndexPath path) override
    {
        auto found = rowHeights.find(path);
        return found == rowHeights.end() ? UITableViewDelegate::tableView_heightForRowAtIndexPath(table, path)
                                         : found->second;
    }
    CGFloat tableView_heightForHeaderInSection(UITableView&, int64_t section) override
    {
        auto found = headerHeights.find(section);
        return found == headerHeights.end() ? UITableViewAutomaticDimension : found->second;
    }
    CGFloat tableView_heightForFooterInSection(UITableView&, int64_t section) override
    {
        auto found = footerHeights.find(section);
        return found == footerHeights.end() ? UITableViewAutomaticDimension : found->second;
    }
    bool tableView_shouldHighlightRowAtIndexPath(UITableView&, NSIndexPath) override { return highlightable; }
    std::optional<NSIndexPath> tableView_willSelectRowAtIndexPath(UITableView&, NSIndexPath path) override
    {
        log.push_back("willSelect " + name(path));
        // The delegate call is logged before the configurable answer is given, so even a refused
        // selection leaves "willSelect" in the log.
        return willSelect(path);
    }
    void tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath path) override
    {
        log.push_back("didSelect " + name(path));
    }
    std::optional<NSIndexPath> tableView_willDeselectRowAtIndexPath(UITableView&, NSIndexPath path) override
    {
        log.push_back("willDeselect " + name(path));
        // Deselection is never refused or redirected.
        return path;
    }
    void tableView_didDeselectRowAtIndexPath(UITableView&, NSIndexPath path) override
    {
        log.push_back("didDeselect " + name(path));
    }
};

// Builds prefix followed by 0 to count - 1, so numbered("a", 3) gives a0, a1, a2.
std::vector<std::string> numbered(const std::string& prefix, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// Each test gets a fresh Content and a fresh table. Row paths and cell names in the tests assume
// the 3 plus 20 rows set up here.
class UITableViewTest : public TouchTest {
protected:
    void SetUp() override
    {
        TouchTest::SetUp();
        content = std::make_shared<Content>();
        // The rows are set before the data source is attached, so the table's first load already
        // sees 23 rows.
        content->rows = { numbered("a", 3), numbered("b", 20) };
        // Below the status bar, so that no safe-area inset shifts the content.
        table = UITableView::initWithFrame_style(CGRectMake(0, 100, 320, 220), UITableViewStyle::Plain);
        // Both roles are taken by the same object, so heights, selection and editing all read the
        // fields set in the test.
        table->setDataSource(content);
        table->setDelegate(content);
        window->addSubview(table);
        // Lays the table out once so the first screenful of cells exists before any test body
        // runs.
        window->layoutIfNeeded();
    }
    void TearDown() override
    {
        table.reset();
        content.reset();
        TouchTest::TearDown();
    }

    // A finger down and up on a point of the table's content.
    void tap(CGPoint contentPoint)
    {
        // rectForRowAtIndexPath gives points in the table's own coordinates. They are converted to
        // window points (nullptr target) because the touch support takes window points.
        const CGPoint p = table->convertPoint_toView(contentPoint, nullptr);
        touches->down(0, p);
        // A short hold keeps the touch a tap rather than a pan. The wait after lifting lets the
        // clock run whatever the lift scheduled before the test checks state.
        wait(0.05);
        touches->up(0);
        wait(0.05);
    }
    void tapRow(NSIndexPath path)
    {
        // Taps the centre of the row's rectangle, so the touch lands inside the row whatever its
        // height.
        const CGRect rect = table->rectForRowAtIndexPath(path);
        tap({ CGRectGetMidX(rect), CGRectGetMidY(rect) });
    }
    std::vector<std::string> visibleTexts() const
    {
        std::vector<std::string> texts;
        // Keeps the order in which visibleCells returns the cells. The tests compare these lists
        // in top-to-bottom order.
        for (const auto& cell : table->visibleCells())
            texts.push_back(cell->textLabel()->text());
        return texts;
    }

    std::shared_ptr<Content> content;
    std::shared_ptr<UITableView> table;
};

// 23 rows of 44 points make 1012 points of content. A view 220 high shows exactly 5 rows at offset
// 0, so 5 cells are made.
TEST_F(UITableViewTest, OnlyRowsInViewHaveCellsAndScrolledOutCellsAreReused)
{
    // Plain: empty sections have no header; 23 rows of 44 points in a view 220 high.
    EXPECT_EQ(table->contentSize().height, 23 * 44);
    EXPECT_EQ(visibleTexts(), (std::vector<std::string> { "a0", "a1", "a2", "b0", "b1" }));
    EXPECT_EQ(content->cellsMade, 5);

    // Scrolls in steps of 70 points with a layout after each one, so rows leave and enter in
    // stages and their cells go through the reuse queue.
    for (int step = 1; step <= 10; ++step) {
        table->setContentOffset({ 0, step * 70.0 });
        table->layoutIfNeeded();
    }
    // 700 points down: rows 15 to 20 overall show, and no more than a screenful of cells exists.
    EXPECT_EQ(visibleTexts(), (std::vector<std::string> { "b12", "b13", "b14", "b15", "b16", "b17" }));
    EXPECT_LE(content->cellsMade, 7);
    // Each visible cell must sit directly in the table, with its frame equal to its row's
    // rectangle.
    for (const auto& cell : table->visibleCells()) {
        EXPECT_EQ(cell->superview(), table.get());
        EXPECT_EQ(cell->frame(), table->rectForRowAtIndexPath(*table->indexPathForCell(*cell)));
    }
    // No cell was ever queued under this identifier, so dequeuing it gives nothing.
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("Other"), nullptr);
}

TEST_F(UITableViewTest, SizeThatFitsIsTheSumOfEveryHeight)
{
    auto header = UIView::initWithFrame(CGRectMake(0, 0, 10, 33));
    auto footer = UIView::initWithFrame(CGRectMake(0, 0, 10, 7));
    table->setTableHeaderView(header);
    table->setTableFooterView(footer);
    // The third section is empty, so it adds only its header and footer.
    content->rows = { { "x" }, { "y", "z" }, {} };
    // Row 1 of section 1 is "z". It becomes 70 high, while the other rows stay at 44.
    content->rowHeights[NSIndexPath::indexPathForRow_inSection(1, 1)] = 70;
    // Section 1's header gets a tiny height rather than 0. Section 2 has no entry here, so it gets
    // the automatic height for its title.
    content->headerHeights = { { 0, 30 }, { 1, 0.0001 } };
    content->footerHeights = { { 0, 1 }, { 2, 12.5 } };
    content->headerTitles[2] = "Third";
    table->reloadData();

    // 33 + (30 + 44 + 1) + (0.0001 + 44 + 70 + 0) + (28 titled header + 0 rows + 12.5) + 7
    const CGFloat expected = 33 + 75 + 114.0001 + 40.5 + 7;
    // Given a huge height to fit in, the table reports its full content height, every header, row
    // and footer included.
    EXPECT_DOUBLE_EQ(table->sizeThatFits({ 320, 1e9 }).height, expected);
    // The width returned is the width that was asked for.
    EXPECT_EQ(table->sizeThatFits({ 250, 0 }).width, 250);
    // Row 1 of section 1 starts after the table header (33), all of section 0 (75), section 1's
    // header (0.0001) and row 0 (44).
    EXPECT_DOUBLE_EQ(
        table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 1)).origin.y, 33 + 75 + 0.0001 + 44);

    // Grouped tables give untitled sections their standard spacing.
    auto grouped = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 200), UITableViewStyle::Grouped);
    // Only a data source is attached, so heights come from the defaults. The grouped spacing of 18
    // points before and after the single untitled section is all that is added.
    auto plainContent = std::make_shared<Content>();
    plainContent->rows = { { "x" } };
    grouped->setDataSource(plainContent);
    EXPECT_EQ(grouped->sizeThatFits({ 320, 0 }).height, 18 + 44 + 18);
}

TEST_F(UITableViewTest, PlainHeadersStayAtTheTopUntilTheirSectionPushesThemUp)
{
    // Titles are added so both sections get a 28-point header in the plain style.
    content->headerTitles = { { 0, "First" }, { 1, "Second" } };
    table->reloadData();
    // Section 0: header 0..28, rows to 160; section 1: header 160..188.
    struct Case {
        CGFloat offset;
        CGFloat first; // header 0's y, or -1 when it is not shown
        CGFloat second;
    };
    // At offset 50 header 0 is pinned at 50. At offset 150 it would reach 178, past the end of its
    // section at 160, so it is pushed up to 160 - 28 = 132. At offset 300 section 0 has scrolled
    // away and header 1 is pinned at 300.
    for (const Case& c : { Case { 0, 0, 160 }, Case { 50, 50, 160 }, Case { 150, 132, 160 }, Case { 300, -1, 300 } }) {
        table->setContentOffset({ 0, c.offset });
        table->layoutIfNeeded();
        auto first = table->headerViewForSection(0), second = table->headerViewForSection(1);
        EXPECT_EQ(first ? first->frame().origin.y : -1, c.first) << c.offset;
        EXPECT_EQ(second ? second->frame().origin.y : -1, c.second) << c.offset;
        // Above the rows it covers.
        if (first && !table->visibleCells().empty()) {
            const auto& subviews = table->subviews();
            EXPECT_GT(std::find(subviews.begin(), subviews.end(), first) - subviews.begin(),
                std::find(subviews.begin(), subviews.end(), table->visibleCells().front()) - subviews.begin());
        }
    }
    // Pinning moves only the view's frame. The header's rectangle stays at its place in the
    // content, 28 + 3 * 44 = 160.
    EXPECT_EQ(table->rectForHeaderInSection(1).origin.y, 160);
}

TEST_F(UITableViewTest, ATapSelectsUnlessWillSelectRefuses)
{
    struct Case {
        const char* what;
        std::function<std::optional<NSIndexPath>(NSIndexPath)> willSelect;
        std::optional<NSIndexPath> selected;
        Log log;
    };
    // row1 is a1 and row2 is a2. Every case taps row1, and only the willSelect answer changes from
    // case to case.
    const auto row1 = NSIndexPath::indexPathForRow_inSection(1, 0), row2 = NSIndexPath::indexPathForRow_inSection(2, 0);
    const std::vector<Case> cases = {
        { "accepted", [](NSIndexPath p) { return p; }, row1, { "willSelect 0.1", "didSelect 0.1" } },
        { "refused", [](NSIndexPath) { return std::nullopt; }, std::nullopt, { "willSelect 0.1" } },
        { "redirected", [row2](NSIndexPath) { return row2; }, row2, { "willSelect 0.1", "didSelect 0.2" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reload clears any selection left by the previous case, so each case starts
        // unselected.
        table->reloadData();
        table->layoutIfNeeded();
        content->log.clear();
        content->willSelect = c.willSelect;
        tapRow(row1);
        EXPECT_EQ(content->log, c.log);
        EXPECT_EQ(table->indexPathForSelectedRow(), c.selected);
        for (const auto& cell : table->visibleCells())
            EXPECT_EQ(cell->isSelected(), table->indexPathForCell(*cell) == c.selected);
        // The highlight shown while the finger is down is gone once the tap ends, whatever was
        // selected.
        EXPECT_FALSE(table->cellForRowAtIndexPath(row1)->isHighlighted());
    }
}

TEST_F(UITableViewTest, ChoosingAnotherRowDeselectsTheFirstBeforeSelecting)
{
    tapRow(NSIndexPath::indexPathForRow_inSection(0, 0));
    content->log.clear();
    tapRow(NSIndexPath::indexPathForRow_inSection(1, 1));
    // The new row is asked first. The old row is deselected before the new one's didSelect, all in
    // a single tap.
    EXPECT_EQ(content->log, (Log { "willSelect 1.1", "willDeselect 0.0", "didDeselect 0.0", "didSelect 1.1" }));
    EXPECT_FALSE(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0))->isSelected());

    // By code the delegate hears nothing.
    content->log.clear();
    // Selection changes made from code skip every delegate callback.
    table->deselectRowAtIndexPath_animated(NSIndexPath::indexPathForRow_inSection(1, 1), true);
    table->selectRowAtIndexPath_animated_scrollPosition(
        NSIndexPath::indexPathForRow_inSection(2, 0), false, UITableViewScrollPosition::None);
    EXPECT_TRUE(content->log.empty());
    EXPECT_EQ(table->indexPathForSelectedRow(), NSIndexPath::indexPathForRow_inSection(2, 0));
    // Lets the animated deselection run to its end on the clock.
    wait(0.5);
}

TEST_F(UITableViewTest, TouchesThatMayNotSelectSelectNothing)
{
    const auto row = NSIndexPath::indexPathForRow_inSection(1, 0);
    struct Case {
        const char* what;
        std::function<void()> setUp;
    };
    // Each case turns off exactly one path to selection. Each of them must stop the tap before
    // willSelect is even asked.
    const std::vector<Case> cases = {
        { "selection off", [&] { table->setAllowsSelection(false); } },
        { "not highlightable", [&] { content->highlightable = false; } },
        { "editing", [&] { table->setEditing(true); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets all three settings before each case, so one case's setting cannot carry into the
        // next.
        table->setAllowsSelection(true);
        table->setEditing(false);
        content->highlightable = true;
        content->log.clear();
        c.setUp();
        tapRow(row);
        EXPECT_TRUE(content->log.empty());
        EXPECT_FALSE(table->indexPathForSelectedRow());
    }

    // A finger that highlights a row and then scrolls the table selects nothing.
    table->setAllowsSelection(true);
    table->setEditing(false);
    content->highlightable = true;
    // Content y 70 lies in row 1 of section 0 (44 to 88). The cell highlights as soon as the
    // finger is down.
    touches->down(0, table->convertPoint_toView({ 100, 70 }, nullptr));
    EXPECT_TRUE(table->cellForRowAtIndexPath(row)->isHighlighted());
    // Six steps of 12 points move the finger 72 points up. That starts a pan, which drops the
    // highlight.
    for (int i = 1; i <= 6; ++i) {
        wait(1.0 / 60);
        touches->move(0, table->convertPoint_toView({ 100, 70.0 - 12 * i }, nullptr));
    }
    EXPECT_FALSE(table->cellForRowAtIndexPath(row)->isHighlighted());
    touches->up(0);
    // Drains any pending work, so a selection that might have been scheduled would have reached
    // the log.
    loop.runUntilIdle();
    EXPECT_TRUE(content->log.empty());
}

TEST_F(UITableViewTest, DeletingThroughTheEditingControlsCommitsAndAnimatesTheRowAway)
{
    // Editing is turned on without animation, so the editing controls and the indented content
    // view are in place after one layout.
    table->setEditing_animated(true, false);
    table->layoutIfNeeded();
    const auto path = NSIndexPath::indexPathForRow_inSection(1, 0);
    auto cell = table->cellForRowAtIndexPath(path);
    auto control = cell->editingControlForTesting();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(cell->contentView()->frame().origin.x, UITableViewCell::editingIndent);

    // The control's frame is in the cell's coordinates. It is converted to table coordinates, and
    // tap then converts it to window points.
    tap(table->convertPoint_fromView({ CGRectGetMidX(control->frame()), CGRectGetMidY(control->frame()) }, cell.get()));
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    // Lays the cell out after the confirmation opens, so the delete button exists and has its
    // frame before it is tapped.
    cell->layoutIfNeeded();
    auto button = cell->deleteButtonForTesting();
    ASSERT_NE(button, nullptr);
    tap(table->convertPoint_fromView({ CGRectGetMidX(button->frame()), CGRectGetMidY(button->frame()) }, cell.get()));

    // The tap reached Content's commit, which removed the model row and called
    // deleteRowsAtIndexPaths.
    EXPECT_EQ(content->log, (Log { "commit 1 0.1" }));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    // The deleted row's cell fades out; the row below takes its place at once in the model.
    EXPECT_EQ(table->cellForRowAtIndexPath(path)->textLabel()->text(), "a2");
    // The removed cell stays in the table while it animates out, and leaves only after
    // rowAnimationDuration.
    EXPECT_EQ(cell->superview(), table.get());
    wait(UITableView::rowAnimationDuration + 0.1);
    EXPECT_EQ(cell->superview(), nullptr);
    EXPECT_EQ(visibleTexts().front(), "a0");
    EXPECT_EQ(visibleTexts()[1], "a2");
}

TEST_F(UITableViewTest, ASwipeToTheLeftOpensADeletableRowInsteadOfScrolling)
{
    const auto path = NSIndexPath::indexPathForRow_inSection(1, 0);
    // The finger starts at x 250 on the row's middle and moves dx, dy in six steps of 1/60 s.
    // Settling and a layout follow, so every check sees the final state.
    auto swipe = [&](CGFloat dx, CGFloat dy) {
        const CGRect row = table->rectForRowAtIndexPath(path);
        const CGPoint start { 250, CGRectGetMidY(row) };
        touches->down(0, table->convertPoint_toView(start, nullptr));
        for (int i = 1; i <= 6; ++i) {
            wait(1.0 / 60);
            touches->move(0, table->convertPoint_toView({ start.x + dx * i / 6, start.y + dy * i / 6 }, nullptr));
        }
        touches->up(0);
        loop.runUntilIdle();
        table->layoutIfNeeded();
    };
    auto cell = table->cellForRowAtIndexPath(path);

    // Rows that cannot be edited do not open; neither does a swipe to the right or a short one.
    content->editable = false;
    swipe(-120, 0);
    content->editable = true;
    swipe(120, 0);
    swipe(-20, 0);
    EXPECT_FALSE(cell->showingDeleteConfirmation());
    EXPECT_EQ(cell->deleteButtonForTesting(), nullptr);

    // A left swipe with a little vertical movement still opens the row. The table does not scroll,
    // and nothing is selected.
    swipe(-120, 10);
    EXPECT_TRUE(cell->showingDeleteConfirmation());
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_FALSE(table->indexPathForSelectedRow());
    auto button = cell->deleteButtonForTesting();
    ASSERT_NE(button, nullptr);
    // The delete button ends at the cell's right edge, 320 points.
    EXPECT_EQ(button->frame().maxX(), 320);
    // The table is not in editing mode, so the swipe shows the delete button without the editing
    // control.
    EXPECT_EQ(cell->editingControlForTesting(), nullptr);

    // The next touch elsewhere only closes it; opened again, its button deletes the row.
    tapRow(NSIndexPath::indexPathForRow_inSection(0, 1));
    EXPECT_FALSE(cell->showingDeleteConfirmation());
    EXPECT_FALSE(table->indexPathForSelectedRow());
    swipe(-120, 0);
    button = cell->deleteButtonForTesting();
    ASSERT_NE(button, nullptr);
    // Tapping the delete button commits through Content, as the editing controls did.
    tap(table->convertPoint_fromView({ CGRectGetMidX(button->frame()), CGRectGetMidY(button->frame()) }, cell.get()));
    EXPECT_EQ(content->log, (Log { "commit 1 0.1" }));
    wait(UITableView::rowAnimationDuration + 0.1);
}

TEST_F(UITableViewTest, UpdatesThatDisagreeWithTheDataSourceThrow)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> update;
    };
    // Arguments are row first, then section, as indexPathForRow_inSection takes them.
    const auto at = [](uint64_t row, uint64_t section) { return NSIndexPath::indexPathForRow_inSection(row, section); };
    // Each case leaves the model and the update out of step. Removing a row from section 0 and
    // inserting nothing leaves the table expecting 3 rows where the data source says 2. Adding a
    // row gives 4 rows, so an insert at row 5 lies past the new end. Going to 3 sections or to 1
    // section, neither matches an empty or impossible section delete.
    const std::vector<Case> cases = {
        { "deleted row not removed", [] {},
            [&] { table->deleteRowsAtIndexPaths_withRowAnimation({ at(0, 0) }, UITableViewRowAnimation::None); } },
        { "row removed, none deleted", [&] { content->rows[0].pop_back(); },
            [&] { table->insertRowsAtIndexPaths_withRowAnimation({}, UITableViewRowAnimation::None); } },
        { "deleting a row that was not there", [&] { content->rows[0].pop_back(); },
            [&] { table->deleteRowsAtIndexPaths_withRowAnimation({ at(3, 0) }, UITableViewRowAnimation::None); } },
        { "inserting past the new end", [&] { content->rows[0].push_back("n"); },
            [&] { table->insertRowsAtIndexPaths_withRowAnimation({ at(5, 0) }, UITableViewRowAnimation::None); } },
        { "section added, none inserted", [&] { content->rows.push_back({}); },
            [&] { table->deleteSections_withRowAnimation({}, UITableViewRowAnimation::None); } },
        { "deleting a section that was not there", [&] { content->rows.pop_back(); },
            [&] {
                table->deleteSections_withRowAnimation(NSIndexSet::indexSetWithIndex(5), UITableViewRowAnimation::None);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the 3 plus 20 rows and reloads, so every case changes the same starting model.
        content->rows = { numbered("a", 3), numbered("b", 20) };
        table->reloadData();
        c.change();
        // Only a NamedException is caught. Any other exception escapes and fails the test, and so
        // does returning normally.
        try {
            c.update();
            ADD_FAILURE() << "no exception";
        } catch (const NamedException& e) {
            EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
        }
    }
}

TEST_F(UITableViewTest, UpdatesMoveCellsAndTheSelectionWithTheirRows)
{
    // Selects b0, row 0 of section 1, before the update.
    table->selectRowAtIndexPath_animated_scrollPosition(
        NSIndexPath::indexPathForRow_inSection(0, 1), false, UITableViewScrollPosition::None);
    auto b0 = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 1));
    bool completed = false;
    table->performBatchUpdates_completion(
        [&] {
            // A new first section, and in the old first section a2 goes and n0 comes first.
            content->rows.insert(content->rows.begin(), std::vector<std::string> { "s" });
            content->rows[1].erase(content->rows[1].begin() + 2);
            content->rows[1].insert(content->rows[1].begin(), "n0");
            table->insertSections_withRowAnimation(NSIndexSet::indexSetWithIndex(0), UITableViewRowAnimation::Fade);
            // The delete uses the path from before the update (a2 was row 2 of section 0). The
            // insert uses the path after it (n0 is row 0 of the shifted section 1).
            table->deleteRowsAtIndexPaths_withRowAnimation(
                { NSIndexPath::indexPathForRow_inSection(2, 0) }, UITableViewRowAnimation::Fade);
            table->insertRowsAtIndexPaths_withRowAnimation(
                { NSIndexPath::indexPathForRow_inSection(0, 1) }, UITableViewRowAnimation::Fade);
        },
        [&](bool finished) { completed = finished; });

    // The new section 0 pushes b0 to section 2. The selection and b0's cell object move with the
    // row rather than being rebuilt.
    EXPECT_EQ(table->indexPathForSelectedRow(), NSIndexPath::indexPathForRow_inSection(0, 2));
    EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 2)), b0);
    EXPECT_TRUE(b0->isSelected());
    // The completion runs with finished only after the row animations end on the clock.
    EXPECT_FALSE(completed);
    wait(UITableView::rowAnimationDuration + 0.1);
    EXPECT_TRUE(completed);
    EXPECT_EQ(visibleTexts(), (std::vector<std::string> { "s", "n0", "a0", "a1", "b0" }));
}

TEST_F(UITableViewTest, ReloadsAskAgainAndClearTheSelection)
{
    // Selects a0 first, so the later reloadData has a selection to clear.
    tapRow(NSIndexPath::indexPathForRow_inSection(0, 0));
    content->rows[0][0] = "changed";
    // The reload asks the data source again for the row, which now says "changed".
    table->reloadRowsAtIndexPaths_withRowAnimation(
        { NSIndexPath::indexPathForRow_inSection(0, 0) }, UITableViewRowAnimation::None);
    table->layoutIfNeeded();
    EXPECT_EQ(visibleTexts().front(), "changed");

    // Section 5 does not exist, so the reload throws instead of being ignored.
    EXPECT_THROW(
        table->reloadSections_withRowAnimation(NSIndexSet::indexSetWithIndex(5), UITableViewRowAnimation::None),
        NamedException);

    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_FALSE(table->indexPathForSelectedRow());
    for (const auto& cell : table->visibleCells())
        EXPECT_FALSE(cell->isSelected());
}

// A section whose number of rows changed reloads with the fade: its old rows fade out while the
// new ones fade in, and the sections after it move with them.
TEST_F(UITableViewTest, ASectionReloadsWithTheFadeWhenItsNumberOfRowsChanged)
{
    // Selects b0 in section 1. The section reload still clears it.
    tapRow(NSIndexPath::indexPathForRow_inSection(1, 0));
    const auto oldFirst = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
    ASSERT_TRUE(oldFirst);
    // Section 0 drops from 3 rows to 1, so the reload cannot reuse the old rows one for one.
    content->rows[0] = { "x" };
    table->beginUpdates();
    table->reloadSections_withRowAnimation(NSIndexSet::indexSetWithIndex(0), UITableViewRowAnimation::Fade);
    table->endUpdates();
    EXPECT_FALSE(table->indexPathForSelectedRow());
    const auto newFirst = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
    ASSERT_TRUE(newFirst);
    EXPECT_EQ(newFirst->textLabel()->text(), "x");
    EXPECT_EQ(oldFirst->superview(), table.get()) << "the old row is still fading out";
    wait(UITableView::rowAnimationDuration / 2);
    // Halfway through the fade the old cell is only partly transparent, and the new cell has not
    // yet reached full opacity.
    EXPECT_GT(oldFirst->presentationAlpha(), 0.05);
    EXPECT_LT(oldFirst->presentationAlpha(), 0.95);
    EXPECT_LT(newFirst->presentationAlpha(), 0.95) << "the new row fades in";
    wait(UITableView::rowAnimationDuration);
    EXPECT_EQ(visibleTexts(), (std::vector<std::string> { "x", "b0", "b1", "b2", "b3" }));
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
}

TEST_F(UITableViewTest, ScrollingToARowPutsItWhereAsked)
{
    // Row 10 of section 1 is row 13 overall: 13 * 44 = 572, ending at 616.
    const auto row = NSIndexPath::indexPathForRow_inSection(10, 1); // content y 572 ... 616
    struct Case {
        UITableViewScrollPosition position;
        CGFloat offset;
    };
    // Top puts the row's top at the offset (572). Middle centres it: 572 + 22 - 110 = 484. Bottom
    // puts its end at the view's bottom: 616 - 220 = 396.
    for (const Case& c : { Case { UITableViewScrollPosition::Top, 572 },
             Case { UITableViewScrollPosition::Middle, 484 }, Case { UITableViewScrollPosition::Bottom, 396 } }) {
        table->setContentOffset({ 0, 0 });
        table->scrollToRowAtIndexPath_atScrollPosition_animated(row, c.position, false);
        EXPECT_EQ(table->contentOffset().y, c.offset) << int(c.position);
    }
    // None scrolls the least, and never past the content's end.
    table->scrollToRowAtIndexPath_atScrollPosition_animated(row, UITableViewScrollPosition::None, false);
    EXPECT_EQ(table->contentOffset().y, 396);
    // Row 19 would start at 968, but the offset stops at the content's end, 1012 - 220 = 792.
    table->scrollToRowAtIndexPath_atScrollPosition_animated(
        NSIndexPath::indexPathForRow_inSection(19, 1), UITableViewScrollPosition::Top, false);
    EXPECT_EQ(table->contentOffset().y, 23 * 44 - 220);
    table->layoutIfNeeded();
    EXPECT_EQ(visibleTexts().back(), "b19");

    // The animated scroll reaches the same offset once scrollAnimationDuration has passed on the
    // clock.
    table->scrollToRowAtIndexPath_atScrollPosition_animated(row, UITableViewScrollPosition::Top, true);
    wait(UIScrollView::scrollAnimationDuration + 0.1);
    EXPECT_EQ(table->contentOffset().y, 572);
    try {
        // Section 1 has rows 0 to 19, so asking for row 20 throws NSRangeException.
        table->scrollToRowAtIndexPath_atScrollPosition_animated(
            NSIndexPath::indexPathForRow_inSection(20, 1), UITableViewScrollPosition::Top, false);
        ADD_FAILURE() << "no exception";
    } catch (const NamedException& e) {
        EXPECT_EQ(e.name(), "NSRangeException");
    }
}

// ---- Cells ----

class UITableViewCellTest : public tavric::test::ViewTreeTest { };

TEST_F(UITableViewCellTest, EveryLayoutPassStartsFromScratch)
{
    // The cell is laid out on its own, outside any table.
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Subtitle, "C");
    cell->setFrame(CGRectMake(0, 0, 320, 60));
    cell->textLabel()->setText("Title");
    cell->detailTextLabel()->setText("Detail");
    cell->imageView()->setImage(solidImage(30, 20));
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    cell->setBackgroundView(UIView::init());
    cell->layoutIfNeeded();

    const CGRect text = cell->textLabel()->frame(), detail = cell->detailTextLabel()->frame();
    // The image takes a 15-point margin and is centred in the 60-point height: (60 - 20) / 2 = 20.
    // The text starts 15 points after it, at 15 + 30 + 15 = 60.
    EXPECT_EQ(cell->imageView()->frame(), CGRectMake(15, 20, 30, 20));
    EXPECT_EQ(text.origin.x, 60);
    EXPECT_EQ(detail.origin.y, text.maxY());
    // The title and detail are stacked with no gap, and the pair is centred on the cell's middle,
    // y 30.
    EXPECT_NEAR(text.minY() + (detail.maxY() - text.minY()) / 2, 30, 0.5);
    // The chevron sits 15 points from the right edge, centred; the content ends 10 points before it.
    const CGRect accessory = cell->builtInAccessoryViewForTesting()->frame();
    // The chevron is 8 by 13, so its x is 320 - 15 - 8 = 297.
    EXPECT_EQ(accessory, CGRectMake(320 - 15 - 8, 24, 8, 13));
    EXPECT_EQ(cell->contentView()->frame().maxX(), accessory.minX() - 10);
    EXPECT_EQ(cell->backgroundView()->frame(), cell->bounds());

    // A subclass or caller that moved things in the last pass is undone by the next one.
    cell->textLabel()->setFrame(CGRectMake(99, 99, 9, 9));
    cell->backgroundView()->setFrame(CGRectMake(0, 0, 320, 61));
    cell->imageView()->setImage(nullptr);
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
    // With no image, the text goes back to the 15-point margin, and the image view's frame becomes
    // zero.
    EXPECT_EQ(cell->textLabel()->frame().origin.x, 15);
    EXPECT_EQ(cell->textLabel()->frame().size.height, text.height());
    EXPECT_EQ(cell->imageView()->frame(), CGRectZero);
    EXPECT_EQ(cell->backgroundView()->frame(), cell->bounds());

    // A content view emptied of everything gets its built-in parts back, behind what comes after.
    auto control = UIView::init();
    // Iterates over a copy, because removeFromSuperview changes the content view's subview list
    // while the loop runs.
    for (const auto& view : std::vector<std::shared_ptr<UIView>>(cell->contentView()->subviews()))
        view->removeFromSuperview();
    cell->contentView()->addSubview(control);
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
    // The next layout puts both labels back in the content view, below the view added after them.
    EXPECT_EQ(cell->textLabel()->superview(), cell->contentView().get());
    EXPECT_EQ(cell->detailTextLabel()->superview(), cell->contentView().get());
    EXPECT_EQ(cell->contentView()->subviews().back(), control);

    // The default style has no detail label; its text fills the height.
    auto plain = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, std::nullopt);
    plain->setFrame(CGRectMake(0, 0, 200, 44));
    plain->layoutIfNeeded();
    EXPECT_EQ(plain->detailTextLabel(), nullptr);
    // The default style has no detail label. Its text spans the full height, with 15-point margins
    // on both sides: 200 - 30 = 170.
    EXPECT_EQ(plain->textLabel()->frame(), CGRectMake(15, 0, 170, 44));
}

TEST_F(UITableViewCellTest, HighlightAndSelectionShowTheSelectedBackground)
{
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "C");
    auto selected = UIView::init();
    cell->setSelectedBackgroundView(selected);
    cell->layoutIfNeeded();
    // The selected background stays hidden until the cell is highlighted or selected. The
    // highlight also reaches the text label.
    EXPECT_TRUE(selected->isHidden());
    cell->setHighlighted(true);
    EXPECT_FALSE(selected->isHidden());
    EXPECT_TRUE(cell->textLabel()->isHighlighted());
    cell->setHighlighted(false);
    cell->setSelected(true);
    EXPECT_FALSE(selected->isHidden());
    // Preparing for reuse clears the selection and hides the selected background again.
    cell->prepareForReuse();
    EXPECT_TRUE(selected->isHidden());
    EXPECT_FALSE(cell->isSelected());
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    // With selection style None, even a selected cell keeps the selected background hidden.
    cell->setSelected(true);
    EXPECT_TRUE(selected->isHidden());
}

} // namespace
