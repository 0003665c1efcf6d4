/*
 * Runs one folder page of the linked account's browser. A table of subfolders serves as the header
 * of a thumbnail grid whose tiles come from the DBDataSource. The data source lists the folder
 * each time the page appears and reports back through dataSourceFetchedSubdirectories or
 * dataSourceFailedToLoadFolder; these resize the table, refresh the grid and set the info label.
 * Popover sizing after a listing waits a short delay and, if the push has not ended, waits for
 * viewDidAppear. Unlink and memory-warning notifications drop or trim the data source, and
 * suspend, cancel and resume stop or refresh its work.
 */
#include "DBFolderViewController.h"

#include "DispatchQueue.h"
#include "DropboxManager.h"
#include "LoginHeaderView.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIApplicationMemoryWarning.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UIViewControllerAdditions.h"
#include "UIViewControllerPopoverSizing.h"

#include <limits>

using namespace platform;

std::shared_ptr<DBFolderViewController> DBFolderViewController::initWithDataSource_title_loginHeader_imageDownloadCallback(
    std::shared_ptr<DBDataSource> dataSource, const std::string& title, std::shared_ptr<LoginHeaderView> loginHeader,
    DownloadCallback callback)
{
    // The constructor is private, so the page is created with new inside the shared_ptr rather
    // than with make_shared.
    auto page = std::shared_ptr<DBFolderViewController>(
        new DBFolderViewController(std::move(dataSource), title, std::move(loginHeader), std::move(callback)));
    // The delegate is set only after the shared_ptr exists, since a weak_ptr needs an owner; a
    // null data source is allowed throughout.
    if (page->m_dataSource)
        page->m_dataSource->setDelegate(std::weak_ptr<DBDataSourceDelegate>(page));
    std::weak_ptr<DBFolderViewController> weakPage = page;
    // Memory warnings arrive on the main queue for as long as the token lives; the destructor
    // resets it.
    page->m_memoryWarningObservation = NSNotificationCenter::defaultCenter().addObserverForName(
        UIApplicationDidReceiveMemoryWarningNotification, nullptr,
        [weakPage](const NSNotification&) {
            if (auto self = weakPage.lock())
                self->didReceiveMemoryWarning();
        },
        NSNotificationCenter::DeliveryQueue::Main);
    return page;
}

DBFolderViewController::DBFolderViewController(std::shared_ptr<DBDataSource> dataSource, std::string title,
                                               std::shared_ptr<LoginHeaderView> loginHeader, DownloadCallback callback)
    : m_dataSource(std::move(dataSource))
    , m_navTitle(std::move(title))
    , m_loginHeader(std::move(loginHeader))
    , m_fullsizeImageDownloadCallback(std::move(callback))
{
    setTitle(m_navTitle);
}

DBFolderViewController::~DBFolderViewController()
{
    // The tokens go first so that no notification reaches a page being destroyed, and then the
    // views are detached from it.
    m_unlinkObservation.reset();
    m_memoryWarningObservation.reset();
    if (m_tableView) {
        m_tableView->setDelegate({});
        m_tableView->setDataSource({});
    }
    if (m_gridView) {
        m_gridView->setDataSource({});
        m_gridView->setDelegate({});
    }
}

// ---- Life ----

void DBFolderViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    navigationItem()->setTitle(m_navTitle);
    std::weak_ptr<DBFolderViewController> weakSelf = std::static_pointer_cast<DBFolderViewController>(shared_from_this());
    // The unlink observer is registered only once the view loads, so a page whose view never
    // loaded does not react to unlinking.
    m_unlinkObservation = NSNotificationCenter::defaultCenter().addObserverForName(DropboxManager::willBeUnlinkedNotification, nullptr, [weakSelf](const NSNotification&) {
        if (auto self = weakSelf.lock())
            self->dropboxWillUnlink();
    });

    const CGFloat width = QMUIAppearance::menuWidth();
    // The table starts at zero height and gets its fitted height once its header is set.
    m_tableView = UITableView::initWithFrame_style(CGRectMake(0, 0, width, 0), UITableViewStyle::Grouped);
    m_tableView->setBackgroundColor(UIColor::clearColor());
    m_tableView->setSeparatorStyle(UITableViewCellSeparatorStyle::SingleLine);
    m_tableView->setSeparatorColor(QMUIAppearance::tableViewSeparatorColor());
    m_tableView->setSeparatorInset(QMUIAppearance::tableViewSeparatorInset());
    m_tableView->setTintColor(QMUIAppearance::tintColor());
    m_tableView->setDataSource(weakSelf);
    m_tableView->setDelegate(weakSelf);
    m_tableView->setRowHeight(QMUIAppearance::groupCellHeight());
    auto background = UIView::init();
    background->setBackgroundColor(UIColor::clearColor());
    m_tableView->setBackgroundView(background);
    // Only the grid scrolls; the table scrolls with it as the grid's header.
    m_tableView->setScrollEnabled(false);
    if (m_loginHeader)
        m_tableView->setTableHeaderView(m_loginHeader);
    // The table is fitted to its content at menu width before the grid takes it as its header.
    m_tableView->setFrame(CGRectMake(0, 0, width, m_tableView->sizeThatFits({ width, 0 }).height));

    m_gridView = QMGridView::initWithFrame_andHeaderView(CGRectZero, m_tableView);
    m_gridView->setDataSource(m_dataSource);
    m_gridView->setDelegate(weakSelf);
    m_gridView->setLayoutParameters(QMUIAppearance::gridLayoutParamsFor4upThumbnailGrid());
    m_gridView->setErrorThumbnail(UIImage::imageNamed(errorThumbnailImageName));
    m_gridView->setBackgroundColor(UIColor::clearColor());

    m_infoLabel = QMUIAppearance::infoLabel();
    m_infoLabel->setText(NSLocalizedString("Loading"));
    const CGRect label = m_infoLabel->frame();
    // The label is centred across the menu width, e.g. width 320 and label 120 puts it at x 100;
    // its top is 163 on the root page with the login header, otherwise 100.
    m_infoLabel->setFrame(CGRectMake((width - label.size.width) / 2, m_loginHeader ? infoLabelTopWithHeader : infoLabelTop,
                                     label.size.width, label.size.height));
    m_gridView->addSubview(m_infoLabel);

    view()->addSubview(m_gridView);
    // The grid fills the area beneath the navigation bar and carries the table and the label
    // inside it.
    UIViewControllerAdditions::fillAreaBeneathNavigationBarWithConstrainedSubview(*this, m_gridView);
}

void DBFolderViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // After a failure, each new appearance shows "Loading" again before it lists again.
    if (m_listingFailed) {
        m_listingFailed = false;
        showInfo(NSLocalizedString("Loading"));
    }
    // The folder is listed on every appearance; the results come back through the delegate
    // methods.
    if (m_dataSource)
        m_dataSource->loadFolderMetadata();
    UIViewControllerPopoverSizing::setAppropriatePopoverSize(*this);
    // Re-enables the selection that a row tap turned off, after clearing the tapped row.
    if (m_tableView) {
        if (auto selected = m_tableView->indexPathForSelectedRow())
            m_tableView->deselectRowAtIndexPath_animated(*selected, true);
        m_tableView->setAllowsSelection(true);
    }
    // If the delayed sizing after a listing ran before the push ended, it left m_sizeWhenAppeared
    // set, and the sizing happens here.
    m_finishedAnimation = true;
    if (m_sizeWhenAppeared) {
        m_sizeWhenAppeared = false;
        sizePopoverToGrid();
    }
}

void DBFolderViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    // Leaving the page stops the data source's fetching.
    if (m_dataSource)
        m_dataSource->cancelFetching();
}

