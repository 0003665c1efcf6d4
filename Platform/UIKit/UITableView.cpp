#include "UITableView.h"

#include "NamedException.h"
#include "RunLoop.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIGestureRecognizerDelegate.h"
#include "UIKitMainThread.h"
#include "UILabel.h"
#include "UIPanGestureRecognizer.h"
#include "UITouch.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

namespace {

// The exception name thrown for inconsistent data source answers and invalid updates.
constexpr const char* inconsistency = "NSInternalInconsistencyException";

std::string describe(NSIndexPath path)
{
    // Produces message text such as "row 2 in section 0" for those exceptions.
    return "row " + std::to_string(path.row()) + " in section " + std::to_string(path.section);
}

// A height from outside: negative and non-numbers mean nothing.
CGFloat sane(CGFloat height) { return std::isfinite(height) && height > 0 ? height : 0; }

// The header or footer the table makes for a section title: a bold title on a light bar in a
// plain table; small grey text near the rows in a grouped one.
class TitleSupplementView : public UIView {
public:
    static std::shared_ptr<TitleSupplementView> make(const std::string& title, UITableViewStyle style, bool header)
    {
        return std::shared_ptr<TitleSupplementView>(new TitleSupplementView(title, style, header));
    }

    void layoutSubviews() override
    {
        UIView::layoutSubviews();
        // Each branch below sets the label's frame from the current bounds, so a header or footer
        // of any height lays out again when the table resizes it.
        const CGRect b = bounds();
        const CGFloat margin = UITableViewCell::contentMargin;
        // Clamped so a view narrower than two margins gets an empty label rather than a negative
        // width.
        const CGFloat width = std::max<CGFloat>(0, b.width() - 2 * margin);
        // Plain style: the label fills the bar's full height. Grouped header: an 18-high label
        // whose top lies 24 above the bottom, so the text sits close to the rows below; with the
        // default grouped height of 18 the max puts it at 0. Grouped footer: the label starts 6
        // below the top and takes the rest.
        if (m_style == UITableViewStyle::Plain)
            m_label->setFrame(CGRectMake(margin, 0, width, b.height()));
        else if (m_header)
            m_label->setFrame(CGRectMake(margin, std::max<CGFloat>(0, b.height() - 24), width, 18));
        else
            m_label->setFrame(CGRectMake(margin, 6, width, std::max<CGFloat>(0, b.height() - 6)));
    }

private:
    TitleSupplementView(const std::string& title, UITableViewStyle style, bool header)
        : UIView(CGRectZero)
        , m_style(style)
        , m_header(header)
    {
        m_label = UILabel::init();
        if (style == UITableViewStyle::Plain) {
            setBackgroundColor(UIColor::colorWithWhite_alpha(0.97, 1));
            m_label->setFont(UIFont::boldSystemFontOfSize(17));
        } else {
            m_label->setFont(UIFont::systemFontOfSize(13));
            m_label->setTextColor(UIColor::colorWithWhite_alpha(0.43, 1));
            // A grouped footer may wrap over several lines, a grouped header keeps to one.
            m_label->setNumberOfLines(header ? 1 : 0);
        }
        m_label->setText(title);
        addSubview(m_label);
    }

    UITableViewStyle m_style;
    bool m_header;
    std::shared_ptr<UILabel> m_label;
};

} // namespace

CGFloat UITableViewDelegate::tableView_heightForRowAtIndexPath(UITableView& tableView, NSIndexPath)
{
    // The default delegate answer is the table's own rowHeight, so a delegate that does not
    // override this gets uniform rows.
    return tableView.rowHeight();
}

CGFloat UITableView::SectionGeometry::height() const
{
    // The section's full height: header, every row, then footer; for example 18 + 44 + 44 + 18 =
    // 124.
    CGFloat total = headerHeight + footerHeight;
    for (CGFloat row : rowHeights)
        total += row;
    return total;
}

// The delegate of the table's own scroll pan: it lets the pan begin unless the finger set off
// leftwards over a row that a swipe opens.
class UITableView::SwipeGate : public UIGestureRecognizerDelegate {
public:
    explicit SwipeGate(UITableView* table)
        : m_table(table)
    {
    }
    // Called from the table's destructor, since the gate is shared and may be held past the
    // table's end; once forgotten, every pan may begin.
    void forgetTable() { m_table = nullptr; }

    bool gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer) override
    {
        auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
        // Recognizers that are not pans, and any pan after the table is gone, are always allowed.
        if (!m_table || !pan)
            return true;
        // The decision rests on panMayBegin, which only refuses a leftward, mostly horizontal drag
        // that started on a swipeable row.
        return m_table->panMayBegin(pan->translationInView(m_table));
    }

private:
    UITableView* m_table;
};

std::shared_ptr<UITableView> UITableView::initWithFrame_style(CGRect frame, UITableViewStyle style)
{
    return std::shared_ptr<UITableView>(new UITableView(frame, style));
}

UITableView::UITableView(CGRect frame, UITableViewStyle style)
    : UIScrollView(frame)
    , m_style(style)
    , m_sectionHeaderHeight(style == UITableViewStyle::Plain ? 28 : 18)
    , m_sectionFooterHeight(style == UITableViewStyle::Plain ? 28 : 18)
{
    setBackgroundColor(style == UITableViewStyle::Plain ? UIColor::whiteColor()
                                                        : UIColor::colorWithRed_green_blue_alpha(0.94, 0.94, 0.96, 1));
    // The table bounces vertically even when its content is shorter than the view.
    setAlwaysBounceVertical(true);
    m_swipeGate = std::make_shared<SwipeGate>(this);
    // The table's own scroll pan consults the gate, so a leftward swipe on a deletable row is left
    // to touchesMoved instead of scrolling.
    panGestureRecognizer()->setDelegate(m_swipeGate);
}

UITableView::~UITableView()
{
    // The gate is detached first so no pan asks a table that is being destroyed.
    m_swipeGate->forgetTable();
    // Cells can outlive the table (a data source may keep them); they must not point back.
    for (auto& [path, cell] : m_visibleCells)
        cell->setTableView(nullptr);
    // m_leavingCells are cells still fading out after an animated delete; they are detached as
    // well.
    for (auto& cell : m_leavingCells)
        cell->setTableView(nullptr);
    for (auto& [identifier, queue] : m_reuseQueues) {
        for (auto& cell : queue)
            cell->setTableView(nullptr);
    }
}

void UITableView::setDataSource(std::weak_ptr<UITableViewDataSource> dataSource)
{
    m_dataSource = std::move(dataSource);
    // Dropping the counts makes the next query or layout remeasure from scratch, and makes the
    // next update act as a full load.
    m_hasCounts = false;
    m_needsMeasure = true;
    setNeedsLayout();
}

void UITableView::setDelegate(std::weak_ptr<UITableViewDelegate> delegate)
{
    // The delegate is held twice: as a table delegate for the table's own calls and, through the
    // base setter, as the scroll view delegate.
    m_tableDelegate = delegate;
    UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate));
    // Heights come from the delegate, so a new delegate invalidates the measured geometry.
    m_needsMeasure = true;
    setNeedsLayout();
}

void UITableView::setRowHeight(CGFloat height)
{
    // sane turns negative and non-number heights into 0; rows of height 0 are never shown, because
    // layoutCells needs bottom > top.
    m_rowHeight = sane(height);
    m_needsMeasure = true;
    setNeedsLayout();
}

void UITableView::setSectionHeaderHeight(CGFloat height)
{
    m_sectionHeaderHeight = sane(height);
    m_needsMeasure = true;
    setNeedsLayout();
}

void UITableView::setSectionFooterHeight(CGFloat height)
{
    m_sectionFooterHeight = sane(height);
    m_needsMeasure = true;
    setNeedsLayout();
}

void UITableView::setSeparatorStyle(UITableViewCellSeparatorStyle style)
{
    m_separatorStyle = style;
    // Separator settings go to the cells on screen now; configureShownCell applies them to cells
    // shown later.
    for (auto& [path, cell] : m_visibleCells)
        cell->setSeparatorHidden(style == UITableViewCellSeparatorStyle::None);
}

void UITableView::setSeparatorColor(std::shared_ptr<UIColor> color)
{
    m_separatorColor = std::move(color);
    for (auto& [path, cell] : m_visibleCells)
        cell->setSeparatorColor(m_separatorColor);
}

