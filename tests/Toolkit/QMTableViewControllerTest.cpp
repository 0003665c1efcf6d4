/*
 * Tests the themed table page controller and its indexed subclass, which sorts named items into
 * letter sections and shows an index strip. Test pages come only from static make functions, which
 * build the page and then call connectTable. The fixture sets English so the index has 27 titles,
 * A to Z and #, and show places a page's view over the whole window. The strip tests drive touches
 * through a synthesizer and read the sections the strip reports to TagPage. Two tests also write
 * PNG renderings beside the test binary and check pixel brightness.
 */
#include "ToolkitFixture.h"

#include "NSLocale.h"
#include "QMGroupedTableViewCell.h"
#include "QMIndexedTableViewController.h"
#include "QMTableViewController.h"
#include "QMUIAppearance.h"
#include "TableIndexView.h"
#include "PixelTestSupport.h"
#include "PopoverMenuManager.h"
#include "TouchSynthesizer.h"
#include "UIColor.h"
#include "UILabel.h"
#include "UIWindow.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace platform;

namespace {

// A page with three sections of rows, the way menu pages subclass the base.
class ThreeSectionPage : public QMTableViewController {
public:
    // The constructor is private, so a page exists only through here, with connectTable called on
    // the finished shared object.
    static std::shared_ptr<ThreeSectionPage> make()
    {
        std::shared_ptr<ThreeSectionPage> page(new ThreeSectionPage);
        page->connectTable();
        return page;
    }
    int64_t numberOfSectionsInTableView(UITableView&) override { return 3; }
    // 1, 2 and 3 rows: six in all.
    int64_t tableView_numberOfRowsInSection(UITableView&, int64_t section) override { return section + 1; }
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& table, NSIndexPath path) override
    {
        // Unchecked cast: every cell queued under "MenuCell" is one this page created as a grouped
        // cell.
        auto cell
            = std::static_pointer_cast<QMGroupedTableViewCell>(table.dequeueReusableCellWithIdentifier("MenuCell"));
        if (!cell)
            cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "MenuCell");
        // Set on each use, since a reused cell may come from a row in another position.
        cell->configureGroupPositionAtIndexPath_withTableView(path, table);
        cell->textLabel()->setText("Row " + std::to_string(path.section) + "." + std::to_string(path.row()));
        return cell;
    }

private:
    ThreeSectionPage()
        : QMTableViewController(UITableViewStyle::Grouped)
    {
    }
};

// An indexable item whose name is fixed when it is made.
class Named : public Indexable {
public:
    explicit Named(std::string name)
        : m_name(std::move(name))
    {
    }
    std::string indexableName() const override { return m_name; }

private:
    std::string m_name;
};

std::vector<std::shared_ptr<Indexable>> items(const std::vector<std::string>& names)
{
    std::vector<std::shared_ptr<Indexable>> list;
    for (const auto& name : names)
        list.push_back(std::make_shared<Named>(name));
    return list;
}

// The indexed page that lists tags: rows of named items.
class TagPage : public QMIndexedTableViewController {
public:
    static std::shared_ptr<TagPage> make()
    {
        std::shared_ptr<TagPage> page(new TagPage);
        page->connectTable();
        return page;
    }
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& table, NSIndexPath path) override
    {
        auto cell = std::static_pointer_cast<QMGroupedTableViewCell>(table.dequeueReusableCellWithIdentifier("Tag"));
        if (!cell)
            cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "Tag");
        cell->textLabel()->setText(tableItemForIndexPath(path)->indexableName());
        return cell;
    }
    // Every section the strip reports, in order, recorded before the base class handles it.
    std::vector<uint64_t> swipes;
    void tableIndexView_didSwipeToSection(TableIndexView& strip, uint64_t section) override
    {
        swipes.push_back(section);
        QMIndexedTableViewController::tableIndexView_didSwipeToSection(strip, section);
    }

private:
    TagPage()
        : QMIndexedTableViewController(UITableViewStyle::Plain)
    {
    }
};

