#pragma once

#include "QMTableViewController.h"

#include <memory>

class ImageAcquisitionManager;
class PhotoKitAlbumPickerItem;
class PhotoKitAlbumPickerModel;
class PhotoLibraryMainQueueObserver;

// A page of the photo library's album tree, pushed inside the Load menu: a grouped table of the
// model's rows, each configuring its cell and opening what it stands for when chosen. The title
// is "Photo Library" until the maker sets another. A page on a model that can be remade (the
// root's) remakes it whenever the shared library changes (the first scan finding the folders,
// files coming and going), the changes of one turn of the main loop together. Main thread only.
class PhotoKitAlbumPickerVC : public QMTableViewController {
public:
    static constexpr const char* cellIdentifier = "AlbumCell";
    // How long a chosen row stays selected, for the page pushed over it to slide in.
    static constexpr double deselectDelay = 2.0;

    static std::shared_ptr<PhotoKitAlbumPickerVC> initWithImageAcquisitionManager_albumsModel(std::shared_ptr<ImageAcquisitionManager> manager,
                                                                                             std::shared_ptr<PhotoKitAlbumPickerModel> model);

    const std::shared_ptr<ImageAcquisitionManager>& imageAcquisitionManager() const { return m_imageAcquisitionManager; }
    const std::shared_ptr<PhotoKitAlbumPickerModel>& model() const { return m_model; }
    // The row at the index path; null outside the model.
    std::shared_ptr<PhotoKitAlbumPickerItem> itemAtIndexPath(platform::NSIndexPath indexPath) const;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

private:
    PhotoKitAlbumPickerVC(std::shared_ptr<ImageAcquisitionManager> manager, std::shared_ptr<PhotoKitAlbumPickerModel> model);
    std::optional<std::string> titleOfSection(int64_t section) const;
    void followLibraryChanges();
    void remakeModel();

    std::shared_ptr<ImageAcquisitionManager> m_imageAcquisitionManager;
    std::shared_ptr<PhotoKitAlbumPickerModel> m_model;
    std::shared_ptr<PhotoLibraryMainQueueObserver> m_libraryObserver;
    bool m_remakePosted = false;
};
