#pragma once

#include "AutoMenuManager.h"
#include "PHAsset.h"
#include "PHFetchResult.h"
#include "PhotoKitThumbnailFetcher.h"
#include "SuspendableGridViewController.h"
#include "UICollectionView.h"
#include "UIViewController.h"

#include <memory>
#include <string>

namespace platform {
class PHChange;
class PicturesLibrary;
} // namespace platform

class ImageAcquisitionManager;
class PhotoLibraryMainQueueObserver;

// The page of one album of the photo library: its photos as a grid of four to a line, oldest
// first, opened scrolled to the end when the album tree asks. The library's changes are applied
// while the page exists: a single kind of change (photos removed, added or changed) animates in
// the grid; anything more reloads it, and changes that come while the page is covered show once
// it is back. A tapped photo goes to the intake manager, which loads it or explains why it
// cannot (a photo deleted after its cell showed included).
//
// The album tree makes the page with the album's fetch result, the library it came from (whose
// changes the page hears) and the image manager its thumbnails come from. Main thread only.
class PhotoKitAssetFetchResultVC : public platform::UIViewController,
                                   public platform::UICollectionViewDataSource,
                                   public platform::UICollectionViewDelegate,
                                   public platform::UICollectionViewDataSourcePrefetching,
                                   public AutoMenuManager,
                                   public SuspendableGridViewController {
public:
    static constexpr const char* cellIdentifier = "thumbnailCell";

    static std::shared_ptr<PhotoKitAssetFetchResultVC> initWithAcquisitionManager_assetsFetchResult(
        std::shared_ptr<ImageAcquisitionManager> acquisitionManager, platform::PHFetchResult<platform::PHAsset> assetsFetchResult,
        const std::shared_ptr<platform::PicturesLibrary>& library, std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> imageManager);
    ~PhotoKitAssetFetchResultVC() override;

    bool startAtBottom() const { return m_startAtBottom; }
    void setStartAtBottom(bool startAtBottom) { m_startAtBottom = startAtBottom; }
    std::shared_ptr<MenuManager> menuManager() const override { return m_menuManager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_menuManager = manager; }
    const std::string& menuTitle() const override { return m_menuTitle; }
    void setMenuTitle(const std::string& title) override { m_menuTitle = title; }

    // The page has no downloads of its own: suspending only keeps a later layout from scrolling
    // to the end again.
    void suspend() override { m_startAtBottom = false; }
    void resume() override { }
    void cancel() override { }

    bool isViewVisible();
    // Made with the view.
    const std::shared_ptr<platform::UICollectionView>& collectionView() const { return m_collectionView; }
    const std::shared_ptr<PhotoKitThumbnailFetcher>& thumbnailFetcher() const { return m_thumbnailFetcher; }
    const platform::PHFetchResult<platform::PHAsset>& assetsFetchResult() const { return m_assetsFetchResult; }

    // A change of the library, on the main thread.
    void photoLibraryDidChange(const platform::PHChange& change);

    void loadView() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;

    int64_t collectionView_numberOfItemsInSection(platform::UICollectionView& collectionView, int64_t section) override;
    std::shared_ptr<platform::UICollectionViewCell> collectionView_cellForItemAtIndexPath(platform::UICollectionView& collectionView,
                                                                                          platform::NSIndexPath indexPath) override;
    void collectionView_didSelectItemAtIndexPath(platform::UICollectionView& collectionView, platform::NSIndexPath indexPath) override;
    void collectionView_prefetchItemsAtIndexPaths(platform::UICollectionView& collectionView,
                                                 const std::vector<platform::NSIndexPath>& indexPaths) override;
    void collectionView_cancelPrefetchingForItemsAtIndexPaths(platform::UICollectionView& collectionView,
                                                             const std::vector<platform::NSIndexPath>& indexPaths) override;

private:
    PhotoKitAssetFetchResultVC() = default;

    std::shared_ptr<platform::UICollectionView> m_collectionView;
    std::shared_ptr<ImageAcquisitionManager> m_acquisitionManager;
    std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> m_imageManager;
    std::shared_ptr<PhotoKitThumbnailFetcher> m_thumbnailFetcher;
    platform::PHFetchResult<platform::PHAsset> m_assetsFetchResult;
    bool m_scrolledToBottom = false;
    bool m_collectionViewNeedsDataReloadWhenReappearing = false;
    bool m_startAtBottom = false;
    std::weak_ptr<MenuManager> m_menuManager;
    std::string m_menuTitle;
    std::shared_ptr<PhotoLibraryMainQueueObserver> m_libraryObserver;
};
