#pragma once

#include "NSIndexPath.h"
#include "NSIndexSet.h"
#include "UICollectionReusableView.h"
#include "UICollectionViewCell.h"
#include "UICollectionViewDataSource.h"
#include "UICollectionViewDelegate.h"
#include "UICollectionViewFlowLayout.h"
#include "UIKeyFocusRingView.h"
#include "UIScrollView.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

// Values as the platform numbers them (an option set there; one value at a time here).
enum class UICollectionViewScrollPosition {
    None = 0, // the least scrolling that shows the item
    Top = 1,
    CenteredVertically = 2,
    Bottom = 4,
};

// Where the layout puts an item or a supplementary view, in content coordinates.
struct UICollectionViewLayoutAttributes {
    NSIndexPath indexPath;
    CGRect frame;
};

// A scrolling grid of equal items in sections, laid out by a flow layout record, each section
// with an optional header and footer (supplementary views of the two section kinds, as wide as
// the view, as tall as the layout's reference sizes). The view scrolls vertically: the items
// of a section fill lines from the left, as many to a line as fit with the least interitem
// spacing, each full line spread across the width less the section insets, and every line of
// the grid uses that spacing, so columns stay aligned. Because the items are equal, where an
// item lies is arithmetic over its section, and the cost of a layout is per section, not per
// item.
//
// Only the items in view have cells. Cells and supplementary views are made from the class
// (factory) registered for their reuse identifier and queued per identifier when they leave
// the view; the data source takes them again through dequeue..., which calls prepareForReuse
// first. A reloaded item gives its cell back to the queue, and the data source is asked for a
// cell again.
//
// The prefetching data source hears of the items that lie within one screen above and below
// the view, as they enter that band, and of those that left the band before they came into
// view or that a reload or a reloaded section took away.
//
// Updates: item deletes, inserts and reloads, alone or as a batch (performBatchUpdates), are
// checked against the data source's counts as the platform does: every section's new count
// must be its old one less the deleted and plus the inserted items, and every path must exist
// (deleted and reloaded ones before the update, inserted ones after). Where they disagree, the
// view writes one error line naming the disagreement to the log and reloads everything, so it
// never shows what the data source does not hold; tests watch for that line.
//
// Touches: a finger on an item highlights it (when the delegate agrees); lifting it on the same
// item selects it (when the delegate agrees), deselecting the item selected before. A scroll
// that begins cancels the highlight. One item is selected at a time. Selecting by code tells
// the delegate nothing, as on the platform.
//
// Data source, prefetching data source and delegate are not owned. Main thread only.
class UICollectionView : public UIScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<UICollectionViewCell>(CGRect frame)>;
    using SupplementaryViewFactory = std::function<std::shared_ptr<UICollectionReusableView>(CGRect frame)>;

    // The duration of animated batch updates.
    static constexpr double updateAnimationDuration = 0.3;
    // How far a finger may stray from where it came down and still tap its item.
    static constexpr CGFloat tapSlop = 10;
    // The start of the error line an inconsistent update writes.
    static constexpr const char* inconsistencyLogText = "invalid update of a collection view";

    static std::shared_ptr<UICollectionView> initWithFrame_collectionViewLayout(
        CGRect frame, std::shared_ptr<UICollectionViewFlowLayout> layout);
    ~UICollectionView() override;

    // The layout record; its values are read at every layout, so a change shows after
    // invalidateLayout (or a reload).
    const std::shared_ptr<UICollectionViewFlowLayout>& collectionViewLayout() const { return m_layout; }
    void setCollectionViewLayout(std::shared_ptr<UICollectionViewFlowLayout> layout);
    void invalidateLayout();

    std::shared_ptr<UICollectionViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(std::weak_ptr<UICollectionViewDataSource> dataSource);
    std::shared_ptr<UICollectionViewDelegate> delegate() const { return m_collectionDelegate.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(std::weak_ptr<UICollectionViewDelegate> delegate);
    std::shared_ptr<UICollectionViewDataSourcePrefetching> prefetchDataSource() const { return m_prefetchDataSource.lock(); }
    void setPrefetchDataSource(std::weak_ptr<UICollectionViewDataSourcePrefetching> prefetchDataSource);
    bool isPrefetchingEnabled() const { return m_prefetchingEnabled; }
    void setPrefetchingEnabled(bool enabled);

    // Behind the content, filling the view's bounds without scrolling.
    const std::shared_ptr<UIView>& backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);

    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool allows);

    // Registration: the class (a factory taking the frame) that makes views of the identifier.
    void registerClass_forCellWithReuseIdentifier(CellFactory factory, const std::string& identifier);
    void registerClass_forSupplementaryViewOfKind_withReuseIdentifier(
        SupplementaryViewFactory factory, const std::string& kind, const std::string& identifier);
    // The same for a class with a static initWithFrame.
    template <typename Cell>
    void registerClass_forCellWithReuseIdentifier(const std::string& identifier)
    {
        registerClass_forCellWithReuseIdentifier([](CGRect frame) { return Cell::initWithFrame(frame); }, identifier);
    }
    template <typename View>
    void registerClass_forSupplementaryViewOfKind_withReuseIdentifier(const std::string& kind, const std::string& identifier)
    {
        registerClass_forSupplementaryViewOfKind_withReuseIdentifier(
            [](CGRect frame) { return View::initWithFrame(frame); }, kind, identifier);
    }

    // A queued view of the identifier after its prepareForReuse, or a new one. An identifier
    // nothing was registered for throws NamedException "NSInternalInconsistencyException", as
    // on the platform.
    std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier_forIndexPath(
        const std::string& identifier, NSIndexPath indexPath);
    std::shared_ptr<UICollectionReusableView> dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(
        const std::string& kind, const std::string& identifier, NSIndexPath indexPath);

    // Counts as last measured.
    int64_t numberOfSections() const;
    // 0 for a section that does not exist.
    int64_t numberOfItemsInSection(int64_t section) const;

    // Cells in view.
    std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(NSIndexPath indexPath) const;
    std::optional<NSIndexPath> indexPathForCell(const UICollectionViewCell& cell) const;
    // In index path order.
    std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleItems() const;
    // The supplementary view shown for the section, when it is in view.
    std::shared_ptr<UICollectionReusableView> supplementaryViewForElementKind_atIndexPath(
        const std::string& kind, NSIndexPath indexPath) const;
    // The item under a point of the content, if any.
    std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint point) const;

    // Geometry; nothing for what does not exist.
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath indexPath) const;
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForSupplementaryElementOfKind_atIndexPath(
        const std::string& kind, NSIndexPath indexPath) const;
    // The size of the whole content at the view's width.
    CGSize collectionViewContentSize() const;
    // The items whose frames meet the rectangle (content coordinates), in order.
    std::vector<NSIndexPath> indexPathsForItemsInRect(CGRect rect) const;

    // Reloading: counts, cells and supplementary views are asked for again; the selection is
    // cleared and prefetches are cancelled.
    void reloadData();
    // The sections' cells and supplementary views are asked for again. A section count or item
    // count that changed is an inconsistency (logged, then everything reloads).
    void reloadSections(const NSIndexSet& sections);

    // Updates. Deleted and reloaded paths are in the old numbering, inserted ones in the new.
    // Outside a batch each call is its own update.
    void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    // The updates the block makes, as one; animated when the view is in a window. The completion
    // runs on the main run loop once the animation has ended (finished true), or on the next
    // turn when nothing animates.
    void performBatchUpdates_completion(const std::function<void()>& updates, std::function<void(bool finished)> completion);

    // Selection by code (the delegate is not told). An item that does not exist is ignored.
    void selectItemAtIndexPath_animated_scrollPosition(
        std::optional<NSIndexPath> indexPath, bool animated, UICollectionViewScrollPosition position);
    void deselectItemAtIndexPath_animated(NSIndexPath indexPath, bool animated);
    std::vector<NSIndexPath> indexPathsForSelectedItems() const;

    // Scrolls so that the item stands at the position (clamped to the content's range). An item
    // that does not exist is ignored with a log line.
    void scrollToItemAtIndexPath_atScrollPosition_animated(
        NSIndexPath indexPath, UICollectionViewScrollPosition position, bool animated);

    void layoutSubviews() override;
    // Scrolling and resizing lay the items out again.
    void setBounds(CGRect bounds) override;

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

    // The keyboard, while the grid is the list in front (UIApplication::sendKeyInput): the arrows
    // move the key focus, a ring around one item (Left and Right to the item before and after,
    // Up and Down to the nearest one on the line above and below; the first press puts it on the
    // selected or the first item in view); Page Up and Down scroll by a page and Home and End to
    // the ends; Return selects the focused item as a tap on it would.
    std::vector<UIKeyCommand> keyCommands() const override;
    std::optional<NSIndexPath> keyFocusIndexPath() const { return m_keyFocus; }
    void setKeyFocusIndexPath(std::optional<NSIndexPath> indexPath);
    bool takesListKeys() const;

