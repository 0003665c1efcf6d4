/*
 * A vertically scrolling grid that measures itself from a flow layout and a data source, and shows
 * only the cells, section headers and footers that meet its bounds. Views are recycled through
 * queues keyed by reuse identifier. measure builds a Geometry (columns, steps, each section's top
 * and height), which is cached in m_geometry until it is invalidated or the width changes.
 * layoutSubviews compares the views on screen with what the geometry says is in view: views that
 * left go back to the queues before new ones are asked for. Item updates are collected, possibly
 * across nested performBatchUpdates calls. They are applied by moving visible cells, the one
 * selection and the prefetches through per-section change lists, with a full reload when the
 * counts disagree. Touches and key commands drive the highlight, the selection and a key-focus
 * ring.
 */
#include "UICollectionView.h"

#include "NamedException.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIKitMainThread.h"
#include "UITouch.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

namespace {

constexpr std::string_view logCategory = "UIKit";
constexpr const char* inconsistency = "NSInternalInconsistencyException";

std::string describe(NSIndexPath path)
{
    return "item " + std::to_string(path.item) + " in section " + std::to_string(path.section);
}

// A measure from outside: negative and non-numbers mean nothing.
CGFloat sane(CGFloat value) { return std::isfinite(value) && value > 0 ? value : 0; }

// Sorts and drops duplicates, so the vector can be searched with contains and each path counts
// once.
void sortUnique(std::vector<NSIndexPath>& paths)
{
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// `sorted` must be in ascending order, since binary search relies on it.
bool contains(const std::vector<NSIndexPath>& sorted, NSIndexPath path)
{
    return std::binary_search(sorted.begin(), sorted.end(), path);
}

// The items of one section that an update deletes (old numbering) and inserts (new numbering),
// sorted; where a kept item goes is counted from them, so large sections cost nothing more.
struct SectionChange {
    // Both lists must be ascending, because newIndexOf searches them and walks inserted in order.
    std::vector<uint64_t> deleted;
    std::vector<uint64_t> inserted;

    // Returns nothing for a deleted item. Example: with deleted {1,3} and inserted {0,2}, old item
    // 4 has two deleted items below it, so its rank is 2. Slot 0 raises it to 3 and slot 2 raises
    // it to 4, so its new index is 4.
    std::optional<uint64_t> newIndexOf(uint64_t oldIndex) const
    {
        if (std::binary_search(deleted.begin(), deleted.end(), oldIndex))
            return std::nullopt;
        // The kept item's rank among the kept, then the slot of that rank among the slots
        // that were not inserted.
        uint64_t index = oldIndex - uint64_t(std::lower_bound(deleted.begin(), deleted.end(), oldIndex) - deleted.begin());
        // Each inserted slot at or before the running index pushes the kept item one place
        // further; the loop stops at the first slot beyond it.
        for (uint64_t slot : inserted) {
            if (slot > index)
                break;
            ++index;
        }
        return index;
    }
};

// Removes the entries `pick` chooses from the map, then hands each to `give`; a hand-over that
// changes the map (a delegate that reloads) finds it consistent.
template <typename Map, typename Pick, typename Give>
void takeOut(Map& map, Pick pick, Give give)
{
    // Copies the entries out first, so `give` may re-enter and change the map without breaking
    // this loop's iterator.
    std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> taken;
    for (auto it = map.begin(); it != map.end();) {
        if (pick(it->first)) {
            taken.emplace_back(it->first, it->second);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, value] : taken)
        give(key, value);
}

} // namespace

std::shared_ptr<UICollectionView> UICollectionView::initWithFrame_collectionViewLayout(
    CGRect frame, std::shared_ptr<UICollectionViewFlowLayout> layout)
{
    return std::shared_ptr<UICollectionView>(new UICollectionView(frame, std::move(layout)));
}

// A null layout is replaced by a default flow layout, so m_layout is never null.
UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewFlowLayout> layout)
    : UIScrollView(frame)
    , m_layout(layout ? std::move(layout) : UICollectionViewFlowLayout::init())
{
}

UICollectionView::~UICollectionView() = default;

void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewFlowLayout> layout)
{
    // As in the constructor, null is replaced by a default flow layout; the next layout measures
    // the grid again.
    m_layout = layout ? std::move(layout) : UICollectionViewFlowLayout::init();
    invalidateLayout();
}

void UICollectionView::invalidateLayout()
{
    // Only marks the geometry as stale; ensureMeasured measures again during the next layout or
    // query.
    m_needsMeasure = true;
    setNeedsLayout();
}

void UICollectionView::setDataSource(std::weak_ptr<UICollectionViewDataSource> dataSource)
{
    m_dataSource = std::move(dataSource);
    // Clearing m_hasCounts forces a new measure and makes the next item update act as a full
    // reload.
    m_hasCounts = false;
    m_needsMeasure = true;
    setNeedsLayout();
}

void UICollectionView::setDelegate(std::weak_ptr<UICollectionViewDelegate> delegate)
{
    // The same object is also installed as the scroll view's delegate, so scrolling callbacks
    // reach it too.
    m_collectionDelegate = delegate;
    UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate));
}

void UICollectionView::setPrefetchDataSource(std::weak_ptr<UICollectionViewDataSourcePrefetching> prefetchDataSource)
{
    // Paths outstanding with the old prefetcher are forgotten without a cancel call.
    m_prefetching.clear();
    m_prefetchDataSource = std::move(prefetchDataSource);
    setNeedsLayout();
}

void UICollectionView::setPrefetchingEnabled(bool enabled)
{
    if (enabled == m_prefetchingEnabled)
        return;
    // Cancels with the prefetcher while it still counts as enabled; once disabled, the next layout
    // only clears the set.
    if (!enabled)
        cancelAllPrefetches();
    m_prefetchingEnabled = enabled;
    setNeedsLayout();
}

void UICollectionView::setBackgroundView(std::shared_ptr<UIView> view)
{
    // replaceSubviewInSlot returning false means nothing changed. A new background goes in at
    // index 0, behind the cells.
    if (!replaceSubviewInSlot(m_backgroundView, std::move(view), [&](const std::shared_ptr<UIView>& added) { insertSubview_atIndex(added, 0); }))
        return;
    setNeedsLayout();
}

void UICollectionView::setAllowsSelection(bool allows)
{
    m_allowsSelection = allows;
    // Ends a highlight in progress but keeps the current selection.
    if (!allows)
        endHighlight();
}

// ---- Registration and reuse ----

void UICollectionView::registerClass_forCellWithReuseIdentifier(CellFactory factory, const std::string& identifier)
{
    // Registering again under the same identifier replaces the factory; views already queued stay
    // queued.
    m_cellFactories[identifier] = std::move(factory);
}

void UICollectionView::registerClass_forSupplementaryViewOfKind_withReuseIdentifier(
    SupplementaryViewFactory factory, const std::string& kind, const std::string& identifier)
{
    // Supplementary classes are keyed by kind and identifier together.
    m_supplementaryFactories[{ kind, identifier }] = std::move(factory);
}

std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifier_forIndexPath(
    const std::string& identifier, NSIndexPath indexPath)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // The frame closure runs only when a new cell must be made. It gives the path's frame if the
    // path is valid, else the layout's item size at the origin.
    return dequeue(m_cellQueues, m_cellFactories, identifier, identifier, "a cell with identifier " + identifier, [&] {
        return validPath(indexPath) ? itemFrame(m_geometry, indexPath) : CGRect { {}, m_layout->itemSize() };
    });
}

