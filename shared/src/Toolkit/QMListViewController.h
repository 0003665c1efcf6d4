#pragma once

#include "NotificationObserverToken.h"
#include "QMIndexedTableViewController.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class FullsizeFetcher;
class ImageCache;

namespace platform {
class HTTPClient;
class NSOperationQueue;
class UIImage;
class UITableViewCell;
} // namespace platform

// A grouped table page whose rows show thumbnails of remote photos: from memory, from the disk
// cache (shown at once and fetched again) or downloaded, three at a time, centre-cropped to the
// cover size off the main thread. The base of pages that list remote albums or people; it keeps
// the photo intake's full-size fetcher for them. Main thread.
class QMListViewController : public QMIndexedTableViewController {
public:
    static constexpr int maximumConcurrentDownloads = 3;
    static constexpr double thumbnailRequestTimeout = 15;

    static std::shared_ptr<QMListViewController> initWithFullsizeFetcher_imageCache(
        std::shared_ptr<FullsizeFetcher> fetcher, std::shared_ptr<ImageCache> cache, platform::HTTPClient* client = nullptr);
    ~QMListViewController() override;

    void setImageForCell_atIndexPath_withKey_highlightKey_imageURL(platform::UITableViewCell& cell,
                                                                  platform::NSIndexPath indexPath,
                                                                  const std::string& key,
                                                                  const std::string& highlightKey,
                                                                  const std::string& imageURL);

    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView,
                                                        platform::NSIndexPath indexPath) override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // Drops from memory every thumbnail the disk cache also holds.
    void didReceiveMemoryWarning();

    platform::CGSize profilePicSize() const { return m_profilePicSize; }
    const std::shared_ptr<FullsizeFetcher>& fullsizeFetcher() const { return m_fullsizeFetcher; }
    const std::shared_ptr<ImageCache>& profilePicCache() const { return m_profilePicCache; }
    platform::NSOperationQueue& thumbnailOpQueue() { return *m_thumbnailOpQueue; }
    // The thumbnail kept in memory for the key, if any.
    std::shared_ptr<platform::UIImage> memoryThumbnailForKey(const std::string& key) const;
    std::shared_ptr<platform::UIImage> defaultListImage();

protected:
    QMListViewController(std::shared_ptr<FullsizeFetcher> fetcher, std::shared_ptr<ImageCache> cache,
                         platform::HTTPClient* client);

private:
    void downloadThumbnail(platform::NSIndexPath indexPath, const std::string& key, const std::string& imageURL);

    platform::CGSize m_profilePicSize;
    std::shared_ptr<FullsizeFetcher> m_fullsizeFetcher;
    std::shared_ptr<ImageCache> m_profilePicCache;
    // Written from the global queue after downloads, read on the main thread.
    mutable std::mutex m_profilePicMutex;
    std::map<std::string, std::shared_ptr<platform::UIImage>> m_profilePicForUserID;
    std::shared_ptr<platform::UIImage> m_defaultListImage;
    std::unique_ptr<platform::NSOperationQueue> m_thumbnailOpQueue;
    platform::HTTPClient* const m_client;
    std::unique_ptr<platform::NotificationObserverToken> m_memoryWarningObserver;
};
