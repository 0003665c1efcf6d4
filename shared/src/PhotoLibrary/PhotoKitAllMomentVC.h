#pragma once

#include "AutoMenuManager.h"
#include "NSIndexPath.h"
#include "PHCollection.h"
#include "PhotoKitMomentPrefetcher.h"
#include "PhotoKitThumbnailFetcher.h"
#include "SuspendableGridViewController.h"
#include "UICollectionViewDataSource.h"
#include "UICollectionViewDelegate.h"
#include "UIViewController.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class ImageAcquisitionManager;

namespace platform {
class PHAsset;
class PHChange;
class PicturesLibrary;
class UICollectionView;
} // namespace platform

// The "All Photos" page of the own photo browser: every image of the library as a 4-up grid, one
// section per day (moment) with a header giving its date, the oldest loaded day at the top, and
// opening scrolled to the bottom. A large library is loaded in steps: at creation only the newest
// days (until 20 rows exist and 0.2 s of fetching has passed), then earlier days as the user
// scrolls near the top, and all days once the intake manager's moment prefetcher has walked the
// library. Library changes are applied while the page lives. A tapped photo goes to the intake
// manager. The album list makes it and pushes it through the menu manager. Main thread only.
class PhotoKitAllMomentVC : public platform::UIViewController,
                            public platform::UICollectionViewDataSource,
                            public platform::UICollectionViewDelegate,
                            public platform::UICollectionViewDataSourcePrefetching,
                            public AutoMenuManager,
                            public SuspendableGridViewController {
public:
    // Running row total, whether the current day's list was fetched on the spot, and the seconds
    // since the load began; true stops the load after this day.
    using LoadCondition = std::function<bool(int32_t rows, bool freshlyFetched, double elapsed)>;
    using MomentAssetTable = PhotoKitMomentPrefetcher::MomentAssetTable;

    static constexpr const char* cellReuseIdentifier = "thumbnailCell";
    static constexpr const char* headerReuseIdentifier = "sectionHeader";
    static constexpr platform::CGFloat headerHeight = 26;
    // The first load stops once this much time has passed and this many rows exist.
    static constexpr double firstLoadSeconds = 0.2;
    static constexpr int32_t firstLoadRows = 20;
    // Scrolling within this distance of the top loads earlier days, this many rows at least.
    static constexpr platform::CGFloat earlierMomentsDistance = 200;
    static constexpr int32_t earlierMomentsRows = 20;
    static constexpr int32_t allRows = INT32_MAX;

    static std::shared_ptr<PhotoKitAllMomentVC> initWithImageAcquirer(std::shared_ptr<ImageAcquisitionManager> acquisitionManager);
    ~PhotoKitAllMomentVC() override;

    bool startAtBottom() const { return m_startAtBottom; }
    void setStartAtBottom(bool startAtBottom) { m_startAtBottom = startAtBottom; }
    std::shared_ptr<MenuManager> menuManager() const override { return m_menuManager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_menuManager = manager; }
    const std::string& menuTitle() const override { return m_menuTitle; }
    void setMenuTitle(const std::string& title) override { m_menuTitle = title; }
    // Stops a later layout from scrolling to the bottom again; the page has no downloads.
    void suspend() override { m_startAtBottom = false; }
    void resume() override { }
    void cancel() override { }

    bool isViewVisible() const;
    std::shared_ptr<platform::PHAssetCollection> momentForSection(int64_t section) const;
    int64_t sectionForMomentIndex(int64_t index) const { return int64_t(m_moments.size()) - 1 - index; }
    std::shared_ptr<platform::PHAsset> assetForIndexPath(platform::NSIndexPath indexPath) const;

    void fetchMomentsUntilCondition(const LoadCondition& condition);
    // A load that keeps the days already shown where they are, earlier days appearing above them.
    void loadEarlierMomentsWithThumbnailRowLimit(int32_t limit);
    void scheduleDelayedAllMomentLoading();
    void scrollingFinished();

    // What the page holds now (tests and the benchmark).
    const std::vector<std::shared_ptr<platform::PHAssetCollection>>& moments() const { return m_moments; }
    int32_t numThumbnailRows() const { return m_numThumbnailRows; }
    bool allMomentsLoaded() const { return m_allMomentsLoaded; }
    bool momentsNeedToBeReloadedAfterScrollingStops() const { return m_momentsNeedToBeReloadedAfterScrollingStops; }
    const std::shared_ptr<platform::UICollectionView>& collectionView() const { return m_collectionView; }
    const std::shared_ptr<PhotoKitThumbnailFetcher>& thumbnailFetcher() const { return m_thumbnailFetcher; }

    // Where the page's thumbnails come from; tests set their own (null: the library's).
    static void setThumbnailImageManagerForTesting(std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager);

    // The view.
    void loadView() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;

    // The grid's data.
    int64_t numberOfSectionsInCollectionView(platform::UICollectionView& collectionView) override;
    int64_t collectionView_numberOfItemsInSection(platform::UICollectionView& collectionView, int64_t section) override;
    std::shared_ptr<platform::UICollectionViewCell> collectionView_cellForItemAtIndexPath(platform::UICollectionView& collectionView,
                                                                                          platform::NSIndexPath indexPath) override;
    std::shared_ptr<platform::UICollectionReusableView> collectionView_viewForSupplementaryElementOfKind_atIndexPath(
        platform::UICollectionView& collectionView, const std::string& kind, platform::NSIndexPath indexPath) override;
    void collectionView_prefetchItemsAtIndexPaths(platform::UICollectionView& collectionView,
                                                 const std::vector<platform::NSIndexPath>& indexPaths) override;
    void collectionView_cancelPrefetchingForItemsAtIndexPaths(platform::UICollectionView& collectionView,
                                                             const std::vector<platform::NSIndexPath>& indexPaths) override;
    void collectionView_didSelectItemAtIndexPath(platform::UICollectionView& collectionView, platform::NSIndexPath indexPath) override;
    void scrollViewDidScroll(platform::UIScrollView& scrollView) override;
    void scrollViewDidEndDragging_willDecelerate(platform::UIScrollView& scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::UIScrollView& scrollView) override;

private:
    class ChangeObserver;
    PhotoKitAllMomentVC() = default;
    void loadEarlierMoments(int32_t limit, bool reloadEvenWhenUnchanged);
    // A change, brought to the main queue.
    void applyLibraryChange(const platform::PHChange& change);
    platform::PHFetchResult<platform::PHAsset> assetsOfMoment(const platform::PHAssetCollection& moment, bool* freshlyFetched);
    MomentAssetTable prefetcherSnapshot() const;
    void reloadSectionsOrAll(const std::set<int64_t>& sections);

    std::shared_ptr<platform::UICollectionView> m_collectionView;
    std::shared_ptr<ImageAcquisitionManager> m_acquisitionManager;
    std::shared_ptr<PhotoKitThumbnailFetcher> m_thumbnailFetcher;
    platform::PHFetchResult<platform::PHAssetCollection> m_allMomentsFetchResult;
    std::vector<std::shared_ptr<platform::PHAssetCollection>> m_moments;
    int32_t m_numThumbnailRows = 0;
    bool m_allMomentsLoaded = false;
    MomentAssetTable m_assetFetchResultsForMoments;
    // Moment (by local identifier) to its section.
    std::unordered_map<std::string, int64_t> m_sectionIndexForMoment;
    bool m_scrolledToBottom = false;
    bool m_collectionViewNeedsDataReloadWhenReappearing = false;
    bool m_momentsNeedToBeReloadedAfterScrollingStops = false;
    bool m_startAtBottom = false;
    std::weak_ptr<MenuManager> m_menuManager;
    std::string m_menuTitle;

    std::shared_ptr<PhotoKitMomentPrefetcher> m_prefetcher;
    std::shared_ptr<platform::PicturesLibrary> m_library;
    std::shared_ptr<ChangeObserver> m_changeObserver;
    // A load that moves the content scrolls, and scrolling near the top loads: not again inside.
    bool m_loadingEarlierMoments = false;
};
