#pragma once

#include "PHFetchOptions.h"
#include "PhotoKitAlbumPickerItem.h"
#include "PhotoKitThumbnailFetcher.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ImageCache;

namespace platform {
class DispatchQueue;
class PHAssetCollection;
class PHCollection;
class UIImage;
class UIViewController;
} // namespace platform

// A row for one album: its title, a fixed icon or the album's cover, and when asked its photo
// count as the second line. Covers come from the album cover cache when it has them (and are
// refreshed behind them), else from the library's image manager; counts are fetched every time the
// row is configured and remembered on the row. Both are worked out on the serial queues below,
// which hold the row and the cell weakly and give up once the cell shows another row.
class PhotoKitAlbumPickerCollectionItem : public PhotoKitAlbumPickerItem,
                                          public std::enable_shared_from_this<PhotoKitAlbumPickerCollectionItem> {
public:
    static constexpr const char* thumbnailRequestQueueLabel = "com.quillmoor.collectionThumbnailQueue";
    static constexpr const char* thumbnailUpdateQueueLabel = "com.quillmoor.collectionThumbnailRefreshQueue";
    static constexpr const char* photoCountRequestQueueLabel = "com.quillmoor.collectionPhotoCountQueue";
    static constexpr const char* thumbnailCacheGroup = "PhotoKitAlbumThumbs";

    // Count -1 (not counted), no icon, neither flag.
    static std::shared_ptr<PhotoKitAlbumPickerCollectionItem> initWithCollection(std::shared_ptr<platform::PHAssetCollection> collection);

    const std::shared_ptr<platform::PHAssetCollection>& collection() const { return m_collection; }
    int32_t cachedPhotoCount() const { return m_cachedPhotoCount; }
    bool showImageCount() const { return m_showImageCount; }
    void setShowImageCount(bool show) { m_showImageCount = show; }
    bool startDisplayFromBottom() const { return m_startDisplayFromBottom; }
    void setStartDisplayFromBottom(bool fromBottom) { m_startDisplayFromBottom = fromBottom; }
    // Null: the row shows the album's cover.
    const std::shared_ptr<platform::UIImage>& icon() const { return m_icon; }
    void setIcon(std::shared_ptr<platform::UIImage> icon) { m_icon = std::move(icon); }
    const std::optional<platform::PHSortDescriptor>& sortDescriptor() const { return m_sortDescriptor; }
    void setSortDescriptor(std::optional<platform::PHSortDescriptor> descriptor) { m_sortDescriptor = std::move(descriptor); }

    void configureCell(const std::shared_ptr<QMGroupedTableViewCell>& cell) override;
    // Pushes the album's grid.
    void itemSelectedWithMenuManager_imageAcquisitionManager(const std::shared_ptr<MenuManager>& menuManager,
                                                             const std::shared_ptr<ImageAcquisitionManager>& manager) override;
    // The collection's localised title (empty without one).
    std::string title() const override;

    void fetchAndSetThumbnailOnCell(const std::shared_ptr<QMGroupedTableViewCell>& cell);
    void fetchAndSetImageCountOnCell(const std::shared_ptr<QMGroupedTableViewCell>& cell);
    // "no photos", "1 photo", "<n> photos", looked up in the string table.
    static std::string stringForPhotoCount(int64_t count);
    // The cover's key in the cover cache: the identifier with every "/" made "_".
    static std::string coverCacheKeyForCollection(const platform::PHCollection& collection);

    // The album's grid page, as choosing the row makes it.
    std::shared_ptr<platform::UIViewController> albumPageForAcquisitionManager(const std::shared_ptr<ImageAcquisitionManager>& manager) const;

    // Shared by every row, made on first use.
    static platform::DispatchQueue& thumbnailRequestQueue();
    static platform::DispatchQueue& thumbnailUpdateQueue();
    static platform::DispatchQueue& photoCountRequestQueue();
    // Null when the cache folder cannot be made: covers are then only shown, never kept.
    static std::shared_ptr<ImageCache> thumbnailImageCache();
    // Tests: a cache in a folder of their own (null: the user's again at the next use).
    static void setThumbnailImageCacheForTesting(std::shared_ptr<ImageCache> cache);
    // Where covers and the album pages' thumbnails come from: the library's image manager, or a test's.
    static std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> imageManager();
    static void setImageManagerForTesting(std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager);

private:
    explicit PhotoKitAlbumPickerCollectionItem(std::shared_ptr<platform::PHAssetCollection> collection)
        : m_collection(std::move(collection))
    {
    }

    const std::shared_ptr<platform::PHAssetCollection> m_collection;
    int32_t m_cachedPhotoCount = -1;
    bool m_showImageCount = false;
    bool m_startDisplayFromBottom = false;
    std::shared_ptr<platform::UIImage> m_icon;
    std::optional<platform::PHSortDescriptor> m_sortDescriptor;
};
