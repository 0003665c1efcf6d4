/*
 * Fills an album row's cell and works out its cover and photo count off the main thread.
 * configureCell first calls prepareCell, which gives the cell a fresh identifier, and then starts
 * the cover and count jobs. Each job holds the cell weakly together with that identifier, checks
 * it with cellStillShows before its costly steps, and checks it again on the main queue before
 * touching the cell, so a cell reused for another row is left alone. Covers go through one shared
 * cover cache and one image manager, both kept in static slots behind a single mutex so that tests
 * can swap them.
 */
#include "PhotoKitAlbumPickerCollectionItem.h"

#include "DispatchQueue.h"
#include "ImageCache.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "PHAsset.h"
#include "PHCollection.h"
#include "PhotoKitAssetFetchResultVC.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIViewController.h"

#include <algorithm>
#include <climits>
#include <mutex>

using namespace platform;

namespace {

// One lock for both static slots below. The queue jobs call imageManager() off the main thread, so
// every reader and every setter takes it.
std::mutex& cacheLock()
{
    static std::mutex lock;
    return lock;
}

// Empty until thumbnailImageCache() first succeeds or a test puts a cache here.
std::shared_ptr<ImageCache>& cacheSlot()
{
    static std::shared_ptr<ImageCache> cache;
    return cache;
}

// Null unless a test has set a manager; imageManager() then falls back to the library's default.
std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager>& imageManagerSlot()
{
    static std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager;
    return manager;
}

// Whether the cell still shows the row the job was started for. Jobs run off the main thread and
// hold the cell weakly; the reference taken for the look goes back to the main queue, so that a
// cell whose table has gone meanwhile is still destroyed there.
bool cellStillShows(const std::weak_ptr<QMGroupedTableViewCell>& weakCell, int64_t cellID)
{
    // A cell that is gone counts as showing nothing, so the job stops.
    auto cell = weakCell.lock();
    if (!cell)
        return false;
    const bool shows = cell->cellID() == cellID;
    // The block only carries the reference: if it is the last one, the cell is released on the
    // main queue rather than on this background thread.
    dispatchAsyncMain([cell = std::move(cell)] { });
    return shows;
}

// Every fetch in this file uses this filter, so covers and counts consider images only.
PHFetchOptions imagesOnly()
{
    PHFetchOptions options;
    options.setPredicate("mediaType == %d", int(PHAssetMediaType::Image));
    return options;
}

} // namespace

std::shared_ptr<PhotoKitAlbumPickerCollectionItem> PhotoKitAlbumPickerCollectionItem::initWithCollection(
    std::shared_ptr<PHAssetCollection> collection)
{
    return std::shared_ptr<PhotoKitAlbumPickerCollectionItem>(new PhotoKitAlbumPickerCollectionItem(std::move(collection)));
}

std::string PhotoKitAlbumPickerCollectionItem::title() const { return m_collection->localizedTitle().value_or(std::string()); }

void PhotoKitAlbumPickerCollectionItem::configureCell(const std::shared_ptr<QMGroupedTableViewCell>& cell)
{
    // An album's name is the user's; the library's own groups are named in the program's words.
    prepareCell(*cell, title(), m_collection->assetCollectionType() != PHAssetCollectionType::SmartAlbum);
    // The subtitle style makes room for the count as a second line.
    cell->setStyle(int64_t(m_showImageCount ? UITableViewCellStyle::Subtitle : UITableViewCellStyle::Default));
    if (m_icon) {
        cell->imageView()->setImage(m_icon);
        QMUIAppearance::setDefaultLayoutForCell(*cell);
    } else {
        // Rows without an icon show the placeholder at once, until the fetched cover replaces it;
        // only these rows fetch a cover.
        cell->imageView()->setImage(QMUIAppearance::coverImagePlaceholder());
        QMUIAppearance::setDefaultLayoutForCell(*cell);
        // The placeholder is centred at half the cover size plus one point: a 40 by 40 cover
        // centres at 21, 21.
        const CGSize cover = QMUIAppearance::coverImageSize();
        cell->setImageCenterX(float(cover.width / 2 + 1));
        cell->setImageCenterY(float(cover.height / 2 + 1));
        fetchAndSetThumbnailOnCell(cell);
    }
    if (m_showImageCount)
        fetchAndSetImageCountOnCell(cell);
}