class QMTableViewControllerTest : public tavric::test::ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // The collation then yields A to Z plus #: the 27 titles the tests count.
        NSLocale::setPreferredLanguagesForTesting({ "en" });
        window = UIWindow::init();
    }
    void TearDown() override
    {
        // Released before the base teardown, while the toolkit is still up.
        window.reset();
        ToolkitTest::TearDown();
    }
    // The page's view fills the window.
    void show(const std::shared_ptr<UIViewController>& page)
    {
        page->view()->setFrame(window->bounds());
        window->addSubview(page->view());
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }

    std::shared_ptr<UIWindow> window;
};

// A new grouped page is its table's data source, uses the theme's separator inset of 60 and
// separator colour, and clears its selection on appearing.
TEST_F(QMTableViewControllerTest, APageOwnsAThemedTableAndAnswersTheDefaults)
{
    auto page = QMTableViewController::initWithStyle(UITableViewStyle::Grouped);
    const auto& table = page->qmTableView();
    EXPECT_EQ(table->style(), UITableViewStyle::Grouped);
    EXPECT_EQ(table->dataSource(), std::static_pointer_cast<UITableViewDataSource>(page));
    EXPECT_EQ(table->separatorInset().left, 60);
    EXPECT_TRUE(UIColor::isEqual(table->separatorColor(), QMUIAppearance::tableViewSeparatorColor()));
    EXPECT_TRUE(table->showsVerticalScrollIndicator());
    EXPECT_TRUE(page->clearsSelectionOnViewWillAppear());
    EXPECT_EQ(QMTableViewController::init()->qmTableView()->style(), UITableViewStyle::Plain);

    // One empty section: a 30-point header and the final footer of 30.
    EXPECT_EQ(table->numberOfSections(), 1);
    // Height 60 is the one empty section's header of 30 plus the closing footer of 30.
    EXPECT_EQ(page->preferredViewSizeForAppropriatePopoverSizing(), CGSizeMake(QMUIAppearance::menuWidth(), 60));
}

TEST_F(QMTableViewControllerTest, OnlyTheLastSectionHasTheTallFooterAndThePopoverSizeIsTheSum)
{
    auto page = ThreeSectionPage::make();
    auto& table = *page->qmTableView();
    table.setRowHeight(50);
    EXPECT_EQ(table.rectForFooterInSection(0).size.height, 1);
    EXPECT_EQ(table.rectForFooterInSection(1).size.height, 1);
    // Only the last section's footer is 30; the others are 1.
    EXPECT_EQ(table.rectForFooterInSection(2).size.height, 30);
    EXPECT_EQ(table.rectForHeaderInSection(1).size.height, 30);
    // 3 headers of 30, 6 rows of 50, footers 1 + 1 + 30.
    EXPECT_EQ(page->preferredViewSizeForAppropriatePopoverSizing().height, 90 + 300 + 32);
}

TEST_F(QMTableViewControllerTest, AppearingReloadsAcceptsSelectionsAgainAndClearsTheSelection)
{
    auto page = ThreeSectionPage::make();
    show(page);
    auto& table = *page->qmTableView();
    // Pinned below the status bar.
    EXPECT_EQ(table.frame(), CGRectMake(0, 20, 1024, 748));
    const auto row = NSIndexPath::indexPathForRow_inSection(1, 2);
    // The page disappears, and then a selection and a ban on selecting are made while it is away,
    // for the reappearance to undo.
    page->beginAppearanceTransition(false, false);
    page->endAppearanceTransition();
    table.selectRowAtIndexPath_animated_scrollPosition(row, false, UITableViewScrollPosition::None);
    table.setAllowsSelection(false);
    page->beginAppearanceTransition(true, false);
    page->endAppearanceTransition();
    EXPECT_TRUE(table.allowsSelection());
    EXPECT_FALSE(table.indexPathForSelectedRow());
    window->layoutIfNeeded();
    // Reappearing reloaded the table, so the row shows current text; path (1, 2) is row 1 of
    // section 2.
    EXPECT_EQ(table.cellForRowAtIndexPath(row)->textLabel()->text(), "Row 2.1");
    // The middle of section 2's three rows.
    EXPECT_EQ(std::static_pointer_cast<QMGroupedTableViewCell>(table.cellForRowAtIndexPath(row))->cellPosition(), 3);

    page->setEditing_animated(true, false);
    EXPECT_TRUE(page->isEditing());
    EXPECT_TRUE(table.isEditing());
}