std::shared_ptr<UICollectionReusableView> UICollectionView::dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(
    const std::string& kind, const std::string& identifier, NSIndexPath indexPath)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // A newly made supplementary view gets its section's header or footer frame, or a zero
    // rectangle when that section has no such view.
    return dequeue(m_supplementaryQueues, m_supplementaryFactories, SupplementaryClassKey { kind, identifier }, identifier,
                   "a view of kind " + kind + " with identifier " + identifier,
                   [&] { return supplementaryFrame(kind, indexPath.section).value_or(CGRectZero); });
}

template <typename View, typename Key, typename Factory>
std::shared_ptr<View> UICollectionView::dequeue(std::map<Key, std::vector<std::shared_ptr<View>>>& queues,
                                                const std::map<Key, Factory>& factories, const Key& key,
                                                const std::string& identifier, const std::string& described,
                                                const std::function<CGRect()>& frame)
{
    // On reuse, the most recently queued view is taken, prepareForReuse runs, and the frame
    // closure is never called.
    auto queue = queues.find(key);
    if (queue != queues.end() && !queue->second.empty()) {
        auto view = queue->second.back();
        queue->second.pop_back();
        view->prepareForReuse();
        return view;
    }
    auto factory = factories.find(key);
    // A missing or empty factory throws NSInternalInconsistencyException, and so does a factory
    // that returns null.
    if (factory == factories.end() || !factory->second)
        throw NamedException(inconsistency, "could not dequeue " + described + ": no class was registered for it");
    auto view = factory->second(frame());
    if (!view)
        throw NamedException(inconsistency, "the class registered for " + described + " made nothing");
    // The identifier is set here, so enqueueCell and enqueueSupplementary know which queue the
    // view goes back to. A view with an empty identifier is not queued.
    view->m_reuseIdentifier = identifier;
    return view;
}

void UICollectionView::enqueueCell(NSIndexPath path, const std::shared_ptr<UICollectionViewCell>& cell)
{
    // The cell is detached and unhighlighted before it is queued; its selected state is set again
    // when it is next displayed.
    cell->removeFromSuperview();
    cell->setHighlighted(false);
    if (!cell->reuseIdentifier().empty())
        m_cellQueues[cell->reuseIdentifier()].push_back(cell);
    // didEndDisplaying runs after the cell was queued, with the path it last showed.
    if (auto delegate = m_collectionDelegate.lock())
        delegate->collectionView_didEndDisplayingCell_forItemAtIndexPath(*this, *cell, path);
}

void UICollectionView::enqueueSupplementary(const SupplementaryKey& key, const std::shared_ptr<UICollectionReusableView>& view)
{
    view->removeFromSuperview();
    if (!view->reuseIdentifier().empty())
        m_supplementaryQueues[{ key.first, view->reuseIdentifier() }].push_back(view);
}

void UICollectionView::enqueueAllVisible()
{
    // Moves the maps out first, so the enqueue calls and the delegate see the visible maps already
    // empty.
    auto cells = std::move(m_visibleCells);
    m_visibleCells.clear();
    for (auto& [path, cell] : cells)
        enqueueCell(path, cell);
    auto views = std::move(m_visibleSupplementaryViews);
    m_visibleSupplementaryViews.clear();
    for (auto& [key, view] : views)
        enqueueSupplementary(key, view);
}

// ---- Measuring ----

UICollectionView::Geometry UICollectionView::measure() const
{
    // measure is const but calls the data source, whose methods take a non-const collection view.
    auto& self = const_cast<UICollectionView&>(*this);
    Geometry geometry;
    geometry.width = bounds().width();
    const UIEdgeInsets inset = m_layout->sectionInset();
    const CGFloat insetTop = sane(inset.top), insetBottom = sane(inset.bottom);
    // The width left for items between the left and right section insets.
    const CGFloat available = std::max<CGFloat>(0, geometry.width - sane(inset.left) - sane(inset.right));
    geometry.itemSize = { sane(m_layout->itemSize().width), sane(m_layout->itemSize().height) };
    const CGFloat interitem = sane(m_layout->minimumInteritemSpacing());
    const CGFloat lineSpacing = sane(m_layout->minimumLineSpacing());
    const CGFloat step = geometry.itemSize.width + interitem;
    // Fits as many items as leave at least the interitem spacing between them. Example: 320
    // available, 100-wide items and a spacing of 10 give floor(330 / 110) = 3 columns and a
    // columnStep of (320 − 100) / 2 = 110. A step of zero gives one column.
    geometry.columns = step > 0 ? std::max<int64_t>(1, int64_t(std::floor((available + interitem) / step))) : 1;
    // Every line takes the spacing of a full line, so the grid's columns line up.
    geometry.columnStep = geometry.columns > 1 ? (available - geometry.itemSize.width) / CGFloat(geometry.columns - 1) : 0;
    // The distance from one line's top to the next.
    geometry.lineStep = geometry.itemSize.height + lineSpacing;
    geometry.left = sane(inset.left);
    const CGFloat header = sane(m_layout->headerReferenceSize().height);
    const CGFloat footer = sane(m_layout->footerReferenceSize().height);

    auto source = m_dataSource.lock();
    CGFloat y = 0;
    if (source) {
        // Negative counts from the data source are taken as zero.
        const int64_t sections = std::max<int64_t>(0, source->numberOfSectionsInCollectionView(self));
        geometry.sections.resize(size_t(sections));
        for (int64_t s = 0; s < sections; ++s) {
            SectionGeometry& section = geometry.sections[size_t(s)];
            section.items = std::max<int64_t>(0, source->collectionView_numberOfItemsInSection(self, s));
            // Ceiling division: 7 items in 3 columns make 3 lines.
            section.lines = (section.items + geometry.columns - 1) / geometry.columns;
            section.top = y;
            section.headerHeight = header;
            section.footerHeight = footer;
            // Items start below the header and the top inset; each section starts where the
            // previous one ended.
            section.itemsTop = y + header + insetTop;
            const CGFloat lines = section.lines > 0
                ? CGFloat(section.lines) * geometry.itemSize.height + CGFloat(section.lines - 1) * lineSpacing
                : 0;
            // An empty section still takes the height of its header, its footer and its vertical
            // insets.
            section.height = header + insetTop + lines + insetBottom + footer;
            y += section.height;
        }
    }
    geometry.totalHeight = y;
    return geometry;
}

// Measures again only when marked, never measured, or when the width changed; a change of height
// alone reuses the cache.
void UICollectionView::ensureMeasured() const
{
    // The data source may ask for the counts while it is being measured; it gets the last ones
    // rather than a measurement inside a measurement.
    if ((!m_needsMeasure && m_hasCounts && m_geometry.width == bounds().width()) || m_measuring)
        return;
    m_measuring = true;
    // The measuring flag is cleared if measure throws, so later calls do not keep returning the
    // old geometry.
    try {
        m_geometry = measure();
    } catch (...) {
        m_measuring = false;
        throw;
    }
    m_measuring = false;
    m_needsMeasure = false;
    m_hasCounts = true;
}

// Forces a new measure even at the same width, then passes the new content height to the scroll
// view.
void UICollectionView::remeasure()
{
    m_needsMeasure = true;
    ensureMeasured();
    setContentSize({ bounds().width(), m_geometry.totalHeight });
    setNeedsLayout();
}

// Measures first if needed, so it may be called before the first layout.
bool UICollectionView::validPath(NSIndexPath path) const
{
    ensureMeasured();
    // The path's fields are compared as unsigned, so only the upper bounds are checked.
    return path.section < m_geometry.sections.size() && path.item < uint64_t(m_geometry.sections[path.section].items);
}

