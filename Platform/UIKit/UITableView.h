#pragma once

#include "NSIndexPath.h"
#include "NSIndexSet.h"
#include "UIScrollView.h"
#include "UITableViewCell.h"
#include "UITableViewDataSource.h"
#include "UITableViewDelegate.h"
#include "UIKeyFocusRingView.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Values as the platform numbers them.
enum class UITableViewStyle {
    Plain = 0,
    Grouped = 1,
};

enum class UITableViewScrollPosition {
    None = 0, // the least scrolling that shows the row
    Top = 1,
    Middle = 2,
    Bottom = 3,
};

enum class UITableViewRowAnimation {
    Fade = 0,
    Right = 1,
    Left = 2,
    Top = 3,
    Bottom = 4,
    None = 5,
    Middle = 6,
    Automatic = 100,
};

enum class UITableViewCellSeparatorStyle {
    None = 0,
    SingleLine = 1,
};

// A vertical list of rows in sections, each section with an optional header and footer, between
// an optional table header view and footer view: a scroll view whose content is laid out from
// the data source's counts and the delegate's heights. Only the rows in view have cells; a cell
// that scrolls out goes to a queue per reuse identifier, from which the data source takes it
// again (dequeueReusableCellWithIdentifier), after its prepareForReuse.
//
// Content geometry is measured from the data source and delegate on reloadData, on every update
// and when the table lays out after a change; sizeThatFits is the sum of every height (table
// header, each section's header, rows and footer, table footer) at the given width. In the plain
// style a section's header view stays at the top of the view while its rows scroll under it
// (rectForHeaderInSection is where it lies unpinned).
//
// Touches: a finger on a row highlights it (when the delegate agrees); lifting it on the same row
// selects it: the delegate's willSelect may redirect or refuse, the previously selected row is
// deselected first (willDeselect / didDeselect), then didSelect. A scroll that begins cancels
// the highlight. Selecting and deselecting by code tells the delegate nothing, as on the platform.
//
// Editing: rows the data source lets edit show the delete control; tapping it brings out the
// Delete button, and tapping that asks the data source to commit the delete, which then removes
// the row with deleteRowsAtIndexPaths. Outside editing, a finger that moves mostly leftwards on
// such a row (deletable, by the delegate's editing style) does not scroll the table: past
// swipeToDeleteDistance it brings out the row's Delete button instead. While a Delete button is
// out, the next touch on the table only puts it away. Updates check, as the platform does, that the data source's
// new counts equal the old ones less the deleted and plus the inserted rows and sections, and
// throw NamedException "NSInternalInconsistencyException" when they do not; an update naming a
// row or section that does not exist throws the same.
//
// Data source and delegate are not owned. Main thread only.
class UITableView : public UIScrollView {
public:
    // The duration of animated row updates and deselection.
    static constexpr double rowAnimationDuration = 0.3;
    // How far leftwards a finger moves on a deletable row before its Delete button comes out.
    static constexpr CGFloat swipeToDeleteDistance = 30;
    // How far sideways a finger may stray from where it came down and still tap its row.
    static constexpr CGFloat tapSlop = 10;

    static std::shared_ptr<UITableView> initWithFrame_style(CGRect frame, UITableViewStyle style);
    ~UITableView() override;

    UITableViewStyle style() const { return m_style; }