void PhotoKitAlbumPickerCollectionItem::itemSelectedWithMenuManager_imageAcquisitionManager(const std::shared_ptr<MenuManager>& menuManager,
                                                                                            const std::shared_ptr<ImageAcquisitionManager>& manager)
{
    if (!menuManager)
        return;
    // The pushed block holds the row weakly, so a row released before the menu builds the page
    // gives no page; the manager is held strongly.
    std::weak_ptr<const PhotoKitAlbumPickerCollectionItem> weakSelf = weak_from_this();
    menuManager->pushUsingBlock([weakSelf, manager]() -> std::shared_ptr<UIViewController> {
        auto self = weakSelf.lock();
        return self ? self->albumPageForAcquisitionManager(manager) : nullptr;
    });
}

std::shared_ptr<UIViewController> PhotoKitAlbumPickerCollectionItem::albumPageForAcquisitionManager(
    const std::shared_ptr<ImageAcquisitionManager>& manager) const
{
    // The grid lists images only, in the row's sort order when it has one.
    PHFetchOptions options = imagesOnly();
    if (m_sortDescriptor)
        options.setSortDescriptors({ *m_sortDescriptor });
    auto library = sharedPicturesLibrary();
    auto page = PhotoKitAssetFetchResultVC::initWithAcquisitionManager_assetsFetchResult(
        manager, library->fetchAssetsInAssetCollection_options(*m_collection, &options), library, imageManager());
    page->setTitle(title());
    page->setMenuTitle(title());
    page->setStartAtBottom(m_startDisplayFromBottom);
    return page;
}

void PhotoKitAlbumPickerCollectionItem::fetchAndSetThumbnailOnCell(const std::shared_ptr<QMGroupedTableViewCell>& cell)
{
    const CGSize coverSize = QMUIAppearance::coverImageSize();
    const std::string key = coverCacheKeyForCollection(*m_collection);
    const auto cache = thumbnailImageCache();
    // A cache that could not be made (null) counts as holding nothing.
    const bool cached = cache && cache->hasImageForKey(key);
    if (cached) {
        // A cover kept at another size (an older layout, another screen) is not shown; the
        // refresh below replaces it.
        auto image = cache->imageForKey(key);
        if (image && image->size() == coverSize)
            cell->imageView()->setImage(image);
    }
    // Later steps compare against this identifier. Any later configuration of the cell draws a new
    // one and makes this job stale.
    const int64_t cellID = cell->cellID();
    std::weak_ptr<QMGroupedTableViewCell> weakCell = cell;
    const CGFloat scale = UIDevice::displayPointToPixelScale();
    // Covers already cached are refreshed on a serial queue of their own, so these refreshes and
    // first fetches do not wait behind each other.
    DispatchQueue& queue = cached ? thumbnailUpdateQueue() : thumbnailRequestQueue();
    queue.async([collection = m_collection, weakCell, cellID, key, cache, coverSize, scale] {
        if (!cellStillShows(weakCell, cellID))
            return;
        auto library = sharedPicturesLibrary();
        const PHFetchOptions images = imagesOnly();
        // The collection's key assets are tried first. Only when it has none, and the cell still
        // shows the row, are all its images fetched so that the first can be taken.
        std::shared_ptr<PHAsset> asset = library->fetchKeyAssetsInAssetCollection_options(*collection, &images).firstObject();
        if (!asset && cellStillShows(weakCell, cellID))
            asset = library->fetchAssetsInAssetCollection_options(*collection, &images).firstObject();
        if (!asset)
            return;
        PHImageRequestOptions options;
        options.deliveryMode = PHImageRequestOptionsDeliveryMode::HighQualityFormat;
        options.resizeMode = PHImageRequestOptionsResizeMode::Fast;
        options.networkAccessAllowed = true;
        // The size is asked in pixels: a 40 by 40 point cover on a screen of scale 2 requests 80
        // by 80.
        imageManager()->requestImageForAsset(
            *asset, { coverSize.width * scale, coverSize.height * scale }, PHImageContentMode::AspectFill, options,
            [weakCell, cellID, key, cache, coverSize](std::shared_ptr<UIImage> image, const Value&) {
                // A cover for a cell that shows another row by now is neither shown nor kept.
                if (!image || !cellStillShows(weakCell, cellID))
                    return;
                // A result not exactly the cover size is centre-cropped to it; when the crop
                // fails, the cover is neither shown nor kept.
                if (image->size() != coverSize) {
                    auto cropped = UIImageScaleAndCrop::centerCroppedImageWithSize(image->CGImage(), coverSize);
                    if (!cropped)
                        return;
                    image = UIImage::imageWithCGImage(cropped);
                }
                if (cache)
                    cache->queueImage_withKey(image, key);
                // The cell is checked again on the main queue, because it may have been configured
                // for another row after the check above.
                dispatchAsyncMain([weakCell, cellID, image] {
                    auto shown = weakCell.lock();
                    if (shown && shown->cellID() == cellID)
                        shown->imageView()->setImage(image);
                });
            });
    });
}

