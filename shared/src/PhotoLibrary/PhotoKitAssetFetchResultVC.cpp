/*
 * Shows one fetch result as a single-section grid and keeps the grid in step with library changes.
 * The factory subscribes the page to the library's changes, and loadView builds the collection
 * view and the thumbnail fetcher that the cell and prefetch callbacks depend on.
 * photoLibraryDidChange always swaps in the new fetch result first, then either animates one kind
 * of change, reloads everything, or leaves a flag for viewDidAppear when the page is hidden. A tap
 * sends the tapped cell's asset to the acquisition manager.
 */
#include "PhotoKitAssetFetchResultVC.h"

#include "ImageAcquisitionManager.h"
#include "NSIndexSetAdditions.h"
#include "PhotoGridScrolling.h"
#include "PhotoKitAssetThumbnailCell.h"
#include "PhotoLibraryMainQueueObserver.h"
#include "PicturesLibrary.h"
#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UIViewControllerAdditions.h"
#include "UIViewControllerPopoverSizing.h"
#include "UIWindow.h"

#include <set>

using namespace platform;

namespace {

// Turns the changed indexes into index paths in section 0, the grid's only section; std::set keeps
// them ascending, e.g. {4, 1} gives paths for items 1 and 4.
std::vector<NSIndexPath> pathsInFirstSection(const std::set<size_t>& indexes)
{
    NSIndexSet set;
    for (size_t index : indexes)
        set.addIndex(index);
    return NSIndexSetAdditions::indexPathsFromIndexesWithSection(set, 0);
}

} // namespace

std::shared_ptr<PhotoKitAssetFetchResultVC> PhotoKitAssetFetchResultVC::initWithAcquisitionManager_assetsFetchResult(
    std::shared_ptr<ImageAcquisitionManager> acquisitionManager, PHFetchResult<PHAsset> assetsFetchResult,
    const std::shared_ptr<PicturesLibrary>& library, std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> imageManager)
{
    // The constructor is private, so std::make_shared cannot reach it and plain new is used.
    std::shared_ptr<PhotoKitAssetFetchResultVC> page(new PhotoKitAssetFetchResultVC);
    page->m_acquisitionManager = std::move(acquisitionManager);
    page->m_assetsFetchResult = std::move(assetsFetchResult);
    page->m_imageManager = std::move(imageManager);
    // The observer belongs to the page, so capturing a strong pointer would make a cycle; with a
    // weak one, changes that arrive after the page is gone are dropped.
    std::weak_ptr<PhotoKitAssetFetchResultVC> weakPage = page;
    page->m_libraryObserver = PhotoLibraryMainQueueObserver::observe(library, [weakPage](const PHChange& change) {
        if (auto page = weakPage.lock())
            page->photoLibraryDidChange(change);
    });
    return page;
}

PhotoKitAssetFetchResultVC::~PhotoKitAssetFetchResultVC() = default;

bool PhotoKitAssetFetchResultVC::isViewVisible() { return isViewLoaded() && view()->window() != nullptr; }

void PhotoKitAssetFetchResultVC::loadView()
{
    UIViewController::loadView();
    auto layout = QMUIAppearance::flowLayoutfor4upThumbnailGrid();
    m_collectionView = UICollectionView::initWithFrame_collectionViewLayout(view()->bounds(), layout);
    m_collectionView->setBackgroundColor(UIColor::clearColor());
    m_collectionView->setAlwaysBounceVertical(true);
    m_collectionView->registerClass_forCellWithReuseIdentifier<PhotoKitAssetThumbnailCell>(cellIdentifier);
    // shared_from_this needs the page to be owned by a shared_ptr, which the factory ensures. The
    // grid gets weak pointers so it does not keep its owner alive.
    auto self = std::static_pointer_cast<PhotoKitAssetFetchResultVC>(shared_from_this());
    m_collectionView->setDataSource(std::weak_ptr<UICollectionViewDataSource>(self));
    m_collectionView->setDelegate(std::weak_ptr<UICollectionViewDelegate>(self));
    m_collectionView->setPrefetchDataSource(std::weak_ptr<UICollectionViewDataSourcePrefetching>(self));
    view()->addSubview(m_collectionView);
    UIViewControllerAdditions::fillAreaBeneathNavigationBarWithConstrainedSubview(*this, m_collectionView);
    // The thumbnail fetcher uses the layout's item size; cell and prefetch callbacks dereference
    // it, so they must not run before loadView.
    m_thumbnailFetcher = std::make_shared<PhotoKitThumbnailFetcher>(layout->itemSize(), m_imageManager);
}

void PhotoKitAssetFetchResultVC::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    // The flag becomes true only when the scroll reports success, so each later layout tries again
    // until the content can be scrolled.
    if (m_startAtBottom && !m_scrolledToBottom && m_collectionView)
        m_scrolledToBottom = scrollPhotoGridToLastItem(*m_collectionView);
}