// A title leads to the last section whose letter is at or before it, or to 0 when none is. With
// sections B and M: A, B, C and L give 0, while M, Z and # give 1. With Z and #, only # gives 1.
// With no items, every title gives 0.
TEST_F(QMTableViewControllerTest, EveryIndexTitleLeadsToTheLastSectionWithItemsAtOrBeforeIt)
{
    auto page = TagPage::make();
    auto& table = *page->qmTableView();
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> sections;
        std::map<std::string, int64_t> titleToSection;
    };
    const Case cases[] = {
        { { "mountain", "Moon", "mist" }, { "M" }, { { "A", 0 }, { "M", 0 }, { "Z", 0 }, { "#", 0 } } },
        { { "moon", "bridge", "Mist", "beach" }, { "B", "M" },
            { { "A", 0 }, { "B", 0 }, { "C", 0 }, { "L", 0 }, { "M", 1 }, { "Z", 1 }, { "#", 1 } } },
        { { "2020", "zoo" }, { "Z", "#" }, { { "A", 0 }, { "Y", 0 }, { "Z", 0 }, { "#", 1 } } },
        { {}, {}, { { "A", 0 }, { "#", 0 } } },
    };
    for (const Case& c : cases) {
        page->setupIndexedObjects(items(c.names));
        table.reloadData();
        EXPECT_EQ(page->sectionTitles(), c.sections);
        // The index always lists all 27 titles, whatever sections exist.
        EXPECT_EQ(page->sectionIndexTitles().size(), 27u);
        for (const auto& [title, section] : c.titleToSection)
            EXPECT_EQ(page->tableView_sectionForSectionIndexTitle_atIndex(table, title, 0), section) << title;
        EXPECT_EQ(table.numberOfSections(), int64_t(c.sections.size()));
    }
    // An unknown title also gives 0.
    EXPECT_EQ(page->tableView_sectionForSectionIndexTitle_atIndex(table, "not a title", 3), 0);

    auto list = items({ "moon", "bridge", "Mist", "beach" });
    page->setupIndexedObjects(list);
    table.reloadData();
    // Each section sorted by the collation: beach, bridge | Mist, moon.
    EXPECT_EQ(page->tableItemForIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0))->indexableName(), "bridge");
    EXPECT_EQ(page->tableItemForIndexPath(NSIndexPath::indexPathForRow_inSection(0, 1))->indexableName(), "Mist");
    // Row 2 of the two-row section 0, and section 2 that does not exist, both give null.
    EXPECT_EQ(page->tableItemForIndexPath(NSIndexPath::indexPathForRow_inSection(2, 0)), nullptr);
    EXPECT_EQ(page->tableItemForIndexPath(NSIndexPath::indexPathForRow_inSection(0, 2)), nullptr);
    // list[0] is "moon", the second row of the M section.
    EXPECT_EQ(page->indexPathForIndexable(*list[0]), NSIndexPath::indexPathForRow_inSection(1, 1));
    // A different object with the same name gets no path.
    EXPECT_FALSE(page->indexPathForIndexable(Named("moon")));
    EXPECT_EQ(table.rectForHeaderInSection(0).size.height, 32);
}

// ---- The index strip ----

class TableIndexViewTest : public QMTableViewControllerTest {
protected:
    // A tag page on screen whose table is `rows` rows of 44 points under a 44-point navigation bar.
    std::shared_ptr<TagPage> showTags(int rows)
    {
        std::vector<std::string> names;
        for (int i = 0; i < rows; ++i)
            names.push_back(std::string(1, char(i % 2 ? 'm' : 'b')).append(std::to_string(i)));
        auto page = TagPage::make();
        page->setupIndexedObjects(items(names));
        // As in a menu popover.
        page->view()->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
        show(page);
        // The strip is made on appearing, so the page has to go through an appearance after being
        // shown.
        page->beginAppearanceTransition(true, false);
        page->endAppearanceTransition();
        window->layoutIfNeeded();
        return page;
    }
    // Points are given in the strip's content view and converted to window coordinates. Ended
    // lifts the finger wherever it is, ignoring the point.
    void touchStrip(int finger, const TableIndexView& strip, CGPoint inContent, UITouchPhase phase)
    {
        const CGPoint p = strip.contentView()->convertPoint_toView(inContent, nullptr);
        if (phase == UITouchPhase::Began)
            touches->down(finger, p);
        else if (phase == UITouchPhase::Moved)
            touches->move(finger, p);
        else
            touches->up(finger);
    }
    std::unique_ptr<TouchSynthesizer> touches;
};