void DBFolderViewController::didReceiveMemoryWarning()
{
    if (m_dataSource)
        m_dataSource->releaseCaches();
}

// ---- The listing ----

void DBFolderViewController::dataSourceFetchedSubdirectories(const std::vector<std::string>& paths)
{
    // A listing can arrive before the view loads; loading it here creates the label, the table and
    // the grid used below.
    if (!isViewLoaded())
        loadViewIfNeeded();
    m_listingFailed = false;
    m_infoLabel->setText({});
    m_infoLabel->setHidden(true);
    m_subdirectories = paths;
    m_tableView->reloadData();
    m_tableView->layoutIfNeeded();
    // Uses the view's width, or menu width while the view is still 0 wide.
    const CGFloat width = view()->bounds().size.width > 0 ? view()->bounds().size.width : QMUIAppearance::menuWidth();
    const CGSize fitting = m_tableView->sizeThatFits({ width, std::numeric_limits<CGFloat>::max() });
    CGFloat height = fitting.height;
    // With no subfolders the table collapses to 0 high, except that the root keeps its header
    // height; the empty message appears only if there are no thumbnails either.
    if (m_subdirectories.empty()) {
        height = m_loginHeader ? fitting.height : 0;
        if (!m_dataSource || m_dataSource->numberOfThumbnails() == 0)
            showInfo(NSLocalizedString("No images or subfolders"));
    }
    // A fitting width of 0 falls back to the width chosen above.
    m_tableView->setFrame(CGRectMake(0, 0, fitting.width > 0 ? fitting.width : width, height));
    // The table announces no frame change; the grid finds its header's new height when it lays out.
    m_gridView->setNeedsLayout();
    m_gridView->layoutIfNeeded();
    m_gridView->reloadData();

    std::weak_ptr<DBFolderViewController> weakSelf = std::static_pointer_cast<DBFolderViewController>(shared_from_this());
    // If the push has not ended by the time the delay passes, sizing is left to viewDidAppear.
    DispatchQueue::mainQueue().asyncAfter(popoverSizingDelay, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (self->m_finishedAnimation)
            self->sizePopoverToGrid();
        else
            self->m_sizeWhenAppeared = true;
    });
    view()->setNeedsDisplay();
}

void DBFolderViewController::dataSourceFailedToLoadFolder()
{
    // A failure before the view loads is dropped, since there is no label to show it.
    if (!isViewLoaded())
        return;
    // Flags the failure so the next appearance puts "Loading" back.
    m_listingFailed = true;
    showInfo(NSLocalizedString("Unable to load this folder"));
}

void DBFolderViewController::showInfo(const std::string& text)
{
    if (!m_infoLabel)
        return;
    m_infoLabel->setText(text);
    m_infoLabel->setHidden(false);
}

void DBFolderViewController::sizePopoverToGrid()
{
    if (m_gridView)
        UIViewControllerPopoverSizing::setAppropriatePopoverSizeForContentLength_forceShrinking(*this, m_gridView->contentHeight(),
                                                                                                false);
}

// ---- Taps ----

void DBFolderViewController::gridView_selectedImageAtIndex(QMGridView&, int32_t index)
{
    // After unlinking there is no data source, and without a callback there is nothing to hand the
    // path to.
    if (!m_dataSource || !m_fullsizeImageDownloadCallback)
        return;
    // A tap on a tile the listing no longer holds has nothing to open.
    if (auto path = m_dataSource->fullsizePathForIndex(index))
        m_fullsizeImageDownloadCallback(*path);
}