void UITableView::setSeparatorInset(UIEdgeInsets insets)
{
    m_separatorInset = insets;
    for (auto& [path, cell] : m_visibleCells)
        cell->applyTableSeparatorInset(insets);
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> view)
{
    // When replaceSubviewInSlot reports no change, nothing is remeasured or laid out.
    if (!replaceSubviewInSlot(m_tableHeaderView, std::move(view), [&](const std::shared_ptr<UIView>& added) { addSubview(added); }))
        return;
    m_needsMeasure = true;
    setNeedsLayout();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> view)
{
    if (!replaceSubviewInSlot(m_tableFooterView, std::move(view), [&](const std::shared_ptr<UIView>& added) { addSubview(added); }))
        return;
    m_needsMeasure = true;
    setNeedsLayout();
}

void UITableView::setBackgroundView(std::shared_ptr<UIView> view)
{
    // The background view goes to index 0, behind every cell; makeCell relies on it being there.
    if (!replaceSubviewInSlot(m_backgroundView, std::move(view), [&](const std::shared_ptr<UIView>& added) { insertSubview_atIndex(added, 0); }))
        return;
    // The background view takes no part in heights, so only a layout is needed, not a measure.
    setNeedsLayout();
}

void UITableView::setAllowsSelection(bool allows)
{
    m_allowsSelection = allows;
    // Turning selection off ends a highlight of a touch in progress, so that touch cannot select;
    // the row already selected keeps its selection.
    if (!allows && m_touchedRow) {
        if (auto cell = cellForRowAtIndexPath(*m_touchedRow))
            cell->setHighlighted(false);
        m_touchedRow.reset();
    }
}

void UITableView::setEditing_animated(bool editing, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (editing == m_editing)
        return;
    m_editing = editing;
    // Leaving editing also closes a Delete button opened by a swipe.
    if (!editing)
        hideDeleteConfirmation();
    // Visible cells are reconfigured with newlyShown false, so the delegate does not get
    // willDisplay again for them.
    for (auto& [path, cell] : m_visibleCells)
        configureShownCell(*cell, path, false, animated);
}

// ---- Measuring ----

CGFloat UITableView::automaticHeaderFooterHeight(int64_t section, bool header) const
{
    // The data source and delegate methods take a non-const table, hence the cast inside a const
    // method.
    auto& self = const_cast<UITableView&>(*this);
    const CGFloat standard = header ? m_sectionHeaderHeight : m_sectionFooterHeight;
    bool shows = false;
    if (auto source = m_dataSource.lock()) {
        shows = header ? source->tableView_titleForHeaderInSection(self, section).has_value()
                       : source->tableView_titleForFooterInSection(self, section).has_value();
    }
    // A delegate view is asked for here only to learn that one exists; it is not kept, and
    // makeSupplement asks again when the section is shown.
    if (!shows) {
        if (auto delegate = m_tableDelegate.lock()) {
            shows = header ? delegate->tableView_viewForHeaderInSection(self, section) != nullptr
                           : delegate->tableView_viewForFooterInSection(self, section) != nullptr;
        }
    }
    // A section with a title or a view gets the standard height; a grouped table gives every
    // section that height as spacing, while a plain one with neither gets 0.
    if (shows || m_style == UITableViewStyle::Grouped)
        return standard;
    return 0;
}

UITableView::Geometry UITableView::measure(CGFloat) const
{
    auto& self = const_cast<UITableView&>(*this);
    Geometry geometry;
    // The table's header and footer views count with their current bounds height; the table never
    // sizes them itself.
    geometry.headerHeight = m_tableHeaderView ? sane(m_tableHeaderView->bounds().height()) : 0;
    geometry.footerHeight = m_tableFooterView ? sane(m_tableFooterView->bounds().height()) : 0;
    auto source = m_dataSource.lock();
    if (source) {
        auto delegate = m_tableDelegate.lock();
        // Negative counts from the data source are read as 0.
        const int64_t sections = std::max<int64_t>(0, source->numberOfSectionsInTableView(self));
        geometry.sections.resize(size_t(sections));
        for (int64_t s = 0; s < sections; ++s) {
            SectionGeometry& section = geometry.sections[size_t(s)];
            const int64_t rows = std::max<int64_t>(0, source->tableView_numberOfRowsInSection(self, s));
            // Without a delegate, headers and footers take the automatic height.
            CGFloat header
                = delegate ? delegate->tableView_heightForHeaderInSection(self, s) : UITableViewAutomaticDimension;
            CGFloat footer
                = delegate ? delegate->tableView_heightForFooterInSection(self, s) : UITableViewAutomaticDimension;
            section.headerHeight
                = header == UITableViewAutomaticDimension ? automaticHeaderFooterHeight(s, true) : sane(header);
            section.footerHeight
                = footer == UITableViewAutomaticDimension ? automaticHeaderFooterHeight(s, false) : sane(footer);
            section.rowHeights.resize(size_t(rows));
            for (int64_t r = 0; r < rows; ++r) {
                // Without a delegate every row is rowHeight; an automatic height from the delegate
                // also falls back to rowHeight, so rows never size themselves from their content.
                CGFloat height = delegate ? delegate->tableView_heightForRowAtIndexPath(
                                     self, NSIndexPath::indexPathForRow_inSection(uint64_t(r), uint64_t(s)))
                                          : m_rowHeight;
                section.rowHeights[size_t(r)] = height == UITableViewAutomaticDimension ? m_rowHeight : sane(height);
            }
        }
    }
    // Tops are filled in last, once every height is known.
    placeGeometry(geometry);
    return geometry;
}

void UITableView::placeGeometry(Geometry& geometry) const
{
    // Running y gives each section and row its top; for example a table header of 100 and a
    // section with a 28 header and two rows of 44 gives section top 100, row tops 128 and 172, and
    // the next section starts at 216 when the footer is 0.
    CGFloat y = geometry.headerHeight;
    for (SectionGeometry& section : geometry.sections) {
        section.top = y;
        y += section.headerHeight;
        section.rowTops.resize(section.rowHeights.size());
        for (size_t r = 0; r < section.rowHeights.size(); ++r) {
            section.rowTops[r] = y;
            y += section.rowHeights[r];
        }
        y += section.footerHeight;
    }
    // The total height adds the table footer after the last section.
    geometry.totalHeight = y + geometry.footerHeight;
}

void UITableView::ensureMeasured() const
{
    // The data source may ask the table for its counts while it is being measured; it gets the
    // last ones rather than a measurement inside a measurement.
    if ((!m_needsMeasure && m_hasCounts) || m_measuring)
        return;
    m_measuring = true;
    try {
        m_geometry = measure(bounds().width());
    } catch (...) {
        m_measuring = false;
        throw;
    }
    m_measuring = false;
    m_needsMeasure = false;
    // Only a measure that completed marks the counts as known.
    m_hasCounts = true;
}

void UITableView::remeasure()
{
    // Forces a new measure even when nothing was marked, then updates the content size at once so
    // offsets clamp against the new total before the next layout.
    m_needsMeasure = true;
    ensureMeasured();
    setContentSize({ bounds().width(), m_geometry.totalHeight });
    setNeedsLayout();
}

bool UITableView::validPath(NSIndexPath path) const
{
    // A path is valid only within the counts as last measured, not necessarily the data source's
    // current answer.
    ensureMeasured();
    return path.section < m_geometry.sections.size()
        && path.row() < m_geometry.sections[path.section].rowHeights.size();
}

int64_t UITableView::numberOfSections() const
{
    ensureMeasured();
    return int64_t(m_geometry.sections.size());
}

int64_t UITableView::numberOfRowsInSection(int64_t section) const
{
    ensureMeasured();
    // Sections out of range count 0 rows rather than failing.
    if (section < 0 || uint64_t(section) >= m_geometry.sections.size())
        return 0;
    return int64_t(m_geometry.sections[size_t(section)].rowHeights.size());
}

CGRect UITableView::rectForSection(int64_t section) const
{
    ensureMeasured();
    if (section < 0 || uint64_t(section) >= m_geometry.sections.size())
        return CGRectZero;
    const SectionGeometry& geometry = m_geometry.sections[size_t(section)];
    return CGRectMake(0, geometry.top, bounds().width(), geometry.height());
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath indexPath) const
{
    // Rows that do not exist give an empty rect rather than an exception.
    if (!validPath(indexPath))
        return CGRectZero;
    const SectionGeometry& section = m_geometry.sections[indexPath.section];
    return CGRectMake(0, section.rowTops[indexPath.row()], bounds().width(), section.rowHeights[indexPath.row()]);
}

