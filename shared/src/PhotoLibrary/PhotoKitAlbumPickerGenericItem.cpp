/*
 * Fills a fixed-icon row in the one-line style and, when the row is chosen, pushes the page its
 * selection block makes.
 */
#include "PhotoKitAlbumPickerGenericItem.h"

#include "MenuManager.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIImageView.h"
#include "UIViewController.h"

using namespace platform;

std::shared_ptr<PhotoKitAlbumPickerGenericItem> PhotoKitAlbumPickerGenericItem::initWithTitle_icon_selectionVCBlock(
    std::string title, std::shared_ptr<UIImage> icon, SelectionVCBlock selectionVCBlock)
{
    return std::shared_ptr<PhotoKitAlbumPickerGenericItem>(
        new PhotoKitAlbumPickerGenericItem(std::move(title), std::move(icon), std::move(selectionVCBlock)));
}

void PhotoKitAlbumPickerGenericItem::configureCell(const std::shared_ptr<QMGroupedTableViewCell>& cell)
{
    prepareCell(*cell, m_title, m_titleIsData);
    cell->setStyle(int64_t(UITableViewCellStyle::Default));
    cell->imageView()->setImage(m_icon);
    QMUIAppearance::setDefaultLayoutForCell(*cell);
}

void PhotoKitAlbumPickerGenericItem::itemSelectedWithMenuManager_imageAcquisitionManager(const std::shared_ptr<MenuManager>& menuManager,
                                                                                         const std::shared_ptr<ImageAcquisitionManager>& manager)
{
    // Without a menu or a block, choosing the row does nothing. The pushed block carries its own
    // copy of the selection block, so the page can be built even after the row is gone.
    if (!menuManager || !m_selectionVCBlock)
        return;
    menuManager->pushUsingBlock([block = m_selectionVCBlock, manager] { return block(manager); });
}
