#include "ToolkitFixture.h"

#include "KeyValueObserving.h"
#include "QMGridView.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "TouchSynthesizer.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageAdditions.h"
#include "UIImageView.h"
#include "UIScrollView.h"
#include "UIWindow.h"
#include "VisibleTextReport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

using namespace platform;

namespace {

// The iPad's 4-up layout: tiles of 79, thumbnails of 75, a 4-point margin, no thumbnail offset.
const QMGridLayoutParameters iPadLayout { { 79, 79 }, { 75, 75 }, { 4, 4 }, { 0, 0 } };

// A data source that keeps every request until the test answers it, in any order and at any time.
class ScriptedThumbnailSource : public QMGridViewDataSource {
public:
    struct Request {
        int32_t index;
        ThumbnailCompletion completion;
    };

    int64_t numberOfThumbnails() override { return count; }
    bool isSynchronous() override { return synchronous; }
    void requestThumbnailForIndex_withCompletionHandler(int32_t index, ThumbnailCompletion completion) override
    {
        requests.push_back({ index, std::move(completion) });
        if (answerAtOnce)
            answer(requests.size() - 1);
    }
    void cancelThumbnailRequestForIndex(int32_t index) override { cancelled.push_back(index); }

    // The image a request's index gets: one per index, so that a tile's picture names its index.
    std::shared_ptr<UIImage> imageFor(int32_t index)
    {
        auto& image = images[index];
        if (!image) {
            auto colour = UIColor::colorWithHue_saturation_brightness_alpha((index % 12) / 12.0, 0.6, 0.9, 1);
            image = UIImageAdditions::imageWithColor_andSize(colour, { 8, 8 });
        }
        return image;
    }
    void answer(size_t request)
    {
        auto completion = std::move(requests.at(request).completion);
        ASSERT_TRUE(completion) << "request " << request << " answered twice";
        completion(imageFor(requests[request].index), std::nullopt);
    }
    void fail(size_t request, Error error)
    {
        auto completion = std::move(requests.at(request).completion);
        completion(nullptr, std::move(error));
    }
    std::vector<int32_t> requestedIndexes() const
    {
        std::vector<int32_t> indexes;
        for (const auto& request : requests)
            indexes.push_back(request.index);
        return indexes;
    }

    int64_t count = 0;
    bool synchronous = false;
    bool answerAtOnce = false;
    std::vector<Request> requests;
    std::vector<int32_t> cancelled;
    std::map<int32_t, std::shared_ptr<UIImage>> images;
};

class Taps : public QMGridViewDelegate {
public:
    void gridView_selectedImageAtIndex(QMGridView&, int32_t index) override { indexes.push_back(index); }
    std::vector<int32_t> indexes;
};

// A header that announces its frame changes, as a header that changes its own height does.
class ObservableHeader : public UIView,
                         public KeyValueObservable {
public:
    static std::shared_ptr<ObservableHeader> make(CGRect frame)
    {
        return std::shared_ptr<ObservableHeader>(new ObservableHeader(frame));
    }
    void setFrame(CGRect frame) override
    {
        willChangeValueForKey("frame");
        UIView::setFrame(frame);
        didChangeValueForKey("frame");
    }

private:
    explicit ObservableHeader(CGRect frame)
        : UIView(frame)
    {
    }
};

class ThumbnailGridTest : public tavric::test::ToolkitTest {
protected:
    // A 320-point grid three rows high over `count` thumbnails, laid out.
    std::shared_ptr<QMGridView> makeGrid(int64_t count, std::shared_ptr<UIView> header = nullptr, double width = 320)
    {
        source->count = count;
        auto grid = QMGridView::initWithFrame_andHeaderView(CGRectMake(0, 0, width, 237), std::move(header));
        grid->setLayoutParameters(iPadLayout);
        grid->setDataSource(source);
        grid->setDelegate(taps);
        grid->layoutIfNeeded();
        return grid;
    }