CGRect UITableView::rectForHeaderInSection(int64_t section) const
{
    ensureMeasured();
    if (section < 0 || uint64_t(section) >= m_geometry.sections.size())
        return CGRectZero;
    const SectionGeometry& geometry = m_geometry.sections[size_t(section)];
    return CGRectMake(0, geometry.top, bounds().width(), geometry.headerHeight);
}

CGRect UITableView::rectForFooterInSection(int64_t section) const
{
    ensureMeasured();
    if (section < 0 || uint64_t(section) >= m_geometry.sections.size())
        return CGRectZero;
    const SectionGeometry& geometry = m_geometry.sections[size_t(section)];
    // The footer rect starts where the section ends less the footer; a section at 100 of height
    // 124 with an 18 footer gives y = 206.
    return CGRectMake(
        0, geometry.top + geometry.height() - geometry.footerHeight, bounds().width(), geometry.footerHeight);
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) const
{
    ensureMeasured();
    // A linear scan over every row; only y is tested, and each row's range is half open, so a
    // point on a boundary belongs to the lower row. Points over headers, footers or past the end
    // give nullopt.
    for (size_t s = 0; s < m_geometry.sections.size(); ++s) {
        const SectionGeometry& section = m_geometry.sections[s];
        for (size_t r = 0; r < section.rowTops.size(); ++r) {
            if (point.y >= section.rowTops[r] && point.y < section.rowTops[r] + section.rowHeights[r])
                return NSIndexPath::indexPathForRow_inSection(r, s);
        }
    }
    return std::nullopt;
}

CGSize UITableView::sizeThatFits(CGSize size) const
{
    ensureMeasured();
    // Works on a copy with the header and footer views' current heights, as layoutSubviews does,
    // so m_geometry is left alone.
    Geometry geometry = m_geometry;
    geometry.headerHeight = m_tableHeaderView ? sane(m_tableHeaderView->bounds().height()) : 0;
    geometry.footerHeight = m_tableFooterView ? sane(m_tableFooterView->bounds().height()) : 0;
    placeGeometry(geometry);
    // The width asked for is returned unchanged; only the height comes from the table's content.
    return { size.width, geometry.totalHeight };
}

