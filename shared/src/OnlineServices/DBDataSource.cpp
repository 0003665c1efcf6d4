/*
 * Feeds a thumbnail grid from a remote folder listing. loadFolderMetadata fetches the entries, and
 * listingFromEntries keeps supported images and valid subfolders, sorted. A grid request is
 * answered from the in-memory map, then the disk cache; otherwise its handler is parked by index.
 * Scheduling passes on a one-operation queue then pick downloads, serving waiting handlers first
 * and prefetching along the listing next. Completions run on the main thread: they store the image
 * or mark the key failed, hand the result to the index that now holds the file, and start another
 * pass. Where both the handler and active-request locks are needed they are taken in that order,
 * as pickDownload does.
 */
#include "DBDataSource.h"

#include "CryptoDigest.h"
#include "DispatchQueue.h"
#include "ImageCache.h"
#include "ImageDecoder.h"
#include "ImageSource.h"
#include "NSOperationQueue.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

using platform::Error;
using platform::SystemLog;
using platform::UIImage;

namespace {

constexpr const char* logCategory = "DBDataSource";

// Casting each byte to unsigned char keeps tolower defined for bytes above 0x7F, such as those of
// UTF-8 names.
std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The thumbnail as the grid shows it: decoded only when its header names a picture a thumbnail
// can be, then cut to a square of `side` points. Null when the bytes are not such a picture.
std::shared_ptr<UIImage> squareThumbnail(const std::vector<uint8_t>& bytes, double side)
{
    // Only the header is read here; a null value means the source does not recognise the bytes,
    // and nothing is decoded.
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(bytes);
    if (properties.isNull())
        return nullptr;
    const int64_t width = properties["PixelWidth"].integerValue();
    const int64_t height = properties["PixelHeight"].integerValue();
    // Sizes are checked before the full decode, so a side of zero or less, or one above
    // maximumThumbnailPixelSide, is rejected without decoding.
    if (width <= 0 || height <= 0 || width > DBDataSource::maximumThumbnailPixelSide
        || height > DBDataSource::maximumThumbnailPixelSide)
        return nullptr;
    auto image = platform::ImageDecoder::intactImageWithData(bytes);
    if (!image)
        return nullptr;
    // Cropped to an opaque square of side × side points at screen scale, then wrapped as a
    // UIImage.
    auto square = UIImageScaleAndCrop::centerCroppedImageWithSize(image, { side, side });
    return square ? UIImage::imageWithCGImage(square) : nullptr;
}

// Picks the most specific cause: a system error is passed on unchanged, a status code becomes
// failedThumbnailErrorCode, no error object is reported as undecodable bytes, and anything else
// gets the generic failure.
Error thumbnailError(const std::optional<DBNetworkError>& error)
{
    if (error && error->systemError)
        return *error->systemError;
    if (error && error->statusCode)
        return Error::make(DBDataSource::errorDomain, DBDataSource::failedThumbnailErrorCode,
                           "The thumbnail request failed with status " + std::to_string(*error->statusCode) + ".");
    if (!error)
        return Error::make(DBDataSource::errorDomain, DBDataSource::undecodableThumbnailErrorCode,
                           "The thumbnail is not a picture.");
    return Error::make(DBDataSource::errorDomain, DBDataSource::failedThumbnailErrorCode, "The thumbnail could not be loaded.");
}

} // namespace

std::shared_ptr<DBDataSource> DBDataSource::initWithPath(const std::string& path)
{
    // Uses the cache shared under cacheGroup; a different cache can be passed through
    // initWithPath_thumbnailCache.
    return initWithPath_thumbnailCache(path, ImageCache::initWithGroupName(cacheGroup));
}

std::shared_ptr<DBDataSource> DBDataSource::initWithPath_thumbnailCache(const std::string& path,
                                                                        std::shared_ptr<ImageCache> cache)
{
    // The object must be owned by a shared_ptr, because loading, scheduling and downloads all call
    // weak_from_this.
    auto source = std::shared_ptr<DBDataSource>(new DBDataSource(path));
    source->m_thumbnailCache = std::move(cache);
    return source;
}

DBDataSource::DBDataSource(std::string path)
    : m_path(std::move(path))
    , m_thumbnailWidth(QMUIAppearance::thumbnailWidthFor4upThumbnailGrid())
    , m_thumbnailDownloadQueue(std::make_shared<platform::NSOperationQueue>())
{
    m_thumbnailDownloadQueue->setName(queueName);
    // Operations on this queue run one after another, so the prefetch cursor fields used by
    // pickDownload need no lock.
    m_thumbnailDownloadQueue->setMaxConcurrentOperationCount(1);
}

