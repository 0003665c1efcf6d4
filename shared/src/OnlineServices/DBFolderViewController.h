#pragma once

#include "AppropriatePopoverSizing.h"
#include "AutoMenuManager.h"
#include "DBDataSource.h"
#include "QMGridView.h"
#include "SuspendableGridViewController.h"
#include "UITableViewDataSource.h"
#include "UITableViewDelegate.h"
#include "UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class LoginHeaderView;

namespace platform {
class NotificationObserverToken;
class UILabel;
class UITableView;
} // namespace platform

// The menu page of one folder of the linked file-hosting account: a table of subfolders (under
// the login header on the root page) above a four-across thumbnail grid of the folder's photos.
// A subfolder row pushes a page for that folder; a thumbnail tap hands the file's path to the
// download callback the account manager supplied. The folder is listed again every time the page
// shows. The page owns its data source until the account is unlinked. Main thread only.
class DBFolderViewController : public platform::UIViewController,
                               public platform::UITableViewDataSource,
                               public platform::UITableViewDelegate,
                               public QMGridViewDelegate,
                               public DBDataSourceDelegate,
                               public SuspendableGridViewController,
                               public AutoMenuManager,
                               public AppropriatePopoverSizing {
public:
    using DownloadCallback = std::function<void(const std::string& path)>;

    static constexpr const char* cellIdentifier = "DBDirectoryCell";
    static constexpr const char* folderIconName = "flat_icon_folder";
    static constexpr const char* errorThumbnailImageName = "ios7_gallery_item_missing";
    static constexpr const char* menuTitlePrefix = "Dropbox:";
    // Where the info label's top sits below the grid's top, with and without the login header.
    static constexpr double infoLabelTopWithHeader = 163;
    static constexpr double infoLabelTop = 100;
    static constexpr double popoverSizingDelay = 0.2;

    static std::shared_ptr<DBFolderViewController> initWithDataSource_title_loginHeader_imageDownloadCallback(
        std::shared_ptr<DBDataSource> dataSource, const std::string& title, std::shared_ptr<LoginHeaderView> loginHeader,
        DownloadCallback callback);
    ~DBFolderViewController() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning();

    void dataSourceFetchedSubdirectories(const std::vector<std::string>& paths) override;
    void dataSourceFailedToLoadFolder() override;

    void gridView_selectedImageAtIndex(QMGridView& gridView, int32_t index) override;

    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

    void dropboxWillUnlink();
    void suspend() override;
    void resume() override;
    void cancel() override;
    platform::CGSize preferredViewSizeForAppropriatePopoverSizing() override;

    const std::string& menuTitle() const override { return m_menuTitle; }
    void setMenuTitle(const std::string& title) override { m_menuTitle = title; }
    std::shared_ptr<MenuManager> menuManager() const override { return m_menuManager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_menuManager = manager; }

    // ---- State, for tests ----
    const std::shared_ptr<DBDataSource>& dataSource() const { return m_dataSource; }
    const std::shared_ptr<QMGridView>& gridView() const { return m_gridView; }
    const std::shared_ptr<platform::UITableView>& tableView() const { return m_tableView; }
    const std::shared_ptr<platform::UILabel>& infoLabel() const { return m_infoLabel; }
    const std::vector<std::string>& subdirectories() const { return m_subdirectories; }
    bool finishedAnimation() const { return m_finishedAnimation; }

private:
    DBFolderViewController(std::shared_ptr<DBDataSource> dataSource, std::string title,
                           std::shared_ptr<LoginHeaderView> loginHeader, DownloadCallback callback);
    void showInfo(const std::string& text);
    void sizePopoverToGrid();

    std::shared_ptr<QMGridView> m_gridView;
    std::shared_ptr<platform::UITableView> m_tableView;
    std::shared_ptr<DBDataSource> m_dataSource;
    std::string m_navTitle;
    std::vector<std::string> m_subdirectories;
    std::shared_ptr<platform::UILabel> m_infoLabel;
    bool m_finishedAnimation = false;
    // The listing came before the page finished appearing; the popover is sized when it has.
    bool m_sizeWhenAppeared = false;
    bool m_listingFailed = false;
    std::shared_ptr<LoginHeaderView> m_loginHeader;
    DownloadCallback m_fullsizeImageDownloadCallback;
    std::string m_menuTitle;
    std::weak_ptr<MenuManager> m_menuManager;
    std::unique_ptr<platform::NotificationObserverToken> m_unlinkObservation;
    std::unique_ptr<platform::NotificationObserverToken> m_memoryWarningObservation;
};