// ---- Cells ----

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier)
{
    auto queue = m_reuseQueues.find(identifier);
    // An unknown identifier or an empty queue gives null, and the data source then makes a new
    // cell.
    if (queue == m_reuseQueues.end() || queue->second.empty())
        return nullptr;
    // The queue is used last in, first out, and each cell is prepared for reuse before it is
    // handed out.
    auto cell = queue->second.back();
    queue->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath indexPath) const
{
    // Only rows with a cell on screen give one; other rows give null even when they exist.
    auto found = m_visibleCells.find(indexPath);
    return found == m_visibleCells.end() ? nullptr : found->second;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell& cell) const
{
    // A linear search by identity over the cells on screen; a cell that is not shown gives
    // nullopt.
    for (const auto& [path, shown] : m_visibleCells) {
        if (shown.get() == &cell)
            return path;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const
{
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    for (const auto& [path, cell] : m_visibleCells)
        cells.push_back(cell);
    return cells;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const
{
    std::vector<NSIndexPath> paths;
    for (const auto& [path, cell] : m_visibleCells)
        paths.push_back(path);
    return paths;
}

std::shared_ptr<UIView> UITableView::headerViewForSection(int64_t section) const
{
    auto found = m_supplements.find(section);
    return found == m_supplements.end() ? nullptr : found->second.header;
}

std::shared_ptr<UIView> UITableView::footerViewForSection(int64_t section) const
{
    auto found = m_supplements.find(section);
    return found == m_supplements.end() ? nullptr : found->second.footer;
}

void UITableView::enqueueCell(const std::shared_ptr<UITableViewCell>& cell)
{
    // Returning the cell whose Delete button is open closes that button first.
    if (m_deleteConfirmationCell.lock() == cell)
        hideDeleteConfirmation();
    // The cell leaves the view hierarchy and drops any highlight before waiting for reuse.
    cell->removeFromSuperview();
    cell->setHighlighted(false);
    // A cell with an identifier is queued and keeps its table pointer; one without is detached
    // from the table, and the table keeps no reference to it.
    if (cell->reuseIdentifier())
        m_reuseQueues[*cell->reuseIdentifier()].push_back(cell);
    else
        cell->setTableView(nullptr);
}

void UITableView::enqueueAllVisible()
{
    auto cells = std::move(m_visibleCells);
    // After a move the source map's contents are unspecified, so it is cleared explicitly.
    m_visibleCells.clear();
    for (auto& [path, cell] : cells)
        enqueueCell(cell);
    // Section headers and footers are not reused; they are only removed and made again when
    // needed.
    for (auto& [section, supplement] : m_supplements) {
        if (supplement.header)
            supplement.header->removeFromSuperview();
        if (supplement.footer)
            supplement.footer->removeFromSuperview();
    }
    m_supplements.clear();
}

std::shared_ptr<UITableViewCell> UITableView::makeCell(NSIndexPath path)
{
    auto source = m_dataSource.lock();
    // Without a data source no cell can be made; layoutCells then leaves the row empty.
    if (!source)
        return nullptr;
    auto cell = source->tableView_cellForRowAtIndexPath(*this, path);
    // A data source that returns null for a row it counted is an inconsistency and throws.
    if (!cell)
        throw NamedException(inconsistency, "the data source returned no cell for " + describe(path));
    cell->setTableView(this);
    // Cells stay below the section headers and footers, above the background.
    if (cell->superview() != this)
        insertSubview_atIndex(cell, m_backgroundView ? 1 : 0);
    return cell;
}

void UITableView::configureShownCell(UITableViewCell& cell, NSIndexPath path, bool newlyShown, bool animated)
{
    UITableViewCellEditingStyle editingStyle = UITableViewCellEditingStyle::None;
    auto source = m_dataSource.lock();
    // A row gets an editing style only when the data source allows editing it; without a delegate
    // that style is Delete.
    if (source && source->tableView_canEditRowAtIndexPath(*this, path)) {
        auto delegate = m_tableDelegate.lock();
        editingStyle = delegate ? delegate->tableView_editingStyleForRowAtIndexPath(*this, path)
                                : UITableViewCellEditingStyle::Delete;
    }
    cell.setEditingStyleFromTable(editingStyle);
    cell.setEditing_animated(m_editing, animated);
    // The selection mark follows m_selected, so a reused cell does not carry a previous row's
    // selection.
    cell.setSelected(m_selected == path);
    cell.setSeparatorHidden(m_separatorStyle == UITableViewCellSeparatorStyle::None);
    cell.setSeparatorColor(m_separatorColor);
    cell.applyTableSeparatorInset(m_separatorInset);
    // willDisplay is sent only the first time a cell appears for a row, not on reconfiguration.
    if (newlyShown) {
        if (auto delegate = m_tableDelegate.lock())
            delegate->tableView_willDisplayCell_forRowAtIndexPath(*this, cell, path);
    }
}

void UITableView::setBounds(CGRect bounds)
{
    const CGRect old = this->bounds();
    UIScrollView::setBounds(bounds);
    // Scrolling moves the bounds' origin, so each scroll step triggers a layout that shows and
    // hides rows; an unchanged bounds does not.
    if (!(this->bounds() == old))
        setNeedsLayout();
}

void UITableView::layoutSubviews()
{
    UIScrollView::layoutSubviews();
    // Holds a reference to the table during layout, as data source and delegate calls made from
    // here could otherwise release the last one.
    const auto keep = shared_from_this();
    ensureMeasured();
    // The table header and footer views may have been resized since they were measured.
    const CGFloat headerHeight = m_tableHeaderView ? sane(m_tableHeaderView->bounds().height()) : 0;
    const CGFloat footerHeight = m_tableFooterView ? sane(m_tableFooterView->bounds().height()) : 0;
    // A resized table header or footer only shifts the tops; no data source or delegate call is
    // repeated.
    if (headerHeight != m_geometry.headerHeight || footerHeight != m_geometry.footerHeight) {
        m_geometry.headerHeight = headerHeight;
        m_geometry.footerHeight = footerHeight;
        placeGeometry(m_geometry);
    }
    const CGFloat width = bounds().width();
    setContentSize({ width, m_geometry.totalHeight });

    if (m_backgroundView) {
        m_backgroundView->setFrame(bounds());
        // Kept at the back on every layout, so views added later cannot end up behind it.
        sendSubviewToBack(m_backgroundView);
    }
    if (m_tableHeaderView)
        m_tableHeaderView->setFrame(CGRectMake(0, 0, width, headerHeight));
    if (m_tableFooterView)
        m_tableFooterView->setFrame(CGRectMake(0, m_geometry.totalHeight - footerHeight, width, footerHeight));
    layoutCells();
    layoutSupplements(bounds());
    // The focus ring is placed last so it stays above the cells and supplements just laid out.
    placeKeyFocusRing();
}

void UITableView::layoutCells()
{
    const CGRect visible = bounds();
    const CGFloat width = visible.width();
    std::vector<NSIndexPath> wanted;
    for (size_t s = 0; s < m_geometry.sections.size(); ++s) {
        const SectionGeometry& section = m_geometry.sections[s];
        // Sections wholly outside the bounds are skipped without looking at their rows.
        if (section.top >= visible.maxY() || section.top + section.height() <= visible.minY())
            continue;
        for (size_t r = 0; r < section.rowTops.size(); ++r) {
            const CGFloat top = section.rowTops[r], bottom = top + section.rowHeights[r];
            // Rows of height 0 are never shown, even when they lie inside the bounds.
            if (top < visible.maxY() && bottom > visible.minY() && bottom > top)
                wanted.push_back(NSIndexPath::indexPathForRow_inSection(r, s));
        }
    }
    // Rows that left the view give their cells back first, so the new rows can reuse them.
    for (auto it = m_visibleCells.begin(); it != m_visibleCells.end();) {
        // wanted comes out section by section and row by row; the binary_search relies on that
        // being its sorted order.
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        auto cell = it->second;
        it = m_visibleCells.erase(it);
        enqueueCell(cell);
    }
    for (const NSIndexPath& path : wanted) {
        const SectionGeometry& section = m_geometry.sections[path.section];
        const CGRect frame = CGRectMake(0, section.rowTops[path.row()], width, section.rowHeights[path.row()]);
        auto found = m_visibleCells.find(path);
        if (found != m_visibleCells.end()) {
            // A row that already has a cell only gets its new frame, which animates when layout
            // runs inside an animation block, as in an animated update.
            found->second->setFrame(frame);
            continue;
        }
        auto cell = makeCell(path);
        // Skipped when the data source is gone; the row stays empty until a later layout.
        if (!cell)
            continue;
        m_visibleCells[path] = cell;
        // A new row appears in place: its frame does not animate in from wherever it was.
        UIView::performWithoutAnimation([&] { cell->setFrame(frame); });
        // The cell is configured after its frame is set, and willDisplay goes to the delegate only
        // here.
        configureShownCell(*cell, path, true);
    }
}

std::shared_ptr<UIView> UITableView::makeSupplement(int64_t section, bool header)
{
    std::shared_ptr<UIView> view;
    if (auto delegate = m_tableDelegate.lock()) {
        // A view from the delegate wins over a title from the data source.
        view = header ? delegate->tableView_viewForHeaderInSection(*this, section)
                      : delegate->tableView_viewForFooterInSection(*this, section);
    }
    if (view)
        return view;
    auto source = m_dataSource.lock();
    if (!source)
        return nullptr;
    auto title = header ? source->tableView_titleForHeaderInSection(*this, section)
                        : source->tableView_titleForFooterInSection(*this, section);
    // A title, even an empty one, makes a title view; no title and no view gives null.
    return title ? TitleSupplementView::make(*title, m_style, header) : nullptr;
}

void UITableView::layoutSupplements(CGRect visible)
{
    const CGFloat width = visible.width();
    // In a plain table a section's header stays at the top of the view while its section passes
    // under it, until the section's end pushes it up.
    const bool floating = m_style == UITableViewStyle::Plain;
    // Headers pin below the adjusted top inset rather than at the raw top of the bounds.
    const CGFloat pinnedTop = visible.minY() + adjustedContentInset().top;
    for (size_t s = 0; s < m_geometry.sections.size(); ++s) {
        const SectionGeometry& section = m_geometry.sections[s];
        CGRect headerRect = CGRectMake(0, section.top, width, section.headerHeight);
        if (floating) {
            const CGFloat lowest = section.top + section.height() - section.footerHeight - section.headerHeight;
            // For example a section at 0 with a 28 header, ten rows of 44 and no footer has lowest
            // = 468 - 0 - 28 = 440; at a scroll top of 200 the header sits at 200, at 500 it stops
            // at 440 so the section's end pushes it up, and before the section it stays at the
            // section top.
            headerRect.origin.y = std::max(section.top, std::min(pinnedTop, lowest));
        }
        const CGRect footerRect
            = CGRectMake(0, section.top + section.height() - section.footerHeight, width, section.footerHeight);
        const bool headerShown = section.headerHeight > 0 && CGRectIntersectsRect(headerRect, visible);
        const bool footerShown = section.footerHeight > 0 && CGRectIntersectsRect(footerRect, visible);
        auto found = m_supplements.find(int64_t(s));
        // A section with neither a header nor a footer on screen loses its views and its entry.
        if (!headerShown && !footerShown) {
            if (found != m_supplements.end()) {
                if (found->second.header)
                    found->second.header->removeFromSuperview();
                if (found->second.footer)
                    found->second.footer->removeFromSuperview();
                m_supplements.erase(found);
            }
            continue;
        }
        SectionSupplement& supplement = m_supplements[int64_t(s)];
        auto place = [&](std::shared_ptr<UIView>& view, bool shown, bool header, CGRect rect) {
            if (!shown) {
                if (view)
                    view->removeFromSuperview();
                view.reset();
                return;
            }
            if (!view) {
                view = makeSupplement(int64_t(s), header);
                // A delegate or data source that gives nothing leaves the slot empty; it is asked
                // again on the next layout.
                if (!view)
                    return;
                addSubview(view);
                // A newly made header or footer appears in place instead of animating in from a
                // zero frame.
                UIView::performWithoutAnimation([&] { view->setFrame(rect); });
            } else {
                view->setFrame(rect);
            }
        };
        place(supplement.header, headerShown, true, headerRect);
        place(supplement.footer, footerShown, false, footerRect);
    }
}

// ---- Reloading ----

void UITableView::reloadData()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // A full reload drops the Delete button, the selection and any touch highlight, returns every
    // cell for reuse and fetches the counts again.
    hideDeleteConfirmation();
    m_selected.reset();
    m_touchedRow.reset();
    enqueueAllVisible();
    m_hasCounts = false;
    remeasure();
}

void UITableView::reloadSections_withRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation)
{
    UIKIT_ASSERT_MAIN_THREAD();
    ensureMeasured();
    // The old geometry is kept so it can be restored if the reloaded counts turn out different.
    const Geometry old = m_geometry;
    std::vector<size_t> oldRows;
    for (const auto& section : old.sections)
        oldRows.push_back(section.rowHeights.size());
    // Every index is checked before anything changes, so a bad section throws with the table
    // untouched.
    sections.enumerateIndexesUsingBlock([&](uint64_t section) {
        if (section >= old.sections.size())
            throw NamedException(inconsistency,
                "attempt to reload section " + std::to_string(section) + " of " + std::to_string(old.sections.size()));
        return true;
    });
    for (auto it = m_visibleCells.begin(); it != m_visibleCells.end();) {
        if (!sections.containsIndex(it->first.section)) {
            ++it;
            continue;
        }
        // The selection is cleared only when the selected row has a cell on screen in a reloaded
        // section.
        if (m_selected == it->first)
            m_selected.reset();
        auto cell = it->second;
        it = m_visibleCells.erase(it);
        enqueueCell(cell);
    }
    sections.enumerateIndexesUsingBlock([&](uint64_t section) {
        auto found = m_supplements.find(int64_t(section));
        if (found != m_supplements.end()) {
            if (found->second.header)
                found->second.header->removeFromSuperview();
            if (found->second.footer)
                found->second.footer->removeFromSuperview();
            m_supplements.erase(found);
        }
        return true;
    });
    // The reloaded sections get fresh cells and supplements from the layout that remeasure
    // schedules.
    remeasure();
    // A reload refreshes; it does not change how many rows there are.
    bool consistent = m_geometry.sections.size() == old.sections.size();
    for (size_t s = 0; consistent && s < oldRows.size(); ++s)
        consistent = m_geometry.sections[s].rowHeights.size() == oldRows[s];
    // On a count change the old geometry is restored before throwing, but the cells already
    // returned for reuse stay returned.
    if (!consistent) {
        m_geometry = old;
        throw NamedException(inconsistency, "invalid update: the number of rows changed in a reload of sections");
    }
}

void UITableView::reloadRowsAtIndexPaths_withRowAnimation(
    const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Every path is checked first, so one bad path throws before any cell is touched.
    for (const NSIndexPath& path : indexPaths) {
        if (!validPath(path))
            throw NamedException(inconsistency, "attempt to reload " + describe(path) + ", which does not exist");
    }
    // Only reloaded rows with a cell on screen need anything: their cells are returned and the
    // next layout asks for new ones. The selection is kept.
    for (const NSIndexPath& path : indexPaths) {
        auto found = m_visibleCells.find(path);
        if (found == m_visibleCells.end())
            continue;
        auto cell = found->second;
        m_visibleCells.erase(found);
        enqueueCell(cell);
    }
    remeasure();
}

// ---- Updates ----

void UITableView::queueUpdate(const std::function<void(PendingUpdate&)>& change, bool animated)
{
    // Inside a batch the change joins the pending update, which is animated if any change in it
    // asked for animation.
    if (m_updateDepth > 0) {
        change(*m_pendingUpdate);
        m_pendingUpdate->animated = m_pendingUpdate->animated || animated;
        return;
    }
    PendingUpdate update;
    update.animated = animated;
    // Outside a batch the change is applied at once as an update of its own, without a completion.
    change(update);
    applyUpdate(std::move(update), nullptr);
}

void UITableView::insertRowsAtIndexPaths_withRowAnimation(
    const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation)
{
    queueUpdate(
        [&](PendingUpdate& update) {
            update.insertedRows.insert(update.insertedRows.end(), indexPaths.begin(), indexPaths.end());
        },
        animation != UITableViewRowAnimation::None);
}

void UITableView::deleteRowsAtIndexPaths_withRowAnimation(
    const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation)
{
    queueUpdate(
        [&](PendingUpdate& update) {
            update.deletedRows.insert(update.deletedRows.end(), indexPaths.begin(), indexPaths.end());
        },
        animation != UITableViewRowAnimation::None);
}

void UITableView::insertSections_withRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation animation)
{
    queueUpdate(
        [&](PendingUpdate& update) { update.insertedSections.addIndexes(sections); },
        animation != UITableViewRowAnimation::None);
}