DBDataSource::~DBDataSource()
{
    // Tasks are cancelled and handlers dropped first, so the wait below covers only operations
    // that have already started.
    cancelFetching();
    // Passes and replies hold the source weakly; waiting here keeps them off a half-destroyed object.
    m_thumbnailDownloadQueue->waitUntilAllOperationsAreFinished();
}

// ---- Listing ----

bool DBDataSource::isSupportedImageFile(const std::string& pathLower)
{
    // A name with no dot, or whose only dot is its first character, counts as having no extension.
    const std::string name = lastPathComponent(pathLower);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    static const char* const extensions[] = { "jpg", "jpeg", "png", "tiff", "tif", "gif", "bmp" };
    // The extension is lowered before comparing, so "IMG.JPG" matches "jpg".
    const std::string extension = lowercased(name.substr(dot + 1));
    return std::any_of(std::begin(extensions), std::end(extensions), [&](const char* known) { return extension == known; });
}

std::string DBDataSource::lastPathComponent(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes are dropped but a lone "/" is kept: "/a/b/" gives "b", "name" gives "name",
    // and "/" gives an empty string.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::optional<double> DBDataSource::dateForDBImage(const DBListingEntry& entry)
{
    // The capture time wins; a file with neither date gets nullopt, which listingFromEntries sorts
    // first.
    return entry.timeTaken ? entry.timeTaken : entry.clientModified;
}

std::string DBDataSource::cacheKeyForMetadata(const std::string& pathLower, const std::string& rev)
{
    // A SHA-1 of path plus revision gives a 40-character hex key, so a new revision of the same
    // file never reuses an older thumbnail.
    const auto digest = platform::CryptoDigest::sha1(pathLower + rev);
    std::string key;
    key.reserve(digest.size() * 2);
    // Three bytes hold the two hex digits and the terminator that snprintf writes.
    char hex[3];
    for (uint8_t byte : digest) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        key += hex;
    }
    return key;
}

bool DBDataSource::isAcceptableFolderPath(const std::string& path)
{
    // Only absolute paths pass, made of non-empty segments other than "." and "..", with at most
    // one trailing slash: "/" and "/a/" pass, while "//" and "/a//b" fail.
    if (path.empty() || path.front() != '/')
        return false;
    std::string body = path.substr(1);
    if (!body.empty() && body.back() == '/')
        body.pop_back();
    if (body.empty())
        return path == "/";
    size_t start = 0;
    // After a second trailing slash, start reaches body.size() and yields an empty part, which is
    // rejected; otherwise the loop ends once start passes the size.
    while (start <= body.size()) {
        const size_t slash = std::min(body.find('/', start), body.size());
        const std::string part = body.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        start = slash + 1;
    }
    return true;
}

DBDataSource::Listing DBDataSource::listingFromEntries(const std::vector<DBListingEntry>& entries)
{
    Listing listing;
    for (const auto& entry : entries) {
        if (entry.kind == DBListingEntry::Kind::File) {
            // Without a path or a revision a file has no key and cannot be asked for.
            if (entry.pathLower.empty() || entry.rev.empty() || !isSupportedImageFile(entry.pathLower))
                continue;
            // Each image keeps its lower-case path for fetching, its revision, the derived cache
            // key and its sort date.
            listing.images.push_back({ entry.pathLower, entry.rev, cacheKeyForMetadata(entry.pathLower, entry.rev),
                                       dateForDBImage(entry) });
        } else if (entry.kind == DBListingEntry::Kind::Folder) {
            // Folders are kept by display path, and only after the same absolute-path check.
            if (isAcceptableFolderPath(entry.pathDisplay))
                listing.subfolders.push_back(entry.pathDisplay);
        }
    }
    // Subfolders are ordered by their last component, ignoring ASCII case; the sort is stable, so
    // equal names keep listing order.
    std::stable_sort(listing.subfolders.begin(), listing.subfolders.end(), [](const std::string& a, const std::string& b) {
        return lowercased(lastPathComponent(a)) < lowercased(lastPathComponent(b));
    });
    // A file without a date sorts before every dated one and keeps its place among its kind.
    std::stable_sort(listing.images.begin(), listing.images.end(), [](const ImageFile& a, const ImageFile& b) {
        if (!a.date || !b.date)
            return !a.date && b.date;
        // Dated files ascend, oldest first.
        return *a.date < *b.date;
    });
    return listing;
}

