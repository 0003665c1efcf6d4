/*
 * Exercises the collection view against a flow-layout grid and a Content object that is at once
 * data source, delegate and prefetch source, logging what the view asks of it. The fixture places
 * a 320 by 300 view in the window, registers TestCell and TestHeader under the identifiers Content
 * dequeues with, and loads 30 and 10 items. Tests change Content's items, then reload or issue
 * batch updates and check frames, reuse, selection, prefetching and scrolling against numbers
 * worked from the grid's arithmetic. Touches go through the TouchTest synthesizer in window
 * coordinates, and a consistency guard counts the update mismatches each test declares.
 */
#include "CollectionViewTestSupport.h"
#include "TouchTestSupport.h"

#include "NamedException.h"
#include "UICollectionView.h"

#include <map>
#include <numeric>
#include <string>
#include <vector>

using namespace platform;
using tavric::test::CollectionViewConsistencyGuard;
using tavric::test::TouchTest;
using Log = std::vector<std::string>;

namespace {

// Renders a path as "section.item", the form used in the delegate and prefetch logs.
std::string name(NSIndexPath path) { return std::to_string(path.section) + "." + std::to_string(path.item); }

NSIndexPath item(uint64_t item, uint64_t section = 0) { return NSIndexPath::indexPathForItem_inSection(item, section); }

// A cell that shows which item it was configured for and counts its reuses.
class TestCell : public UICollectionViewCell {
public:
    static std::shared_ptr<TestCell> initWithFrame(CGRect frame) { return std::shared_ptr<TestCell>(new TestCell(frame)); }
    void prepareForReuse() override
    {
        UICollectionViewCell::prepareForReuse();
        // Counts every pass through reuse and clears the label, so a reused cell shows nothing
        // until it is configured again.
        ++reuses;
        shown.clear();
    }
    std::string shown;
    int reuses = 0;

private:
    explicit TestCell(CGRect frame) : UICollectionViewCell(frame) { }
};

class TestHeader : public UICollectionReusableView {
public:
    static std::shared_ptr<TestHeader> initWithFrame(CGRect frame) { return std::shared_ptr<TestHeader>(new TestHeader(frame)); }
    uint64_t section = 0;

private:
    explicit TestHeader(CGRect frame) : UICollectionReusableView(frame) { }
};

// Sections of items named by a label each, with every call that matters written into the log.
class Content : public UICollectionViewDataSource, public UICollectionViewDelegate, public UICollectionViewDataSourcePrefetching {
public:
    // One vector per section; each string is what the cell for that item shows, "s:i" after fill.
    std::vector<std::vector<std::string>> items;
    bool highlightable = true;
    bool selectable = true;
    Log log;
    Log prefetched, cancelled;
    // Counters that tests zero to measure how often the view asks for cells and for item counts.
    int cellsAsked = 0;
    int countsAsked = 0;

    void fill(const std::vector<size_t>& counts)
    {
        // Replaces every section; tests reload the view afterwards so it sees the new counts.
        items.clear();
        for (size_t s = 0; s < counts.size(); ++s) {
            items.emplace_back();
            for (size_t i = 0; i < counts[s]; ++i)
                items.back().push_back(std::to_string(s) + ":" + std::to_string(i));
        }
    }

    int64_t numberOfSectionsInCollectionView(UICollectionView&) override { return int64_t(items.size()); }
    int64_t collectionView_numberOfItemsInSection(UICollectionView&, int64_t section) override
    {
        ++countsAsked;
        return int64_t(items[size_t(section)].size());
    }
    std::shared_ptr<UICollectionViewCell> collectionView_cellForItemAtIndexPath(UICollectionView& view, NSIndexPath path) override
    {
        ++cellsAsked;
        // The cast holds because "cell" is registered with TestCell in SetUp; the label is set
        // after dequeuing, since a reused cell arrives cleared by prepareForReuse.
        auto cell = std::static_pointer_cast<TestCell>(view.dequeueReusableCellWithReuseIdentifier_forIndexPath("cell", path));
        cell->shown = items[path.section][path.item];
        return cell;
    }
    std::shared_ptr<UICollectionReusableView> collectionView_viewForSupplementaryElementOfKind_atIndexPath(
        UICollectionView& view, const std::string& kind, NSIndexPath path) override
    {
        // Only section headers are supplied; any other kind gets no view.
        if (kind != UICollectionElementKindSectionHeader)
            return nullptr;
        auto header = std::static_pointer_cast<TestHeader>(
            view.dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(kind, "header", path));
        header->section = path.section;
        return header;
    }

