/*
 * Runs a page that owns one table view, styles its separators and tint, and serves as that table's
 * data source and delegate. The factory builds the page and then connects the table, because
 * `shared_from_this` only works once a `shared_ptr` owns the page, which is not yet true inside
 * the constructor. The defaults give one section with no rows and blank header and footer views,
 * with spacing taken from the shared appearance. Each time the page is about to appear it reloads
 * the table and clears any old selection; after it appears it flashes the scroll indicators.
 */
#include "QMTableViewController.h"

#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UIViewControllerAdditions.h"

#include <limits>

using namespace platform;

std::shared_ptr<QMTableViewController> QMTableViewController::initWithStyle(UITableViewStyle style)
{
    std::shared_ptr<QMTableViewController> page(new QMTableViewController(style));
    // Must follow construction: connecting inside the constructor would throw or fail, since no
    // owning pointer exists yet.
    page->connectTable();
    return page;
}

QMTableViewController::QMTableViewController(UITableViewStyle style)
    : m_tableView(UITableView::initWithFrame_style(CGRectZero, style))
{
    m_tableView->setSeparatorStyle(UITableViewCellSeparatorStyle::SingleLine);
    m_tableView->setSeparatorColor(QMUIAppearance::tableViewSeparatorColor());
    m_tableView->setSeparatorInset(QMUIAppearance::tableViewSeparatorInset());
    m_tableView->setTintColor(QMUIAppearance::tintColor());
}

void QMTableViewController::connectTable()
{
    auto self = std::static_pointer_cast<QMTableViewController>(shared_from_this());
    // Weak pointers let the table call the page without keeping it alive.
    m_tableView->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
}

CGSize QMTableViewController::preferredViewSizeForAppropriatePopoverSizing()
{
    // An unbounded height lets the table report the full height of all its rows at menu width.
    return m_tableView->sizeThatFits({ QMUIAppearance::menuWidth(), std::numeric_limits<CGFloat>::max() });
}

void QMTableViewController::setEditing_animated(bool editing, bool animated)
{
    UIViewController::setEditing_animated(editing, animated);
    m_tableView->setEditing_animated(editing, animated);
}

// One section with no rows until a subclass answers otherwise.
int64_t QMTableViewController::numberOfSectionsInTableView(UITableView&) { return 1; }

int64_t QMTableViewController::tableView_numberOfRowsInSection(UITableView&, int64_t) { return 0; }

std::shared_ptr<UITableViewCell> QMTableViewController::tableView_cellForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return nullptr;
}

CGFloat QMTableViewController::tableView_heightForHeaderInSection(UITableView&, int64_t)
{
    return QMUIAppearance::headerHeightForSectionWithTitle(false);
}

CGFloat QMTableViewController::tableView_heightForFooterInSection(UITableView& tableView, int64_t section)
{
    // Final by this page's own count, which a subclass may answer differently from the table.
    return QMUIAppearance::footerHeightForSectionIsFinal(section == numberOfSectionsInTableView(tableView) - 1);
}

std::shared_ptr<UIView> QMTableViewController::tableView_viewForHeaderInSection(UITableView&, int64_t)
{
    return UIView::init();
}

std::shared_ptr<UIView> QMTableViewController::tableView_viewForFooterInSection(UITableView&, int64_t)
{
    return UIView::init();
}

void QMTableViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    view()->addSubview(m_tableView);
    UIViewControllerAdditions::fillAreaBeneathNavigationBarWithConstrainedSubview(*this, m_tableView);
    m_tableView->setBackgroundView(nullptr);
    m_tableView->setBackgroundColor(QMUIAppearance::tableViewBackgroundColor());
}

void QMTableViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // After this turn of the run loop: pages size their popover when they have appeared, and
    // whether the rows fit is known only then.
    std::weak_ptr<UITableView> weakTable = m_tableView;
    // The weak pointer and the window check skip the flash if the table is gone or no longer on
    // screen when the block runs.
    RunLoop::main().postAfter(0, [weakTable] {
        if (auto table = weakTable.lock(); table && table->window()) {
            table->layoutIfNeeded();
            table->flashScrollIndicators();
        }
    });
}

void QMTableViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Reloading on every appearance shows any data that changed while the page was hidden.
    m_tableView->reloadData();
    m_tableView->setAllowsSelection(true);
    if (m_clearsSelectionOnViewWillAppear) {
        // Deselects with the same animation as the appearance, when the page is set to clear its
        // selection.
        if (auto selected = m_tableView->indexPathForSelectedRow())
            m_tableView->deselectRowAtIndexPath_animated(*selected, animated);
    }
}