void UITableView::deleteSections_withRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation animation)
{
    queueUpdate(
        [&](PendingUpdate& update) { update.deletedSections.addIndexes(sections); },
        animation != UITableViewRowAnimation::None);
}

void UITableView::beginUpdates()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Batches nest; only the outermost begin starts a fresh pending update.
    if (m_updateDepth++ == 0)
        m_pendingUpdate = PendingUpdate {};
}

void UITableView::endUpdates()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // An end without a begin is ignored, and inner ends only count down; the outermost end applies
    // the whole batch.
    if (m_updateDepth == 0 || --m_updateDepth > 0)
        return;
    PendingUpdate update = std::move(*m_pendingUpdate);
    m_pendingUpdate.reset();
    // Completion and pending update are taken and cleared before applying, so a batch started from
    // inside the apply starts empty.
    auto completion = std::move(m_pendingCompletion);
    m_pendingCompletion = nullptr;
    applyUpdate(std::move(update), std::move(completion));
}

void UITableView::performBatchUpdates_completion(
    const std::function<void()>& updates, std::function<void(bool finished)> completion)
{
    beginUpdates();
    if (completion) {
        // Nested calls chain their completions, which then run in the order they were given, with
        // the same finished flag.
        if (m_pendingCompletion) {
            m_pendingCompletion
                = [first = std::move(m_pendingCompletion), second = std::move(completion)](bool finished) {
                      first(finished);
                      second(finished);
                  };
        } else {
            m_pendingCompletion = std::move(completion);
        }
    }
    try {
        if (updates)
            updates();
    } catch (...) {
        // A throwing updates block discards the whole nesting, pending changes and completions,
        // and nothing is applied.
        m_updateDepth = 0;
        m_pendingUpdate.reset();
        m_pendingCompletion = nullptr;
        throw;
    }
    endUpdates();
}