int64_t UICollectionView::numberOfSections() const
{
    ensureMeasured();
    return int64_t(m_geometry.sections.size());
}

int64_t UICollectionView::numberOfItemsInSection(int64_t section) const
{
    ensureMeasured();
    // Sections out of range, negative ones included, count as empty.
    if (section < 0 || uint64_t(section) >= m_geometry.sections.size())
        return 0;
    return m_geometry.sections[size_t(section)].items;
}

CGRect UICollectionView::itemFrame(const Geometry& geometry, NSIndexPath path) const
{
    const SectionGeometry& section = geometry.sections[path.section];
    const uint64_t columns = uint64_t(geometry.columns);
    const uint64_t line = path.item / columns, column = path.item % columns;
    return CGRectMake(geometry.left + CGFloat(column) * geometry.columnStep,
                      section.itemsTop + CGFloat(line) * geometry.lineStep, geometry.itemSize.width,
                      geometry.itemSize.height);
}

// A header spans the full width at the section's top and a footer sits at its bottom. A zero
// reference height means no section has that kind.
std::optional<CGRect> UICollectionView::supplementaryFrame(const std::string& kind, uint64_t section) const
{
    ensureMeasured();
    if (section >= m_geometry.sections.size())
        return std::nullopt;
    const SectionGeometry& geometry = m_geometry.sections[section];
    if (kind == UICollectionElementKindSectionHeader && geometry.headerHeight > 0)
        return CGRectMake(0, geometry.top, m_geometry.width, geometry.headerHeight);
    if (kind == UICollectionElementKindSectionFooter && geometry.footerHeight > 0)
        return CGRectMake(0, geometry.top + geometry.height - geometry.footerHeight, m_geometry.width, geometry.footerHeight);
    return std::nullopt;
}

// Returns, in section then item order, the items on lines that overlap [minY, maxY). Whole lines
// are returned, so callers that care about x filter by frame.
std::vector<NSIndexPath> UICollectionView::itemsInRect(const Geometry& geometry, CGFloat minY, CGFloat maxY) const
{
    std::vector<NSIndexPath> items;
    // An empty or inverted range, or items of zero size, give nothing; this also keeps lineStep
    // above zero for the division below.
    if (!(maxY > minY) || geometry.itemSize.height <= 0 || geometry.itemSize.width <= 0)
        return items;
    // Sections are in order down the content: skip those that end above the rectangle.
    auto first = std::partition_point(geometry.sections.begin(), geometry.sections.end(),
                                      [minY](const SectionGeometry& section) { return section.top + section.height <= minY; });
    for (auto it = first; it != geometry.sections.end() && it->top < maxY; ++it) {
        if (it->items == 0)
            continue;
        const uint64_t s = uint64_t(it - geometry.sections.begin());
        const int64_t firstLine = std::max<int64_t>(0, int64_t(std::floor((minY - it->itemsTop) / geometry.lineStep)));
        for (int64_t line = firstLine; line < it->lines; ++line) {
            const CGFloat top = it->itemsTop + CGFloat(line) * geometry.lineStep;
            if (top >= maxY)
                break;
            // Skips a line whose item ends above minY, so a minY that falls in the spacing below
            // it does not count that line.
            if (top + geometry.itemSize.height <= minY)
                continue;
            // The last line of a section may be short.
            const int64_t end = std::min(it->items, (line + 1) * geometry.columns);
            for (int64_t item = line * geometry.columns; item < end; ++item)
                items.push_back(NSIndexPath::indexPathForItem_inSection(uint64_t(item), s));
        }
    }
    return items;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForItemsInRect(CGRect rect) const
{
    ensureMeasured();
    std::vector<NSIndexPath> items;
    // itemsInRect selects by line; the frame test drops items outside the rectangle's horizontal
    // extent.
    for (const NSIndexPath& path : itemsInRect(m_geometry, rect.minY(), rect.maxY())) {
        if (CGRectIntersectsRect(itemFrame(m_geometry, path), rect))
            items.push_back(path);
    }
    return items;
}

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint point) const
{
    ensureMeasured();
    // A range of one representable step picks the line at the point's y; the x test then picks the
    // column, so a point in a gap finds nothing.
    for (const NSIndexPath& path : itemsInRect(m_geometry, point.y, std::nextafter(point.y, INFINITY))) {
        const CGRect frame = itemFrame(m_geometry, path);
        if (point.x >= frame.minX() && point.x < frame.maxX())
            return path;
    }
    return std::nullopt;
}

std::optional<UICollectionViewLayoutAttributes> UICollectionView::layoutAttributesForItemAtIndexPath(NSIndexPath indexPath) const
{
    if (!validPath(indexPath))
        return std::nullopt;
    // The frame comes from m_geometry, which validPath has just brought up to date.
    return UICollectionViewLayoutAttributes { indexPath, itemFrame(m_geometry, indexPath) };
}

std::optional<UICollectionViewLayoutAttributes> UICollectionView::layoutAttributesForSupplementaryElementOfKind_atIndexPath(
    const std::string& kind, NSIndexPath indexPath) const
{
    auto frame = supplementaryFrame(kind, indexPath.section);
    if (!frame)
        return std::nullopt;
    // Supplementary attributes always report item 0 of their section.
    return UICollectionViewLayoutAttributes { NSIndexPath::indexPathForItem_inSection(0, indexPath.section), *frame };
}

CGSize UICollectionView::collectionViewContentSize() const
{
    ensureMeasured();
    return { bounds().width(), m_geometry.totalHeight };
}

// ---- Cells in view ----

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(NSIndexPath indexPath) const
{
    // Looks only at cells currently on screen and never calls the data source.
    auto found = m_visibleCells.find(indexPath);
    return found == m_visibleCells.end() ? nullptr : found->second;
}

