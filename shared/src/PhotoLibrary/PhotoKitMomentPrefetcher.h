#pragma once

#include "PHAsset.h"
#include "PHCollection.h"
#include "PHFetchOptions.h"
#include "PHFetchResult.h"
#include "PicturesLibrary.h"
#include "Promise.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform {
class NSOperation;
class NSOperationQueue;
} // namespace platform

// Walks every moment of the photo library on a background queue and fetches each moment's image
// list, so that the "All Photos" page can show the whole library without fetching day by day on
// the main thread. The table it fills is kept current as the library changes; a promise is
// fulfilled with a copy of it once a walk has gone through the whole moment list. The intake
// manager makes one where the application browses the library with its own pages.
//
// The fetch calls, the snapshot and the promise come from the main thread; the walk runs on its
// queue; changes arrive on the library's queue. The table, the current walk, the pending
// resolver and the walk's moment list are all read and written under one lock, which is never
// held while the library fetches.
class PhotoKitMomentPrefetcher : public platform::PHPhotoLibraryChangeObserver,
                                 public std::enable_shared_from_this<PhotoKitMomentPrefetcher> {
public:
    // Moment (by local identifier) to the moment's image assets.
    using MomentAssetTable = std::unordered_map<std::string, platform::PHFetchResult<platform::PHAsset>>;
    using TablePromise = platform::Promise<MomentAssetTable>;

    // Over the shared library (platform::sharedPicturesLibrary); nothing starts.
    static std::shared_ptr<PhotoKitMomentPrefetcher> init();
    static std::shared_ptr<PhotoKitMomentPrefetcher> initWithLibrary(std::shared_ptr<platform::PicturesLibrary> library);
    ~PhotoKitMomentPrefetcher() override;
    PhotoKitMomentPrefetcher(const PhotoKitMomentPrefetcher&) = delete;
    PhotoKitMomentPrefetcher& operator=(const PhotoKitMomentPrefetcher&) = delete;

    // Observes the library (once) and queues a new walk behind any running one.
    void startPrefetchingMoments();
    // Ends the walks and the observation, for an owner that goes while the library stays (the
    // shared one outlives every editor): returns once no walk runs, the table as it stands. A
    // later start walks again.
    void stopPrefetchingMoments();
    // The moment's image list: from the table (`wasAlreadyCached` true), or fetched now on the
    // calling thread and kept.
    platform::PHFetchResult<platform::PHAsset> fetchResultForAssetCollection_wasAlreadyCached(const platform::PHAssetCollection& moment,
                                                                                            bool* wasAlreadyCached);
    MomentAssetTable snapshotFetchedMomentsAssetsFetchResults() const;
    // Fulfilled with a copy of the table once the current walk has completed: at once when it
    // already has. A newer promise asked before that replaces this one, which then never settles.
    TablePromise promiseAllMomentAssetsFetchResults();

    void photoLibraryDidChange(const platform::PHChange& change) override;

    const std::shared_ptr<platform::PicturesLibrary>& library() const { return m_library; }
    // The options the walk fetches with: images only; moments newest first.
    const platform::PHFetchOptions& assetFetchOptions() const { return m_assetFetchOptions; }
    const platform::PHFetchOptions& momentsFetchOptions() const { return m_momentsFetchOptions; }

    // Tests: runs between a walk's last moment and its completion, on the walk's queue.
    void setBeforeWalkCompletesForTesting(std::function<void()> hook) { m_beforeWalkCompletes = std::move(hook); }
    // Tests: runs before the walk looks at each moment (its index), on the walk's queue.
    void setBeforeWalkMomentForTesting(std::function<void(size_t)> hook) { m_beforeWalkMoment = std::move(hook); }
    // Tests: runs before each list fetched on demand (a slow library advances the clock here).
    void setBeforeOnDemandFetchForTesting(std::function<void()> hook) { m_beforeOnDemandFetch = std::move(hook); }

private:
    explicit PhotoKitMomentPrefetcher(std::shared_ptr<platform::PicturesLibrary> library);
    // The walk of `walk` over the library's moment list; stops as soon as `walk` is cancelled.
    void walkMoments(platform::NSOperation& walk);
    // Completes `walk`, when it is still the current walk and was not cancelled.
    void walkFinished(const platform::NSOperation& walk);

    const std::shared_ptr<platform::PicturesLibrary> m_library;
    mutable std::mutex m_accessLock;
    MomentAssetTable m_assetFetchResultsForMoments; // m_accessLock
    platform::PHFetchOptions m_assetFetchOptions;
    platform::PHFetchOptions m_momentsFetchOptions;
    std::optional<platform::PHFetchResult<platform::PHAssetCollection>> m_allMomentsFetchResult; // m_accessLock
    std::atomic<bool> m_registeredAsChangeObserver { false };
    std::optional<TablePromise::Resolver> m_promiseResolver; // m_accessLock
    std::shared_ptr<platform::NSOperation> m_prefetchOperation; // m_accessLock
    bool m_prefetchOperationCompleted = false; // m_accessLock: the walk above went through the whole list
    std::function<void()> m_beforeWalkCompletes;
    std::function<void(size_t)> m_beforeWalkMoment;
    std::function<void()> m_beforeOnDemandFetch;
    // Last: destroyed first, so a walk still running never outlives the fields it reads.
    std::unique_ptr<platform::NSOperationQueue> m_opQueue;
};