void DBDataSource::loadFolderMetadata()
{
    // Each call bumps the generation, so a reply to an earlier request is dropped: if two loads
    // start close together, only the second listing applies.
    const uint64_t generation = ++m_listingGeneration;
    auto client = DBFolderClient::authorizedClient();
    if (!client) {
        SystemLog::notice(logCategory, "No linked account: the folder is not listed.");
        // Without a client the failure still goes through receivedListing, so the delegate hears
        // of it the same way as a failed request.
        receivedListing(generation, std::nullopt);
        return;
    }
    {
        std::lock_guard lock(m_listingLock);
        // Stored under the lock, because scheduling passes read it on the download queue.
        m_client = client;
    }
    std::weak_ptr<DBDataSource> weakSelf = weak_from_this();
    // The error argument is ignored: a failure shows up only as missing entries.
    client->listFolder(m_path, [weakSelf, generation](std::optional<std::vector<DBListingEntry>> entries,
                                                      std::optional<DBNetworkError>) {
        if (auto self = weakSelf.lock())
            self->receivedListing(generation, std::move(entries));
    });
}

void DBDataSource::receivedListing(uint64_t generation, std::optional<std::vector<DBListingEntry>> entries)
{
    // A newer load has started, so this result is discarded even when it succeeded.
    if (generation != m_listingGeneration)
        return;
    if (!entries) {
        if (auto listener = delegate())
            listener->dataSourceFailedToLoadFolder();
        return;
    }
    // The listing is immutable and shared: a reader's snapshot never changes when a later listing
    // replaces it.
    auto listing = std::make_shared<const Listing>(listingFromEntries(*entries));
    {
        std::lock_guard lock(m_listingLock);
        m_listing = listing;
        // Bumping the reset count restarts the prefetch walk at index 0, because indexes now refer
        // to the new listing.
        ++m_prefetchResets;
    }
    if (auto listener = delegate())
        listener->dataSourceFetchedSubdirectories(listing->subfolders);
    // An empty folder starts no pass.
    if (!listing->images.empty())
        manageDownloadQueue();
}

std::shared_ptr<const DBDataSource::Listing> DBDataSource::listing() const
{
    std::lock_guard lock(m_listingLock);
    return m_listing;
}

int64_t DBDataSource::numberOfThumbnails()
{
    auto current = listing();
    return current ? int64_t(current->images.size()) : 0;
}

std::optional<std::string> DBDataSource::fullsizePathForIndex(int64_t index)
{
    auto current = listing();
    // Bounds are checked against one snapshot, so a listing that arrives meanwhile cannot change
    // them mid-check.
    if (!current || index < 0 || uint64_t(index) >= current->images.size()) {
        SystemLog::error(logCategory, "Invalid index requested");
        return std::nullopt;
    }
    return current->images[size_t(index)].pathLower;
}

// ---- Thumbnails asked for by the grid ----

void DBDataSource::requestThumbnailForIndex_withCompletionHandler(int32_t index, ThumbnailCompletion completion)
{
    // Any grid request lifts the pause that cancelFetching set.
    m_downloadsPaused = false;
    auto current = listing();
    // A request without a handler, or with an index out of range, is dropped and its handler is
    // never called.
    if (!current || !completion || index < 0 || size_t(index) >= current->images.size())
        return;
    const std::string key = current->images[size_t(index)].key;
    std::shared_ptr<UIImage> inMemory;
    {
        std::lock_guard lock(m_listingLock);
        // The in-memory map is read under m_listingLock, the lock that guards it throughout this
        // file.
        inMemory = m_thumbnailForKey.use(key);
    }
    if (auto image = std::move(inMemory)) {
        completion(std::move(image), std::nullopt);
        return;
    }
    // Only the presence check runs on the calling thread; the image is read on a global queue and
    // delivered on the main thread.
    if (m_thumbnailCache && m_thumbnailCache->hasImageForKey(key)) {
        std::weak_ptr<DBDataSource> weakSelf = weak_from_this();
        std::shared_ptr<ImageCache> cache = m_thumbnailCache;
        platform::DispatchQueue::global().async([weakSelf, cache, key, index, completion = std::move(completion)] {
            std::shared_ptr<UIImage> image = cache->imageForKey(key);
            platform::dispatchAsyncMain([weakSelf, image, key, index, completion] {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                auto now = self->listing();
                // A new listing may have moved the file while it was being read; stillThere
                // confirms the index still names the same key.
                const bool stillThere = now && size_t(index) < now->images.size() && now->images[size_t(index)].key == key;
                if (image) {
                    {
                        std::lock_guard lock(self->m_listingLock);
                        // The image is kept in memory even when its index moved, so a request at
                        // the file's new place is answered at once.
                        self->m_thumbnailForKey.store(key, image);
                    }
                    if (stillThere) {
                        completion(image, std::nullopt);
                        return;
                    }
                }
                // A file whose cached thumbnail does not read, or an index that meanwhile holds
                // another file, goes the usual way for what the index holds now.
                if (stillThere)
                    self->scheduleThumbnailDownloadForIndex_withResultHandler(index, completion);
                else
                    self->requestThumbnailForIndex_withCompletionHandler(index, completion);
            });
        });
        return;
    }
    scheduleThumbnailDownloadForIndex_withResultHandler(index, std::move(completion));
}