void UITableView::applyUpdate(PendingUpdate update, std::function<void(bool)> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Holds a reference to the table, since data source calls and the layout below could otherwise
    // release the last one.
    const auto keep = shared_from_this();
    // In the paths that return early the completion is posted to the main run loop, so it runs
    // after this call has returned, always with true.
    auto finishLater = [&completion] {
        if (completion)
            RunLoop::main().post([completion] { completion(true); });
    };
    // With no counts fetched yet there is nothing to check against, and the update is a full
    // reload.
    if (!m_hasCounts) {
        // Nothing was shown yet: the update is a load.
        reloadData();
        finishLater();
        return;
    }
    hideDeleteConfirmation();
    std::vector<size_t> oldRows;
    for (const auto& section : m_geometry.sections)
        oldRows.push_back(section.rowHeights.size());
    const size_t oldSections = oldRows.size();

    update.deletedSections.enumerateIndexesUsingBlock([&](uint64_t section) {
        if (section >= oldSections)
            throw NamedException(inconsistency,
                "attempt to delete section " + std::to_string(section) + ", but there are only "
                    + std::to_string(oldSections) + " sections before the update");
        return true;
    });
    // Sorted and without duplicates, so each row counts once and binary_search can be used below.
    std::sort(update.deletedRows.begin(), update.deletedRows.end());
    update.deletedRows.erase(
        std::unique(update.deletedRows.begin(), update.deletedRows.end()), update.deletedRows.end());
    std::sort(update.insertedRows.begin(), update.insertedRows.end());
    update.insertedRows.erase(
        std::unique(update.insertedRows.begin(), update.insertedRows.end()), update.insertedRows.end());
    for (const NSIndexPath& path : update.deletedRows) {
        if (path.section >= oldSections || path.row() >= oldRows[path.section])
            throw NamedException(
                inconsistency, "attempt to delete " + describe(path) + ", which does not exist before the update");
    }

    // The data source's content after the change.
    auto source = m_dataSource.lock();
    // Without a data source the table has no sections after the update.
    const int64_t newSectionCount = source ? std::max<int64_t>(0, source->numberOfSectionsInTableView(*this)) : 0;
    const size_t newSections = size_t(newSectionCount);
    // The section counts must balance: with 3 sections before, 1 deleted and 2 inserted, there
    // must be 4 after, since 4 + 1 = 3 + 2.
    if (newSections + update.deletedSections.count() != oldSections + update.insertedSections.count())
        throw NamedException(inconsistency,
            "invalid update: invalid number of sections. The number of sections after the update ("
                + std::to_string(newSections) + ") must be equal to the number before the update ("
                + std::to_string(oldSections) + "), plus or minus the number inserted or deleted ("
                + std::to_string(update.insertedSections.count()) + " inserted, "
                + std::to_string(update.deletedSections.count()) + " deleted)");
    update.insertedSections.enumerateIndexesUsingBlock([&](uint64_t section) {
        if (section >= newSections)
            throw NamedException(inconsistency,
                "attempt to insert section " + std::to_string(section) + ", but there are only "
                    + std::to_string(newSections) + " sections after the update");
        return true;
    });
    // The data source is only dereferenced when there are new sections, and there are none without
    // it.
    std::vector<size_t> newRows(newSections);
    for (size_t s = 0; s < newSections; ++s)
        newRows[s] = size_t(std::max<int64_t>(0, source->tableView_numberOfRowsInSection(*this, int64_t(s))));
    for (const NSIndexPath& path : update.insertedRows) {
        if (path.section >= newSections || path.row() >= newRows[path.section])
            throw NamedException(
                inconsistency, "attempt to insert " + describe(path) + ", which does not exist after the update");
    }

    // Old sections that survive, in order, become the new sections that were not inserted.
    std::vector<std::optional<size_t>> sectionMap(oldSections);
    {
        // Old sections that survive take the new indexes left over after the inserted ones; with 3
        // old sections, section 1 deleted and section 0 inserted, old 0 becomes 1, old 1 has none
        // and old 2 stays 2.
        size_t next = 0;
        for (size_t o = 0; o < oldSections; ++o) {
            if (update.deletedSections.containsIndex(o))
                continue;
            while (next < newSections && update.insertedSections.containsIndex(next))
                ++next;
            sectionMap[o] = next++;
        }
    }
    // Each surviving section's rows: old rows less the deleted, plus the inserted.
    std::vector<std::vector<std::optional<size_t>>> rowMap(oldSections);
    for (size_t o = 0; o < oldSections; ++o) {
        if (!sectionMap[o])
            continue;
        const size_t s = *sectionMap[o];
        // Deleted rows are named by their old section, inserted rows by their new one.
        auto deleted = [&](size_t row) {
            return std::binary_search(
                update.deletedRows.begin(), update.deletedRows.end(), NSIndexPath::indexPathForRow_inSection(row, o));
        };
        auto inserted = [&](size_t row) {
            return std::binary_search(
                update.insertedRows.begin(), update.insertedRows.end(), NSIndexPath::indexPathForRow_inSection(row, s));
        };
        size_t deletedCount = 0, insertedCount = 0;
        for (size_t r = 0; r < oldRows[o]; ++r)
            deletedCount += deleted(r) ? 1 : 0;
        for (size_t r = 0; r < newRows[s]; ++r)
            insertedCount += inserted(r) ? 1 : 0;
        // Each surviving section must balance as well: 5 rows before, 1 deleted and 2 inserted
        // means 6 after. Rows of inserted sections are taken from the data source unchecked.
        if (newRows[s] != oldRows[o] - deletedCount + insertedCount)
            throw NamedException(inconsistency,
                "invalid update: invalid number of rows in section " + std::to_string(s)
                    + ". The number of rows in an existing section after the update (" + std::to_string(newRows[s])
                    + ") must be equal to the number before the update (" + std::to_string(oldRows[o])
                    + "), plus or minus the number inserted or deleted (" + std::to_string(insertedCount)
                    + " inserted, " + std::to_string(deletedCount) + " deleted)");
        rowMap[o].resize(oldRows[o]);
        // Rows map the same way as sections: surviving old rows take, in order, the new rows that
        // were not inserted.
        size_t next = 0;
        for (size_t r = 0; r < oldRows[o]; ++r) {
            if (deleted(r))
                continue;
            while (next < newRows[s] && inserted(next))
                ++next;
            rowMap[o][r] = next++;
        }
    }
    auto mapPath = [&](NSIndexPath path) -> std::optional<NSIndexPath> {
        // Paths in deleted sections, deleted rows or out of range map to nothing.
        if (path.section >= oldSections || !sectionMap[path.section] || path.row() >= rowMap[path.section].size()
            || !rowMap[path.section][path.row()])
            return std::nullopt;
        return NSIndexPath::indexPathForRow_inSection(*rowMap[path.section][path.row()], *sectionMap[path.section]);
    };

    // Cells and the selection follow their rows; deleted rows' cells leave.
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> moved;
    std::vector<std::shared_ptr<UITableViewCell>> leaving;
    // Visible cells move with their rows; cells of deleted rows, and of rows in deleted sections,
    // leave.
    for (auto& [path, cell] : m_visibleCells) {
        if (auto next = mapPath(path))
            moved[*next] = cell;
        else
            leaving.push_back(cell);
    }
    m_visibleCells = std::move(moved);
    // The selection follows its row and is lost when the row is deleted.
    if (m_selected)
        m_selected = mapPath(*m_selected);
    m_touchedRow.reset();
    std::map<int64_t, SectionSupplement> supplements;
    for (auto& [section, supplement] : m_supplements) {
        // Headers and footers follow their sections; those of deleted sections are removed.
        if (size_t(section) < oldSections && sectionMap[size_t(section)]) {
            supplements[int64_t(*sectionMap[size_t(section)])] = supplement;
        } else {
            if (supplement.header)
                supplement.header->removeFromSuperview();
            if (supplement.footer)
                supplement.footer->removeFromSuperview();
        }
    }
    m_supplements = std::move(supplements);

    m_needsMeasure = true;
    // The new counts and heights are measured before any cell is placed.
    ensureMeasured();
    // Animation happens only when asked for and when the table is in a window.
    const bool animated = update.animated && window() != nullptr;
    if (!animated) {
        // Without animation the leaving cells are returned at once and every frame jumps to its
        // new place.
        for (auto& cell : leaving)
            enqueueCell(cell);
        setContentSize({ bounds().width(), m_geometry.totalHeight });
        layoutCells();
        layoutSupplements(bounds());
        setNeedsLayout();
        finishLater();
        return;
    }
    // Leaving cells are kept in m_leavingCells while they fade, so the destructor can still detach
    // them.
    m_leavingCells.insert(m_leavingCells.end(), leaving.begin(), leaving.end());
    std::vector<std::shared_ptr<UITableViewCell>> appearing;
    std::weak_ptr<UIResponder> weak = weak_from_this();
    UIView::animateWithDuration_animations_completion(
        rowAnimationDuration,
        [&] {
            for (auto& cell : leaving)
                cell->setAlpha(0);
            // The rows that already had cells are noted so that cells made by layoutCells can be
            // told apart.
            std::vector<NSIndexPath> before;
            for (auto& [path, cell] : m_visibleCells)
                before.push_back(path);
            setContentSize({ bounds().width(), m_geometry.totalHeight });
            layoutCells();
            layoutSupplements(bounds());
            // Inserted rows fade in.
            for (auto& [path, visible] : m_visibleCells) {
                if (std::find(before.begin(), before.end(), path) != before.end())
                    continue;
                const auto& cell = visible; // clang 14 cannot capture a structured binding
                // New cells start transparent outside the animation and then fade in with it.
                UIView::performWithoutAnimation([&cell] { cell->setAlpha(0); });
                cell->setAlpha(1);
            }
        },
        [weak, leaving, completion](bool finished) {
            // The completion holds the table weakly; if the table is gone, the caller's completion
            // still runs.
            if (auto self = weak.lock())
                static_cast<UITableView&>(*self).endAnimatedUpdate(leaving, completion, finished);
            else if (completion)
                completion(finished);
        });
}

void UITableView::endAnimatedUpdate(
    std::vector<std::shared_ptr<UITableViewCell>> leaving, std::function<void(bool)> completion, bool finished)
{
    for (auto& cell : leaving) {
        // Only cells still waiting in m_leavingCells are handled; any other is skipped.
        auto found = std::find(m_leavingCells.begin(), m_leavingCells.end(), cell);
        if (found == m_leavingCells.end())
            continue;
        m_leavingCells.erase(found);
        // Alpha goes back to 1 before reuse, since a reused cell would otherwise come back
        // invisible.
        cell->setAlpha(1);
        enqueueCell(cell);
    }
    if (completion)
        completion(finished);
}

// ---- Selection ----

bool UITableView::selectionAllowedNow() const { return m_editing ? m_allowsSelectionDuringEditing : m_allowsSelection; }

bool UITableView::canSwipeToDelete(NSIndexPath path) const
{
    auto& self = const_cast<UITableView&>(*this);
    auto source = m_dataSource.lock();
    // No swipe while the table edits; the row must exist and the data source must allow editing
    // it.
    if (m_editing || !source || !validPath(path) || !source->tableView_canEditRowAtIndexPath(self, path))
        return false;
    auto delegate = m_tableDelegate.lock();
    // Without a delegate the style is taken to be Delete; rows with another style cannot be
    // swiped.
    return !delegate
        || delegate->tableView_editingStyleForRowAtIndexPath(self, path) == UITableViewCellEditingStyle::Delete;
}

bool UITableView::panMayBegin(CGPoint translation) const
{
    // The pan is refused only for a drag that began on a swipeable row and moves left more than it
    // moves vertically: (-20, 5) is refused, while (-20, 30) and (20, 0) may begin.
    return !(m_swipeRow && translation.x < 0 && std::fabs(translation.x) > std::fabs(translation.y));
}

void UITableView::setCellSelected(NSIndexPath path, bool selected, bool animated)
{
    // Rows without a cell on screen only change state; their cell shows it when configured.
    if (auto cell = cellForRowAtIndexPath(path))
        cell->setSelected_animated(selected, animated);
}

