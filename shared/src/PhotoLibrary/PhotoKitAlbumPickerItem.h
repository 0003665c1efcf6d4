#pragma once

#include <memory>
#include <string>

class ImageAcquisitionManager;
class MenuManager;
class QMGroupedTableViewCell;

// A row of the photo library's album pages (PhotoKitAlbumPickerVC): it fills the cell it is
// given and knows what to open when chosen. Main thread only.
class PhotoKitAlbumPickerItem {
public:
    virtual ~PhotoKitAlbumPickerItem() = default;

    virtual void configureCell(const std::shared_ptr<QMGroupedTableViewCell>& cell) = 0;
    virtual void itemSelectedWithMenuManager_imageAcquisitionManager(const std::shared_ptr<MenuManager>& menuManager,
                                                                     const std::shared_ptr<ImageAcquisitionManager>& manager)
        = 0;
    // What the row shows as its first line; lists are sorted by it.
    virtual std::string title() const = 0;

protected:
    // What every row does first: a new identifier for the cell, the disclosure arrow, the title as
    // the first line (as data text when `titleIsData`: a name the user gave) and an empty second
    // line.
    static void prepareCell(QMGroupedTableViewCell& cell, const std::string& title, bool titleIsData);
};
