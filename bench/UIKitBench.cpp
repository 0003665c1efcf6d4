// The view toolkit drawing on the CPU with cairo: layout and a full draw of a 1024 x 768-point
// screen at scale 2 holding 300 views (100 of them labels), the redraw of one damaged 100 x 100
// point rectangle on that screen, and hit testing a point in a 1,000-view tree.
#include "UIColor.h"
#include "UIFont.h"
#include "UILabel.h"
#include "UIScreen.h"
#include "UIView.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// A panel that places its children in rows of equal cells, as menus and toolbars do.
class GridPanel : public UIView {
public:
    static std::shared_ptr<GridPanel> make(CGRect frame, int columns)
    {
        return std::shared_ptr<GridPanel>(new GridPanel(frame, columns));
    }
    void layoutSubviews() override
    {
        const CGFloat width = bounds().size.width / m_columns;
        const CGFloat height = 30;
        for (size_t i = 0; i < subviews().size(); ++i) {
            const auto column = CGFloat(i % size_t(m_columns)), row = CGFloat(i / size_t(m_columns));
            subviews()[i]->setFrame(CGRectMake(column * width + 2, row * (height + 4) + 2, width - 4, height));
        }
    }

private:
    GridPanel(CGRect frame, int columns)
        : UIView(frame)
        , m_columns(columns)
    {
    }
    int m_columns;
};

// A screen of the kit's kind: a bar at the top, a panel of 20 rows x 5 cells with a label in each
// of its 100 cells, and a grid of 96 plain tiles beside it; 300 views in all with the window's.
struct Screen {
    std::shared_ptr<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 1024, 768));
    std::shared_ptr<GridPanel> panel;
    std::shared_ptr<GridPanel> tiles;

    Screen()
    {
        window->setBackgroundColor(UIColor::colorWithWhite_alpha(0.12, 1));
        auto bar = UIView::initWithFrame(CGRectMake(0, 0, 1024, 64));
        bar->setBackgroundColor(UIColor::colorWithWhite_alpha(0.2, 0.95));
        window->addSubview(bar);
        panel = GridPanel::make(CGRectMake(0, 64, 640, 704), 5);
        tiles = GridPanel::make(CGRectMake(640, 64, 384, 704), 4);
        window->addSubview(panel);
        window->addSubview(tiles);
        auto font = UIFont::systemFontOfSize(14);
        for (int i = 0; i < 100; ++i) {
            auto cell = UIView::initWithFrame(CGRectZero);
            cell->setBackgroundColor(UIColor::colorWithWhite_alpha(0.18, 1));
            auto label = UILabel::initWithFrame(CGRectMake(4, 4, 110, 22));
            label->setText("Item " + std::to_string(i + 1) + " of the menu");
            label->setFont(font);
            label->setTextColor(UIColor::whiteColor());
            cell->addSubview(label);
            panel->addSubview(cell);
        }
        for (int i = 0; i < 96; ++i) {
            auto tile = UIView::initWithFrame(CGRectZero);
            tile->setBackgroundColor(UIColor::colorWithHue_saturation_brightness_alpha(i / 96.0, 0.5, 0.7, 1));
            tiles->addSubview(tile);
        }
        window->displayIfNeeded();
    }
};

void BM_LayoutAndFullDraw(benchmark::State& state)
{
    Screen screen;
    for (auto _ : state) {
        screen.panel->setNeedsLayout();
        screen.tiles->setNeedsLayout();
        screen.window->setNeedsDisplayAll();
        screen.window->displayIfNeeded();
    }
    state.counters["views"] = 300;
}
BENCHMARK(BM_LayoutAndFullDraw)->Unit(benchmark::kMillisecond);

void BM_RedrawDamagedRectangle(benchmark::State& state)
{
    Screen screen;
    for (auto _ : state) {
        screen.panel->setNeedsDisplayInRect(CGRectMake(200, 200, 100, 100));
        screen.window->displayIfNeeded();
    }
}
BENCHMARK(BM_RedrawDamagedRectangle)->Unit(benchmark::kMillisecond);

void BM_HitTest(benchmark::State& state)
{
    // 10 columns of 10 rows of 9 cells: 1,000 views with the root. The point lands in the first
    // cell of the first row of the first column, which hit testing (front to back) reaches last.
    auto root = UIView::initWithFrame(CGRectMake(0, 0, 1000, 1000));
    std::shared_ptr<UIView> target;
    for (int c = 0; c < 10; ++c) {
        auto column = UIView::initWithFrame(CGRectMake(c * 100, 0, 100, 1000));
        root->addSubview(column);
        for (int r = 0; r < 10; ++r) {
            auto row = UIView::initWithFrame(CGRectMake(0, r * 100, 100, 100));
            column->addSubview(row);
            for (int k = 0; k < 9; ++k) {
                auto cell = UIView::initWithFrame(CGRectMake((k % 3) * 33, (k / 3) * 33, 33, 33));
                row->addSubview(cell);
                if (!target)
                    target = cell;
            }
        }
    }
    for (auto _ : state) {
        auto hit = root->hitTest_withEvent(CGPointMake(5, 5), nullptr);
        if (hit != target)
            state.SkipWithError("hit the wrong view");
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_HitTest)->Unit(benchmark::kMicrosecond);

// The worst case: 999 siblings in one view, the point in the back-most, so every sibling is asked.
void BM_HitTestFlat(benchmark::State& state)
{
    auto root = UIView::initWithFrame(CGRectMake(0, 0, 1000, 1000));
    for (int i = 0; i < 999; ++i)
        root->addSubview(UIView::initWithFrame(CGRectMake((i % 30) * 33, (i / 30) * 30, 30, 28)));
    const auto target = root->subviews().front();
    for (auto _ : state) {
        auto hit = root->hitTest_withEvent(CGPointMake(5, 5), nullptr);
        if (hit != target)
            state.SkipWithError("hit the wrong view");
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_HitTestFlat)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