void PhotoKitAlbumPickerCollectionItem::fetchAndSetImageCountOnCell(const std::shared_ptr<QMGroupedTableViewCell>& cell)
{
    // Shown as it stands while the count is not known.
    cell->detailTextLabel()->setText(m_cachedPhotoCount == -1 ? std::string("...") : stringForPhotoCount(m_cachedPhotoCount));
    const int64_t cellID = cell->cellID();
    std::weak_ptr<QMGroupedTableViewCell> weakCell = cell;
    std::weak_ptr<PhotoKitAlbumPickerCollectionItem> weakSelf = weak_from_this();
    // The job holds the row weakly as well as the cell, and counts the album's images on the
    // shared count queue.
    photoCountRequestQueue().async([collection = m_collection, weakSelf, weakCell, cellID] {
        if (!cellStillShows(weakCell, cellID))
            return;
        const PHFetchOptions images = imagesOnly();
        const size_t found = sharedPicturesLibrary()->fetchAssetsInAssetCollection_options(*collection, &images).count();
        // Clamped to the largest int32 value so that it fits the remembered field.
        const auto count = int32_t(std::min<size_t>(found, INT32_MAX));
        dispatchAsyncMain([weakSelf, weakCell, cellID, count] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // The count is remembered on the row even when the cell has moved on, so the next
            // configure shows it instead of "..."; a row already released drops it.
            self->m_cachedPhotoCount = count;
            auto shown = weakCell.lock();
            if (shown && shown->cellID() == cellID)
                shown->detailTextLabel()->setText(stringForPhotoCount(count));
        });
    });
}

std::string PhotoKitAlbumPickerCollectionItem::stringForPhotoCount(int64_t count)
{
    // Zero and one have their own strings. Every other count goes through the "%d photos" entry.
    if (count == 0)
        return NSLocalizedString("no photos");
    if (count == 1)
        return NSLocalizedString("1 photo");
    // The number takes the place of "%d"; the translation is never used as a printf format.
    std::string text = NSLocalizedString("%d photos");
    // Only the first "%d" is replaced: 12 gives "12 photos" when the entry reads "%d photos". A
    // translation without "%d" is shown as it is.
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(count));
    return text;
}

std::string PhotoKitAlbumPickerCollectionItem::coverCacheKeyForCollection(const PHCollection& collection)
{
    std::string key = collection.localIdentifier();
    // For example, the identifier "AB12/L0/001" becomes the key "AB12_L0_001".
    std::replace(key.begin(), key.end(), '/', '_');
    return key;
}

DispatchQueue& PhotoKitAlbumPickerCollectionItem::thumbnailRequestQueue()
{
    // Made once, on the first call, as a function-local static, and kept for the life of the
    // process.
    static const auto queue = DispatchQueue::makeSerial(thumbnailRequestQueueLabel);
    return *queue;
}

DispatchQueue& PhotoKitAlbumPickerCollectionItem::thumbnailUpdateQueue()
{
    static const auto queue = DispatchQueue::makeSerial(thumbnailUpdateQueueLabel);
    return *queue;
}

DispatchQueue& PhotoKitAlbumPickerCollectionItem::photoCountRequestQueue()
{
    static const auto queue = DispatchQueue::makeSerial(photoCountRequestQueueLabel);
    return *queue;
}

std::shared_ptr<ImageCache> PhotoKitAlbumPickerCollectionItem::thumbnailImageCache()
{
    std::lock_guard guard(cacheLock());
    // A failed creation leaves the slot null, so the next call tries again.
    if (!cacheSlot())
        cacheSlot() = ImageCache::initWithGroupName(thumbnailCacheGroup);
    return cacheSlot();
}

std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> PhotoKitAlbumPickerCollectionItem::imageManager()
{
    std::lock_guard guard(cacheLock());
    // A test's manager wins while it is set; otherwise the default is asked for on each call.
    return imageManagerSlot() ? imageManagerSlot() : PhotoKitThumbnailFetcher::defaultImageManager();
}

// Takes the same lock as the readers, so a queue job never reads the slot halfway through the
// swap.
void PhotoKitAlbumPickerCollectionItem::setImageManagerForTesting(std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager)
{
    std::lock_guard guard(cacheLock());
    imageManagerSlot() = std::move(manager);
}

void PhotoKitAlbumPickerCollectionItem::setThumbnailImageCacheForTesting(std::shared_ptr<ImageCache> cache)
{
    std::lock_guard guard(cacheLock());
    cacheSlot() = std::move(cache);
}
