/*
 * Prefetches each moment's image list on a one-at-a-time operation queue. startPrefetchingMoments
 * registers as a change observer and queues a walk. walkMoments stores the moment list and fetches
 * lists only for moments not yet in the table. The walk's completion runs walkFinished, which
 * fulfils a pending promise only if that walk is still current and uncancelled.
 * photoLibraryDidChange replaces changed lists and, when the moment list itself changed, cancels
 * and queues a new walk. On-demand fetches serve table misses on the caller's thread.
 */
#include "PhotoKitMomentPrefetcher.h"

#include "NSOperation.h"
#include "NSOperationQueue.h"
#include "PhotosSystem.h"
#include "PhotosTypes.h"

using namespace platform;

std::shared_ptr<PhotoKitMomentPrefetcher> PhotoKitMomentPrefetcher::init()
{
    return initWithLibrary(sharedPicturesLibrary());
}

std::shared_ptr<PhotoKitMomentPrefetcher> PhotoKitMomentPrefetcher::initWithLibrary(std::shared_ptr<PicturesLibrary> library)
{
    return std::shared_ptr<PhotoKitMomentPrefetcher>(new PhotoKitMomentPrefetcher(std::move(library)));
}

PhotoKitMomentPrefetcher::PhotoKitMomentPrefetcher(std::shared_ptr<PicturesLibrary> library)
    : m_library(std::move(library))
    , m_opQueue(std::make_unique<NSOperationQueue>())
{
    // Only image assets enter the lists; moments are sorted by end date, newest first.
    m_assetFetchOptions.setPredicate("mediaType == %d ", int(PHAssetMediaType::Image));
    m_momentsFetchOptions.setSortDescriptors({ { "endDate", false } });
    m_opQueue->setName("PhotoKitMomentPrefetcher");
    // One walk at a time: a new walk waits behind the running one rather than fetching alongside
    // it.
    m_opQueue->setMaxConcurrentOperationCount(1);
}

PhotoKitMomentPrefetcher::~PhotoKitMomentPrefetcher()
{
    // The queue finishes its work when it goes; a walk that is told to stop ends at its next moment.
    m_opQueue->cancelAllOperations();
    // Unregisters only while still registered, so a prefetcher already stopped does not unregister
    // twice.
    if (m_registeredAsChangeObserver && m_library)
        m_library->unregisterChangeObserver(this);
}

void PhotoKitMomentPrefetcher::stopPrefetchingMoments()
{
    // No change starts a walk once this returns: unregistering waits for a delivery in progress.
    if (m_registeredAsChangeObserver.exchange(false) && m_library)
        m_library->unregisterChangeObserver(this);
    m_opQueue->cancelAllOperations();
    m_opQueue->waitUntilAllOperationsAreFinished();
}

void PhotoKitMomentPrefetcher::startPrefetchingMoments()
{
    if (!m_library)
        return;
    // Registers only on the first start since the last stop, so repeated starts do not register
    // the observer twice.
    if (!m_registeredAsChangeObserver.exchange(true))
        m_library->registerChangeObserver(shared_from_this());
    std::weak_ptr<PhotoKitMomentPrefetcher> weakSelf = weak_from_this();
    // Captured weakly: a queued walk whose prefetcher has gone does nothing.
    auto operation = NSOperation::blockOperationWithBlock([weakSelf](NSOperation& walk) {
        if (auto self = weakSelf.lock())
            self->walkMoments(walk);
    });
    // The queue holds the operation until its completion has run.
    std::weak_ptr<NSOperation> weakOperation = operation;
    // The operation is captured weakly because the completion block belongs to it; a strong
    // capture would make the operation own itself.
    operation->setCompletionBlock([weakSelf, weakOperation] {
        auto self = weakSelf.lock();
        auto walk = weakOperation.lock();
        if (self && walk)
            self->walkFinished(*walk);
    });
    {
        std::lock_guard lock(m_accessLock);
        // Setting the new walk and clearing the flag together makes promises asked from now on
        // wait for this walk. It also makes an older walk's completion find that it is no longer
        // current.
        m_prefetchOperation = operation;
        m_prefetchOperationCompleted = false;
    }
    m_opQueue->addOperation(std::move(operation));
}