void UITableView::userSelect(NSIndexPath path)
{
    const auto keep = shared_from_this();
    auto delegate = m_tableDelegate.lock();
    std::optional<NSIndexPath> target = path;
    // The delegate may redirect the selection to another row or cancel it by returning nullopt; a
    // target that does not exist is ignored.
    if (delegate)
        target = delegate->tableView_willSelectRowAtIndexPath(*this, path);
    if (!target || !validPath(*target))
        return;
    // Selecting the already selected row again skips deselection and sends didSelect again.
    if (m_selected && *m_selected != *target) {
        const NSIndexPath old = *m_selected;
        std::optional<NSIndexPath> deselect = old;
        // The delegate may redirect or refuse the deselection too; didDeselect is sent only for a
        // row that exists.
        if (delegate)
            deselect = delegate->tableView_willDeselectRowAtIndexPath(*this, old);
        if (deselect && validPath(*deselect)) {
            setCellSelected(*deselect, false, false);
            if (m_selected == deselect)
                m_selected.reset();
            if (delegate)
                delegate->tableView_didDeselectRowAtIndexPath(*this, *deselect);
        }
        // If the old selection is still set after that, its cell is still shown unselected, since
        // m_selected is replaced below and only one row stays selected.
        if (m_selected && *m_selected != *target)
            setCellSelected(*m_selected, false, false);
    }
    m_selected = target;
    setCellSelected(*target, true, false);
    if (delegate)
        delegate->tableView_didSelectRowAtIndexPath(*this, *target);
}

void UITableView::selectRowAtIndexPath_animated_scrollPosition(
    std::optional<NSIndexPath> indexPath, bool animated, UITableViewScrollPosition position)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Null deselects the current row; no delegate messages are sent by this method.
    if (!indexPath) {
        if (m_selected)
            deselectRowAtIndexPath_animated(*m_selected, animated);
        return;
    }
    // A row that does not exist is ignored silently.
    if (!validPath(*indexPath))
        return;
    if (m_selected && *m_selected != *indexPath)
        setCellSelected(*m_selected, false, false);
    m_selected = indexPath;
    setCellSelected(*indexPath, true, false);
    // The table scrolls only when a position is given.
    if (position != UITableViewScrollPosition::None)
        scrollToRowAtIndexPath_atScrollPosition_animated(*indexPath, position, animated);
}

void UITableView::deselectRowAtIndexPath_animated(NSIndexPath indexPath, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_selected == indexPath)
        m_selected.reset();
    // The cell is updated even when the row was not the selected one.
    setCellSelected(indexPath, false, animated);
}

CGFloat UITableView::offsetForRow(CGRect row, UITableViewScrollPosition position) const
{
    switch (position) {
    case UITableViewScrollPosition::Top: return verticalOffsetPlacingRect(row, VerticalPlacement::Top);
    case UITableViewScrollPosition::Middle: return verticalOffsetPlacingRect(row, VerticalPlacement::Middle);
    case UITableViewScrollPosition::Bottom: return verticalOffsetPlacingRect(row, VerticalPlacement::Bottom);
    case UITableViewScrollPosition::None: break;
    }
    // None means the smallest scroll that brings the row into view.
    return verticalOffsetPlacingRect(row, VerticalPlacement::Nearest);
}

void UITableView::scrollToRowAtIndexPath_atScrollPosition_animated(
    NSIndexPath indexPath, UITableViewScrollPosition position, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!validPath(indexPath))
        throw NamedException(
            "NSRangeException", "attempt to scroll to " + describe(indexPath) + ", which does not exist");
    // The content size is set first, so the offset is computed against the current total height
    // even before a layout has run.
    setContentSize({ bounds().width(), m_geometry.totalHeight });
    const CGFloat y = offsetForRow(rectForRowAtIndexPath(indexPath), position);
    setContentOffset_animated({ contentOffset().x, y }, animated);
}

// ---- Touches ----

void UITableView::touchesBegan_withEvent(const UITouchSet& touches, UIEvent*)
{
    if (touches.empty())
        return;
    // Each new touch starts from a clean touch and swipe state.
    m_touchedRow.reset();
    m_swipeRow.reset();
    // A tap anywhere while a Delete button is out only puts it away.
    if (!m_deleteConfirmationCell.expired()) {
        hideDeleteConfirmation();
        return;
    }
    // Only the first touch of the set is followed.
    m_touchStart = touches.front()->locationInView(this);
    const auto path = indexPathForRowAtPoint(m_touchStart);
    // A row can be a swipe candidate even when selection is not allowed.
    if (path && canSwipeToDelete(*path))
        m_swipeRow = path;
    if (!path || !selectionAllowedNow())
        return;
    // Highlighting, and so a later selection, happens only when selection is allowed and the
    // delegate agrees.
    if (auto delegate = m_tableDelegate.lock();
        delegate && !delegate->tableView_shouldHighlightRowAtIndexPath(*this, *path))
        return;
    m_touchedRow = path;
    if (auto cell = cellForRowAtIndexPath(*path))
        cell->setHighlighted(true);
}

void UITableView::touchesMoved_withEvent(const UITouchSet& touches, UIEvent*)
{
    if (touches.empty())
        return;
    const CGPoint location = touches.front()->locationInView(this);
    if (m_swipeRow) {
        const CGFloat dx = location.x - m_touchStart.x, dy = location.y - m_touchStart.y;
        // The swipe opens once the finger has gone left past swipeToDeleteDistance and more
        // horizontally than vertically; it fires once per touch, since m_swipeRow is cleared.
        if (dx < -swipeToDeleteDistance && std::fabs(dy) < std::fabs(dx)) {
            const NSIndexPath path = *m_swipeRow;
            m_swipeRow.reset();
            // Opening the Delete button cancels the tap on that row.
            if (m_touchedRow) {
                if (auto cell = cellForRowAtIndexPath(*m_touchedRow))
                    cell->setHighlighted(false);
                m_touchedRow.reset();
            }
            if (auto cell = cellForRowAtIndexPath(path))
                showDeleteConfirmationForCell(*cell);
            return;
        }
    }
    if (!m_touchedRow)
        return;
    // A finger that wandered off its row, or sideways further than a tap strays, is not a tap.
    const bool strayed = std::fabs(location.x - m_touchStart.x) > tapSlop;
    // Only horizontal travel is limited by tapSlop; vertical travel ends the tap only when the
    // finger leaves the row.
    if (!strayed && indexPathForRowAtPoint(location) == m_touchedRow)
        return;
    if (auto cell = cellForRowAtIndexPath(*m_touchedRow))
        cell->setHighlighted(false);
    m_touchedRow.reset();
}

void UITableView::touchesEnded_withEvent(const UITouchSet& touches, UIEvent*)
{
    m_swipeRow.reset();
    if (!m_touchedRow || touches.empty())
        return;
    const NSIndexPath path = *m_touchedRow;
    m_touchedRow.reset();
    if (auto cell = cellForRowAtIndexPath(path))
        cell->setHighlighted(false);
    // The tap selects only when the finger is lifted over the row it started on and selection is
    // still allowed.
    if (indexPathForRowAtPoint(touches.front()->locationInView(this)) != path || !selectionAllowedNow())
        return;
    userSelect(path);
}

void UITableView::touchesCancelled_withEvent(const UITouchSet&, UIEvent*)
{
    m_swipeRow.reset();
    // A cancelled touch drops its highlight and selects nothing.
    if (!m_touchedRow)
        return;
    if (auto cell = cellForRowAtIndexPath(*m_touchedRow))
        cell->setHighlighted(false);
    m_touchedRow.reset();
}

// ---- Editing ----

void UITableView::showDeleteConfirmationForCell(UITableViewCell& cell)
{
    auto current = m_deleteConfirmationCell.lock();
    // Asking again for the cell already showing its Delete button closes it.
    if (current.get() == &cell) {
        hideDeleteConfirmation();
        return;
    }
    hideDeleteConfirmation();
    // Only a cell on screen in this table can show the button.
    if (!indexPathForCell(cell))
        return;
    cell.setShowingDeleteConfirmation(true);
    m_deleteConfirmationCell = std::static_pointer_cast<UITableViewCell>(cell.shared_from_this());
}

void UITableView::hideDeleteConfirmation()
{
    if (auto cell = m_deleteConfirmationCell.lock())
        cell->setShowingDeleteConfirmation(false);
    m_deleteConfirmationCell.reset();
}