void DBDataSource::cancelThumbnailRequestForIndex(int32_t index)
{
    std::lock_guard lock(m_requestHandlersLock);
    // Only the waiting handler goes; a download already running for that index finishes and still
    // fills the caches.
    m_requestResultHandlers.erase(index);
}

void DBDataSource::scheduleThumbnailDownloadForIndex_withResultHandler(int32_t index, ThumbnailCompletion handler)
{
    {
        std::lock_guard lock(m_requestHandlersLock);
        // A later request for the same index replaces the earlier handler, which is then never
        // called.
        m_requestResultHandlers[index] = std::move(handler);
    }
    manageDownloadQueue();
}

void DBDataSource::manageDownloadQueue()
{
    std::weak_ptr<DBDataSource> weakSelf = weak_from_this();
    // Each call queues one pass; every pass re-checks the limits, so extra passes simply pick
    // nothing.
    m_thumbnailDownloadQueue->addOperationWithBlock([weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->runSchedulingPass();
        // The page may have let go meanwhile: the source, and the queue with it, must not end on
        // the queue's own thread.
        platform::dispatchAsyncMain([self = std::move(self)] { });
    });
}

// ---- The scheduling pass (download queue) ----

void DBDataSource::runSchedulingPass()
{
    // Starts downloads until pickDownload finds nothing more, re-reading the listing, client and
    // reset count each round because completions and new listings change them.
    for (;;) {
        // Checked every round, so cancelFetching stops a pass between two starts.
        if (m_downloadsPaused)
            return;
        std::shared_ptr<const Listing> current;
        std::shared_ptr<DBFolderClient> client;
        uint64_t resets = 0;
        {
            std::lock_guard lock(m_listingLock);
            current = m_listing;
            client = m_client;
            resets = m_prefetchResets.load();
        }
        if (!current || !client)
            return;
        const auto picked = pickDownload(*current, resets);
        if (!picked)
            return;
        startDownload(*picked, current->images[size_t(*picked)], client);
    }
}

std::optional<int32_t> DBDataSource::pickDownload(const Listing& current, uint64_t resets)
{
    // Waiting handlers are served while fewer than maximumDownloads are in flight; prefetch runs
    // only while no more than prefetchLimit are.
    const size_t inFlight = downloadsInFlight();
    if (inFlight >= size_t(maximumDownloads))
        return std::nullopt;
    {
        std::lock_guard handlersLock(m_requestHandlersLock);
        std::lock_guard activeLock(m_activeRequestsLock);
        for (const auto& [index, handler] : m_requestResultHandlers) {
            (void)handler;
            // A handler left from a longer listing has no file to fetch.
            if (index < 0 || size_t(index) >= current.images.size() || m_activeThumbnailRequests.contains(index))
                continue;
            // The file may be on its way under the index it had in an earlier listing.
            const std::string& key = current.images[size_t(index)].key;
            if (std::none_of(m_activeThumbnailRequests.begin(), m_activeThumbnailRequests.end(),
                             [&](const auto& entry) { return entry.second.key == key; }))
                return index;
        }
    }
    // Above prefetchLimit, slots are kept free for handlers the grid may still park.
    if (inFlight > size_t(prefetchLimit))
        return std::nullopt;
    // Files before the cursor are cached, failed or on their way, and stay so until a new
    // listing, a cancel or a memory release starts the walk over: a folder of many thousand photos is walked once, not
    // once a download.
    if (resets != m_prefetchResetsSeen) {
        // A changed count means a new listing, a cancel or releaseCaches has happened, and the
        // walk starts over.
        m_prefetchResetsSeen = resets;
        m_prefetchFrom = 0;
    }
    // The cursor moves past each skipped file but stays on the index it returns; the next pass
    // finds that index in flight and moves on.
    for (size_t i = m_prefetchFrom; i < current.images.size(); ++i, m_prefetchFrom = i) {
        const std::string& key = current.images[i].key;
        {
            std::lock_guard lock(m_listingLock);
            // Failed keys are not prefetched again; a grid request still reaches them through the
            // handler path, which never checks this set.
            if (m_thumbnailForKey.contains(key) || m_failedKeys.contains(key))
                continue;
        }
        if (m_thumbnailCache && m_thumbnailCache->hasImageForKey(key))
            continue;
        // Matching by key as well as by index catches a file still downloading under the index it
        // had in an earlier listing.
        if (isInFlight(int32_t(i), key))
            continue;
        return int32_t(i);
    }
    return std::nullopt;
}

