#pragma once

#include "KeyValueObserving.h"
#include "QMTableViewController.h"

#include <memory>
#include <string>
#include <vector>

class DBUploader;

namespace platform {
class UILabel;
}

// A page of the file-hosting folder selector, opened from the upload page's folder row: the
// subfolders of one folder, each opening the next page, and a "Choose" button that makes the
// shown folder the upload folder and goes back to the upload page. Whether the page's push has
// ended is observable as "finishedAnimation". Main thread.
class DBFolderSelectorController final : public QMTableViewController, public platform::KeyValueObservable {
public:
    static constexpr const char* directoryCellIdentifier = "DBDirectoryCell";
    static constexpr double deselectionDelay = 2.0;
    static constexpr double popoverSizingDelay = 0.2;

    // The empty string or "/" is the root.
    static std::shared_ptr<DBFolderSelectorController> initWithPath_uploader(std::string path, std::shared_ptr<DBUploader> uploader);
    ~DBFolderSelectorController() override;

    // The folder paths of a listing the page shows: those that are absolute and have no empty,
    // "." or ".." part, sorted by their last part without regard to case.
    static std::vector<std::string> subdirectoriesFromListing(const std::vector<std::string>& folderPaths);

    const std::string& folderPath() const { return m_folderPath; }
    const std::vector<std::string>& subdirectories() const { return m_subdirectories; }
    const std::shared_ptr<platform::UILabel>& infoLabel() const { return m_infoLabel; }
    bool finishedAnimation() const { return m_finishedAnimation; }
    const std::shared_ptr<DBUploader>& uploader() const { return m_uploader; }
    bool isRoot() const { return m_folderPath.empty() || m_folderPath == "/"; }

    void downloadSubfolderList();
    void chooseButtonTapped();
    void deselectSelectedItem();

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;

    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

    explicit DBFolderSelectorController(platform::UITableViewStyle style);

private:
    void setFinishedAnimation(bool finished);
    void sizePopoverOnceAnimationFinished();

    std::string m_folderPath;
    std::vector<std::string> m_subdirectories;
    std::shared_ptr<platform::UILabel> m_infoLabel;
    bool m_finishedAnimation = false;
    std::shared_ptr<DBUploader> m_uploader;
    std::unique_ptr<platform::NotificationObserverToken> m_finishedAnimationObserver;
};
