#pragma once

#include "QMIndexedTableViewController.h"

#include <memory>
#include <string>
#include <vector>

class FlickrDataModel;
class FullsizeFetcher;

// The user's tags as an indexed list, opened from the browse root page; a row opens the grid of
// the photos with that tag. It takes the tag names once, when it is made. Main thread.
class FlickrTagListViewController final : public QMIndexedTableViewController {
public:
    static constexpr const char* popoverSizeName = "FlickrTagListViewController";
    static constexpr const char* tagCellIdentifier = "FlickrTagCell";
    static constexpr double deselectionDelay = 2.0;
    static constexpr double indexViewDelay = 0.1;

    static std::shared_ptr<FlickrTagListViewController> initWithModel_fullsizeFetcher(
        std::shared_ptr<FlickrDataModel> model, std::shared_ptr<FullsizeFetcher> fetcher);
    explicit FlickrTagListViewController(platform::UITableViewStyle style);

    // The tags in the user's language's order, without regard to case; empty ones left out.
    static std::vector<std::string> sortedTags(std::vector<std::string> tags);

    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView,
                                                        platform::NSIndexPath indexPath) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    std::shared_ptr<FlickrDataModel> m_model;
    std::shared_ptr<FullsizeFetcher> m_fullsizeFetcher;
};