bool DBDataSource::isInFlight(int32_t index, const std::string& key) const
{
    std::lock_guard lock(m_activeRequestsLock);
    if (m_activeThumbnailRequests.contains(index))
        return true;
    return std::any_of(m_activeThumbnailRequests.begin(), m_activeThumbnailRequests.end(),
                       [&](const auto& entry) { return entry.second.key == key; });
}

void DBDataSource::startDownload(int32_t index, const ImageFile& file, const std::shared_ptr<DBFolderClient>& client)
{
    Download download;
    download.key = file.key;
    download.pathLower = file.pathLower;
    {
        // Recorded before the call, so a reply however early finds its download.
        std::lock_guard lock(m_activeRequestsLock);
        // Ids only increase, so a reply or a task hand-off can tell whether the entry at its index
        // still belongs to it after a cancel or a replacement.
        download.id = m_nextDownloadId++;
        m_activeThumbnailRequests[index] = download;
    }
    std::weak_ptr<DBDataSource> weakSelf = weak_from_this();
    // Copied now, so the reply crops to the width in force when the download started.
    const double side = m_thumbnailWidth;
    auto task = client->thumbnail(
        file.pathLower, m_thumbnailDownloadQueue,
        [weakSelf, index, download, side](std::optional<std::vector<uint8_t>> bytes, std::optional<DBNetworkError> error) {
            // When the source is gone the decode is skipped entirely.
            if (weakSelf.expired())
                return;
            std::shared_ptr<UIImage> image;
            // Bytes that arrive along with a cancellation are ignored; only the finished image and
            // the error cross to the main thread.
            if (bytes && !(error && error->cancelled))
                image = squareThumbnail(*bytes, side);
            platform::dispatchAsyncMain([weakSelf, index, download, image, error] {
                if (auto self = weakSelf.lock())
                    self->completedThumbnailDownload(index, download, image, error);
            });
        });
    // The task is attached only if the entry is still this download; a completion that has already
    // run, or a cancel that swapped the map out, leaves no entry behind.
    std::lock_guard lock(m_activeRequestsLock);
    auto entry = m_activeThumbnailRequests.find(index);
    if (entry != m_activeThumbnailRequests.end() && entry->second.id == download.id)
        entry->second.task = std::move(task);
    else if (task && m_downloadsPaused)
        task->cancel(); // cancelFetching ran while the call was being made
}

// ---- Completion (main thread) ----

void DBDataSource::completedThumbnailDownload(int32_t index, const Download& download, std::shared_ptr<UIImage> image,
                                              std::optional<DBNetworkError> error)
{
    {
        std::lock_guard lock(m_activeRequestsLock);
        auto entry = m_activeThumbnailRequests.find(index);
        // The id check stops a stale completion from erasing a newer download that took the same
        // index.
        if (entry != m_activeThumbnailRequests.end() && entry->second.id == download.id)
            m_activeThumbnailRequests.erase(entry);
    }
    // A cancelled download says nothing: the tile keeps its placeholder until asked again.
    if (!image && error && error->cancelled)
        return;
    std::optional<Error> failure;
    if (image) {
        std::lock_guard lock(m_listingLock);
        m_thumbnailForKey.store(download.key, image);
        // Success clears an earlier failure of this key, so prefetch considers it again if the
        // memory copy is later lost.
        m_failedKeys.erase(download.key);
    } else {
        failure = thumbnailError(error);
        std::lock_guard lock(m_listingLock);
        // From now on prefetch skips the key; only a grid request fetches it again.
        m_failedKeys.insert(download.key);
    }
    // Also handed to the disk cache under the same key, so the file survives releaseCaches and a
    // new source.
    if (image && m_thumbnailCache)
        m_thumbnailCache->queueImage_withKey(image, download.key);
    // The handler waiting at the file's current index gets either the image or the error; a
    // handler at the old index, waiting for a different file, stays parked.
    if (auto handler = takeHandlerForFile(index, download.key))
        handler(image, failure);
    // Each completion frees a slot, so another pass follows.
    manageDownloadQueue();
}

