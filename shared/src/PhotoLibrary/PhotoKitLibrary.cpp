/*
 * Keeps the process-wide pictures library and thumbnail image manager behind one mutex, each made
 * on its first request; the testing setters replace either under the same lock. The default
 * manager resolves each asset to a file path through the shared library and decodes a thumbnail on
 * the global queue. It numbers requests with an atomic counter and records cancelled numbers in a
 * list shared with its queued blocks, which check it before and after decoding.
 */
#include "PhotoKitLibrary.h"

#include "DispatchQueue.h"
#include "ImageSource.h"
#include "PHAsset.h"
#include "PicturesLibrary.h"
#include "UIImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

using namespace platform;

namespace {

// Decodes a reduced image of the asset's file on the background queue, large enough to fill the
// target size; the result comes on that queue. Requests cannot be stopped once given, so a
// cancel only keeps the answer from its handler.
class PicturesImageManager : public PhotoKitThumbnailFetcher::ImageManager {
public:
    PHImageRequestID requestImageForAsset(const PHAsset& asset, CGSize targetSize, PHImageContentMode, const PHImageRequestOptions&,
                                          ResultHandler resultHandler) override
    {
        // Pre-increment makes the first id 1, and each request gets the next number.
        const PHImageRequestID request = ++m_lastRequest;
        const std::string path = PhotoKitLibrary::sharedLibrary()->filePathOfAsset(asset);
        // Twice the larger target side, rounded up: a 60 by 40.3 target gives a longest side of
        // 120 pixels.
        const auto side = uint32_t(std::ceil(std::max(targetSize.width, targetSize.height) * 2));
        // The block captures the shared list rather than the manager, so it can still check for a
        // cancel after the manager is gone.
        auto cancelled = m_cancelled;
        DispatchQueue::global().async([path, side, request, cancelled, handler = std::move(resultHandler)] {
            // Checked again after the decode, so a cancel that comes while decoding still keeps
            // the result from the handler.
            if (cancelled->isCancelled(request))
                return;
            // An empty path decodes nothing and the handler receives nullptr.
            auto image = path.empty() ? nullptr : ImageSource::thumbnailAtPath_maxPixelSize(path, side);
            if (cancelled->isCancelled(request))
                return;
            handler(image ? UIImage::imageWithCGImage(image) : nullptr, Value());
        });
        return request;
    }
    void cancelImageRequest(PHImageRequestID request) override { m_cancelled->cancel(request); }

private:
    struct Cancelled {
        std::mutex lock;
        // Grows by one entry per cancel; isCancelled scans it linearly.
        std::vector<PHImageRequestID> requests;
        void cancel(PHImageRequestID request)
        {
            std::lock_guard guard(lock);
            requests.push_back(request);
        }
        bool isCancelled(PHImageRequestID request)
        {
            std::lock_guard guard(lock);
            return std::find(requests.begin(), requests.end(), request) != requests.end();
        }
    };
    std::atomic<PHImageRequestID> m_lastRequest { 0 };
    std::shared_ptr<Cancelled> m_cancelled = std::make_shared<Cancelled>();
};

struct Shared {
    std::mutex lock;
    std::shared_ptr<PicturesLibrary> library;
    std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> imageManager;
};

Shared& shared()
{
    static Shared instance;
    return instance;
}

} // namespace

std::shared_ptr<PicturesLibrary> PhotoKitLibrary::sharedLibrary()
{
    std::lock_guard guard(shared().lock);
    // Made under the lock, so two threads asking first both get the same library.
    if (!shared().library)
        shared().library = PicturesLibrary::userLibrary();
    return shared().library;
}

std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> PhotoKitLibrary::sharedImageManager()
{
    std::lock_guard guard(shared().lock);
    if (!shared().imageManager)
        shared().imageManager = std::make_shared<PicturesImageManager>();
    return shared().imageManager;
}

void PhotoKitLibrary::setSharedLibraryForTesting(std::shared_ptr<PicturesLibrary> library)
{
    std::lock_guard guard(shared().lock);
    shared().library = std::move(library);
}

void PhotoKitLibrary::setSharedImageManagerForTesting(std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager)
{
    std::lock_guard guard(shared().lock);
    shared().imageManager = std::move(manager);
}