    static std::set<int64_t> shownIndexes(const QMGridView& grid)
    {
        std::set<int64_t> indexes;
        for (const auto& tile : grid.allTiles()) {
            if (tile->tag() != QMGridView::freeTileTag)
                indexes.insert(tile->tag() - QMGridView::tileTagOffset);
        }
        return indexes;
    }
    static std::shared_ptr<UIView> tileShowing(const QMGridView& grid, int64_t index)
    {
        for (const auto& tile : grid.allTiles()) {
            if (tile->tag() == index + QMGridView::tileTagOffset)
                return tile;
        }
        return nullptr;
    }
    static std::set<int64_t> range(int64_t first, int64_t last)
    {
        std::set<int64_t> indexes;
        for (int64_t i = first; i <= last; ++i)
            indexes.insert(i);
        return indexes;
    }
    static void scrollTo(QMGridView& grid, double y) { grid.scrollView()->setContentOffset({ 0, y }); }
    size_t requestIndex(int32_t index, size_t occurrence = 0) const
    {
        for (size_t i = 0; i < source->requests.size(); ++i) {
            if (source->requests[i].index == index && occurrence-- == 0)
                return i;
        }
        ADD_FAILURE() << "no request for " << index;
        return 0;
    }

    std::shared_ptr<ScriptedThumbnailSource> source = std::make_shared<ScriptedThumbnailSource>();
    std::shared_ptr<Taps> taps = std::make_shared<Taps>();
};

TEST_F(ThumbnailGridTest, GeometryFollowsTheLayoutAndAnEmptyOrColumnlessGridHasNothing)
{
    struct Case {
        const char* name;
        double width;
        QMGridLayoutParameters layout;
        int64_t count;
        int32_t columns;
        double contentHeight;
        QMGridView::Range visible;
    };
    const QMGridLayoutParameters zeroTiles { { 0, 0 }, { 0, 0 }, { 4, 4 }, { 0, 0 } };
    const Case cases[] = {
        { "nine over four columns: three rows, the last with one tile", 320, iPadLayout, 9, 4, 3 * 79 + 4, { 0, 9 } },
        { "many thumbnails: three rows on screen", 320, iPadLayout, 100, 4, 25 * 79 + 4, { 0, 12 } },
        { "empty source", 320, iPadLayout, 0, 4, 4, { 0, 0 } },
        { "a count beyond 32-bit indexes is held to them", 320, iPadLayout, INT64_MAX, 4,
          double(float(79.0 * 536870912 + 4)), { 0, 12 } },
        { "narrower than one tile", 60, iPadLayout, 9, 0, 4, { 0, 0 } },
        { "tiles of no size", 320, zeroTiles, 9, 0, 4, { 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source->requests.clear();
        source->count = c.count;
        auto grid = QMGridView::initWithFrame_andHeaderView(CGRectMake(0, 0, c.width, 237), nullptr);
        grid->setLayoutParameters(c.layout);
        grid->setDataSource(source);
        grid->layoutIfNeeded();
        EXPECT_EQ(grid->tilesPerRow(), c.columns);
        // The layout works in floats, whose last bit an optimising build may round either way.
        EXPECT_NEAR(grid->contentHeight(), c.contentHeight, c.contentHeight * 1e-6);
        EXPECT_EQ(grid->visibleTilesRange(), c.visible);
        EXPECT_EQ(grid->allTiles().size(), c.visible.length);
        EXPECT_EQ(source->requests.size(), c.visible.length);
        // Nothing is hit where there are no thumbnails, whatever the point.
        if (c.columns == 0 || c.count == 0) {
            for (CGPoint p : { CGPoint { 0, 0 }, CGPoint { 10, 10 }, CGPoint { 40, 500 }, CGPoint { -5, -5 } })
                EXPECT_EQ(grid->thumbnailIndexAtPosition(p), -1);
        }
        // A bounce above the first row still starts at row 0.
        scrollTo(*grid, -50);
        EXPECT_EQ(grid->visibleTilesRange().location, 0u);
    }
}

TEST_F(ThumbnailGridTest, ThumbnailsSitInColumnsWithGapsThatSelectNothing)
{
    auto grid = makeGrid(9);
    struct Hit {
        CGPoint point;
        int32_t index;
    };
    const Hit hits[] = {
        { { 4, 4 }, 0 }, { { 83, 4 }, 1 }, { { 162, 40 }, 2 }, { { 241 + 74.5, 4 }, 3 },
        { { 80, 40 }, -1 }, // the 4-point gap between the first two thumbnails
        { { 40, 80.5 }, -1 }, // the gap between rows
        { { 2, 40 }, -1 }, // the left margin
        { { 40, 162 }, 8 }, { { 120, 162 }, -1 }, // the last row holds one thumbnail
        { { 40, 300 }, -1 }, // below the last row
    };
    for (const Hit& hit : hits)
        EXPECT_EQ(grid->thumbnailIndexAtPosition(hit.point), hit.index) << hit.point;
    std::vector<double> xs;
    for (int32_t i = 0; i < 4; ++i)
        xs.push_back(grid->positionForTileAtIndex(i).x);
    EXPECT_EQ(xs, (std::vector<double> { 4, 83, 162, 241 }));
    const auto tile = tileShowing(*grid, 5);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->frame(), CGRectMake(83, 83, 79, 79));
    EXPECT_EQ(QMGridView::imageViewOfTile(*tile)->frame(), CGRectMake(0, 0, 75, 75));
}

TEST_F(ThumbnailGridTest, ScrollingKeepsTilesOnlyForVisibleRowsAndCancelsWhatLeaves)
{
    auto grid = makeGrid(100);
    EXPECT_EQ(shownIndexes(*grid), range(0, 11));
    EXPECT_EQ(source->requests.size(), 12u);

    // Down by a row and a half: rows 1 to 4 intersect the screen.
    scrollTo(*grid, 79 * 1.5);
    EXPECT_EQ(shownIndexes(*grid), range(4, 19));
    EXPECT_EQ(source->cancelled, (std::vector<int32_t> { 0, 1, 2, 3 }));

    // Far down (rows 19 to 22): every tile is reused, none is made, every old index is cancelled.
    const size_t made = grid->allTiles().size();
    source->cancelled.clear();
    scrollTo(*grid, 79 * 20);
    EXPECT_EQ(shownIndexes(*grid), range(76, 91));
    EXPECT_EQ(grid->allTiles().size(), made);
    EXPECT_EQ(std::set<int32_t>(source->cancelled.begin(), source->cancelled.end()),
              (std::set<int32_t> { 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 }));

    // The same visible range again changes nothing and asks for nothing.
    const size_t asked = source->requests.size();
    source->cancelled.clear();
    scrollTo(*grid, 79 * 20 + 1);
    EXPECT_EQ(source->requests.size(), asked);
    EXPECT_TRUE(source->cancelled.empty());

    // Only tiles that show something are on screen rows; free ones stay where they were. A reused
    // tile is named after its new thumbnail.
    for (const auto& tile : grid->allTiles()) {
        EXPECT_NE(tile->tag(), QMGridView::freeTileTag);
        EXPECT_EQ(tile->accessibilityLabel(), "Photo " + std::to_string(tile->tag() - QMGridView::tileTagOffset + 1));
    }
}

TEST_F(ThumbnailGridTest, LateAndOutOfOrderAnswersFillOnlyTilesStillShowingTheirIndex)
{
    auto grid = makeGrid(100);
    // Scroll the first row away before anything is answered, then answer everything backwards.
    scrollTo(*grid, 79 * 1.5);
    for (size_t i = source->requests.size(); i-- > 0;)
        source->answer(i);
    for (int64_t index : shownIndexes(*grid)) {
        const auto image = QMGridView::imageViewOfTile(*tileShowing(*grid, index))->image();
        EXPECT_EQ(image, source->imageFor(int32_t(index))) << index;
    }

    // Index 0 back on screen (its second request), away and back again before an answer: the
    // second request is cancelled and a third made; the second's late answer, arriving now, is
    // still the right picture for the tile that shows index 0 again.
    scrollTo(*grid, 0);
    ASSERT_TRUE(tileShowing(*grid, 0));
    scrollTo(*grid, 79 * 10);
    scrollTo(*grid, 0);
    EXPECT_EQ(std::count(source->cancelled.begin(), source->cancelled.end(), 0), 2);
    const size_t second = requestIndex(0, 1);
    const size_t third = requestIndex(0, 2);
    source->answer(second);
    EXPECT_EQ(QMGridView::imageViewOfTile(*tileShowing(*grid, 0))->image(), source->imageFor(0));

    // A late answer for a tile reused for another index is dropped.
    scrollTo(*grid, 79 * 10);
    const auto reused = tileShowing(*grid, 40);
    ASSERT_TRUE(reused);
    const auto before = QMGridView::imageViewOfTile(*reused)->image();
    source->answer(third);
    for (const auto& tile : grid->allTiles()) {
        if (tile->tag() != QMGridView::tileTagOffset) {
            EXPECT_NE(QMGridView::imageViewOfTile(*tile)->image(), source->imageFor(0)) << tile->tag();
        }
    }
    EXPECT_EQ(QMGridView::imageViewOfTile(*reused)->image(), before);
}

TEST_F(ThumbnailGridTest, SlowThumbnailsFadeInAndQuickOnesDoNot)
{
    auto grid = makeGrid(100);
    const auto quick = tileShowing(*grid, 0);
    const auto slow = tileShowing(*grid, 1);
    // Placeholders while waiting.
    EXPECT_FALSE(QMGridView::imageViewOfTile(*slow)->image());
    EXPECT_TRUE(UIColor::isEqual(QMGridView::imageViewOfTile(*slow)->backgroundColor(),
                                 QMUIAppearance::thumbnailPlaceholderColor()));

    clock->advance(0.05);
    source->answer(requestIndex(0));
    EXPECT_FALSE(quick->hasAnimations());
    clock->advance(0.1);
    source->answer(requestIndex(1));
    EXPECT_TRUE(slow->hasAnimations());
    EXPECT_EQ(QMGridView::imageViewOfTile(*slow)->image(), source->imageFor(1));

    grid->setAllowThumbnailFadeAnimation(false);
    source->answer(requestIndex(2));
    EXPECT_FALSE(tileShowing(*grid, 2)->hasAnimations());
    clock->advance(1);
    loop.runUntilIdle();
    EXPECT_FALSE(slow->hasAnimations());
}

TEST_F(ThumbnailGridTest, AFailedThumbnailShowsTheErrorImageAndIsLoggedOnce)
{
    auto grid = makeGrid(8);
    const auto errorImage = UIImageAdditions::imageWithColor_andSize(UIColor::redColor(), { 4, 4 });
    grid->setErrorThumbnail(errorImage);
    SystemLogCapture log;
    source->fail(requestIndex(0), Error::make("test.thumbnails", 7, "gone"));
    EXPECT_EQ(QMGridView::imageViewOfTile(*tileShowing(*grid, 0))->image(), errorImage);
    EXPECT_EQ(log.count("Error loading thumbnail in QMGridView: "), 1u);
    EXPECT_TRUE(log.contains("gone"));

    grid->setErrorThumbnail(nullptr);
    source->fail(requestIndex(1), Error::make("test.thumbnails", 7, "gone"));
    EXPECT_FALSE(QMGridView::imageViewOfTile(*tileShowing(*grid, 1))->image());
}

TEST_F(ThumbnailGridTest, ASynchronousSourceKeepsTheOldPictureUntilItsAnswer)
{
    source->synchronous = true;
    source->answerAtOnce = true;
    auto grid = makeGrid(100);
    const auto tile = tileShowing(*grid, 0);
    EXPECT_EQ(QMGridView::imageViewOfTile(*tile)->image(), source->imageFor(0));
    EXPECT_FALSE(tile->hasAnimations());
    scrollTo(*grid, 79 * 10);
    for (int64_t index : shownIndexes(*grid))
        EXPECT_EQ(QMGridView::imageViewOfTile(*tileShowing(*grid, index))->image(), source->imageFor(int32_t(index)));
}

TEST_F(ThumbnailGridTest, TapsReportTheThumbnailButNotGapsOrTheHeader)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 1024, 768));
    window->makeKeyAndVisible();
    auto header = UIView::initWithFrame(CGRectMake(0, 0, 10, 40));
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(10, 5, 100, 30));
    int buttonTaps = 0;
    button->addTarget_forControlEvents([&](UIControl&, UIEvent*) { ++buttonTaps; }, UIControlEventTouchUpInside);
    header->addSubview(button);
    auto grid = makeGrid(9, header);
    EXPECT_EQ(header->frame().width(), 320);
    grid->setFrame(CGRectMake(0, 0, 320, 400)); // all three rows on screen
    window->addSubview(grid);
    window->layoutIfNeeded();

    TouchSynthesizer touches(window);
    // Points in the scroll view's content, tapped where they are on screen.
    auto tap = [&](CGPoint p) {
        touches.down(1, grid->scrollView()->convertPoint_toView(p, nullptr));
        clock->advance(0.05);
        touches.up(1);
        clock->advance(1);
        loop.runUntilIdle();
    };
    tap({ 83 + 30, 40 + 4 + 30 }); // thumbnail 1, below the 40-point header
    tap({ 81, 40 + 4 + 30 }); // the gap after thumbnail 0
    tap({ 50, 40 + 4 + 79 * 2 + 30 }); // thumbnail 8, the last
    tap({ 120, 40 + 4 + 79 * 2 + 30 }); // beside it, where no thumbnail is
    tap({ 50, 20 }); // the header's button
    tap({ 200, 20 }); // the header beside the button
    EXPECT_EQ(taps->indexes, (std::vector<int32_t> { 1, 8 }));
    EXPECT_EQ(buttonTaps, 1);

    // A script finds a thumbnail by the name the window reports for it, counted from 1, and a tap
    // at the middle of that place picks it.
    taps->indexes.clear();
    for (const auto& entry : VisibleTextReport::entriesOf(*window)) {
        if (entry.text == "Photo 6") {
            touches.down(1, { CGRectGetMidX(entry.frame), CGRectGetMidY(entry.frame) });
            clock->advance(0.05);
            touches.up(1);
            clock->advance(1);
            loop.runUntilIdle();
        }
    }
    EXPECT_EQ(taps->indexes, (std::vector<int32_t> { 5 }));
    grid->removeFromSuperview();
}