    bool collectionView_shouldHighlightItemAtIndexPath(UICollectionView&, NSIndexPath) override { return highlightable; }
    void collectionView_didHighlightItemAtIndexPath(UICollectionView&, NSIndexPath path) override { log.push_back("highlight " + name(path)); }
    void collectionView_didUnhighlightItemAtIndexPath(UICollectionView&, NSIndexPath path) override
    {
        log.push_back("unhighlight " + name(path));
    }
    bool collectionView_shouldSelectItemAtIndexPath(UICollectionView&, NSIndexPath path) override
    {
        // Logged before answering, so a refused selection still shows in the log.
        log.push_back("shouldSelect " + name(path));
        return selectable;
    }
    void collectionView_didSelectItemAtIndexPath(UICollectionView&, NSIndexPath path) override { log.push_back("select " + name(path)); }
    void collectionView_didDeselectItemAtIndexPath(UICollectionView&, NSIndexPath path) override { log.push_back("deselect " + name(path)); }

    // Requests and cancellations go to their own logs, kept apart from the touch log so tests can
    // compare them in order.
    void collectionView_prefetchItemsAtIndexPaths(UICollectionView&, const std::vector<NSIndexPath>& paths) override
    {
        for (const NSIndexPath& path : paths)
            prefetched.push_back(name(path));
    }
    void collectionView_cancelPrefetchingForItemsAtIndexPaths(UICollectionView&, const std::vector<NSIndexPath>& paths) override
    {
        for (const NSIndexPath& path : paths)
            cancelled.push_back(name(path));
    }
};

// The grid of the photo pages: 75-point squares, 4 points apart and inset, four to a line of
// 320 points, so line n starts at 4 + 79 n in a section without a header.
std::shared_ptr<UICollectionViewFlowLayout> gridLayout()
{
    auto layout = UICollectionViewFlowLayout::init();
    layout->setItemSize({ 75, 75 });
    layout->setMinimumInteritemSpacing(4);
    layout->setMinimumLineSpacing(4);
    layout->setSectionInset({ 4, 4, 4, 4 });
    return layout;
}

class UICollectionViewTest : public TouchTest {
protected:
    void SetUp() override
    {
        TouchTest::SetUp();
        content = std::make_shared<Content>();
        content->fill({ 30, 10 });
        // Below the status bar, so that no safe-area inset shifts the content.
        view = UICollectionView::initWithFrame_collectionViewLayout(CGRectMake(0, 100, 320, 300), gridLayout());
        // An unregistered identifier throws on dequeue, as the reuse test checks.
        view->registerClass_forCellWithReuseIdentifier<TestCell>("cell");
        view->registerClass_forSupplementaryViewOfKind_withReuseIdentifier<TestHeader>(UICollectionElementKindSectionHeader, "header");
        view->setDataSource(content);
        view->setDelegate(content);
        view->setPrefetchDataSource(content);
        window->addSubview(view);
        // The first screen of cells exists before each test starts.
        window->layoutIfNeeded();
    }
    void TearDown() override
    {
        view.reset();
        content.reset();
        TouchTest::TearDown();
    }

    void scrollTo(CGFloat y)
    {
        // Laying out at once brings the visible cells and the prefetch band up to date with the
        // offset before the test reads them.
        view->setContentOffset({ 0, y });
        view->layoutIfNeeded();
    }
    Log shownTexts() const
    {
        Log texts;
        for (const auto& cell : view->visibleCells())
            texts.push_back(std::static_pointer_cast<TestCell>(cell)->shown);
        return texts;
    }
    void tap(NSIndexPath path)
    {
        // The tap lands at the centre of the item's layout frame, converted from the view's
        // coordinates to the window's, which the synthesizer takes.
        const CGRect frame = view->layoutAttributesForItemAtIndexPath(path)->frame;
        touches->down(0, view->convertPoint_toView({ CGRectGetMidX(frame), CGRectGetMidY(frame) }, nullptr));
        wait(0.05);
        touches->up(0);
        wait(0.05);
    }

