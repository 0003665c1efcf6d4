#pragma once

#include "Image.h"
#include "NSNotificationCenter.h"
#include "NSOperation.h"
#include "NSOperationQueue.h"
#include "SystemLog.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// Hands out objects that are expensive to make (decoded previews of saved sessions) by index and,
// while the caller steps through them, prepares the next few in the direction of travel on a
// background queue of two threads. The caller gives an array of metadata objects and a fetch
// closure that turns one of them into the wanted object; the prefetcher decides what to prepare,
// keeps what it prepared, cancels queued work that falls out of the window and empties its cache
// on a memory warning. Both kinds of object are opaque to it. Used by the saved-session screens
// (directly and through a subclass of theirs).
//
// Locks: one lock guards the cache, the queued operations and every scheduling step; one lock per
// metadata object guards the fetch closure for it, so that fetches of one object never overlap.
// The two are never held together, and the caller's thread holds neither while it waits for a
// running prefetch.
//
// objectAtIndex is called from the main thread; the fetch closure runs on the queue's threads or
// on the caller's, so it must be safe on any thread.
template <typename Metadata, typename Object>
class QMGenericPrefetcher : public std::enable_shared_from_this<QMGenericPrefetcher<Metadata, Object>> {
public:
    using MetadataArray = std::vector<std::shared_ptr<Metadata>>;
    using FetchBlock = std::function<std::shared_ptr<Object>(uint64_t index, const std::shared_ptr<Metadata>& metadata)>;
    // Bytes an object holds in memory; called under the prefetcher's lock, so it must be cheap.
    using CostBlock = std::function<size_t(const Object& object)>;

    enum Direction : int32_t { Forward = 0, Backward = 1 };

    static constexpr int32_t defaultPrefetchDistance = 5;
    static constexpr int maximumConcurrentPrefetches = 2;
    // A memory warning is rare on a desktop (the platform sends one only when the process passes
    // a resident-memory limit), and with objects kept cached a list of hundreds of sessions would
    // otherwise keep every preview it ever showed. 64 MiB holds about fifty full previews of the
    // iPad's 296-point width at scale 2 (592 x 444 RGBA, about 1 MiB each): many times the
    // prefetch window of eleven, so stepping back and forth never refetches what is near.
    static constexpr size_t defaultCacheByteLimit = size_t(64) << 20;

    static std::shared_ptr<QMGenericPrefetcher> initWithMetadataArray_fetchBlock(MetadataArray metadata,
                                                                                FetchBlock fetchBlock)
    {
        return std::shared_ptr<QMGenericPrefetcher>(new QMGenericPrefetcher(std::move(metadata), std::move(fetchBlock)));
    }

    virtual ~QMGenericPrefetcher()
    {
        // Waits for a memory warning being delivered to this prefetcher, so nothing runs on a
        // half-destroyed object. Operations still queued hold the prefetcher, so none is left.
        m_memoryWarningObservation.reset();
    }

    uint64_t count() const { return m_metadata.size(); }

    // The object of the index: the prepared one when a prefetch made it (waiting for a prefetch of
    // that index that is already running), else fetched now on the caller's thread. Prefetching is
    // then scheduled around the index. An index not below count() is refused with a log line:
    // nothing is fetched, scheduled or remembered, and the result is null.
    std::shared_ptr<Object> objectAtIndex(uint64_t index)
    {
        if (index >= count()) {
            platform::SystemLog::error("toolkit", "QMGenericPrefetcher: asked for index ", std::to_string(index),
                                       " of ", std::to_string(count()), " objects");
            return nullptr;
        }
        std::shared_ptr<platform::NSOperation> running;
        {
            std::lock_guard lock(m_mutex);
            m_direction = m_lastRequestedIndex > index ? Backward : Forward;
            m_lastRequestedIndex = index;
            if (auto it = m_queuedOperations.find(index); it != m_queuedOperations.end())
                running = it->second;
        }
        // Outside the lock: the running operation needs it to finish. A queued one that has not
        // started is not waited for; the scheduling below cancels it.
        if (running && running->isExecuting())
            running->waitUntilFinished();
        {
            std::lock_guard lock(m_mutex);
            schedulePrefetchingLocked();
            if (auto it = m_cache.find(index); it != m_cache.end()) {
                auto object = it->second.object;
                if (!m_keepObjectsCached)
                    eraseLocked(it);
                return object;
            }
        }
        auto object = fetch(index);
        if (object) {
            std::lock_guard lock(m_mutex);
            if (m_keepObjectsCached)
                storeLocked(index, object);
        }
        return object;
    }