void PhotoKitAssetFetchResultVC::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    UIViewControllerPopoverSizing::setAppropriatePopoverSizeForContentLength_forceShrinking(
        *this, m_collectionView->collectionViewContentSize().height, false);
    // Changes that came while the page was covered only set this flag; the reload shows them now.
    if (m_collectionViewNeedsDataReloadWhenReappearing) {
        m_collectionView->reloadData();
        m_collectionViewNeedsDataReloadWhenReappearing = false;
    }
}

// ---- The grid's content ----

int64_t PhotoKitAssetFetchResultVC::collectionView_numberOfItemsInSection(UICollectionView&, int64_t)
{
    return int64_t(m_assetsFetchResult.count());
}

std::shared_ptr<UICollectionViewCell> PhotoKitAssetFetchResultVC::collectionView_cellForItemAtIndexPath(UICollectionView& collectionView,
                                                                                                       NSIndexPath indexPath)
{
    auto cell = std::static_pointer_cast<PhotoKitAssetThumbnailCell>(
        collectionView.dequeueReusableCellWithReuseIdentifier_forIndexPath(cellIdentifier, indexPath));
    cell->setThumbnailFetcher(m_thumbnailFetcher);
    cell->setAsset(m_assetsFetchResult.objectAtIndex(indexPath.item));
    return cell;
}

void PhotoKitAssetFetchResultVC::collectionView_didSelectItemAtIndexPath(UICollectionView& collectionView, NSIndexPath indexPath)
{
    // The asset is read from the visible cell, so the photo the user saw is sent even if the fetch
    // result has changed since. If there is no cell, nothing happens.
    auto cell = std::dynamic_pointer_cast<PhotoKitAssetThumbnailCell>(collectionView.cellForItemAtIndexPath(indexPath));
    if (cell && cell->asset() && m_acquisitionManager)
        m_acquisitionManager->photoPickerSelectedPHAsset(cell->asset());
}

void PhotoKitAssetFetchResultVC::collectionView_prefetchItemsAtIndexPaths(UICollectionView&, const std::vector<NSIndexPath>& indexPaths)
{
    for (const NSIndexPath& path : indexPaths) {
        if (auto asset = m_assetsFetchResult.objectAtIndex(path.item))
            m_thumbnailFetcher->prefetchThumbnailForAsset(*asset);
    }
}

void PhotoKitAssetFetchResultVC::collectionView_cancelPrefetchingForItemsAtIndexPaths(UICollectionView&,
                                                                                      const std::vector<NSIndexPath>& indexPaths)
{
    for (const NSIndexPath& path : indexPaths) {
        if (auto asset = m_assetsFetchResult.objectAtIndex(path.item))
            m_thumbnailFetcher->cancelPrefetchingForAsset(*asset);
    }
}

// ---- Library changes ----

void PhotoKitAssetFetchResultVC::photoLibraryDidChange(const PHChange& change)
{
    // Null when the change does not touch this fetch result.
    auto details = change.changeDetailsForFetchResult(m_assetsFetchResult);
    if (!details)
        return;
    const PHFetchResultChangeDetails& what = details->details;
    // Counts the kinds present, e.g. removals plus insertions gives 2, which forces a full reload
    // below.
    const int kinds = int(!what.removedIndexes.empty()) + int(!what.insertedIndexes.empty()) + int(!what.changedIndexes.empty());
    // Removals the grid cannot have shown would make its update inconsistent: reload instead.
    const bool fullReload = !what.hasIncrementalChanges || what.hasMoves() || kinds > 1
        || (!what.removedIndexes.empty() && *what.removedIndexes.rbegin() >= m_assetsFetchResult.count());
    // Replaced before any grid update so the data source already reports the new count when the
    // batch update asks for it.
    m_assetsFetchResult = details->fetchResultAfterChanges;
    if (!isViewVisible()) {
        m_collectionViewNeedsDataReloadWhenReappearing = true;
        return;
    }
    // The grid still holds counts from before the earlier, deferred change, so an incremental
    // update would not match them.
    if (m_collectionViewNeedsDataReloadWhenReappearing) {
        m_collectionViewNeedsDataReloadWhenReappearing = false;
        m_collectionView->reloadData();
        return;
    }
    if (fullReload) {
        m_collectionView->reloadData();
        return;
    }
    // Incremental details with no removed, inserted or changed indexes leave the grid as it is.
    if (kinds == 0)
        return;
    m_collectionView->performBatchUpdates_completion(
        [&] {
            // At most one kind is present here, so this chain picks the only non-empty index set.
            if (!what.removedIndexes.empty())
                m_collectionView->deleteItemsAtIndexPaths(pathsInFirstSection(what.removedIndexes));
            else if (!what.insertedIndexes.empty())
                m_collectionView->insertItemsAtIndexPaths(pathsInFirstSection(what.insertedIndexes));
            else
                m_collectionView->reloadItemsAtIndexPaths(pathsInFirstSection(what.changedIndexes));
        },
        nullptr);
}