// A linear search over the visible cells, by identity.
std::optional<NSIndexPath> UICollectionView::indexPathForCell(const UICollectionViewCell& cell) const
{
    for (const auto& [path, shown] : m_visibleCells) {
        if (shown.get() == &cell)
            return path;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const
{
    std::vector<std::shared_ptr<UICollectionViewCell>> cells;
    cells.reserve(m_visibleCells.size());
    for (const auto& [path, cell] : m_visibleCells)
        cells.push_back(cell);
    return cells;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const
{
    std::vector<NSIndexPath> paths;
    paths.reserve(m_visibleCells.size());
    for (const auto& [path, cell] : m_visibleCells)
        paths.push_back(path);
    return paths;
}

std::shared_ptr<UICollectionReusableView> UICollectionView::supplementaryViewForElementKind_atIndexPath(
    const std::string& kind, NSIndexPath indexPath) const
{
    auto found = m_visibleSupplementaryViews.find({ kind, indexPath.section });
    return found == m_visibleSupplementaryViews.end() ? nullptr : found->second;
}

// Without a data source no cell is made, and the caller skips the item.
std::shared_ptr<UICollectionViewCell> UICollectionView::makeCell(NSIndexPath path)
{
    auto source = m_dataSource.lock();
    if (!source)
        return nullptr;
    auto cell = source->collectionView_cellForItemAtIndexPath(*this, path);
    if (!cell)
        throw NamedException(inconsistency, "the data source returned no cell for " + describe(path));
    // Cells stay below the supplementary views, above the background.
    if (cell->superview() != this)
        insertSubview_atIndex(cell, m_backgroundView ? 1 : 0);
    return cell;
}

void UICollectionView::setBounds(CGRect bounds)
{
    // Asks for layout only when the bounds really change; scrolling changes them, so every scroll
    // step lays out the cells.
    const CGRect old = this->bounds();
    UIScrollView::setBounds(bounds);
    if (!(this->bounds() == old))
        setNeedsLayout();
}

void UICollectionView::layoutSubviews()
{
    UIScrollView::layoutSubviews();
    // Holds a strong reference while delegate and data source callbacks run, so the view outlives
    // a callback that releases it.
    const auto keep = shared_from_this();
    ensureMeasured();
    setContentSize({ bounds().width(), m_geometry.totalHeight });
    if (m_backgroundView) {
        m_backgroundView->setFrame(bounds());
        // Sent back again, since cells may have been inserted at index 0 in front of it.
        sendSubviewToBack(m_backgroundView);
    }
    layoutCells();
    layoutSupplementaryViews();
    // The focus ring is placed last, so it sits above the cells and supplementary views.
    placeKeyFocusRing();
}

void UICollectionView::layoutCells()
{
    const CGRect visible = bounds();
    // These paths come out of itemsInRect in ascending order, which the contains calls below rely
    // on.
    const std::vector<NSIndexPath> wanted = itemsInRect(m_geometry, visible.minY(), visible.maxY());
    // Recorded before cells are queued, so prefetching can tell items that just left view from
    // ones never shown.
    const std::vector<NSIndexPath> previouslyVisible = indexPathsForVisibleItems();
    // Items that left the view give their cells back first, so the new items can reuse them.
    takeOut(m_visibleCells, [&](NSIndexPath path) { return !contains(wanted, path); },
            [this](NSIndexPath path, const auto& cell) { enqueueCell(path, cell); });
    for (const NSIndexPath& path : wanted) {
        const CGRect frame = itemFrame(m_geometry, path);
        auto found = m_visibleCells.find(path);
        if (found != m_visibleCells.end()) {
            found->second->setFrame(frame);
            continue;
        }
        auto cell = makeCell(path);
        if (!cell)
            continue;
        // Stored before willDisplay runs, so cellForItemAtIndexPath finds the cell inside that
        // callback.
        m_visibleCells[path] = cell;
        // A new item appears in place: its frame does not animate in from wherever it was.
        UIView::performWithoutAnimation([&] {
            cell->setFrame(frame);
            cell->setAlpha(1);
        });
        // Selection is set again from m_selected, since a reused cell may still carry another
        // item's state.
        cell->setSelected(m_selected == path);
        if (auto delegate = m_collectionDelegate.lock())
            delegate->collectionView_willDisplayCell_forItemAtIndexPath(*this, *cell, path);
    }
    updatePrefetchBand(wanted, previouslyVisible);
}

void UICollectionView::layoutSupplementaryViews()
{
    const CGRect visible = bounds();
    std::vector<std::pair<SupplementaryKey, CGRect>> wanted;
    // Sections are in order, so a partition point finds the first one that reaches the bounds, as
    // in itemsInRect.
    auto first = std::partition_point(m_geometry.sections.begin(), m_geometry.sections.end(), [&](const SectionGeometry& section) {
        return section.top + section.height <= visible.minY();
    });
    for (auto it = first; it != m_geometry.sections.end() && it->top < visible.maxY(); ++it) {
        const uint64_t s = uint64_t(it - m_geometry.sections.begin());
        for (const char* kind : { UICollectionElementKindSectionHeader, UICollectionElementKindSectionFooter }) {
            auto frame = supplementaryFrame(kind, s);
            if (frame && CGRectIntersectsRect(*frame, visible))
                wanted.push_back({ { kind, s }, *frame });
        }
    }
    // A linear search, over at most two entries per section in view.
    auto isWanted = [&](const SupplementaryKey& key) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const auto& entry) { return entry.first == key; });
    };
    takeOut(m_visibleSupplementaryViews, [&](const SupplementaryKey& key) { return !isWanted(key); },
            [this](const SupplementaryKey& key, const auto& view) { enqueueSupplementary(key, view); });
    auto source = m_dataSource.lock();
    for (const auto& [key, frame] : wanted) {
        auto found = m_visibleSupplementaryViews.find(key);
        if (found != m_visibleSupplementaryViews.end()) {
            found->second->setFrame(frame);
            continue;
        }
        if (!source)
            continue;
        // The data source makes supplementary views directly. A null view leaves the slot empty,
        // and the data source is asked again at the next layout.
        auto view = source->collectionView_viewForSupplementaryElementOfKind_atIndexPath(
            *this, key.first, NSIndexPath::indexPathForItem_inSection(0, key.second));
        if (!view)
            continue;
        m_visibleSupplementaryViews[key] = view;
        // Added last, so these views sit above the cells.
        addSubview(view);
        const CGRect placed = frame;
        UIView::performWithoutAnimation([&] { view->setFrame(placed); });
    }
}

// ---- Prefetching ----

void UICollectionView::updatePrefetchBand(const std::vector<NSIndexPath>& visible, const std::vector<NSIndexPath>& previouslyVisible)
{
    auto prefetcher = m_prefetchDataSource.lock();
    if (!prefetcher || !m_prefetchingEnabled) {
        m_prefetching.clear();
        return;
    }
    const CGRect shown = bounds();
    // The band is one screen height above and below the bounds, without the visible items.
    // Example: bounds from 1000 to 1600 give a band from 400 to 2200.
    const CGFloat screen = shown.height();
    std::vector<NSIndexPath> band;
    if (screen > 0) {
        for (const NSIndexPath& path : itemsInRect(m_geometry, shown.minY() - screen, shown.maxY() + screen)) {
            if (!contains(visible, path))
                band.push_back(path);
        }
    }
    // Items that came into view are the cells' now; items that left the band before they did
    // are no longer needed.
    std::vector<NSIndexPath> leaving, entering;
    // A path still in the band stays. One that left it is dropped, and cancelled only if it did
    // not come into view instead.
    for (auto it = m_prefetching.begin(); it != m_prefetching.end();) {
        if (contains(band, *it)) {
            ++it;
            continue;
        }
        if (!contains(visible, *it))
            leaving.push_back(*it);
        it = m_prefetching.erase(it);
    }
    for (const NSIndexPath& path : band) {
        // Items that were visible before this layout are not prefetched again once they scroll out
        // of view.
        if (!m_prefetching.contains(path) && !contains(previouslyVisible, path)) {
            entering.push_back(path);
            m_prefetching.insert(path);
        }
    }
    // Cancels are sent before new prefetch requests.
    if (!leaving.empty())
        prefetcher->collectionView_cancelPrefetchingForItemsAtIndexPaths(*this, leaving);
    if (!entering.empty())
        prefetcher->collectionView_prefetchItemsAtIndexPaths(*this, entering);
}

void UICollectionView::cancelPrefetches(const std::vector<NSIndexPath>& paths)
{
    std::vector<NSIndexPath> cancelled;
    for (const NSIndexPath& path : paths) {
        // Only paths that were actually outstanding are reported as cancelled.
        if (m_prefetching.erase(path))
            cancelled.push_back(path);
    }
    auto prefetcher = m_prefetchDataSource.lock();
    if (prefetcher && !cancelled.empty())
        prefetcher->collectionView_cancelPrefetchingForItemsAtIndexPaths(*this, cancelled);
}

