#include "PhotoKitAlbumPickerVC.h"

#include "NSBundle.h"
#include "PhotoKitAlbumPickerItem.h"
#include "PhotoKitAlbumPickerModel.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UIViewControllerPopoverSizing.h"

using namespace platform;

std::shared_ptr<PhotoKitAlbumPickerVC> PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(
    std::shared_ptr<ImageAcquisitionManager> manager, std::shared_ptr<PhotoKitAlbumPickerModel> model)
{
    std::shared_ptr<PhotoKitAlbumPickerVC> page(new PhotoKitAlbumPickerVC(std::move(manager), std::move(model)));
    page->connectTable();
    page->setTitle(NSLocalizedString("Photo Library"));
    return page;
}

PhotoKitAlbumPickerVC::PhotoKitAlbumPickerVC(std::shared_ptr<ImageAcquisitionManager> manager, std::shared_ptr<PhotoKitAlbumPickerModel> model)
    : QMTableViewController(UITableViewStyle::Grouped)
    , m_imageAcquisitionManager(std::move(manager))
    , m_model(model ? std::move(model) : PhotoKitAlbumPickerModel::init())
{
}

std::shared_ptr<PhotoKitAlbumPickerItem> PhotoKitAlbumPickerVC::itemAtIndexPath(NSIndexPath indexPath) const
{
    const auto& sections = m_model->sections();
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
    return section >= 0 && size_t(section) < sections.size() ? int64_t(sections[size_t(section)].size()) : 0;
}

std::shared_ptr<UITableViewCell> PhotoKitAlbumPickerVC::tableView_cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(cellIdentifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Subtitle, std::string(cellIdentifier));
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    if (auto item = itemAtIndexPath(indexPath))
        item->configureCell(cell);
    return cell;
}

CGFloat PhotoKitAlbumPickerVC::tableView_heightForHeaderInSection(UITableView&, int64_t section)
{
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
    RunLoop::main().postAfter(deselectDelay, [weakTable, indexPath] {
        if (auto table = weakTable.lock())
            table->deselectRowAtIndexPath_animated(indexPath, true);
    });
}
