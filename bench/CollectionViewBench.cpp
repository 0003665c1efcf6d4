// The collection view's layout, whose cost should follow the number of sections and of cells in
// view, never the number of items: a reload of 10 000 sections of 1 to 100 items (with headers),
// a reload of one section of 100 000 items, and one frame of scrolling through the former (the
// cells that leave and enter, the headers, the prefetch band).
#include "UICollectionView.h"
#include "UICollectionViewCell.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace platform;

namespace {

class Counts : public UICollectionViewDataSource, public UICollectionViewDataSourcePrefetching {
public:
    std::vector<int64_t> items;
    size_t prefetched = 0;

    int64_t numberOfSectionsInCollectionView(UICollectionView&) override { return int64_t(items.size()); }
    int64_t collectionView_numberOfItemsInSection(UICollectionView&, int64_t section) override { return items[size_t(section)]; }
    std::shared_ptr<UICollectionViewCell> collectionView_cellForItemAtIndexPath(UICollectionView& view, NSIndexPath path) override
    {
        return view.dequeueReusableCellWithReuseIdentifier_forIndexPath("cell", path);
    }
    std::shared_ptr<UICollectionReusableView> collectionView_viewForSupplementaryElementOfKind_atIndexPath(
        UICollectionView& view, const std::string& kind, NSIndexPath path) override
    {
        return view.dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(kind, "header", path);
    }
    void collectionView_prefetchItemsAtIndexPaths(UICollectionView&, const std::vector<NSIndexPath>& paths) override
    {
        prefetched += paths.size();
    }
};

// The photo grid of a menu popover: 320 x 700 points, 75-point squares four to a line.
struct Grid {
    std::shared_ptr<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 1024, 768));
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    std::shared_ptr<UICollectionView> view;

    explicit Grid(std::vector<int64_t> items)
    {
        auto layout = UICollectionViewFlowLayout::init();
        layout->setItemSize({ 75, 75 });
        layout->setMinimumInteritemSpacing(4);
        layout->setMinimumLineSpacing(4);
        layout->setSectionInset({ 4, 4, 4, 4 });
        layout->setHeaderReferenceSize({ 1, 26 });
        view = UICollectionView::initWithFrame_collectionViewLayout(CGRectMake(0, 40, 320, 700), layout);
        view->registerClass_forCellWithReuseIdentifier<UICollectionViewCell>("cell");
        view->registerClass_forSupplementaryViewOfKind_withReuseIdentifier<UICollectionReusableView>(
            UICollectionElementKindSectionHeader, "header");
        counts->items = std::move(items);
        view->setDataSource(counts);
        view->setPrefetchDataSource(counts);
        window->addSubview(view);
        window->layoutIfNeeded();
    }
};

std::vector<int64_t> days()
{
    std::vector<int64_t> items(10000);
    for (size_t s = 0; s < items.size(); ++s)
        items[s] = 1 + int64_t((s * 37) % 100);
    return items;
}

void BM_ReloadTenThousandSections(benchmark::State& state)
{
    Grid grid(days());
    for (auto _ : state) {
        grid.view->reloadData();
        grid.view->layoutIfNeeded();
    }
    state.counters["sections"] = 10000;
}
BENCHMARK(BM_ReloadTenThousandSections)->Unit(benchmark::kMicrosecond);

void BM_ReloadOneSectionOfHundredThousandItems(benchmark::State& state)
{
    Grid grid({ 100000 });
    grid.view->setContentOffset({ 0, 1000000 });
    for (auto _ : state) {
        grid.view->reloadData();
        grid.view->layoutIfNeeded();
    }
}
BENCHMARK(BM_ReloadOneSectionOfHundredThousandItems)->Unit(benchmark::kMicrosecond);

// One frame of a fling: the offset moves 40 points (2 400 points a second at 60 frames a second).
void BM_ScrollFrameThroughTenThousandSections(benchmark::State& state)
{
    Grid grid(days());
    const CGFloat end = grid.view->collectionViewContentSize().height - 700;
    CGFloat y = 0;
    for (auto _ : state) {
        y = y + 40 > end ? 0 : y + 40;
        grid.view->setContentOffset({ 0, y });
        grid.view->layoutIfNeeded();
    }
    state.counters["cells"] = double(grid.view->visibleCells().size());
}
BENCHMARK(BM_ScrollFrameThroughTenThousandSections)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