TEST_F(TableIndexViewTest, AShortTableHasNoStripAndALongOneGetsOneOnEveryAppearance)
{
    auto page = showTags(10);
    EXPECT_EQ(page->indexView(), nullptr);

    // 80 rows of 44 points plus headers is more than four window heights.
    page = showTags(80); // 80 x 44 + headers, over 4 x 768
    auto strip = page->indexView();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->superview(), page->view().get());
    EXPECT_EQ(strip->delegate(), page);
    // For people to look at: the list with its strip at the right.
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "IndexedTablePage.png";
    EXPECT_TRUE(page->view()->renderToPNG(png.string(), 1)) << png;
    page->beginAppearanceTransition(false, false);
    page->endAppearanceTransition();
    // Disappearing removes the strip; the next appearance builds a different one.
    EXPECT_EQ(strip->superview(), nullptr);
    page->beginAppearanceTransition(true, false);
    page->endAppearanceTransition();
    ASSERT_NE(page->indexView(), nullptr);
    EXPECT_NE(page->indexView(), strip);
}

// The strip is 60 points wide at the right edge, starting at the given y. Its bar is 20 wide,
// inset 5 from top and bottom, and the titles area is inset 10 at the top and H - 30 tall.
TEST_F(TableIndexViewTest, TheStripSpreadsItsTitlesOverTheTablesHeight)
{
    auto page = showTags(4);
    auto table = page->qmTableView();
    const CGFloat H = table->bounds().height();
    auto strip = TableIndexView::initWithTableView_yOrigin(table, 44);
    EXPECT_EQ(strip->frame(), CGRectMake(1024 - 60, 44, 60, H - 44));
    EXPECT_EQ(strip->backgroundView()->frame(), CGRectMake(40, 5, 20, H - 10));
    EXPECT_EQ(strip->contentView()->frame(), CGRectMake(0, 10, 20, H - 30));
    ASSERT_EQ(strip->numberOfSections(), 27u);
    const auto& labels = strip->contentView()->subviews();
    ASSERT_EQ(labels.size(), 27u);
    // Free height is split over 26 gaps, floored, plus the 12-point label. For example, if H - 30
    // is 700: (700 - 324) / 26 = 14.46, which floors to 14, giving a step of 26 and the last label
    // at y 676.
    const CGFloat step = std::floor(float((H - 30 - 12 * 27) / 26)) + 12;
    EXPECT_EQ(labels[26]->frame(), CGRectMake(0, step * 26, 20, 12));
    EXPECT_EQ(std::static_pointer_cast<UILabel>(labels[1])->text(), "B");
}

TEST_F(TableIndexViewTest, SwipingOverTheTitlesReportsEachNewSectionAndScrollsTheTable)
{
    auto page = showTags(80);
    auto strip = page->indexView();
    ASSERT_NE(strip, nullptr);
    touches = std::make_unique<TouchSynthesizer>(window);
    const CGFloat h = strip->contentView()->bounds().height();
    // The middle of title i's band when the content height is shared evenly among 27 titles.
    auto yFor = [h](int title) { return (title + 0.5) * h / 27; };

    // A, then B: both lead to the B section (0), which is current already.
    touchStrip(0, *strip, { 10, yFor(0) }, UITouchPhase::Began);
    touchStrip(0, *strip, { 10, yFor(1) }, UITouchPhase::Moved);
    EXPECT_TRUE(page->swipes.empty());
    // Down to P (section M, 1), past the end (capped at "#", still 1), back to C (0).
    touchStrip(0, *strip, { 10, yFor(15) }, UITouchPhase::Moved);
    touchStrip(0, *strip, { 10, h + 300 }, UITouchPhase::Moved);
    touchStrip(0, *strip, { 10, yFor(2) }, UITouchPhase::Moved);
    touchStrip(0, *strip, { 10, -50 }, UITouchPhase::Moved);
    // Only changes are reported. P gives M (1); below the end is clamped to #, still 1; C gives 0;
    // above the top is A, still 0.
    EXPECT_EQ(page->swipes, (std::vector<uint64_t> { 1, 0 }));
    touchStrip(0, *strip, {}, UITouchPhase::Ended);
    EXPECT_EQ(strip->currentSection(), 0u);

    // U leads to the M section. After a tap, one run loop second lets the scroll finish.
    touchStrip(0, *strip, { 10, yFor(20) }, UITouchPhase::Began);
    touchStrip(0, *strip, {}, UITouchPhase::Ended);
    loop.advance(1);
    // Row 0 of the M section at the top, below the safe area.
    auto& table = *page->qmTableView();
    EXPECT_NEAR(table.contentOffset().y + table.adjustedContentInset().top,
        table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 1)).origin.y, 1e-6);

    // Beside the bar the touch goes to the page's view, not the strip.
    const CGPoint beside = strip->convertPoint_toView({ 10, 100 }, strip->superview());
    EXPECT_EQ(page->view()->hitTest_withEvent(beside, nullptr), page->view());
}