    void forcePrefetchingFromIndex(uint64_t index) { (void)objectAtIndex(index); }

    int32_t prefetchDistance() const
    {
        std::lock_guard lock(m_mutex);
        return m_prefetchDistance;
    }
    void setPrefetchDistance(int32_t distance)
    {
        std::lock_guard lock(m_mutex);
        if (distance == m_prefetchDistance)
            return;
        m_prefetchDistance = distance;
        if (m_lastRequestedIndex != 0)
            schedulePrefetchingLocked();
    }
    bool keepObjectsCached() const
    {
        std::lock_guard lock(m_mutex);
        return m_keepObjectsCached;
    }
    void setKeepObjectsCached(bool keep)
    {
        std::lock_guard lock(m_mutex);
        m_keepObjectsCached = keep;
    }
    Direction direction() const
    {
        std::lock_guard lock(m_mutex);
        return m_direction;
    }
    uint64_t lastRequestedIndex() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastRequestedIndex;
    }

    // Empties the cache; queued operations stay. Also called on the platform's memory warning.
    void receivedMemoryWarning()
    {
        std::lock_guard lock(m_mutex);
        m_cache.clear();
        m_cacheBytes = 0;
    }

    // The cache's byte limit (see defaultCacheByteLimit). Beyond it, the objects farthest from the
    // last requested index go first; one object stays even when it alone is larger.
    size_t cacheByteLimit() const
    {
        std::lock_guard lock(m_mutex);
        return m_cacheByteLimit;
    }
    void setCacheByteLimit(size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_cacheByteLimit = bytes;
        trimCacheLocked();
    }
    // How an object's bytes are counted; by default an image's pixels, else the object's size.
    void setObjectCostBlock(CostBlock cost)
    {
        std::lock_guard lock(m_mutex);
        m_costBlock = std::move(cost);
    }
    size_t cachedBytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_cacheBytes;
    }

    // What the prefetcher holds now, in ascending order: the cached indexes, and the indexes whose
    // operations are queued or running.
    std::vector<uint64_t> cachedIndexes() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<uint64_t> indexes;
        for (const auto& entry : m_cache)
            indexes.push_back(entry.first);
        return indexes;
    }
    std::vector<uint64_t> queuedIndexes() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<uint64_t> indexes;
        for (const auto& entry : m_queuedOperations)
            indexes.push_back(entry.first);
        return indexes;
    }
    // Blocks until every prefetch queued so far has finished (or was cancelled).
    void waitUntilPrefetchesFinished() { m_queue.waitUntilAllOperationsAreFinished(); }

protected:
    QMGenericPrefetcher(MetadataArray metadata, FetchBlock fetchBlock)
        : m_metadata(std::move(metadata))
        , m_fetchBlock(std::move(fetchBlock))
    {
        // One lock per metadata object, shared by the indexes that hold the same object.
        std::unordered_map<const Metadata*, std::shared_ptr<std::mutex>> byObject;
        for (const auto& object : m_metadata) {
            std::shared_ptr<std::mutex> lock;
            if (object) {
                auto& shared = byObject[object.get()];
                if (!shared)
                    shared = std::make_shared<std::mutex>();
                lock = shared;
            } else {
                lock = std::make_shared<std::mutex>();
            }
            m_metadataLocks.push_back(std::move(lock));
        }
        m_queue.setName("QMGenericPrefetcher");
        m_queue.setMaxConcurrentOperationCount(maximumConcurrentPrefetches);
        m_memoryWarningObservation = platform::NSNotificationCenter::defaultCenter().addObserverForName(
            platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
            [this](const platform::NSNotification&) { receivedMemoryWarning(); });
    }