void UICollectionView::cancelAllPrefetches()
{
    // Passes a copy, because cancelPrefetches erases from m_prefetching while it runs.
    cancelPrefetches(std::vector<NSIndexPath>(m_prefetching.begin(), m_prefetching.end()));
}

// ---- Reloading ----

void UICollectionView::reloadData()
{
    UIKIT_ASSERT_MAIN_THREAD();
    const auto keep = shared_from_this();
    // The highlight, the selection and the prefetches are dropped before the cells are queued, so
    // no callback names a path of the old data. The counts are then asked for again.
    endHighlight();
    m_selected.reset();
    cancelAllPrefetches();
    enqueueAllVisible();
    m_hasCounts = false;
    remeasure();
}

void UICollectionView::reloadAfterInconsistency(const std::string& what)
{
    // Logs the fault and recovers by reloading everything instead of throwing.
    SystemLog::error(logCategory, inconsistencyLogText, ": ", what, "; reloading everything");
    reloadData();
}

void UICollectionView::reloadSections(const NSIndexSet& sections)
{
    UIKIT_ASSERT_MAIN_THREAD();
    const auto keep = shared_from_this();
    // Without earlier counts there is nothing to compare with, so a full reload is done.
    if (!m_hasCounts) {
        reloadData();
        return;
    }
    std::vector<int64_t> oldItems;
    for (const auto& section : m_geometry.sections)
        oldItems.push_back(section.items);
    std::optional<std::string> fault;
    // Records the first section out of range; the callback's result reports whether a fault is
    // still absent.
    sections.enumerateIndexesUsingBlock([&](uint64_t section) {
        if (section >= oldItems.size())
            fault = "section " + std::to_string(section) + " reloaded, but there are only " + std::to_string(oldItems.size());
        return !fault;
    });
    if (fault) {
        reloadAfterInconsistency(*fault);
        return;
    }
    endHighlight();
    std::vector<NSIndexPath> cancelled;
    // Collected first, because cancelPrefetches erases from m_prefetching.
    for (const NSIndexPath& path : m_prefetching) {
        if (sections.containsIndex(path.section))
            cancelled.push_back(path);
    }
    cancelPrefetches(cancelled);
    if (m_selected && sections.containsIndex(m_selected->section))
        m_selected.reset();
    // Cells and supplementary views of the reloaded sections are queued before the new measure, so
    // the next layout asks the data source for them again.
    takeOut(m_visibleCells, [&](NSIndexPath path) { return sections.containsIndex(path.section); },
            [this](NSIndexPath path, const auto& cell) { enqueueCell(path, cell); });
    takeOut(m_visibleSupplementaryViews, [&](const SupplementaryKey& key) { return sections.containsIndex(key.second); },
            [this](const SupplementaryKey& key, const auto& view) { enqueueSupplementary(key, view); });
    // Fetches the new counts, which the checks below compare with the old ones.
    remeasure();
    // A reloaded section may change its count (it is deleted and inserted again); the others
    // and the number of sections may not.
    if (m_geometry.sections.size() != oldItems.size()) {
        reloadAfterInconsistency("the number of sections changed from " + std::to_string(oldItems.size()) + " to "
                                 + std::to_string(m_geometry.sections.size()) + " in a reload of sections");
        return;
    }
    for (size_t s = 0; s < oldItems.size(); ++s) {
        if (!sections.containsIndex(s) && m_geometry.sections[s].items != oldItems[s]) {
            reloadAfterInconsistency("section " + std::to_string(s) + " changed from " + std::to_string(oldItems[s]) + " to "
                                     + std::to_string(m_geometry.sections[s].items) + " items in a reload of other sections");
            return;
        }
    }
    // Lays out at once, so the reloaded sections' cells exist when this call returns.
    layoutIfNeeded();
}

// ---- Updates ----

void UICollectionView::queueUpdate(const std::function<void(PendingUpdate&)>& change)
{
    // Inside performBatchUpdates, the change joins the pending batch; otherwise it is applied at
    // once on its own, with no completion.
    if (m_updateDepth > 0) {
        change(*m_pendingUpdate);
        return;
    }
    PendingUpdate update;
    change(update);
    applyUpdate(std::move(update), nullptr);
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths)
{
    // Paths are appended unsorted and may repeat; applyUpdate sorts them and drops duplicates.
    queueUpdate([&](PendingUpdate& update) { update.inserted.insert(update.inserted.end(), indexPaths.begin(), indexPaths.end()); });
}

void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths)
{
    queueUpdate([&](PendingUpdate& update) { update.deleted.insert(update.deleted.end(), indexPaths.begin(), indexPaths.end()); });
}

void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths)
{
    queueUpdate([&](PendingUpdate& update) { update.reloaded.insert(update.reloaded.end(), indexPaths.begin(), indexPaths.end()); });
}

void UICollectionView::performBatchUpdates_completion(const std::function<void()>& updates, std::function<void(bool finished)> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Only the outermost call starts a fresh pending update; nested calls add to it, and their
    // completions join the same list.
    if (m_updateDepth++ == 0)
        m_pendingUpdate = PendingUpdate {};
    if (completion)
        m_pendingCompletions.push_back(std::move(completion));
    try {
        if (updates)
            updates();
    } catch (...) {
        // An exception in any level discards the whole batch, nested levels included, and its
        // completions never run.
        m_updateDepth = 0;
        m_pendingUpdate.reset();
        m_pendingCompletions.clear();
        throw;
    }
    // Nested calls return here; the outermost call applies everything once.
    if (--m_updateDepth > 0)
        return;
    PendingUpdate update = std::move(*m_pendingUpdate);
    m_pendingUpdate.reset();
    auto completions = std::move(m_pendingCompletions);
    m_pendingCompletions.clear();
    std::function<void(bool)> all;
    if (!completions.empty()) {
        // Combines the completions into one callback that calls them in the order they were added.
        all = [completions = std::move(completions)](bool finished) {
            for (const auto& each : completions)
                each(finished);
        };
    }
    applyUpdate(std::move(update), std::move(all));
}