    std::shared_ptr<UITableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(std::weak_ptr<UITableViewDataSource> dataSource);
    std::shared_ptr<UITableViewDelegate> delegate() const { return m_tableDelegate.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(std::weak_ptr<UITableViewDelegate> delegate);

    // Heights used when the delegate gives none (44; headers and footers: 28 plain, 18 grouped).
    CGFloat rowHeight() const { return m_rowHeight; }
    void setRowHeight(CGFloat height);
    CGFloat sectionHeaderHeight() const { return m_sectionHeaderHeight; }
    void setSectionHeaderHeight(CGFloat height);
    CGFloat sectionFooterHeight() const { return m_sectionFooterHeight; }
    void setSectionFooterHeight(CGFloat height);
    // Kept for callers; every height is measured, so it changes nothing.
    CGFloat estimatedRowHeight() const { return m_estimatedRowHeight; }
    void setEstimatedRowHeight(CGFloat height) { m_estimatedRowHeight = height; }

    UITableViewCellSeparatorStyle separatorStyle() const { return m_separatorStyle; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle style);
    std::shared_ptr<UIColor> separatorColor() const { return m_separatorColor; }
    void setSeparatorColor(std::shared_ptr<UIColor> color);
    // Given to every cell shown (left and right are used).
    UIEdgeInsets separatorInset() const { return m_separatorInset; }
    void setSeparatorInset(UIEdgeInsets insets);

    // Above the first section and below the last, as wide as the table, their heights their own.
    const std::shared_ptr<UIView>& tableHeaderView() const { return m_tableHeaderView; }
    void setTableHeaderView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& tableFooterView() const { return m_tableFooterView; }
    void setTableFooterView(std::shared_ptr<UIView> view);
    // Behind the content, filling the table's bounds without scrolling.
    const std::shared_ptr<UIView>& backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);

    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool allows);
    bool allowsSelectionDuringEditing() const { return m_allowsSelectionDuringEditing; }
    void setAllowsSelectionDuringEditing(bool allows) { m_allowsSelectionDuringEditing = allows; }

    bool isEditing() const { return m_editing; }
    void setEditing(bool editing) { setEditing_animated(editing, false); }
    virtual void setEditing_animated(bool editing, bool animated);

    // Cells.
    // A queued cell of the identifier, after its prepareForReuse; null when none is queued.
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // The cell shown for the row, null when the row is not in view.
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(NSIndexPath indexPath) const;
    std::optional<NSIndexPath> indexPathForCell(const UITableViewCell& cell) const;
    // The cells in view, top to bottom, and their rows.
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    // The row under a point of the content, if any.
    std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point) const;

    // Counts as last measured.
    int64_t numberOfSections() const;
    // 0 for a section that does not exist.
    int64_t numberOfRowsInSection(int64_t section) const;

    // Geometry in content coordinates; CGRectZero for what does not exist.
    CGRect rectForSection(int64_t section) const;
    CGRect rectForRowAtIndexPath(NSIndexPath indexPath) const;
    CGRect rectForHeaderInSection(int64_t section) const;
    CGRect rectForFooterInSection(int64_t section) const;
    // The header or footer view shown for the section, when it is in view.
    std::shared_ptr<UIView> headerViewForSection(int64_t section) const;
    std::shared_ptr<UIView> footerViewForSection(int64_t section) const;

    // Reloading: counts, heights, headers and cells are asked for again; the selection is cleared.
    void reloadData();
    // The sections' or rows' headers and cells are asked for again; their counts must not change
    // (that is an update).
    void reloadSections_withRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation animation);
    void reloadRowsAtIndexPaths_withRowAnimation(
        const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);

    // Updates. Deleted paths are in the old numbering, inserted ones in the new. Outside a batch
    // each call is its own update.
    void insertRowsAtIndexPaths_withRowAnimation(
        const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    void deleteRowsAtIndexPaths_withRowAnimation(
        const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    void insertSections_withRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation animation);
    void deleteSections_withRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation animation);
    void beginUpdates();
    void endUpdates();
    // The updates the block makes as one; the completion runs on the main run loop once their
    // animations have ended (finished true), or on the next turn when nothing animates.
    void performBatchUpdates_completion(
        const std::function<void()>& updates, std::function<void(bool finished)> completion);

    // Selection by code (the delegate is not told). A row that does not exist is ignored.
    void selectRowAtIndexPath_animated_scrollPosition(
        std::optional<NSIndexPath> indexPath, bool animated, UITableViewScrollPosition position);
    void deselectRowAtIndexPath_animated(NSIndexPath indexPath, bool animated);
    std::optional<NSIndexPath> indexPathForSelectedRow() const { return m_selected; }

    // Scrolls so that the row stands at the position (clamped to the content's range). A row
    // that does not exist throws NamedException "NSRangeException", as on the platform.
    void scrollToRowAtIndexPath_atScrollPosition_animated(
        NSIndexPath indexPath, UITableViewScrollPosition position, bool animated);

    // A notch of the wheel scrolls three rows.
    CGFloat scrollDistancePerWheelNotch() const override { return 3 * m_rowHeight; }

    // The width asked for and the sum of every height of the content.
    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    // Scrolling and resizing lay the rows out again.
    void setBounds(CGRect bounds) override;

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

    // The keyboard, while the table is the list in front (UIApplication::sendKeyInput): Up and
    // Down move the key focus, a ring around one row (the first press puts it on the selected or
    // the first row in view); Page Up and Down scroll by a page and Home and End to the ends, the
    // focus going along; Return selects the focused row as a tap on it would.
    std::vector<UIKeyCommand> keyCommands() const override;
    std::optional<NSIndexPath> keyFocusIndexPath() const { return m_keyFocus; }
    // Moves the focus there (shown, and scrolled into view); nothing drops it.
    void setKeyFocusIndexPath(std::optional<NSIndexPath> indexPath);
    // Whether the keys have a row to move on: selection is allowed and there is a row.
    bool takesListKeys() const;

protected:
    UITableView(CGRect frame, UITableViewStyle style);