void PhotoKitMomentPrefetcher::walkMoments(NSOperation& walk)
{
    // Fetched without the lock held, so the main thread's table reads are not held up by the
    // library.
    auto moments = m_library->fetchMomentsWithOptions(&m_momentsFetchOptions);
    {
        std::lock_guard lock(m_accessLock);
        m_allMomentsFetchResult = moments;
    }
    for (size_t i = 0; i < moments.count(); ++i) {
        if (m_beforeWalkMoment)
            m_beforeWalkMoment(i);
        // Its own cancellation: a change that started a newer walk cancelled this one, whose
        // moment list is out of date.
        if (walk.isCancelled())
            return;
        const std::shared_ptr<PHAssetCollection> moment = moments.objectAtIndex(i);
        if (!moment)
            continue;
        {
            std::lock_guard lock(m_accessLock);
            // Lists already present, from an earlier walk or an on-demand fetch, are kept, so a
            // repeated walk fetches only moments that are new.
            if (m_assetFetchResultsForMoments.contains(moment->localIdentifier()))
                continue;
        }
        auto assets = m_library->fetchAssetsInAssetCollection_options(*moment, &m_assetFetchOptions);
        std::lock_guard lock(m_accessLock);
        // An on-demand fetch of the same moment during this fetch is overwritten by this result.
        m_assetFetchResultsForMoments.insert_or_assign(moment->localIdentifier(), std::move(assets));
    }
    if (m_beforeWalkCompletes)
        m_beforeWalkCompletes();
}

void PhotoKitMomentPrefetcher::walkFinished(const NSOperation& walk)
{
    std::optional<TablePromise::Resolver> resolver;
    MomentAssetTable table;
    {
        std::lock_guard lock(m_accessLock);
        // A walk that was cancelled, or that a newer walk replaced, completes nothing: its moment
        // list may be out of date.
        if (m_prefetchOperation.get() != &walk || walk.isCancelled())
            return;
        m_prefetchOperationCompleted = true;
        if (!m_promiseResolver)
            return;
        // Taken out under the lock and fulfilled after it is released, with a copy of the table.
        // Promises asked later find the completed flag set and are fulfilled at once.
        resolver = std::exchange(m_promiseResolver, std::nullopt);
        table = m_assetFetchResultsForMoments;
    }
    resolver->fulfill(std::move(table));
}

PHFetchResult<PHAsset> PhotoKitMomentPrefetcher::fetchResultForAssetCollection_wasAlreadyCached(const PHAssetCollection& moment,
                                                                                                bool* wasAlreadyCached)
{
    {
        std::lock_guard lock(m_accessLock);
        auto found = m_assetFetchResultsForMoments.find(moment.localIdentifier());
        if (found != m_assetFetchResultsForMoments.end()) {
            if (wasAlreadyCached)
                *wasAlreadyCached = true;
            return found->second;
        }
    }
    if (wasAlreadyCached)
        *wasAlreadyCached = false;
    if (m_beforeOnDemandFetch)
        m_beforeOnDemandFetch();
    // Without a library an empty result is stored and returned.
    PHFetchResult<PHAsset> assets = m_library ? m_library->fetchAssetsInAssetCollection_options(moment, &m_assetFetchOptions)
                                              : PHFetchResult<PHAsset>();
    std::lock_guard lock(m_accessLock);
    // insert_or_assign: a list the walk stored for this moment in the meantime is overwritten by
    // this fetch.
    m_assetFetchResultsForMoments.insert_or_assign(moment.localIdentifier(), assets);
    return assets;
}

PhotoKitMomentPrefetcher::MomentAssetTable PhotoKitMomentPrefetcher::snapshotFetchedMomentsAssetsFetchResults() const
{
    std::lock_guard lock(m_accessLock);
    return m_assetFetchResultsForMoments;
}

PhotoKitMomentPrefetcher::TablePromise PhotoKitMomentPrefetcher::promiseAllMomentAssetsFetchResults()
{
    auto [promise, resolver] = TablePromise::pending();
    MomentAssetTable table;
    {
        std::lock_guard lock(m_accessLock);
        // Decided under the same lock as the walk's completion, so a promise asked for just as
        // the walk completes is fulfilled exactly once: by the completion, or here.
        const bool completed = m_prefetchOperation && m_prefetchOperationCompleted && !m_prefetchOperation->isCancelled();
        if (!completed) {
            m_promiseResolver = resolver;
            return promise;
        }
        table = m_assetFetchResultsForMoments;
    }
    resolver.fulfill(std::move(table));
    return promise;
}

void PhotoKitMomentPrefetcher::photoLibraryDidChange(const PHChange& change)
{
    std::optional<PHFetchResult<PHAssetCollection>> moments;
    {
        std::lock_guard lock(m_accessLock);
        moments = m_allMomentsFetchResult;
    }
    // Only a change to the walked moment list restarts the walk; before any walk has stored a
    // list, no change restarts one.
    const bool momentListChanged = moments && change.changeDetailsForFetchResult(*moments).has_value();
    if (momentListChanged)
        m_opQueue->cancelAllOperations();
    // The lists are compared outside the lock; each is replaced under it.
    for (const auto& [moment, assets] : snapshotFetchedMomentsAssetsFetchResults()) {
        if (auto details = change.changeDetailsForFetchResult(assets)) {
            std::lock_guard lock(m_accessLock);
            m_assetFetchResultsForMoments.insert_or_assign(moment, std::move(details->fetchResultAfterChanges));
        }
    }
    if (momentListChanged)
        startPrefetchingMoments();
}