private:
    struct CacheEntry {
        std::shared_ptr<Object> object;
        size_t cost = 0;
    };
    using Cache = std::map<uint64_t, CacheEntry>;

    std::shared_ptr<Object> fetch(uint64_t index)
    {
        std::lock_guard lock(*m_metadataLocks[index]);
        return m_fetchBlock ? m_fetchBlock(index, m_metadata[index]) : nullptr;
    }

    void schedulePrefetchingLocked()
    {
        const uint64_t last = m_lastRequestedIndex;
        std::vector<uint64_t> wanted;
        for (int64_t step = 1; step <= m_prefetchDistance; ++step) {
            if (m_direction == Forward) {
                if (last + uint64_t(step) >= count())
                    break;
                wanted.push_back(last + uint64_t(step));
            } else {
                if (uint64_t(step) > last)
                    break;
                wanted.push_back(last - uint64_t(step));
            }
        }
        std::sort(wanted.begin(), wanted.end());
        auto isWanted = [&](uint64_t index) { return std::binary_search(wanted.begin(), wanted.end(), index); };

        for (uint64_t index : wanted) {
            if (!m_cache.count(index) && !m_queuedOperations.count(index))
                schedulePrefetchOperationForIndexLocked(index);
        }
        for (auto it = m_queuedOperations.begin(); it != m_queuedOperations.end();) {
            if (isWanted(it->first)) {
                ++it;
                continue;
            }
            it->second->cancel();
            it = m_queuedOperations.erase(it);
        }
        if (!m_keepObjectsCached) {
            for (auto it = m_cache.begin(); it != m_cache.end();) {
                if (isWanted(it->first) || it->first == last)
                    ++it;
                else
                    it = eraseLocked(it);
            }
        }
    }

    void schedulePrefetchOperationForIndexLocked(uint64_t index)
    {
        // The operation holds the prefetcher until it has run, as the queue's work outlives the
        // screen that dropped it.
        auto self = this->shared_from_this();
        auto operation = platform::NSOperation::blockOperationWithBlock(
            std::function<void(platform::NSOperation&)>([self, index](platform::NSOperation& operation) {
                auto object = self->fetch(index);
                std::lock_guard lock(self->m_mutex);
                if (object)
                    self->storeLocked(index, object);
                // A later operation for the index may have been queued after this one was
                // cancelled while running; its entry is not this operation's to remove.
                auto it = self->m_queuedOperations.find(index);
                if (it != self->m_queuedOperations.end() && it->second.get() == &operation)
                    self->m_queuedOperations.erase(it);
            }));
        m_queuedOperations[index] = operation;
        m_queue.addOperation(operation);
    }

    size_t costOf(const Object& object) const
    {
        if (m_costBlock)
            return m_costBlock(object);
        if constexpr (std::is_same_v<Object, platform::UIImage>) {
            const auto& image = object.CGImage();
            return image ? size_t(image->bytesPerRow()) * image->pixelHeight() : 0;
        } else if constexpr (std::is_same_v<Object, platform::Image>) {
            return size_t(object.bytesPerRow()) * object.pixelHeight();
        } else {
            return sizeof(Object);
        }
    }

    void storeLocked(uint64_t index, const std::shared_ptr<Object>& object)
    {
        if (auto it = m_cache.find(index); it != m_cache.end())
            eraseLocked(it);
        const size_t cost = costOf(*object);
        m_cache.emplace(index, CacheEntry { object, cost });
        m_cacheBytes += cost;
        trimCacheLocked();
    }

    typename Cache::iterator eraseLocked(typename Cache::iterator it)
    {
        m_cacheBytes -= it->second.cost;
        return m_cache.erase(it);
    }

    // Drops the objects farthest from the last requested index (the higher index of two as far)
    // until the cache is within its limit or holds one object. Whatever order prefetches finish
    // in, the cache ends up holding the nearest objects that fit.
    void trimCacheLocked()
    {
        const uint64_t last = m_lastRequestedIndex;
        auto distance = [last](uint64_t index) { return index > last ? index - last : last - index; };
        while (m_cacheBytes > m_cacheByteLimit && m_cache.size() > 1) {
            auto farthest = m_cache.begin();
            for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
                if (distance(it->first) >= distance(farthest->first))
                    farthest = it;
            }
            eraseLocked(farthest);
        }
    }

    const MetadataArray m_metadata;
    const FetchBlock m_fetchBlock;
    std::vector<std::shared_ptr<std::mutex>> m_metadataLocks;

    mutable std::mutex m_mutex;
    Direction m_direction = Forward;
    uint64_t m_lastRequestedIndex = 0;
    int32_t m_prefetchDistance = defaultPrefetchDistance;
    bool m_keepObjectsCached = true;
    Cache m_cache;
    size_t m_cacheBytes = 0;
    size_t m_cacheByteLimit = defaultCacheByteLimit;
    CostBlock m_costBlock;
    std::map<uint64_t, std::shared_ptr<platform::NSOperation>> m_queuedOperations;

    std::unique_ptr<platform::NotificationObserverToken> m_memoryWarningObservation;
    // Last: destroyed first, after its work (which holds the prefetcher) is done.
    platform::NSOperationQueue m_queue;
};
