/*
 * Drives one page of the album tree: a grouped table whose sections, rows and header titles come
 * from a PhotoKitAlbumPickerModel, with each row's item configuring its cell and acting when the
 * row is chosen. The maker connects the table, sets the title and, only when the model has a
 * remake block, starts an observer of the shared library. Each burst of changes posts a single
 * remake to the main run loop. The remake copies the fresh model's sections and titles into the
 * page's own model, reloads a loaded table and resizes the popover when this page is on top.
 */
#include "PhotoKitAlbumPickerVC.h"

#include "NSBundle.h"
#include "PhotoKitAlbumPickerItem.h"
#include "PhotoKitAlbumPickerModel.h"
#include "PhotoLibraryMainQueueObserver.h"
#include "PhotosSystem.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UINavigationController.h"
#include "UIViewControllerPopoverSizing.h"

#include <utility>

using namespace platform;

std::shared_ptr<PhotoKitAlbumPickerVC> PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(
    std::shared_ptr<ImageAcquisitionManager> manager, std::shared_ptr<PhotoKitAlbumPickerModel> model)
{
    // The constructor is private, so make_shared cannot reach it. followLibraryChanges calls
    // shared_from_this, so it runs only after the shared_ptr owns the page.
    std::shared_ptr<PhotoKitAlbumPickerVC> page(new PhotoKitAlbumPickerVC(std::move(manager), std::move(model)));
    page->connectTable();
    page->setTitle(NSLocalizedString("Photo Library"));
    if (page->m_model->remakeBlock())
        page->followLibraryChanges();
    return page;
}

// A null model is replaced by an empty one, so m_model is never null in the other methods.
PhotoKitAlbumPickerVC::PhotoKitAlbumPickerVC(std::shared_ptr<ImageAcquisitionManager> manager, std::shared_ptr<PhotoKitAlbumPickerModel> model)
    : QMTableViewController(UITableViewStyle::Grouped)
    , m_imageAcquisitionManager(std::move(manager))
    , m_model(model ? std::move(model) : PhotoKitAlbumPickerModel::init())
{
}

void PhotoKitAlbumPickerVC::followLibraryChanges()
{
    std::weak_ptr<PhotoKitAlbumPickerVC> weakPage = std::static_pointer_cast<PhotoKitAlbumPickerVC>(shared_from_this());
    // The observer lives as long as m_libraryObserver does. The closure holds the page weakly, so
    // it never keeps a closed page alive.
    m_libraryObserver = PhotoLibraryMainQueueObserver::observe(sharedPicturesLibrary(), [weakPage](const PHChange&) {
        auto page = weakPage.lock();
        // std::exchange sets the flag and returns its old value, so only the first change of a
        // burst posts a remake and the rest return here.
        if (!page || std::exchange(page->m_remakePosted, true))
            return;
        // Posted once more, behind the other changes of the burst already waiting, so that one
        // remake answers them all.
        RunLoop::main().post([weakPage] {
            if (auto page = weakPage.lock())
                page->remakeModel();
        });
    });
}

void PhotoKitAlbumPickerVC::remakeModel()
{
    // Cleared before the remake runs, so a change arriving after this point posts a fresh remake.
    m_remakePosted = false;
    auto fresh = m_model->remakeBlock()();
    if (!fresh)
        return;
    // The rows are copied into the existing model rather than replacing the pointer, so the page
    // keeps its own remake block and anyone holding model() sees the new rows.
    m_model->setSections(fresh->sections());
    m_model->setSectionTitles(fresh->sectionTitles());
    // A page whose view has not loaded yet reads the new rows when the table first asks for them.
    if (!isViewLoaded())
        return;
    qmTableView()->reloadData();
    // The popover grows for rows found while it shows this page; a page covered by another sizes
    // it when it shows again.
    const auto* navigation = navigationController();
    if (view()->window() && navigation && navigation->topViewController().get() == this)
        UIViewControllerPopoverSizing::setAppropriatePopoverSize(*this);
}

std::shared_ptr<PhotoKitAlbumPickerItem> PhotoKitAlbumPickerVC::itemAtIndexPath(NSIndexPath indexPath) const
{
    const auto& sections = m_model->sections();
    // A section or row past the model's end gives null, so callers skip the row instead of
    // indexing out of range.
    if (indexPath.section >= sections.size() || indexPath.row() >= sections[indexPath.section].size())
        return nullptr;
    return sections[indexPath.section][indexPath.row()];
}

std::optional<std::string> PhotoKitAlbumPickerVC::titleOfSection(int64_t section) const
{
    const auto& titles = m_model->sectionTitles();
    auto found = titles.find(section);
    return found == titles.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void PhotoKitAlbumPickerVC::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    qmTableView()->setSectionHeaderHeight(0);
    qmTableView()->setSectionFooterHeight(0);
    qmTableView()->setRowHeight(QMUIAppearance::groupCellHeight());
}

void PhotoKitAlbumPickerVC::viewDidAppear(bool animated)
{
    QMTableViewController::viewDidAppear(animated);
    UIViewControllerPopoverSizing::setAppropriatePopoverSize(*this);
}

int64_t PhotoKitAlbumPickerVC::numberOfSectionsInTableView(UITableView&) { return int64_t(m_model->sections().size()); }

int64_t PhotoKitAlbumPickerVC::tableView_numberOfRowsInSection(UITableView&, int64_t section)
{
    const auto& sections = m_model->sections();
    // A negative or too-large section has zero rows.
    return section >= 0 && size_t(section) < sections.size() ? int64_t(sections[size_t(section)].size()) : 0;
}

std::shared_ptr<UITableViewCell> PhotoKitAlbumPickerVC::tableView_cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    // The dequeued view is used only if it is a QMGroupedTableViewCell; otherwise a new Subtitle
    // cell is made under the same identifier.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(cellIdentifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Subtitle, std::string(cellIdentifier));
    // The group position is set even for an index path without an item, so the cell's grouped look
    // still matches its place.
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    if (auto item = itemAtIndexPath(indexPath))
        item->configureCell(cell);
    return cell;
}

CGFloat PhotoKitAlbumPickerVC::tableView_heightForHeaderInSection(UITableView&, int64_t section)
{
    // Titled sections get a taller header to hold the text. For example, "FOLDERS" gives 47 and an
    // untitled section gives 30.
    return titleOfSection(section) ? 47 : 30;
}

CGFloat PhotoKitAlbumPickerVC::tableView_heightForFooterInSection(UITableView&, int64_t) { return 0; }

std::shared_ptr<UIView> PhotoKitAlbumPickerVC::tableView_viewForHeaderInSection(UITableView&, int64_t section)
{
    return QMUIAppearance::headerViewWithText(titleOfSection(section));
}

void PhotoKitAlbumPickerVC::tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    if (auto item = itemAtIndexPath(indexPath))
        item->itemSelectedWithMenuManager_imageAcquisitionManager(menuManager(), m_imageAcquisitionManager);
    std::weak_ptr<UITableView> weakTable = qmTableView();
    // The table is held weakly, so a page closed during the delay is not kept alive just to
    // deselect a row.
    RunLoop::main().postAfter(deselectDelay, [weakTable, indexPath] {
        if (auto table = weakTable.lock())
            table->deselectRowAtIndexPath_animated(indexPath, true);
    });
}