void DBFolderViewController::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    if (indexPath.row() >= m_subdirectories.size())
        return;
    // Selection stays off until viewDidAppear, so a second tap cannot push a second page.
    tableView.setAllowsSelection(false);
    auto menu = menuManager();
    if (!menu)
        return;
    // Path and callback are copied because the menu manager builds the page later.
    const std::string path = m_subdirectories[indexPath.row()];
    DownloadCallback callback = m_fullsizeImageDownloadCallback;
    menu->pushUsingBlock([path, callback]() -> std::shared_ptr<UIViewController> {
        const std::string name = DBDataSource::lastPathComponent(path);
        // Child pages get their own data source and no login header, and they pass on the same
        // callback; the menu title reads menuTitlePrefix, a space and the folder name.
        auto page = DBFolderViewController::initWithDataSource_title_loginHeader_imageDownloadCallback(
            DBDataSource::initWithPath(path), name, nullptr, callback);
        page->setMenuTitle(std::string(menuTitlePrefix) + " " + name);
        return page;
    });
}

// ---- The table of subfolders ----

int64_t DBFolderViewController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    return int64_t(m_subdirectories.size());
}

std::shared_ptr<UITableViewCell> DBFolderViewController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                        NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(cellIdentifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, cellIdentifier);
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    cell->setInactiveAppearance(false);
    cell->imageView()->setImage(UIImage::imageNamed(folderIconName));
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    // An out-of-range row gets an empty path and so an empty name.
    const std::string path = indexPath.row() < m_subdirectories.size() ? m_subdirectories[indexPath.row()] : std::string();
    cell->textLabel()->setText(DBDataSource::lastPathComponent(path));
    cell->textLabel()->setShowsDataText(true);
    QMUIAppearance::setDefaultLayoutForCell(*cell);
    return cell;
}

CGFloat DBFolderViewController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return QMUIAppearance::groupCellHeight();
}

CGFloat DBFolderViewController::tableView_heightForHeaderInSection(UITableView& tableView, int64_t)
{
    // The section header gap appears only when there are rows and the table has a header view.
    if (m_subdirectories.empty() || !tableView.tableHeaderView())
        return 0;
    return QMUIAppearance::headerHeightForSectionWithTitle(false);
}

CGFloat DBFolderViewController::tableView_heightForFooterInSection(UITableView&, int64_t)
{
    // A 10-point footer only when rows exist, so an empty table adds no height.
    return m_subdirectories.empty() ? 0 : 10;
}

std::shared_ptr<UIView> DBFolderViewController::tableView_viewForHeaderInSection(UITableView&, int64_t)
{
    // Blank views, so the heights above show as empty space.
    return UIView::init();
}

std::shared_ptr<UIView> DBFolderViewController::tableView_viewForFooterInSection(UITableView&, int64_t)
{
    return UIView::init();
}

// ---- Suspending, unlinking ----

void DBFolderViewController::dropboxWillUnlink()
{
    // Fetching stops and caches are released while the data source still exists.
    cancel();
    // Without its data source the page is an empty folder: no rows, no tiles, nothing to open.
    m_dataSource.reset();
    m_subdirectories.clear();
    // The grid was given the same data source in viewDidLoad, so it must let go of it too.
    if (m_gridView)
        m_gridView->setDataSource({});
    if (m_tableView)
        m_tableView->reloadData();
    if (m_gridView)
        m_gridView->reloadData();
    // The label exists only after the view loads.
    if (isViewLoaded())
        showInfo(NSLocalizedString("No images or subfolders"));
}

void DBFolderViewController::suspend()
{
    cancel();
}

void DBFolderViewController::cancel()
{
    if (!m_dataSource)
        return;
    m_dataSource->releaseCaches();
    m_dataSource->cancelFetching();
}

void DBFolderViewController::resume()
{
    // Resume only redraws the grid; listing starts again at the next viewDidAppear.
    if (m_gridView)
        m_gridView->reloadData();
}

CGSize DBFolderViewController::preferredViewSizeForAppropriatePopoverSizing()
{
    // Loads the view so the grid exists; the width is always menu width, and the height is the
    // grid's content.
    loadViewIfNeeded();
    return { QMUIAppearance::menuWidth(), m_gridView ? m_gridView->contentHeight() : 0 };
}