void UITableView::commitEditingForCell(UITableViewCell& cell)
{
    const auto keep = shared_from_this();
    // The row is looked up before the button closes, and a cell not on screen commits nothing.
    const auto path = indexPathForCell(cell);
    hideDeleteConfirmation();
    if (!path)
        return;
    if (auto source = m_dataSource.lock())
        source->tableView_commitEditingStyle_forRowAtIndexPath(*this, cell.m_editingStyle, *path);
}

} // namespace platform

namespace platform {

// ---- The keyboard ----

bool UITableView::takesListKeys() const { return selectionAllowedNow() && firstOrLastRow(false).has_value(); }

std::optional<NSIndexPath> UITableView::firstOrLastRow(bool last) const
{
    // Empty sections are skipped; with no rows at all the result is nullopt.
    const int64_t sections = numberOfSections();
    for (int64_t i = 0; i < sections; ++i) {
        const int64_t section = last ? sections - 1 - i : i;
        if (const int64_t rows = numberOfRowsInSection(section); rows > 0)
            return NSIndexPath::indexPathForRow_inSection(uint64_t(last ? rows - 1 : 0), uint64_t(section));
    }
    return std::nullopt;
}

std::optional<NSIndexPath> UITableView::rowOffsetBy(NSIndexPath path, int64_t delta) const
{
    // Steps across section ends without wrapping; with sections of 3, 0 and 2 rows, row 2 of
    // section 0 plus 1 gives row 0 of section 2, and row 0 of section 2 minus 1 gives row 2 of
    // section 0.
    int64_t section = int64_t(path.section), row = int64_t(path.row()) + delta;
    const int64_t sections = numberOfSections();
    while (section >= 0 && section < sections) {
        const int64_t rows = numberOfRowsInSection(section);
        if (row < 0) {
            // Moving before the first row or after the last clamps to that row.
            if (section == 0)
                return firstOrLastRow(false);
            --section;
            row += numberOfRowsInSection(section);
        } else if (row >= rows) {
            if (section == sections - 1)
                return firstOrLastRow(true);
            row -= rows;
            ++section;
        } else {
            return NSIndexPath::indexPathForRow_inSection(uint64_t(row), uint64_t(section));
        }
    }
    // Reached when the start section is already out of range; the first or last row is taken by
    // direction.
    return firstOrLastRow(delta > 0);
}

void UITableView::setKeyFocusIndexPath(std::optional<NSIndexPath> indexPath)
{
    // A row that does not exist is ignored and leaves the focus as it was; nullopt clears it.
    if (indexPath && !validPath(*indexPath))
        return;
    m_keyFocus = indexPath;
    // The table scrolls as little as needed to keep the focused row in view.
    if (m_keyFocus)
        scrollToRowAtIndexPath_atScrollPosition_animated(*m_keyFocus, UITableViewScrollPosition::None, false);
    placeKeyFocusRing();
}

void UITableView::moveKeyFocus(int64_t delta)
{
    if (m_keyFocus && validPath(*m_keyFocus)) {
        setKeyFocusIndexPath(rowOffsetBy(*m_keyFocus, delta));
        return;
    }
    // The first press shows where the focus is: on the selected row when it is in view, else on
    // the first row in view.
    const std::vector<NSIndexPath> visible = indexPathsForVisibleRows();
    std::optional<NSIndexPath> start = visible.empty() ? firstOrLastRow(false) : std::optional(visible.front());
    if (m_selected && std::find(visible.begin(), visible.end(), *m_selected) != visible.end())
        start = m_selected;
    setKeyFocusIndexPath(start);
}

void UITableView::scrollByPage(int direction)
{
    const UIEdgeInsets insets = adjustedContentInset();
    // A page is the visible height less the insets and one row, so one row of overlap stays, and
    // never less than one row; 600 high with a top inset of 64 and rows of 44 gives 492.
    const CGFloat page = std::max<CGFloat>(m_rowHeight, bounds().height() - insets.top - insets.bottom - m_rowHeight);
    const CGPoint offset = contentOffset();
    // The new offset is clamped, so the last page may move less than a full page.
    const CGFloat target = std::clamp(offset.y + direction * page, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({ offset.x, target });
    if (!m_keyFocus || !validPath(*m_keyFocus))
        return;
    // The focus keeps its place on the screen, on whatever row now lies there.
    const CGRect focused = rectForRowAtIndexPath(*m_keyFocus);
    const CGFloat moved = target - offset.y;
    // The focus point moves by the distance actually scrolled, keeping its place on screen.
    std::optional<NSIndexPath> row = indexPathForRowAtPoint({ CGRectGetMidX(focused), CGRectGetMidY(focused) + moved });
    // No row under that point, such as over a header or past the end, gives the last row when
    // scrolling down and the first when scrolling up.
    if (!row)
        row = moved > 0 ? firstOrLastRow(true) : firstOrLastRow(false);
    // When nothing scrolled, the table is already at its end, and the focus jumps to the first or
    // last row.
    if (moved == 0)
        row = direction > 0 ? firstOrLastRow(true) : firstOrLastRow(false);
    setKeyFocusIndexPath(row);
}

void UITableView::scrollToEnd(bool end)
{
    const CGPoint offset = contentOffset();
    setContentOffset({ offset.x, end ? maximumContentOffset().y : minimumContentOffset().y });
    // The focus moves only when there already is one.
    if (m_keyFocus)
        setKeyFocusIndexPath(firstOrLastRow(end));
}

void UITableView::placeKeyFocusRing()
{
    // A focus left on a row that no longer exists is dropped, and its ring removed.
    if (m_keyFocus && !validPath(*m_keyFocus))
        m_keyFocus.reset();
    if (!m_keyFocus) {
        if (m_keyFocusRing)
            m_keyFocusRing->removeFromSuperview();
        return;
    }
    if (!m_keyFocusRing)
        m_keyFocusRing = UIKeyFocusRingView::init();
    m_keyFocusRing->setFrame(rectForRowAtIndexPath(*m_keyFocus));
    m_keyFocusRing->setNeedsDisplay();
    // Brought back in front on every call, so cells and supplements added since never cover it.
    if (m_keyFocusRing->superview() != this)
        addSubview(m_keyFocusRing);
    else
        bringSubviewToFront(m_keyFocusRing);
}

std::vector<UIKeyCommand> UITableView::keyCommands() const
{
    // No keys are taken when selection is not allowed now or the table has no rows.
    if (!takesListKeys())
        return {};
    // The commands hold the table weakly, so a kept command does nothing once the table is gone.
    std::weak_ptr<UITableView> weak = std::static_pointer_cast<UITableView>(
        std::const_pointer_cast<UIResponder>(shared_from_this()));
    auto act = [weak](std::function<void(UITableView&)> body) {
        return [weak, body = std::move(body)] {
            if (auto self = weak.lock())
                body(*self);
        };
    };
    std::vector<UIKeyCommand> commands {
        { UIKeyInputUpArrow, 0, "Previous row", act([](UITableView& t) { t.moveKeyFocus(-1); }) },
        { UIKeyInputDownArrow, 0, "Next row", act([](UITableView& t) { t.moveKeyFocus(1); }) },
        { UIKeyInputPageUp, 0, "Page up", act([](UITableView& t) { t.scrollByPage(-1); }) },
        { UIKeyInputPageDown, 0, "Page down", act([](UITableView& t) { t.scrollByPage(1); }) },
        { UIKeyInputHome, 0, "First row", act([](UITableView& t) { t.scrollToEnd(false); }) },
        { UIKeyInputEnd, 0, "Last row", act([](UITableView& t) { t.scrollToEnd(true); }) },
    };
    // Return is offered only while the focus lies on an existing row.
    if (m_keyFocus && validPath(*m_keyFocus)) {
        commands.push_back({ "\r", 0, "Open", act([](UITableView& t) {
                                // The state is checked again when the key is pressed, since it may
                                // have changed after the commands were built.
                                if (!t.m_keyFocus || !t.validPath(*t.m_keyFocus) || !t.selectionAllowedNow())
                                    return;
                                const NSIndexPath path = *t.m_keyFocus;
                                if (auto delegate = t.m_tableDelegate.lock();
                                    delegate && !delegate->tableView_shouldHighlightRowAtIndexPath(t, path))
                                    return;
                                // Return selects the focused row as a tap would, with the
                                // delegate's highlight and selection calls.
                                t.userSelect(path);
                            }) });
    }
    return commands;
}

} // namespace platform