TEST_F(ThumbnailGridTest, AHeaderThatGrowsMovesTheRowsDownAndOneThatMovesSidewaysChangesNothing)
{
    auto header = ObservableHeader::make(CGRectMake(0, 0, 320, 40));
    auto grid = makeGrid(100, header);
    EXPECT_EQ(grid->headerHeight(), 40);
    EXPECT_EQ(tileShowing(*grid, 0)->frame().origin.y, 44);
    const double height = grid->contentHeight();

    const size_t asked = source->requests.size();
    header->setFrame(CGRectMake(5, 0, 310, 40));
    EXPECT_EQ(source->requests.size(), asked);

    header->setFrame(CGRectMake(0, 0, 320, 100));
    EXPECT_EQ(grid->headerHeight(), 100);
    EXPECT_EQ(grid->contentHeight(), height + 60);
    EXPECT_EQ(tileShowing(*grid, 0)->frame().origin.y, 104);
    EXPECT_EQ(tileShowing(*grid, 0)->superview(), grid->scrollView().get());
    // A reload forgets the old tiles (they leave the scroll view) and asks again.
    EXPECT_GT(source->requests.size(), asked);

    // A plain header's frame is checked at the next layout.
    auto plainHeader = UIView::initWithFrame(CGRectMake(0, 0, 320, 30));
    auto plainGrid = makeGrid(100, plainHeader);
    plainHeader->setFrame(CGRectMake(0, 0, 320, 50));
    plainGrid->setNeedsLayout();
    plainGrid->layoutIfNeeded();
    EXPECT_EQ(tileShowing(*plainGrid, 0)->frame().origin.y, 54);
}

