#include "WindowHostTestSupport.h"

#include "UIButton.h"
#include "UICollectionView.h"
#include "UICollectionViewCell.h"
#include "UICollectionViewFlowLayout.h"
#include "UILabel.h"
#include "UIPinchGestureRecognizer.h"
#include "UITableView.h"

using namespace platform;
using namespace tavric::test;

namespace {

// A list of numbered rows that records what its table tells it: selections and the scroll
// delegate's calls (every offset change once, as "scroll").
class ListSource : public UITableViewDataSource, public UITableViewDelegate {
public:
    int64_t tableView_numberOfRowsInSection(UITableView&, int64_t) override { return rows; }
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& table, NSIndexPath path) override
    {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell)
            cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "row");
        cell->textLabel()->setText("Row " + std::to_string(path.row()));
        return cell;
    }
    void tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath path) override
    {
        calls.push_back("select " + std::to_string(path.row()));
    }
    void scrollViewDidScroll(UIScrollView&) override
    {
        if (calls.empty() || calls.back() != "scroll")
            calls.push_back("scroll");
    }
    void scrollViewWillBeginDragging(UIScrollView&) override { calls.push_back("will begin dragging"); }
    void scrollViewWillBeginDecelerating(UIScrollView&) override { calls.push_back("will begin decelerating"); }
    void scrollViewDidEndDecelerating(UIScrollView&) override { calls.push_back("did end decelerating"); }

    int64_t rows = 40;
    std::vector<std::string> calls;
};

class WheelWindowTest : public WindowHostTest {
protected:
    // A wheel event at a point of the window (window units: two a point), in notches.
    SDL_Event wheel(int x, int y, float vertical, float horizontal = 0) const
    {
        SDL_Event e {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = host->sdlWindowID();
        e.wheel.y = int(vertical);
        e.wheel.x = int(horizontal);
        e.wheel.preciseY = vertical;
        e.wheel.preciseX = horizontal;
        e.wheel.mouseX = x;
        e.wheel.mouseY = y;
        return e;
    }
    std::shared_ptr<UITableView> addList(CGRect frame)
    {
        auto table = UITableView::initWithFrame_style(frame, UITableViewStyle::Plain);
        table->setDataSource(source);
        table->setDelegate(source);
        window->addSubview(table);
        window->layoutIfNeeded();
        return table;
    }
    // Lets a glide come to rest.
    void settle() { loop.advance(2); }

    std::shared_ptr<ListSource> source = std::make_shared<ListSource>();
};

} // namespace

// One notch over a row moved the row's list as a pinch would have tapped it: the wheel scrolls
// the list three rows a notch, a touchpad by its fraction, gliding there as a deceleration does,
// and stops at both ends; nothing is ever selected.
TEST_F(WheelWindowTest, TheWheelScrollsAListAsADecelerationAndNeverSelectsARow)
{
    auto table = addList(CGRectMake(0, 0, 400, 300));
    const CGFloat row = table->rowHeight();
    // The list starts below the status bar (its inset).
    const CGFloat top = table->contentOffset().y;
    source->calls.clear();

    push({ wheel(200, 100, -1) });
    settle();
    EXPECT_EQ(table->contentOffset().y, top + 3 * row);
    EXPECT_EQ(source->calls, (std::vector<std::string> { "will begin decelerating", "scroll", "did end decelerating" }));
    EXPECT_FALSE(table->indexPathForSelectedRow());

    // A touchpad's smooth scroll: a quarter of a notch is a quarter of the distance; turns that
    // come while the list still glides add up.
    source->calls.clear();
    push({ wheel(200, 100, -0.25f) });
    push({ wheel(200, 100, -0.25f) });
    settle();
    EXPECT_NEAR(table->contentOffset().y, top + 4.5 * row, 1e-9);
    EXPECT_EQ(source->calls, (std::vector<std::string> { "will begin decelerating", "scroll", "did end decelerating" }));

    // Far past either end: it stops at the end, as a drag's deceleration comes to rest there.
    push({ wheel(200, 100, -100) });
    settle();
    EXPECT_EQ(table->contentOffset(), table->maximumContentOffset());
    push({ wheel(200, 100, 100) });
    settle();
    EXPECT_EQ(table->contentOffset(), table->minimumContentOffset());
    for (const auto& call : source->calls)
        EXPECT_EQ(call.rfind("select", 0), std::string::npos) << call;
}

// A grid scrolls too, sideways by the horizontal wheel when it scrolls sideways only.
TEST_F(WheelWindowTest, TheWheelScrollsAnyScrollViewAndAGridByItsAxes)
{
    auto scroll = UIScrollView::initWithFrame(CGRectMake(0, 0, 400, 300));
    scroll->setContentSize({ 1200, 300 });
    window->addSubview(scroll);
    push({ wheel(200, 200, -1) });
    settle();
    EXPECT_EQ(scroll->contentOffset(), (CGPoint { UIScrollView::defaultWheelNotchDistance, 0 }));
    push({ wheel(200, 200, 0, -0.5f) });
    settle();
    EXPECT_EQ(scroll->contentOffset(), (CGPoint { UIScrollView::defaultWheelNotchDistance / 2, 0 }));
}

// Where nothing takes the wheel it does nothing: a button under the pointer is not pressed, a
// list too short to scroll selects nothing, a popover-like cover is not tapped; and the X
// server's wheel buttons (reported as buttons beyond the three) touch nothing either. Only a view
// that zooms by pinching is pinched.
TEST_F(WheelWindowTest, AWheelTurnIsNeverATouchOfAControl)
{
    int pressed = 0;
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(0, 0, 200, 100));
    button->addTarget_forControlEvents([&](UIControl&, UIEvent*) { ++pressed; }, UIControlEventTouchUpInside);
    window->addSubview(button);
    source->rows = 2;
    addList(CGRectMake(0, 150, 400, 150));
    auto pad = addView("pad", CGRectMake(200, 0, 200, 100));
    for (int x : { 100, 300 }) {
        push({ wheel(2 * x, 2 * 50, 1) });
        push({ wheel(2 * x, 2 * 50, -1) });
    }
    push({ wheel(2 * 100, 2 * 180, -1) });
    for (uint8_t b = 4; b <= 7; ++b)
        push({ mouseButton(true, 2 * 100, 2 * 50, b), mouseButton(false, 2 * 100, 2 * 50, b) });
    loop.advance(1);
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(source->calls.empty()) << source->calls.front();
    EXPECT_TRUE(log.empty()) << log.front();

    auto pinch = recognizer<UIPinchGestureRecognizer>("pinch", *pad);
    push({ wheel(2 * 300, 2 * 50, 1) });
    loop.advance(DesktopTouchInput::wheelPinchEndDelay);
    EXPECT_EQ(actions(), (std::vector<std::string> { "pinch began", "pinch ended" }));
}
