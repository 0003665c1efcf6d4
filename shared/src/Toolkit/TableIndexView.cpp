/*
 * Builds an index strip over a table's right edge with one label per index title, and turns a
 * finger's height on the bar into an index title, then into a section that is reported to the
 * page. Titles are read once from the table's data source when that source is an indexed page. The
 * weakly held delegate page answers which section a title means and is told of each change. A hit
 * on the strip itself, rather than on one of its subviews, is handed to the page's view.
 */
#include "TableIndexView.h"

#include "QMIndexedTableViewController.h"
#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UILabel.h"
#include "UITableView.h"
#include "UITouch.h"

#include <cmath>

using namespace platform;

std::shared_ptr<TableIndexView> TableIndexView::initWithTableView_yOrigin(
    const std::shared_ptr<UITableView>& tableView, double yOrigin)
{
    if (!tableView)
        return nullptr;
    return std::shared_ptr<TableIndexView>(new TableIndexView(tableView, yOrigin));
}

TableIndexView::TableIndexView(const std::shared_ptr<UITableView>& tableView, double yOrigin)
    : UIView(CGRectZero)
    , m_tableView(tableView)
{
    const CGFloat width = tableView->bounds().width(), height = tableView->bounds().height();
    // A 320-point table gives a strip at x 260, 60 wide, running from yOrigin to the table's
    // bottom.
    setFrame(CGRectMake(width - 60, yOrigin, 60, height - yOrigin));
    setBackgroundColor(UIColor::clearColor());
    setUserInteractionEnabled(true);

    m_backgroundView = UIView::initWithFrame(CGRectMake(40, 5, 20, height - 10));
    m_backgroundView->setBackgroundColor(UIColor::clearColor());
    addSubview(m_backgroundView);
    m_contentView = UIView::initWithFrame(CGRectMake(0, 10, 20, height - 30));
    m_contentView->setBackgroundColor(UIColor::clearColor());
    m_backgroundView->addSubview(m_contentView);

    std::vector<std::string> titles;
    if (auto page = std::dynamic_pointer_cast<QMIndexedTableViewController>(tableView->dataSource()))
        titles = page->sectionIndexTitles();
    m_numberOfSections = titles.size();
    const uint64_t n = m_numberOfSections;
    // The labels spread over the content view's height; a single title has no step to compute.
    float step = 0;
    if (n > 1)
        step = std::floor(float((height - 30 - 12.0 * double(n)) / double(n - 1))) + 12;
    for (uint64_t i = 0; i < n; ++i) {
        auto label = UILabel::initWithFrame(CGRectMake(0, step * double(i), 20, 12));
        label->setText(titles[i]);
        label->setTextAlignment(NSTextAlignment::Center);
        label->setBackgroundColor(UIColor::clearColor());
        label->setFont(QMUIAppearance::tableIndexFont());
        label->setTextColor(QMUIAppearance::dimmedTextColor());
        m_contentView->addSubview(label);
    }
}

std::shared_ptr<UIView> TableIndexView::hitTest_withEvent(CGPoint point, UIEvent* event)
{
    auto hit = UIView::hitTest_withEvent(point, event);
    if (hit.get() != this)
        return hit;
    auto page = m_delegate.lock();
    return page ? page->view() : nullptr;
}

void TableIndexView::touchesBegan_withEvent(const UITouchSet& touches, UIEvent*) { trackTouch(touches); }

void TableIndexView::touchesMoved_withEvent(const UITouchSet& touches, UIEvent*) { trackTouch(touches); }

void TableIndexView::trackTouch(const UITouchSet& touches)
{
    auto page = m_delegate.lock();
    // Without titles there is nothing to point at (and no last index to cap at).
    const uint64_t n
        = page ? std::min<uint64_t>(m_numberOfSections, page->sectionIndexTitles().size()) : m_numberOfSections;
    const CGFloat height = m_contentView->bounds().height();
    if (touches.empty() || n == 0 || !(height > 0))
        return;
    const CGFloat y = touches.front()->locationInView(m_contentView.get()).y;
    // With a bar height of 450 and 5 titles, y 200 gives 2.2 and index 2; y 360 or anything below
    // the bar gives 4; y above the bar gives 0.
    const double position = y / height * double(n);
    uint64_t index = 0;
    if (position >= double(n - 1))
        index = n - 1;
    else if (position > 0)
        index = uint64_t(position);
    int64_t section = 0;
    auto table = m_tableView.lock();
    if (page && table)
        section = page->tableView_sectionForSectionIndexTitle_atIndex(
            *table, page->sectionIndexTitles()[index], int64_t(index));
    // The section starts at 0, so a first touch landing on section 0 reports nothing, and moving
    // within one title's band reports only once.
    if (section < 0 || uint64_t(section) == m_currentSection)
        return;
    m_currentSection = uint64_t(section);
    if (page)
        page->tableIndexView_didSwipeToSection(*this, m_currentSection);
}