TEST_F(ThumbnailGridTest, AWidthThatChangesTheColumnsMovesTheTilesAndScrollingToATileShowsItsRow)
{
    auto grid = makeGrid(100);
    grid->setFrame(CGRectMake(0, 0, 400, 237));
    grid->layoutIfNeeded();
    EXPECT_EQ(grid->tilesPerRow(), 5);
    for (int64_t index : shownIndexes(*grid))
        EXPECT_EQ(tileShowing(*grid, index)->frame().origin, grid->positionForTileAtIndex(int32_t(index))) << index;
    EXPECT_EQ(shownIndexes(*grid), range(0, 14));

    grid->scrollToIndex_animated(50, false); // row 10, below the screen: its bottom at the bottom edge
    EXPECT_EQ(grid->scrollView()->contentOffset().y, 79 * 11 + 4 - 237);
    grid->scrollToIndex_animated(0, true); // above: its top at the top edge, animated
    clock->advance(1);
    loop.runUntilIdle();
    EXPECT_EQ(grid->scrollView()->contentOffset().y, 4);
    EXPECT_EQ(grid->sizeThatFits({ 400, 10000 }), (CGSize { 400, 20 * 79 + 4 }));
}

TEST_F(ThumbnailGridTest, RendersTilesWithPlaceholdersPicturesAndAHeader)
{
    auto header = UIView::initWithFrame(CGRectMake(0, 0, 320, 30));
    header->setBackgroundColor(QMUIAppearance::loginHeaderViewBackgroundColor());
    auto grid = makeGrid(14, header);
    grid->setBackgroundColor(UIColor::colorWithWhite_alpha(0.15, 1));
    for (size_t i = 0; i < source->requests.size(); i += 2)
        source->answer(i);
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ThumbnailGrid.png";
    EXPECT_TRUE(grid->renderToPNG(png.string(), 2)) << png;
}

} // namespace