    // Declared before the content and the view, so it is constructed before them and destroyed
    // after them.
    CollectionViewConsistencyGuard consistency;
    std::shared_ptr<Content> content;
    std::shared_ptr<UICollectionView> view;
};

TEST_F(UICollectionViewTest, ItemsLieWhereTheFlowLayoutArithmeticPutsThem)
{
    struct Case {
        const char* what;
        CGFloat width;
        CGFloat header;
        std::vector<size_t> counts;
        NSIndexPath path;
        CGRect frame;
        CGFloat contentHeight;
    };
    const std::vector<Case> cases = {
        // 8 lines of 75 + 7 gaps of 4 + insets 8 = 636; a lone last item keeps its column.
        { "first", 320, 0, { 30, 10 }, item(0), CGRectMake(4, 4, 75, 75), 636 + 241 },
        { "second line", 320, 0, { 30, 10 }, item(5), CGRectMake(83, 83, 75, 75), 636 + 241 },
        { "last of a section", 320, 0, { 30, 10 }, item(29), CGRectMake(83, 557, 75, 75), 636 + 241 },
        { "next section", 320, 0, { 30, 10 }, item(9, 1), CGRectMake(83, 636 + 162, 75, 75), 636 + 241 },
        { "headers", 320, 26, { 30, 10 }, item(0, 1), CGRectMake(4, 662 + 30, 75, 75), 662 + 267 },
        // 322 points of room: still four to a line, spread to reach the right inset.
        { "wider", 330, 0, { 30, 10 }, item(3), CGRectMake(4 + 3 * (322.0 - 75) / 3, 4, 75, 75), 636 + 241 },
        { "narrow", 160, 0, { 3 }, item(2), CGRectMake(4, 162, 75, 75), 241 },
        { "empty sections keep their insets", 320, 0, { 0, 1 }, item(0, 1), CGRectMake(4, 12, 75, 75), 8 + 83 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        content->fill(c.counts);
        // A height of 0 gives no headers at all, as the check at the end confirms.
        view->collectionViewLayout()->setHeaderReferenceSize({ 1, c.header });
        view->setFrame(CGRectMake(0, 100, c.width, 300));
        // The layout is recomputed for the new frame and counts before any frame is read.
        view->reloadData();
        view->layoutIfNeeded();
        EXPECT_EQ(view->layoutAttributesForItemAtIndexPath(c.path)->frame, c.frame);
        EXPECT_DOUBLE_EQ(view->collectionViewContentSize().height, c.contentHeight);
        EXPECT_EQ(view->indexPathForItemAtPoint({ CGRectGetMidX(c.frame), CGRectGetMidY(c.frame) }), c.path);
    }
    // The gaps between items and lines belong to no item; nothing lies past the end.
    content->fill({ 30 });
    view->collectionViewLayout()->setHeaderReferenceSize({ 0, 0 });
    view->setFrame(CGRectMake(0, 100, 320, 300));
    view->reloadData();
    // x 81 falls in the column gap from 79 to 83, and y 81 falls in the line gap at the same
    // height.
    EXPECT_FALSE(view->indexPathForItemAtPoint({ 81, 40 }));
    EXPECT_FALSE(view->indexPathForItemAtPoint({ 40, 81 }));
    // Item 30 is one past the last of 30 items.
    EXPECT_FALSE(view->layoutAttributesForItemAtIndexPath(item(30)));
    EXPECT_EQ(view->layoutAttributesForSupplementaryElementOfKind_atIndexPath(UICollectionElementKindSectionHeader, item(0, 0)),
              std::nullopt);
}

TEST_F(UICollectionViewTest, HugeContentCostsPerSectionAndPerVisibleItem)
{
    // 10 000 sections of 1 to 100 items: one count per section, cells only for what shows.
    std::vector<size_t> counts(10000);
    for (size_t s = 0; s < counts.size(); ++s)
        counts[s] = 1 + (s * 37) % 100;
    content->fill(counts);
    // Zeroed after fill, so only the reload and what follows are counted.
    content->countsAsked = content->cellsAsked = 0;
    view->reloadData();
    view->layoutIfNeeded();
    // One count request per section, none per item and none per layout pass.
    EXPECT_EQ(content->countsAsked, 10000);
    // By the formula, section 5000 has 1 + 185000 % 100 = 1 item, so this is its item 0.
    const auto middle = item(counts[5000] - 1, 5000);
    view->scrollToItemAtIndexPath_atScrollPosition_animated(middle, UICollectionViewScrollPosition::Top, false);
    view->layoutIfNeeded();
    // At Top, the first visible item starts the target's line: the index minus its remainder by
    // four, here 0.
    EXPECT_EQ(view->indexPathsForVisibleItems().front(), item(counts[5000] - 1 - (counts[5000] - 1) % 4, 5000));
    EXPECT_EQ(content->countsAsked, 10000) << "scrolling measures nothing again";
    // The bound allows cells for about two screens plus 8, so only items near the screen were
    // configured.
    EXPECT_LE(size_t(content->cellsAsked), 2 * view->visibleCells().size() + 8);

    // 100 000 items in one section, shown at their end.
    content->fill({ 100000 });
    content->cellsAsked = 0;
    view->reloadData();
    view->scrollToItemAtIndexPath_atScrollPosition_animated(item(99999), UICollectionViewScrollPosition::Bottom, false);
    view->layoutIfNeeded();
    // 25 000 lines of four: 25 000 × 75 + 24 999 × 4 + 8 of insets, which equals 25 000 × 79 + 4.
    EXPECT_DOUBLE_EQ(view->collectionViewContentSize().height, 25000 * 79.0 + 4);
    EXPECT_EQ(view->indexPathsForVisibleItems().back(), item(99999));
    EXPECT_EQ(shownTexts().back(), "0:99999");
    EXPECT_LE(size_t(content->cellsAsked), 2 * view->visibleCells().size() + 8);
}

TEST_F(UICollectionViewTest, CellsAreReusedThroughPrepareForReuse)
{
    // 300 points show lines 0 to 3 (the fourth line starts at 241).
    EXPECT_EQ(view->indexPathsForVisibleItems().size(), 16u);
    std::set<UICollectionViewCell*> made;
    for (const auto& cell : view->visibleCells())
        made.insert(cell.get());
    scrollTo(79 * 4);
    for (const auto& cell : view->visibleCells()) {
        EXPECT_TRUE(made.contains(cell.get())) << "scrolled-out cells serve the new lines";
        EXPECT_EQ(std::static_pointer_cast<TestCell>(cell)->reuses, 1);
    }
    EXPECT_EQ(shownTexts().front(), "0:16");

    // A reloaded item's cell goes back through prepareForReuse and shows the new content.
    auto before = std::static_pointer_cast<TestCell>(view->cellForItemAtIndexPath(item(17)));
    content->items[0][17] = "changed";
    view->reloadItemsAtIndexPaths({ item(17) });
    auto after = std::static_pointer_cast<TestCell>(view->cellForItemAtIndexPath(item(17)));
    EXPECT_EQ(after->shown, "changed");
    EXPECT_EQ(after->reuses, 2);
    EXPECT_EQ(after, before) << "the one queued cell comes back";

    // Headers are reused by their identifier in the same way.
    view->collectionViewLayout()->setHeaderReferenceSize({ 1, 26 });
    // Ten sections of 2 items, each 26 + 4 + 75 + 4 = 109 points tall, 1090 in all.
    content->fill({ 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 });
    view->reloadData();
    scrollTo(0);
    auto header = std::static_pointer_cast<TestHeader>(
        view->supplementaryViewForElementKind_atIndexPath(UICollectionElementKindSectionHeader, item(0, 0)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->reuseIdentifier(), "header");
    // The screen now spans 600 to 900, about sections 5 to 8, so section 0's header is off screen
    // and free to serve one of them.
    scrollTo(600);
    EXPECT_FALSE(view->supplementaryViewForElementKind_atIndexPath(UICollectionElementKindSectionHeader, item(0, 0)));
    bool reused = false;
    // Every shown header must carry the section it was configured for; one of them is expected to
    // be the object section 0 used.
    for (uint64_t s = 0; s < 10; ++s) {
        if (auto shown = std::static_pointer_cast<TestHeader>(
                view->supplementaryViewForElementKind_atIndexPath(UICollectionElementKindSectionHeader, item(0, s)))) {
            EXPECT_EQ(shown->section, s);
            reused = reused || shown == header;
        }
    }
    EXPECT_TRUE(reused);
    EXPECT_THROW(view->dequeueReusableCellWithReuseIdentifier_forIndexPath("never registered", item(0)), NamedException);
}

TEST_F(UICollectionViewTest, BatchUpdatesCarryCellsAndSelectionToTheirNewItems)
{
    view->selectItemAtIndexPath_animated_scrollPosition(item(6), false, UICollectionViewScrollPosition::None);
    auto cell6 = view->cellForItemAtIndexPath(item(6));
    auto cell1 = view->cellForItemAtIndexPath(item(1));
    // The data source changes first, in the same order: old item 1 goes, old item 3 is then at
    // index 2, and "new" goes in front.
    content->items[0].erase(content->items[0].begin() + 1);
    content->items[0].erase(content->items[0].begin() + 2); // the old item 3
    content->items[0].insert(content->items[0].begin(), "new");
    bool completed = false;
    // Deletions are given in old indexes and the insertion in new ones; the selection and cells
    // are expected to follow both.
    view->performBatchUpdates_completion(
        [&] {
            view->deleteItemsAtIndexPaths({ item(1), item(3) });
            view->insertItemsAtIndexPaths({ item(0) });
        },
        [&](bool finished) { completed = finished; });
    // Old item 6 lost two items before it and gained one: it is item 5 now.
    EXPECT_EQ(view->indexPathsForSelectedItems(), std::vector<NSIndexPath> { item(5) });
    EXPECT_EQ(view->cellForItemAtIndexPath(item(5)), cell6);
    EXPECT_TRUE(cell6->isSelected());
    // Waiting past the update animation lets the completion run with finished true and the deleted
    // cell leave the view.
    wait(UICollectionView::updateAnimationDuration + 0.1);
    EXPECT_TRUE(completed);
    EXPECT_EQ(cell1->superview(), nullptr) << "the deleted item's cell faded out and went to the queue";
    // 16 cells: the inserted one, then old items 0, 2 and 4 onward, with 1 and 3 gone.
    EXPECT_EQ(shownTexts(), (Log { "new", "0:0", "0:2", "0:4", "0:5", "0:6", "0:7", "0:8", "0:9", "0:10", "0:11", "0:12",
                                   "0:13", "0:14", "0:15", "0:16" }));
}

TEST_F(UICollectionViewTest, UpdatesThatDisagreeWithTheDataSourceAreLoggedAndReloadEverything)
{
    struct Case {
        const char* what;
        std::function<void()> change; // the data source's change, then the update that claims it
    };
    // Each change leaves the counts out of step with the update's claim: two items removed for one
    // deletion; item 10 deleted from a 10-item section; an insertion at 12 where at most 10 is
    // valid; a third section with no section insert; section 0 grown while only section 1 is
    // reloaded.
    const std::vector<Case> cases = {
        { "count off by one", [&] {
             content->items[0].pop_back();
             content->items[0].pop_back();
             view->deleteItemsAtIndexPaths({ item(0) });
         } },
        { "deleting what is not there", [&] {
             content->items[1].pop_back();
             view->deleteItemsAtIndexPaths({ item(10, 1) });
         } },
        { "inserting past the end", [&] {
             content->items[1].push_back("x");
             view->insertItemsAtIndexPaths({ item(12, 1) });
         } },
        { "a section more", [&] {
             content->items.push_back({ "x" });
             view->insertItemsAtIndexPaths({ item(0, 2) });
         } },
        { "a reloaded section whose neighbour changed", [&] {
             content->items[0].push_back("x");
             view->reloadSections(NSIndexSet::indexSetWithIndex(1));
         } },
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case restarts from 30 and 10 items, with the view at the top and item 2 selected.
        content->fill({ 30, 10 });
        view->reloadData();
        scrollTo(0);
        view->selectItemAtIndexPath_animated_scrollPosition(item(2), false, UICollectionViewScrollPosition::None);
        c.change();
        // The guard is given the running total expected so far, one more per case.
        consistency.expectInconsistencies(++expected);
        EXPECT_EQ(consistency.inconsistencies(), expected);
        // The checks below expect the mismatch to have dropped the selection along with the old
        // counts.
        view->layoutIfNeeded();
        // Everything was asked for again: what shows is what the data source holds.
        EXPECT_EQ(view->numberOfSections(), int64_t(content->items.size()));
        EXPECT_EQ(view->numberOfItemsInSection(0), int64_t(content->items[0].size()));
        EXPECT_TRUE(view->indexPathsForSelectedItems().empty());
        EXPECT_EQ(shownTexts().front(), content->items[0].front());
    }
    // A reloaded section may change its own count.
    content->fill({ 30, 10 });
    view->reloadData();
    content->items[1].resize(3);
    // Going from 10 to 3 items matches a reload of that same section, so the guard's total must
    // not grow.
    view->reloadSections(NSIndexSet::indexSetWithIndex(1));
    EXPECT_EQ(view->numberOfItemsInSection(1), 3);
    EXPECT_EQ(consistency.inconsistencies(), expected);
}

TEST_F(UICollectionViewTest, PrefetchingCoversOneScreenAboveAndBelow)
{
    content->fill({ 400 });
    view->reloadData();
    // Cleared after the reload, so only the requests of the next layout are compared.
    content->prefetched.clear();
    content->cancelled.clear();
    view->layoutIfNeeded();
    // 300 points show lines 0-3 (tops 4..241); the band reaches 600, lines 4-7 (tops 320..557).
    Log expected;
    for (int i = 16; i < 32; ++i)
        expected.push_back("0." + std::to_string(i));
    EXPECT_EQ(content->prefetched, expected);
    EXPECT_TRUE(content->cancelled.empty());

    // Scrolling a line down brings line 8 into the band; line 4 comes into view and stays asked.
    content->prefetched.clear();
    scrollTo(79);
    EXPECT_EQ(content->prefetched, (Log { "0.32", "0.33", "0.34", "0.35" }));
    EXPECT_TRUE(content->cancelled.empty());

    // Jumping far away cancels what was asked and never shown (lines 5-8), not what showed.
    content->prefetched.clear();
    scrollTo(79 * 50);
    Log left;
    for (int i = 20; i < 36; ++i)
        left.push_back("0." + std::to_string(i));
    EXPECT_EQ(content->cancelled, left);
    // Lines 50-53 show; the band holds lines 46-49 and 54-57.
    EXPECT_EQ(content->prefetched.size(), 32u);

    // A reload cancels everything outstanding, then asks for the new band.
    const Log outstanding = content->prefetched;
    content->prefetched.clear();
    content->cancelled.clear();
    // The reload cancels the 32 outstanding requests; since the offset is unchanged, the next
    // layout asks for the same band.
    view->reloadData();
    EXPECT_EQ(content->cancelled, outstanding);
    view->layoutIfNeeded();
    EXPECT_EQ(content->prefetched, outstanding);
}

TEST_F(UICollectionViewTest, ATapHighlightsThenSelectsAndAnotherTapMovesTheSelection)
{
    tap(item(1));
    EXPECT_EQ(content->log, (Log { "highlight 0.1", "unhighlight 0.1", "shouldSelect 0.1", "select 0.1" }));
    EXPECT_TRUE(view->cellForItemAtIndexPath(item(1))->isSelected());
    EXPECT_FALSE(view->cellForItemAtIndexPath(item(1))->isHighlighted());

    content->log.clear();
    tap(item(6));
    // The old selection goes only after shouldSelect approves the new item, and before the new
    // select is reported.
    EXPECT_EQ(content->log, (Log { "highlight 0.6", "unhighlight 0.6", "shouldSelect 0.6", "deselect 0.1", "select 0.6" }));
    EXPECT_FALSE(view->cellForItemAtIndexPath(item(1))->isSelected());

    struct Case {
        const char* what;
        std::function<void()> setUp;
        Log log;
    };
    // Refused: the tap highlights, but shouldSelect says no. Not highlightable: nothing further is
    // asked, not even shouldSelect. Selection off: the delegate hears nothing. In every case item
    // 6 stays the only selection.
    const std::vector<Case> cases = {
        { "refused", [&] { content->selectable = false; }, { "highlight 0.2", "unhighlight 0.2", "shouldSelect 0.2" } },
        { "not highlightable", [&] { content->highlightable = false; }, {} },
        { "selection off", [&] { view->setAllowsSelection(false); }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        content->selectable = content->highlightable = true;
        view->setAllowsSelection(true);
        content->log.clear();
        c.setUp();
        tap(item(2));
        EXPECT_EQ(content->log, c.log);
        EXPECT_EQ(view->indexPathsForSelectedItems(), std::vector<NSIndexPath> { item(6) });
    }

    // A finger that highlights an item and then drags the grid selects nothing.
    view->setAllowsSelection(true);
    content->log.clear();
    touches->down(0, view->convertPoint_toView({ 120, 120 }, nullptr));
    EXPECT_TRUE(view->cellForItemAtIndexPath(item(5))->isHighlighted());
    // Six moves of 12 points, one frame apart, drag 72 points upwards.
    for (int i = 1; i <= 6; ++i) {
        wait(1.0 / 60);
        touches->move(0, view->convertPoint_toView({ 120, 120.0 - 12 * i }, nullptr));
    }
    EXPECT_TRUE(view->isDragging());
    // Starting the drag takes the highlight away again.
    EXPECT_FALSE(view->cellForItemAtIndexPath(item(5))->isHighlighted());
    touches->up(0);
    // Any pending work is run before the log is read; it must still hold no select.
    loop.runUntilIdle();
    EXPECT_EQ(content->log, (Log { "highlight 0.5", "unhighlight 0.5" }));
}

TEST_F(UICollectionViewTest, ScrollingToAnItemPutsItWhereAsked)
{
    // 400 items make 100 lines, 100 × 79 + 4 = 7904 points tall.
    content->fill({ 400 });
    view->reloadData();
    struct Case {
        UICollectionViewScrollPosition position;
        NSIndexPath path;
        CGFloat offset;
    };
    const std::vector<Case> cases = {
        { UICollectionViewScrollPosition::Top, item(40), 4 + 790 },
        { UICollectionViewScrollPosition::Bottom, item(40), 4 + 790 + 75 - 300 },
        { UICollectionViewScrollPosition::CenteredVertically, item(40), 4 + 790 - (300 - 75) / 2.0 },
        // Clamped to the content's end and start.
        { UICollectionViewScrollPosition::Top, item(399), 100 * 79 + 4 - 300 },
        { UICollectionViewScrollPosition::Bottom, item(0), 0 },
    };
    for (const Case& c : cases) {
        view->scrollToItemAtIndexPath_atScrollPosition_animated(c.path, c.position, false);
        EXPECT_DOUBLE_EQ(view->contentOffset().y, c.offset) << name(c.path) << " at " << int(c.position);
    }
    // The least scrolling that shows the item.
    scrollTo(0);
    view->scrollToItemAtIndexPath_atScrollPosition_animated(item(20), UICollectionViewScrollPosition::None, false);
    EXPECT_DOUBLE_EQ(view->contentOffset().y, 4 + 5 * 79 + 75 - 300);
}

} // namespace
