/*
 * Shows list rows that each carry a thumbnail. The image comes first from an in-memory map, then
 * from the ImageCache when its image has exactly the thumbnail size, and otherwise a placeholder
 * is shown; whenever the map lacks the key, a download starts for the row. Downloads run as HTTP
 * operations on a bounded queue. Each result is centre-cropped to the thumbnail size, stored in
 * the map and queued into the cache on a global queue, then set on whatever cell shows the row on
 * the main thread. The map is shared between threads and guarded by m_profilePicMutex. Appearance
 * callbacks suspend, resume or cancel the queue, and memory warnings trim the map.
 */
#include "QMListViewController.h"

#include "DispatchQueue.h"
#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "ImageCache.h"
#include "NSNotificationCenter.h"
#include "NSOperationQueue.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"
#include "UIImageView.h"
#include "UINavigationController.h"
#include "UITableViewCell.h"

#include <algorithm>

using platform::NSIndexPath;
using platform::UIImage;

std::shared_ptr<QMListViewController> QMListViewController::initWithFullsizeFetcher_imageCache(
    std::shared_ptr<FullsizeFetcher> fetcher, std::shared_ptr<ImageCache> cache, platform::HTTPClient* client)
{
    std::shared_ptr<QMListViewController> page(new QMListViewController(std::move(fetcher), std::move(cache), client));
    page->connectTable();
    return page;
}

QMListViewController::QMListViewController(std::shared_ptr<FullsizeFetcher> fetcher, std::shared_ptr<ImageCache> cache,
                                           platform::HTTPClient* client)
    : QMIndexedTableViewController(platform::UITableViewStyle::Grouped)
    , m_profilePicSize(QMUIAppearance::coverImageSize())
    , m_fullsizeFetcher(std::move(fetcher))
    , m_profilePicCache(std::move(cache))
    , m_thumbnailOpQueue(std::make_unique<platform::NSOperationQueue>())
    , m_client(client ? client : &platform::HTTPClient::shared())
{
    // At most maximumConcurrentDownloads thumbnails download at once, and the rest wait in the
    // queue.
    m_thumbnailOpQueue->setMaxConcurrentOperationCount(maximumConcurrentDownloads);
    m_thumbnailOpQueue->setName("QMListViewController thumbnails");
    // Made here so that subclasses' own factories get it too; the token goes first in the
    // destructor, so the observer never outlives the page.
    m_memoryWarningObserver = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
        [this](const platform::NSNotification&) { didReceiveMemoryWarning(); });
}

QMListViewController::~QMListViewController()
{
    m_memoryWarningObserver.reset();
    // The queue is resumed before every operation is cancelled, so the cancel is issued to a
    // running queue and not a suspended one.
    m_thumbnailOpQueue->setSuspended(false);
    m_thumbnailOpQueue->cancelAllOperations();
}

std::shared_ptr<UIImage> QMListViewController::defaultListImage()
{
    // Made once, on first use, and then reused for every later row.
    if (!m_defaultListImage)
        m_defaultListImage = QMUIAppearance::coverImagePlaceholder();
    return m_defaultListImage;
}

std::shared_ptr<UIImage> QMListViewController::memoryThumbnailForKey(const std::string& key) const
{
    // Locked because download completions write the map from a global queue.
    std::lock_guard lock(m_profilePicMutex);
    auto it = m_profilePicForUserID.find(key);
    return it == m_profilePicForUserID.end() ? nullptr : it->second;
}

void QMListViewController::setImageForCell_atIndexPath_withKey_highlightKey_imageURL(platform::UITableViewCell& cell,
                                                                                     NSIndexPath indexPath,
                                                                                     const std::string& key,
                                                                                     const std::string& highlightKey,
                                                                                     const std::string& imageURL)
{
    (void)highlightKey;
    if (auto image = memoryThumbnailForKey(key)) {
        cell.imageView()->setImage(image);
        return;
    }
    std::shared_ptr<UIImage> cached;
    if (m_profilePicCache && m_profilePicCache->hasImageForKey(key)) {
        cached = m_profilePicCache->imageForKey(key);
        // A cached image whose size differs from m_profilePicSize is ignored, so the row shows the
        // placeholder until the download below delivers one of the right size.
        if (cached && (cached->size().width != m_profilePicSize.width || cached->size().height != m_profilePicSize.height))
            cached = nullptr;
    }
    if (cached) {
        {
            std::lock_guard lock(m_profilePicMutex);
            // Promoted into the memory map so the next call for this key returns at once without
            // touching the cache.
            m_profilePicForUserID[key] = cached;
        }
        cell.imageView()->setImage(cached);
    } else {
        cell.imageView()->setImage(defaultListImage());
    }
    // Runs whether or not a cached image was found, so every key missing from the memory map
    // fetches a fresh thumbnail.
    downloadThumbnail(indexPath, key, imageURL);
}