private:
    friend class UITableViewCell;
    class SwipeGate;

    struct SectionGeometry {
        CGFloat headerHeight = 0;
        CGFloat footerHeight = 0;
        std::vector<CGFloat> rowHeights;
        // Filled by layoutGeometry: where the section starts and where each row starts.
        CGFloat top = 0;
        std::vector<CGFloat> rowTops;
        CGFloat height() const;
    };
    struct Geometry {
        std::vector<SectionGeometry> sections;
        CGFloat headerHeight = 0; // the table header view's
        CGFloat footerHeight = 0;
        CGFloat totalHeight = 0;
    };
    struct PendingUpdate {
        std::vector<NSIndexPath> deletedRows;
        std::vector<NSIndexPath> insertedRows;
        NSIndexSet deletedSections;
        NSIndexSet insertedSections;
        bool animated = false;
    };
    struct SectionSupplement {
        std::shared_ptr<UIView> header;
        std::shared_ptr<UIView> footer;
    };

    Geometry measure(CGFloat width) const;
    void placeGeometry(Geometry& geometry) const;
    CGFloat automaticHeaderFooterHeight(int64_t section, bool header) const;
    void remeasure();
    void ensureMeasured() const;
    bool validPath(NSIndexPath path) const;

    void enqueueCell(const std::shared_ptr<UITableViewCell>& cell);
    void enqueueAllVisible();
    std::shared_ptr<UITableViewCell> makeCell(NSIndexPath path);
    void configureShownCell(UITableViewCell& cell, NSIndexPath path, bool newlyShown, bool animated = false);
    void layoutCells();
    void layoutSupplements(CGRect visible);
    std::shared_ptr<UIView> makeSupplement(int64_t section, bool header);

    void applyUpdate(PendingUpdate update, std::function<void(bool)> completion);
    void endAnimatedUpdate(
        std::vector<std::shared_ptr<UITableViewCell>> leaving, std::function<void(bool)> completion, bool finished);
    void queueUpdate(const std::function<void(PendingUpdate&)>& change, bool animated);

    void userSelect(NSIndexPath path);
    void setCellSelected(NSIndexPath path, bool selected, bool animated);
    void commitEditingForCell(UITableViewCell& cell);
    void showDeleteConfirmationForCell(UITableViewCell& cell);
    void hideDeleteConfirmation();
    bool selectionAllowedNow() const;
    bool canSwipeToDelete(NSIndexPath path) const;
    bool panMayBegin(CGPoint translation) const;
    CGFloat offsetForRow(CGRect row, UITableViewScrollPosition position) const;
    // The row `delta` rows on from the path, across sections, kept within the rows there are.
    std::optional<NSIndexPath> rowOffsetBy(NSIndexPath path, int64_t delta) const;
    std::optional<NSIndexPath> firstOrLastRow(bool last) const;
    void moveKeyFocus(int64_t delta);
    void scrollByPage(int direction);
    void scrollToEnd(bool end);
    void placeKeyFocusRing();

    UITableViewStyle m_style;
    std::weak_ptr<UITableViewDataSource> m_dataSource;
    std::weak_ptr<UITableViewDelegate> m_tableDelegate;
    CGFloat m_rowHeight = 44;
    CGFloat m_sectionHeaderHeight;
    CGFloat m_sectionFooterHeight;
    CGFloat m_estimatedRowHeight = 0;
    UITableViewCellSeparatorStyle m_separatorStyle = UITableViewCellSeparatorStyle::SingleLine;
    std::shared_ptr<UIColor> m_separatorColor;
    UIEdgeInsets m_separatorInset { 0, UITableViewCell::contentMargin, 0, 0 };
    std::shared_ptr<UIView> m_tableHeaderView;
    std::shared_ptr<UIView> m_tableFooterView;
    std::shared_ptr<UIView> m_backgroundView;
    bool m_allowsSelection = true;
    bool m_allowsSelectionDuringEditing = false;
    bool m_editing = false;

    // Measured content, and whether it must be measured again before use.
    mutable Geometry m_geometry;
    mutable bool m_needsMeasure = true;
    mutable bool m_measuring = false;
    // Whether the measured counts are the data source's as of the last reload or update; until
    // then an update is a reload.
    mutable bool m_hasCounts = false;

    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> m_visibleCells;
    // Cells of deleted rows while they animate away.
    std::vector<std::shared_ptr<UITableViewCell>> m_leavingCells;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> m_reuseQueues;
    std::map<int64_t, SectionSupplement> m_supplements;
    std::optional<NSIndexPath> m_selected;

    // Batch updates collect here between beginUpdates and endUpdates.
    int m_updateDepth = 0;
    std::optional<PendingUpdate> m_pendingUpdate;
    std::function<void(bool)> m_pendingCompletion;

    // The row under the finger that highlighted it, until the finger lifts or the scroll takes over.
    std::optional<NSIndexPath> m_touchedRow;
    // Where the finger came down, and the row it may swipe open.
    CGPoint m_touchStart {};
    std::optional<NSIndexPath> m_swipeRow;
    // Keeps the scroll view's pan from taking a leftward swipe over a deletable row.
    std::shared_ptr<SwipeGate> m_swipeGate;
    std::weak_ptr<UITableViewCell> m_deleteConfirmationCell;
    // The row the keyboard's arrows reached, and the ring drawn around it.
    std::optional<NSIndexPath> m_keyFocus;
    std::shared_ptr<UIKeyFocusRingView> m_keyFocusRing;
};

} // namespace platform