void UICollectionView::applyUpdate(PendingUpdate update, std::function<void(bool)> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    const auto keep = shared_from_this();
    // On the paths that do not animate, the completion is posted to the main run loop with true,
    // so it never runs inside this call.
    auto finishLater = [&completion] {
        if (completion)
            RunLoop::main().post([completion] { completion(true); });
    };
    if (!m_hasCounts) {
        // Nothing was shown yet: the update is a load.
        reloadData();
        finishLater();
        return;
    }
    // Sorted so contains and SectionChange can search them; without the deduplication a repeated
    // path would count twice in the checks below.
    sortUnique(update.deleted);
    sortUnique(update.inserted);
    sortUnique(update.reloaded);

    const size_t oldSections = m_geometry.sections.size();
    std::vector<uint64_t> oldItems(oldSections);
    for (size_t s = 0; s < oldSections; ++s)
        oldItems[s] = uint64_t(m_geometry.sections[s].items);
    auto source = m_dataSource.lock();
    // With no data source there are zero new sections, a change unless there were none before.
    const size_t newSections = source ? size_t(std::max<int64_t>(0, source->numberOfSectionsInCollectionView(*this))) : 0;

    std::optional<std::string> fault;
    if (newSections != oldSections)
        fault = "the number of sections changed from " + std::to_string(oldSections) + " to " + std::to_string(newSections)
            + " in an update of items";
    std::vector<uint64_t> newItems(newSections);
    // Item counts are asked for only when the number of sections matched.
    for (size_t s = 0; !fault && s < newSections; ++s)
        newItems[s] = uint64_t(std::max<int64_t>(0, source->collectionView_numberOfItemsInSection(*this, int64_t(s))));
    auto existsIn = [](const std::vector<uint64_t>& items, NSIndexPath path) {
        return path.section < items.size() && path.item < items[path.section];
    };
    for (const NSIndexPath& path : update.deleted) {
        if (!fault && !existsIn(oldItems, path))
            fault = "deleted " + describe(path) + ", which does not exist before the update";
    }
    for (const NSIndexPath& path : update.reloaded) {
        if (!fault && !existsIn(oldItems, path))
            fault = "reloaded " + describe(path) + ", which does not exist before the update";
    }
    // Inserted paths are checked against the new counts; deleted and reloaded paths against the
    // old ones.
    for (const NSIndexPath& path : update.inserted) {
        if (!fault && !existsIn(newItems, path))
            fault = "inserted " + describe(path) + ", which does not exist after the update";
    }
    if (fault) {
        reloadAfterInconsistency(*fault);
        finishLater();
        return;
    }
    std::vector<SectionChange> changes(oldSections);
    for (const NSIndexPath& path : update.deleted)
        changes[path.section].deleted.push_back(path.item);
    for (const NSIndexPath& path : update.inserted) {
        changes[path.section].inserted.push_back(path.item);
    }
    // Each section must satisfy new = old − deleted + inserted. Example: 10 items with 2 deleted
    // and 3 inserted means the data source must now report 11.
    for (size_t s = 0; !fault && s < oldSections; ++s) {
        const uint64_t expected = oldItems[s] - changes[s].deleted.size() + changes[s].inserted.size();
        if (newItems[s] != expected)
            fault = "section " + std::to_string(s) + " has " + std::to_string(newItems[s]) + " items after the update, but "
                + std::to_string(oldItems[s]) + " before it, " + std::to_string(changes[s].inserted.size()) + " inserted and "
                + std::to_string(changes[s].deleted.size()) + " deleted";
    }
    if (fault) {
        reloadAfterInconsistency(*fault);
        finishLater();
        return;
    }

    // Maps an old path to its new one, or to nothing for a deleted item.
    auto mapPath = [&](NSIndexPath path) -> std::optional<NSIndexPath> {
        if (path.section >= oldSections)
            return std::nullopt;
        auto item = changes[path.section].newIndexOf(path.item);
        if (!item)
            return std::nullopt;
        return NSIndexPath::indexPathForItem_inSection(*item, path.section);
    };

    // Cells, the selection and prefetches follow their items; deleted items' cells leave, and
    // reloaded items' cells go back to the queue so the data source configures one afresh.
    endHighlight();
    std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> moved;
    std::vector<std::pair<NSIndexPath, std::shared_ptr<UICollectionViewCell>>> leaving;
    for (auto& [path, cell] : m_visibleCells) {
        auto next = mapPath(path);
        // A reloaded item loses its cell even though it keeps its position, so layoutCells asks
        // the data source for a fresh one.
        if (next && !contains(update.reloaded, path))
            moved[*next] = cell;
        else
            leaving.push_back({ path, cell });
    }
    m_visibleCells = std::move(moved);
    // A deleted selected item clears the selection without a didDeselect call.
    if (m_selected)
        m_selected = mapPath(*m_selected);
    std::set<NSIndexPath> prefetching;
    for (const NSIndexPath& path : m_prefetching) {
        // A deleted item's prefetch cannot be named any more; the data source dropped its item.
        if (auto next = mapPath(path))
            prefetching.insert(*next);
    }
    m_prefetching = std::move(prefetching);

    m_needsMeasure = true;
    ensureMeasured();
    // Animates only when the view is in a window and items were inserted or deleted; reloads alone
    // apply at once.
    const bool animated = window() != nullptr && !(update.deleted.empty() && update.inserted.empty());
    if (!animated) {
        // Without animation, leaving cells are queued at once, before layout can reuse them.
        for (auto& [path, cell] : leaving)
            enqueueCell(path, cell);
        setContentSize({ bounds().width(), m_geometry.totalHeight });
        layoutCells();
        layoutSupplementaryViews();
        finishLater();
        return;
    }
    // Leaving cells stay referenced in m_leavingCells while they fade, and are not queued until
    // the animation ends.
    for (auto& [path, cell] : leaving)
        m_leavingCells.push_back(cell);
    std::weak_ptr<UIResponder> weak = weak_from_this();
    UIView::animateWithDuration_animations_completion(
        updateAnimationDuration,
        [&] {
            for (auto& [path, cell] : leaving)
                cell->setAlpha(0);
            // The paths visible before this layout; any others are inserted items or items
            // scrolled into view.
            const std::vector<NSIndexPath> before = indexPathsForVisibleItems();
            setContentSize({ bounds().width(), m_geometry.totalHeight });
            layoutCells();
            layoutSupplementaryViews();
            // Inserted items fade in.
            for (auto& [path, visible] : m_visibleCells) {
                if (contains(before, path))
                    continue;
                const auto& cell = visible; // clang 14 cannot capture a structured binding
                // Each new cell starts transparent without animation, then its alpha of 1
                // animates.
                UIView::performWithoutAnimation([&cell] { cell->setAlpha(0); });
                cell->setAlpha(1);
            }
        },
        [weak, leaving, completion](bool finished) {
            // If the collection view is gone, only the completion runs.
            if (auto self = std::static_pointer_cast<UICollectionView>(weak.lock())) {
                for (auto& [path, cell] : leaving) {
                    auto found = std::find(self->m_leavingCells.begin(), self->m_leavingCells.end(), cell);
                    // Only cells still listed are restored and queued, so each leaving cell is
                    // queued at most once.
                    if (found == self->m_leavingCells.end())
                        continue;
                    self->m_leavingCells.erase(found);
                    const auto& shown = cell;
                    // The alpha goes back to 1 before queueing, so a reused cell does not reappear
                    // invisible.
                    UIView::performWithoutAnimation([&] { shown->setAlpha(1); });
                    self->enqueueCell(path, cell);
                }
            }
            if (completion)
                completion(finished);
        });
}

// ---- Selection ----

std::vector<NSIndexPath> UICollectionView::indexPathsForSelectedItems() const
{
    // At most one item is selected at a time.
    return m_selected ? std::vector<NSIndexPath> { *m_selected } : std::vector<NSIndexPath> {};
}

void UICollectionView::setCellSelected(NSIndexPath path, bool selected)
{
    if (auto cell = cellForItemAtIndexPath(path))
        cell->setSelected(selected);
}

// The delegate may refuse, and a path no longer valid does nothing. didDeselect for the old item
// comes before didSelect for the new one.
void UICollectionView::userSelect(NSIndexPath path)
{
    const auto keep = shared_from_this();
    auto delegate = m_collectionDelegate.lock();
    if (delegate && !delegate->collectionView_shouldSelectItemAtIndexPath(*this, path))
        return;
    if (!validPath(path))
        return;
    // One item at a time: choosing another deselects the first.
    if (m_selected && *m_selected != path) {
        const NSIndexPath old = *m_selected;
        setCellSelected(old, false);
        m_selected.reset();
        if (delegate)
            delegate->collectionView_didDeselectItemAtIndexPath(*this, old);
    }
    m_selected = path;
    setCellSelected(path, true);
    if (delegate)
        delegate->collectionView_didSelectItemAtIndexPath(*this, path);
}

