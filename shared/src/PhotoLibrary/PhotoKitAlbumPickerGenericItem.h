#pragma once

#include "PhotoKitAlbumPickerItem.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {
class UIImage;
class UIViewController;
} // namespace platform

// A row with a fixed icon that pushes the page its block makes: "All Photos", the synced and
// shared-stream groups and the user's folders.
class PhotoKitAlbumPickerGenericItem : public PhotoKitAlbumPickerItem {
public:
    using SelectionVCBlock = std::function<std::shared_ptr<platform::UIViewController>(const std::shared_ptr<ImageAcquisitionManager>&)>;

    static std::shared_ptr<PhotoKitAlbumPickerGenericItem> initWithTitle_icon_selectionVCBlock(std::string title,
                                                                                             std::shared_ptr<platform::UIImage> icon,
                                                                                             SelectionVCBlock selectionVCBlock);

    const std::shared_ptr<platform::UIImage>& icon() const { return m_icon; }
    void setIcon(std::shared_ptr<platform::UIImage> icon) { m_icon = std::move(icon); }
    const SelectionVCBlock& selectionVCBlock() const { return m_selectionVCBlock; }
    // A title that is a name the user gave (a folder's) rather than the program's words: drawn as
    // data text, each character as it is.
    bool titleIsData() const { return m_titleIsData; }
    void setTitleIsData(bool data) { m_titleIsData = data; }

    void configureCell(const std::shared_ptr<QMGroupedTableViewCell>& cell) override;
    void itemSelectedWithMenuManager_imageAcquisitionManager(const std::shared_ptr<MenuManager>& menuManager,
                                                             const std::shared_ptr<ImageAcquisitionManager>& manager) override;
    std::string title() const override { return m_title; }

private:
    PhotoKitAlbumPickerGenericItem(std::string title, std::shared_ptr<platform::UIImage> icon, SelectionVCBlock block)
        : m_icon(std::move(icon))
        , m_selectionVCBlock(std::move(block))
        , m_title(std::move(title))
    {
    }

    std::shared_ptr<platform::UIImage> m_icon;
    SelectionVCBlock m_selectionVCBlock;
    const std::string m_title;
    bool m_titleIsData = false;
};