TEST_F(TableIndexViewTest, AStripWithoutTitlesIgnoresTouches)
{
    auto page = showTags(4);
    // A table whose source is no indexed page gives the strip no titles.
    auto plain = QMTableViewController::init();
    plain->qmTableView()->setFrame(CGRectMake(0, 0, 320, 600));
    auto strip = TableIndexView::initWithTableView_yOrigin(plain->qmTableView(), 0);
    EXPECT_EQ(strip->numberOfSections(), 0u);
    EXPECT_TRUE(strip->contentView()->subviews().empty());
    strip->setDelegate(page);
    strip->setFrame(CGRectMake(900, 100, 60, 600));
    window->addSubview(strip);
    touches = std::make_unique<TouchSynthesizer>(window);
    // The top, the middle and far below the strip all produce no report and no current section.
    for (CGFloat y : { 0.0, 100.0, 5000.0 }) {
        touchStrip(0, *strip, { 10, y }, UITouchPhase::Began);
        touchStrip(0, *strip, {}, UITouchPhase::Ended);
    }
    EXPECT_TRUE(page->swipes.empty());
    EXPECT_EQ(strip->currentSection(), 0u);
}

} // namespace

TEST_F(TableIndexViewTest, TheStripsLettersStandAboveTheHeaderBand)
{
    // As in its menu popover: the page over the popover's dark box.
    window->setBackgroundColor(UIColor::colorWithWhite_alpha(PopoverMenuManager::popoverBackgroundWhite, 1));
    auto page = showTags(80);
    auto strip = page->indexView();
    ASSERT_NE(strip, nullptr);
    // Added last, so it is drawn over the table and its pinned headers.
    EXPECT_EQ(page->view()->subviews().back(), strip) << "over the table and its headers";
    ASSERT_TRUE(window->displayIfNeeded());
    auto screen = window->backingImage();
    ASSERT_NE(screen, nullptr);
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "IndexedTableInPopover.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 1)) << png;

    // The first title, "A", lies over the pinned header of the first section: its ink is
    // brighter than the band beside it.
    const auto& first = strip->contentView()->subviews().front();
    const CGRect letter = first->convertRect_toView(first->bounds(), nullptr);
    const auto header = page->qmTableView()->headerViewForSection(0);
    ASSERT_NE(header, nullptr);
    const CGRect band = header->convertRect_toView(header->bounds(), nullptr);
    ASSERT_TRUE(CGRectIntersectsRect(letter, band));
    // Point coordinates are doubled into the pixel image, and the first channel of that pixel is
    // read.
    auto at = [&](double x, double y) {
        return int(tavric::test::pixelAt(*screen, uint32_t(std::lround(x * 2)), uint32_t(std::lround(y * 2)))[0]);
    };
    int ink = 0;
    // Half-point steps visit each pixel of the letter's box at that doubling, keeping the
    // brightest.
    for (double x = letter.minX(); x < letter.maxX(); x += 0.5) {
        for (double y = letter.minY(); y < letter.maxY(); y += 0.5)
            ink = std::max(ink, at(x, y));
    }
    // The band 30 points left of the letter, at its middle height, is the comparison: the letter
    // must be more than 60 brighter.
    EXPECT_GT(ink, at(letter.minX() - 30, CGRectGetMidY(letter)) + 60);
}
