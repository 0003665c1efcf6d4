#pragma once

#include "QMTableViewController.h"

#include <memory>
#include <string>

class FlickrDataModel;
class FlickrPhotosetMetadata;
class FullsizeFetcher;
class LoginHeaderView;

namespace platform {
class NotificationObserverToken;
}

// The photo-sharing browser's root page, pushed by the account manager's browse row below the
// signed-in header: the photostream, the favourites, the tags and one row per photo set, each
// opening a thumbnail grid (the tags: FlickrTagListViewController). While on screen it observes
// the model's counts and tags and refreshes counts, sets and covers whenever the model is idle;
// covered it suspends the model's work, popped or destroyed it cancels it. Main thread.
class FlickrSelectionController final : public QMTableViewController {
public:
    static constexpr const char* popoverSizeName = "FlickrSelectionController";
    static constexpr const char* textOnlyCellIdentifier = "TextOnlyFlickrCell";
    static constexpr const char* setCellIdentifier = "SetCell";
    static constexpr const char* noSetsCellIdentifier = "NoSetsCell";
    static constexpr double deselectionDelay = 2.0;
    static constexpr double rowLightingDuration = 0.15;
    static constexpr platform::CGFloat textRowHeight = 52;
    enum Section : int64_t { photostreamSection = 0, favoritesSection = 1, tagsSection = 2, setsSection = 3 };

    static std::shared_ptr<FlickrSelectionController> initWithLoginHeader_dataModel_fullsizeFetcher(
        std::shared_ptr<LoginHeaderView> header, std::shared_ptr<FlickrDataModel> model,
        std::shared_ptr<FullsizeFetcher> fetcher);
    explicit FlickrSelectionController(platform::UITableViewStyle style);
    ~FlickrSelectionController() override;

    void fetchSetCovers();
    // "1 photo", else the localised "%d photos" filled with the count.
    static std::string photoCountText(uint64_t count);
    void determinePopoverSizeForContent();

    const std::shared_ptr<FlickrDataModel>& model() const { return m_model; }
    const std::shared_ptr<LoginHeaderView>& loginHeaderView() const { return m_loginHeaderView; }
    // Whether the three observations are running.
    bool isObservingModel() const { return m_modelPSPhotosID != nullptr; }
    // How often section 3 was reloaded (a changed set list, or a text change without sets).
    int setSectionReloads() const { return m_setSectionReloads; }

    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView,
                                                        platform::NSIndexPath indexPath) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    std::optional<platform::NSIndexPath> tableView_willSelectRowAtIndexPath(platform::UITableView& tableView,
                                                                            platform::NSIndexPath indexPath) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    bool isRowSelectable(platform::NSIndexPath indexPath) const;
    void observe(std::unique_ptr<platform::NotificationObserverToken>& token, const char* key, int64_t section);
    void lightRowOfSection(int64_t section);
    void pushGrid(std::shared_ptr<class ExternalDataSource> source, const std::string& title, bool copyrightHeader);
    bool valueIsEmpty(int64_t section) const;
    void reloadSetSection();

    std::shared_ptr<FlickrDataModel> m_model;
    std::unique_ptr<platform::NotificationObserverToken> m_modelPSPhotosID;
    std::unique_ptr<platform::NotificationObserverToken> m_modelFavePhotosID;
    std::unique_ptr<platform::NotificationObserverToken> m_modelTagCountsID;
    // The set section's text while there is no set: a failed list changes it without a callback.
    std::unique_ptr<platform::NotificationObserverToken> m_emptySetsTextObservation;
    std::shared_ptr<LoginHeaderView> m_loginHeaderView;
    std::shared_ptr<FullsizeFetcher> m_fullsizeFetcher;
    int m_setSectionReloads = 0;
};