protected:
    UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewFlowLayout> layout);

private:
    // One section as the layout places it.
    struct SectionGeometry {
        int64_t items = 0;
        CGFloat top = 0; // where the header starts
        CGFloat itemsTop = 0; // where the first line starts
        CGFloat headerHeight = 0;
        CGFloat footerHeight = 0;
        CGFloat height = 0; // header, insets, lines and footer
        int64_t lines = 0;
    };
    // The grid's measures at one width, and every section placed.
    struct Geometry {
        std::vector<SectionGeometry> sections;
        CGFloat width = 0;
        CGSize itemSize {};
        int64_t columns = 1;
        CGFloat columnStep = 0; // from one column's left edge to the next
        CGFloat lineStep = 0; // from one line's top to the next
        CGFloat left = 0;
        CGFloat totalHeight = 0;
    };
    struct PendingUpdate {
        std::vector<NSIndexPath> deleted;
        std::vector<NSIndexPath> inserted;
        std::vector<NSIndexPath> reloaded;
    };
    // A supplementary view shown, by kind and section.
    using SupplementaryKey = std::pair<std::string, uint64_t>;
    // A supplementary view class, by kind and reuse identifier.
    using SupplementaryClassKey = std::pair<std::string, std::string>;

    Geometry measure() const;
    void ensureMeasured() const;
    void remeasure();
    bool validPath(NSIndexPath path) const;
    CGRect itemFrame(const Geometry& geometry, NSIndexPath path) const;
    std::optional<CGRect> supplementaryFrame(const std::string& kind, uint64_t section) const;
    std::vector<NSIndexPath> itemsInRect(const Geometry& geometry, CGFloat minY, CGFloat maxY) const;

    // A queued view of the key after its prepareForReuse, else one its registered class makes.
    template <typename View, typename Key, typename Factory>
    static std::shared_ptr<View> dequeue(std::map<Key, std::vector<std::shared_ptr<View>>>& queues,
                                         const std::map<Key, Factory>& factories, const Key& key, const std::string& identifier,
                                         const std::string& described, const std::function<CGRect()>& frame);
    void enqueueCell(NSIndexPath path, const std::shared_ptr<UICollectionViewCell>& cell);
    void enqueueSupplementary(const SupplementaryKey& key, const std::shared_ptr<UICollectionReusableView>& view);
    void enqueueAllVisible();
    std::shared_ptr<UICollectionViewCell> makeCell(NSIndexPath path);
    void layoutCells();
    void layoutSupplementaryViews();
    void updatePrefetchBand(const std::vector<NSIndexPath>& visible, const std::vector<NSIndexPath>& previouslyVisible);
    void cancelPrefetches(const std::vector<NSIndexPath>& paths);
    void cancelAllPrefetches();

    void queueUpdate(const std::function<void(PendingUpdate&)>& change);
    void applyUpdate(PendingUpdate update, std::function<void(bool)> completion);
    void reloadAfterInconsistency(const std::string& what);

    void userSelect(NSIndexPath path);
    void setCellSelected(NSIndexPath path, bool selected);
    void endHighlight();
    CGFloat offsetForItem(CGRect frame, UICollectionViewScrollPosition position) const;

    std::shared_ptr<UICollectionViewFlowLayout> m_layout;
    std::weak_ptr<UICollectionViewDataSource> m_dataSource;
    std::weak_ptr<UICollectionViewDelegate> m_collectionDelegate;
    std::weak_ptr<UICollectionViewDataSourcePrefetching> m_prefetchDataSource;
    bool m_prefetchingEnabled = true;
    std::shared_ptr<UIView> m_backgroundView;
    bool m_allowsSelection = true;

    std::map<std::string, CellFactory> m_cellFactories;
    std::map<SupplementaryClassKey, SupplementaryViewFactory> m_supplementaryFactories;

    mutable Geometry m_geometry;
    mutable bool m_needsMeasure = true;
    mutable bool m_measuring = false;
    // Whether the measured counts are the data source's as of the last reload or update; until
    // then an update is a reload.
    mutable bool m_hasCounts = false;

    std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> m_visibleCells;
    std::map<SupplementaryKey, std::shared_ptr<UICollectionReusableView>> m_visibleSupplementaryViews;
    std::map<std::string, std::vector<std::shared_ptr<UICollectionViewCell>>> m_cellQueues;
    std::map<SupplementaryClassKey, std::vector<std::shared_ptr<UICollectionReusableView>>> m_supplementaryQueues;
    // Items the prefetching data source was asked for that have neither come into view nor been
    // cancelled.
    std::set<NSIndexPath> m_prefetching;
    std::optional<NSIndexPath> m_selected;

    // Batch updates collect here while the block of performBatchUpdates runs.
    int m_updateDepth = 0;
    std::optional<PendingUpdate> m_pendingUpdate;
    std::vector<std::function<void(bool)>> m_pendingCompletions;
    // Cells of deleted and reloaded items while they fade away.
    std::vector<std::shared_ptr<UICollectionViewCell>> m_leavingCells;

    // The item under the finger that highlighted it, until the finger lifts or the scroll takes over.
    std::optional<NSIndexPath> m_touchedItem;
    // The item the keyboard's arrows reached, and the ring drawn around it.
    std::optional<NSIndexPath> m_keyFocus;
    std::shared_ptr<UIKeyFocusRingView> m_keyFocusRing;
    std::optional<NSIndexPath> itemAtEnd(bool last) const;
    std::optional<NSIndexPath> itemBesides(NSIndexPath path, int direction) const;
    std::optional<NSIndexPath> itemOnNextLine(NSIndexPath path, int direction) const;
    void moveKeyFocusTo(std::optional<NSIndexPath> path);
    void startKeyFocus();
    void scrollByPage(int direction);
    void placeKeyFocusRing();
    CGPoint m_touchStart {};
};

} // namespace platform