// Unlike userSelect, it calls no delegate methods. A null path deselects the current item.
void UICollectionView::selectItemAtIndexPath_animated_scrollPosition(
    std::optional<NSIndexPath> indexPath, bool animated, UICollectionViewScrollPosition position)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!indexPath) {
        if (m_selected)
            deselectItemAtIndexPath_animated(*m_selected, animated);
        return;
    }
    if (!validPath(*indexPath))
        return;
    if (m_selected && *m_selected != *indexPath)
        setCellSelected(*m_selected, false);
    m_selected = indexPath;
    setCellSelected(*indexPath, true);
    if (position != UICollectionViewScrollPosition::None)
        scrollToItemAtIndexPath_atScrollPosition_animated(*indexPath, position, animated);
}

// The animated flag is ignored; the cell, if on screen, is deselected whether or not it was the
// selected item.
void UICollectionView::deselectItemAtIndexPath_animated(NSIndexPath indexPath, bool)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_selected == indexPath)
        m_selected.reset();
    setCellSelected(indexPath, false);
}

// Maps each scroll position to a vertical placement; None uses the Nearest placement.
CGFloat UICollectionView::offsetForItem(CGRect frame, UICollectionViewScrollPosition position) const
{
    switch (position) {
    case UICollectionViewScrollPosition::Top: return verticalOffsetPlacingRect(frame, VerticalPlacement::Top);
    case UICollectionViewScrollPosition::CenteredVertically: return verticalOffsetPlacingRect(frame, VerticalPlacement::Middle);
    case UICollectionViewScrollPosition::Bottom: return verticalOffsetPlacingRect(frame, VerticalPlacement::Bottom);
    case UICollectionViewScrollPosition::None: break;
    }
    return verticalOffsetPlacingRect(frame, VerticalPlacement::Nearest);
}

void UICollectionView::scrollToItemAtIndexPath_atScrollPosition_animated(
    NSIndexPath indexPath, UICollectionViewScrollPosition position, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!validPath(indexPath)) {
        SystemLog::error(logCategory, "attempt to scroll a collection view to ", describe(indexPath), ", which does not exist");
        return;
    }
    // The content size is updated from the current geometry before the offset is computed.
    setContentSize({ bounds().width(), m_geometry.totalHeight });
    const CGFloat y = offsetForItem(itemFrame(m_geometry, indexPath), position);
    setContentOffset_animated({ contentOffset().x, y }, animated);
}

// ---- Touches ----

void UICollectionView::endHighlight()
{
    if (!m_touchedItem)
        return;
    const NSIndexPath path = *m_touchedItem;
    m_touchedItem.reset();
    if (auto cell = cellForItemAtIndexPath(path))
        cell->setHighlighted(false);
    // didUnhighlight is called even when the item's cell is no longer on screen.
    if (auto delegate = m_collectionDelegate.lock())
        delegate->collectionView_didUnhighlightItemAtIndexPath(*this, path);
}

// Only the first touch counts. It highlights only an item under the touch, with selection allowed
// and the delegate agreeing.
void UICollectionView::touchesBegan_withEvent(const UITouchSet& touches, UIEvent*)
{
    if (touches.empty())
        return;
    endHighlight();
    m_touchStart = touches.front()->locationInView(this);
    const auto path = indexPathForItemAtPoint(m_touchStart);
    if (!path || !m_allowsSelection)
        return;
    auto delegate = m_collectionDelegate.lock();
    if (delegate && !delegate->collectionView_shouldHighlightItemAtIndexPath(*this, *path))
        return;
    m_touchedItem = path;
    if (auto cell = cellForItemAtIndexPath(*path))
        cell->setHighlighted(true);
    if (delegate)
        delegate->collectionView_didHighlightItemAtIndexPath(*this, *path);
}

void UICollectionView::touchesMoved_withEvent(const UITouchSet& touches, UIEvent*)
{
    if (!m_touchedItem || touches.empty())
        return;
    const CGPoint location = touches.front()->locationInView(this);
    // A finger that wandered off its item, or further than a tap strays, is not a tap.
    const bool strayed = std::hypot(location.x - m_touchStart.x, location.y - m_touchStart.y) > tapSlop;
    // Moving within tapSlop and staying on the same item keeps the highlight.
    if (!strayed && indexPathForItemAtPoint(location) == m_touchedItem)
        return;
    endHighlight();
}

void UICollectionView::touchesEnded_withEvent(const UITouchSet& touches, UIEvent*)
{
    if (!m_touchedItem || touches.empty())
        return;
    const NSIndexPath path = *m_touchedItem;
    endHighlight();
    // The highlight always ends; selection happens only if the finger lifts over the same item.
    if (indexPathForItemAtPoint(touches.front()->locationInView(this)) != path || !m_allowsSelection)
        return;
    userSelect(path);
}

void UICollectionView::touchesCancelled_withEvent(const UITouchSet&, UIEvent*) { endHighlight(); }

} // namespace platform