QMGridViewDataSource::ThumbnailCompletion DBDataSource::takeHandlerForFile(int32_t index, const std::string& key)
{
    auto current = listing();
    if (!current)
        return {};
    // The file's index now: where it was asked for, or where a newer listing put it.
    int64_t at = -1;
    // Example: a request made at index 5, after a new listing moved the file to 7, fails the match
    // at 5; the search finds 7, and the handler parked under 7 receives the result.
    if (index >= 0 && size_t(index) < current->images.size() && current->images[size_t(index)].key == key) {
        at = index;
    } else {
        auto found = std::find_if(current->images.begin(), current->images.end(),
                                  [&](const ImageFile& file) { return file.key == key; });
        if (found == current->images.end())
            return {};
        at = found - current->images.begin();
    }
    std::lock_guard lock(m_requestHandlersLock);
    auto waiting = m_requestResultHandlers.find(int32_t(at));
    if (waiting == m_requestResultHandlers.end())
        return {};
    ThumbnailCompletion handler = std::move(waiting->second);
    m_requestResultHandlers.erase(waiting);
    return handler;
}

// ---- Cancel and caches ----

void DBDataSource::cancelFetching()
{
    // Pausing first makes a running pass stop at its next round and lets startDownload cancel a
    // task it is still attaching.
    m_downloadsPaused = true;
    ++m_prefetchResets;
    {
        std::lock_guard lock(m_requestHandlersLock);
        m_requestResultHandlers.clear();
    }
    // Queued passes that have not started are dropped; one already running ends on
    // m_downloadsPaused.
    m_thumbnailDownloadQueue->cancelAllOperations();
    std::map<int32_t, Download> running;
    {
        std::lock_guard lock(m_activeRequestsLock);
        // The map is swapped out under the lock and its tasks are cancelled outside it; their
        // completions then find no entry to erase.
        running.swap(m_activeThumbnailRequests);
    }
    for (auto& [index, download] : running) {
        (void)index;
        if (download.task)
            download.task->cancel();
    }
}

void DBDataSource::releaseCaches()
{
    // The memory map is emptied, so files the cursor skipped for being in memory may need fetching
    // again; the walk restarts.
    ++m_prefetchResets;
    std::lock_guard lock(m_listingLock);
    m_thumbnailForKey.clear();
}

// ---- State ----

size_t DBDataSource::downloadsInFlight() const
{
    std::lock_guard lock(m_activeRequestsLock);
    // Counts every started download, including any whose task is still being attached.
    return m_activeThumbnailRequests.size();
}

std::vector<int32_t> DBDataSource::indexesInFlight() const
{
    std::lock_guard lock(m_activeRequestsLock);
    std::vector<int32_t> indexes;
    for (const auto& entry : m_activeThumbnailRequests)
        indexes.push_back(entry.first);
    return indexes;
}

size_t DBDataSource::waitingHandlerCount() const
{
    std::lock_guard lock(m_requestHandlersLock);
    return m_requestResultHandlers.size();
}

bool DBDataSource::hasFailed(const std::string& key) const
{
    std::lock_guard lock(m_listingLock);
    return m_failedKeys.contains(key);
}

std::shared_ptr<UIImage> DBDataSource::memoryThumbnailForKey(const std::string& key) const
{
    std::lock_guard lock(m_listingLock);
    // peek serves these read-only accessors, while the request path reads the same map with use.
    return m_thumbnailForKey.peek(key);
}

size_t DBDataSource::memoryThumbnailCount() const
{
    std::lock_guard lock(m_listingLock);
    return m_thumbnailForKey.count();
}

size_t DBDataSource::memoryThumbnailBytes() const
{
    std::lock_guard lock(m_listingLock);
    return m_thumbnailForKey.bytes();
}

void DBDataSource::setThumbnailMemoryLimitForTesting(size_t bytes)
{
    std::lock_guard lock(m_listingLock);
    m_thumbnailForKey.setLimit(bytes);
}