void QMListViewController::downloadThumbnail(NSIndexPath indexPath, const std::string& key, const std::string& imageURL)
{
    platform::HTTPRequest request = platform::HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
        imageURL, platform::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, thumbnailRequestTimeout);
    request.httpShouldHandleCookies = false;
    request.httpShouldUsePipelining = true;
    auto operation = platform::HTTPRequestOperation::operationWithRequest(request, platform::HTTPResponseKind::Image, m_client);
    platform::CGSize size = m_profilePicSize;
    // The size is captured by value, so the processing block never touches the page; a missing
    // image passes through unchanged and then stops at the success block's early return.
    operation->setProcessingBlock([size](platform::HTTPResponseObject& result) {
        if (result.image)
            result.image = UIImageScaleAndCrop::centerCroppedImageWithSize_usingHighQualityInterpolation_opaque(
                result.image, size, true, false);
    });
    // Held weakly, so queued operations do not keep a page alive after it is gone.
    std::weak_ptr<QMListViewController> weakSelf = std::static_pointer_cast<QMListViewController>(shared_from_this());
    operation->setCompletionBlockWithSuccess_failure(
        [weakSelf, key, indexPath](platform::HTTPResponseObject& result) {
            if (!result.image)
                return;
            auto thumbnail = UIImage::imageWithCGImage(result.image);
            // The map write and the cache queuing run on a global queue, and only then does the
            // image move to the main thread for the table.
            platform::DispatchQueue::global().async([weakSelf, key, indexPath, thumbnail] {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                {
                    std::lock_guard lock(self->m_profilePicMutex);
                    // Overwrites any earlier image for the key.
                    self->m_profilePicForUserID[key] = thumbnail;
                }
                if (self->m_profilePicCache)
                    self->m_profilePicCache->queueImage_withKey(thumbnail, key);
                platform::dispatchAsyncMain([weakSelf, indexPath, thumbnail] {
                    auto page = weakSelf.lock();
                    if (!page || !page->qmTableView())
                        return;
                    // The cell now at the row, when the row is visible: the one that asked may
                    // show another row by now.
                    if (auto cell = page->qmTableView()->cellForRowAtIndexPath(indexPath))
                        cell->imageView()->setImage(thumbnail);
                });
            });
        },
        [](const platform::HTTPResponse&, const platform::Error& error) {
            // Failures are only logged, and the row keeps its cached image or placeholder.
            platform::SystemLog::error("toolkit", "ERROR fetching album thumb: ", error.description);
        });
    m_thumbnailOpQueue->addOperation(operation);
}

platform::CGFloat QMListViewController::tableView_heightForRowAtIndexPath(platform::UITableView& tableView,
                                                                         NSIndexPath indexPath)
{
    (void)tableView;
    (void)indexPath;
    // Every row gets the theme's group cell height, whatever its index path.
    return QMUIAppearance::groupCellHeight();
}

void QMListViewController::viewWillAppear(bool animated)
{
    QMIndexedTableViewController::viewWillAppear(animated);
    // Resumes the downloads that were paused when another page was pushed over this one.
    if (m_thumbnailOpQueue->isSuspended())
        m_thumbnailOpQueue->setSuspended(false);
}

void QMListViewController::viewDidDisappear(bool animated)
{
    QMIndexedTableViewController::viewDidDisappear(animated);
    {
        std::lock_guard lock(m_profilePicMutex);
        // The memory map is emptied whenever the page leaves the screen; on return, images come
        // back from the cache or from a new download.
        m_profilePicForUserID.clear();
    }
    // Still in the navigation stack: a page was pushed over this one, which will be back.
    bool stillStacked = false;
    if (auto* navigation = navigationController()) {
        const auto& stack = navigation->viewControllers();
        stillStacked = std::any_of(stack.begin(), stack.end(), [this](const auto& page) { return page.get() == this; });
    }
    // Example: pushing a detail page keeps this page in the stack, so downloads pause. Popping
    // this page removes it from the stack, so every download is cancelled.
    if (stillStacked) {
        m_thumbnailOpQueue->setSuspended(true);
    } else {
        m_thumbnailOpQueue->setSuspended(false);
        m_thumbnailOpQueue->cancelAllOperations();
    }
}

void QMListViewController::didReceiveMemoryWarning()
{
    // Only entries the cache reports holding are dropped; an entry the cache does not report stays
    // in memory.
    std::lock_guard lock(m_profilePicMutex);
    for (auto it = m_profilePicForUserID.begin(); it != m_profilePicForUserID.end();) {
        if (m_profilePicCache && m_profilePicCache->hasImageForKey(it->first))
            it = m_profilePicForUserID.erase(it);
        else
            ++it;
    }
}