namespace platform {

// ---- The keyboard ----

bool UICollectionView::takesListKeys() const { return m_allowsSelection && itemAtEnd(false).has_value(); }

// Returns the first item of the first nonempty section, or with `last` the last item of the last
// one; returns nothing when every section is empty.
std::optional<NSIndexPath> UICollectionView::itemAtEnd(bool last) const
{
    const int64_t sections = numberOfSections();
    for (int64_t i = 0; i < sections; ++i) {
        const int64_t section = last ? sections - 1 - i : i;
        if (const int64_t items = numberOfItemsInSection(section); items > 0)
            return NSIndexPath::indexPathForItem_inSection(uint64_t(last ? items - 1 : 0), uint64_t(section));
    }
    return std::nullopt;
}

// Returns the neighbouring item, crossing into the nearest nonempty section at its first or last
// item. At either end of the grid it returns `path`, so focus stays put.
std::optional<NSIndexPath> UICollectionView::itemBesides(NSIndexPath path, int direction) const
{
    const int64_t section = int64_t(path.section);
    const int64_t item = int64_t(path.item) + direction;
    if (item >= 0 && item < numberOfItemsInSection(section))
        return NSIndexPath::indexPathForItem_inSection(uint64_t(item), uint64_t(section));
    for (int64_t s = section + direction; s >= 0 && s < numberOfSections(); s += direction) {
        if (const int64_t items = numberOfItemsInSection(s); items > 0)
            return NSIndexPath::indexPathForItem_inSection(uint64_t(direction > 0 ? 0 : items - 1), uint64_t(s));
    }
    return path;
}

// Looks in a band just above or below the item for the nearest line in that direction, and on it
// the item whose centre is nearest horizontally. Example: a 60-point item gives a reach of 3 × 60
// + 100 = 280 points.
std::optional<NSIndexPath> UICollectionView::itemOnNextLine(NSIndexPath path, int direction) const
{
    const auto attributes = layoutAttributesForItemAtIndexPath(path);
    if (!attributes)
        return std::nullopt;
    const CGRect frame = attributes->frame;
    // The line above or below lies within a few item heights (a section's header between).
    const CGFloat reach = 3 * frame.height() + 100;
    const CGRect band = direction > 0 ? CGRectMake(0, frame.maxY() + 0.5, bounds().width(), reach)
                                      : CGRectMake(0, frame.minY() - 0.5 - reach, bounds().width(), reach);
    std::optional<NSIndexPath> best;
    CGFloat bestLine = 0, bestDistance = 0;
    for (const NSIndexPath& candidate : indexPathsForItemsInRect(band)) {
        const auto found = layoutAttributesForItemAtIndexPath(candidate);
        if (!found)
            continue;
        const CGRect r = found->frame;
        // Skips items on the same line or on the wrong side of it.
        if (direction > 0 ? r.minY() <= frame.minY() : r.minY() >= frame.minY())
            continue;
        const CGFloat distance = std::fabs(CGRectGetMidX(r) - CGRectGetMidX(frame));
        const bool nearerLine = !best || (direction > 0 ? r.minY() < bestLine : r.minY() > bestLine);
        // A nearer line wins; on the same line, the smaller horizontal distance wins.
        if (nearerLine || (r.minY() == bestLine && distance < bestDistance)) {
            best = candidate;
            bestLine = r.minY();
            bestDistance = distance;
        }
    }
    // With nothing in reach, focus stays on `path`.
    return best ? best : std::optional(path);
}

void UICollectionView::moveKeyFocusTo(std::optional<NSIndexPath> path)
{
    setKeyFocusIndexPath(path);
}

void UICollectionView::setKeyFocusIndexPath(std::optional<NSIndexPath> indexPath)
{
    // An invalid path leaves focus unchanged; nothing clears it.
    if (indexPath && !validPath(*indexPath))
        return;
    m_keyFocus = indexPath;
    // Scrolls with position None, which uses the Nearest placement.
    if (m_keyFocus)
        scrollToItemAtIndexPath_atScrollPosition_animated(*m_keyFocus, UICollectionViewScrollPosition::None, false);
    placeKeyFocusRing();
}

void UICollectionView::startKeyFocus()
{
    const std::vector<NSIndexPath> visible = indexPathsForVisibleItems();
    // Starts at the first visible cell in the map's order, or the first item when no cell is
    // shown; a selected item on screen comes first.
    std::optional<NSIndexPath> start = visible.empty() ? itemAtEnd(false) : std::optional(visible.front());
    if (m_selected && std::find(visible.begin(), visible.end(), *m_selected) != visible.end())
        start = m_selected;
    setKeyFocusIndexPath(start);
}

void UICollectionView::scrollByPage(int direction)
{
    const UIEdgeInsets insets = adjustedContentInset();
    // A page is the bounds height less the adjusted insets, and at least 1 point.
    const CGFloat page = std::max<CGFloat>(1, bounds().height() - insets.top - insets.bottom);
    const CGPoint offset = contentOffset();
    const CGFloat target = std::clamp(offset.y + direction * page, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({ offset.x, target });
    if (!m_keyFocus || !validPath(*m_keyFocus))
        return;
    const auto attributes = layoutAttributesForItemAtIndexPath(*m_keyFocus);
    std::optional<NSIndexPath> item;
    // Focus moves by the distance the content actually scrolled, to the item under its shifted
    // centre. If nothing is there, or nothing scrolled, focus goes to the first or last item.
    if (attributes && target != offset.y)
        item = indexPathForItemAtPoint({ CGRectGetMidX(attributes->frame), CGRectGetMidY(attributes->frame) + (target - offset.y) });
    setKeyFocusIndexPath(item ? item : itemAtEnd(direction > 0));
}

void UICollectionView::placeKeyFocusRing()
{
    // Drops a focus path that the data no longer has.
    if (m_keyFocus && !validPath(*m_keyFocus))
        m_keyFocus.reset();
    const auto attributes = m_keyFocus ? layoutAttributesForItemAtIndexPath(*m_keyFocus) : std::nullopt;
    if (!attributes) {
        if (m_keyFocusRing)
            m_keyFocusRing->removeFromSuperview();
        return;
    }
    // The ring view is made on first use and kept for later.
    if (!m_keyFocusRing)
        m_keyFocusRing = UIKeyFocusRingView::init();
    m_keyFocusRing->setFrame(attributes->frame);
    m_keyFocusRing->setNeedsDisplay();
    // Brought to the front on every layout, so new cells and supplementary views do not cover it.
    if (m_keyFocusRing->superview() != this)
        addSubview(m_keyFocusRing);
    else
        bringSubviewToFront(m_keyFocusRing);
}

std::vector<UIKeyCommand> UICollectionView::keyCommands() const
{
    // No keys are offered while selection is off or every section is empty.
    if (!takesListKeys())
        return {};
    // The actions hold only a weak reference and do nothing once the collection view is gone.
    std::weak_ptr<UICollectionView> weak = std::static_pointer_cast<UICollectionView>(
        std::const_pointer_cast<UIResponder>(shared_from_this()));
    auto act = [weak](std::function<void(UICollectionView&)> body) {
        return [weak, body = std::move(body)] {
            if (auto self = weak.lock())
                body(*self);
        };
    };
    // An arrow key moves focus when it is on a valid item; otherwise the press only starts focus.
    auto move = [act](std::function<std::optional<NSIndexPath>(const UICollectionView&, NSIndexPath)> step) {
        return act([step = std::move(step)](UICollectionView& c) {
            if (c.m_keyFocus && c.validPath(*c.m_keyFocus))
                c.moveKeyFocusTo(step(c, *c.m_keyFocus));
            else
                c.startKeyFocus();
        });
    };
    std::vector<UIKeyCommand> commands {
        { UIKeyInputLeftArrow, 0, "Previous item", move([](const UICollectionView& c, NSIndexPath p) { return c.itemBesides(p, -1); }) },
        { UIKeyInputRightArrow, 0, "Next item", move([](const UICollectionView& c, NSIndexPath p) { return c.itemBesides(p, 1); }) },
        { UIKeyInputUpArrow, 0, "Line above", move([](const UICollectionView& c, NSIndexPath p) { return c.itemOnNextLine(p, -1); }) },
        { UIKeyInputDownArrow, 0, "Line below", move([](const UICollectionView& c, NSIndexPath p) { return c.itemOnNextLine(p, 1); }) },
        { UIKeyInputPageUp, 0, "Page up", act([](UICollectionView& c) { c.scrollByPage(-1); }) },
        { UIKeyInputPageDown, 0, "Page down", act([](UICollectionView& c) { c.scrollByPage(1); }) },
        { UIKeyInputHome, 0, "First item", act([](UICollectionView& c) {
              // Home scrolls to the top; focus moves to the first item only if focus is already
              // active.
              c.setContentOffset({ c.contentOffset().x, c.minimumContentOffset().y });
              if (c.m_keyFocus)
                  c.setKeyFocusIndexPath(c.itemAtEnd(false));
          }) },
        { UIKeyInputEnd, 0, "Last item", act([](UICollectionView& c) {
              // End scrolls to the bottom; focus moves to the last item only if focus is already
              // active.
              c.setContentOffset({ c.contentOffset().x, c.maximumContentOffset().y });
              if (c.m_keyFocus)
                  c.setKeyFocusIndexPath(c.itemAtEnd(true));
          }) },
    };
    // Return is offered only while focus is on a valid item. The action checks again when it runs,
    // since the data may have changed.
    if (m_keyFocus && validPath(*m_keyFocus)) {
        commands.push_back({ "\r", 0, "Open", act([](UICollectionView& c) {
                                if (!c.m_keyFocus || !c.validPath(*c.m_keyFocus) || !c.m_allowsSelection)
                                    return;
                                const NSIndexPath path = *c.m_keyFocus;
                                // shouldHighlight acts as a gate here, as for a touch; userSelect
                                // then asks shouldSelect.
                                if (auto delegate = c.m_collectionDelegate.lock();
                                    delegate && !delegate->collectionView_shouldHighlightItemAtIndexPath(c, path))
                                    return;
                                c.userSelect(path);
                            }) });
    }
    return commands;
}

} // namespace platform
