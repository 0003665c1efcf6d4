/*
 * Implements the paging and lookup steps shared by the photo-sharing service's collection sources,
 * on top of ExternalDataSource. Subclasses call requestPage and requestCount, which send GET calls
 * through a fresh request object each time and read the reply with FlickrReplyReader. They then
 * feed the base class either metadata records or a failure for the range. selectedImageAtIndex
 * looks up a tapped photo's sizes and hands the chosen address to the FullsizeFetcher. Each
 * request started here is held strongly in one of two sets until its completion runs, while the
 * completions hold the source only weakly. A source must be owned by a shared_ptr and initialised
 * through initWithContext_fullsizeFetcher before any call.
 */
#include "FlickrCollectionDataSource.h"

#include "AnalyticsManager.h"
#include "BrellixFlickrAPIContext.h"
#include "BrellixFlickrAPIRequest.h"
#include "FlickrReplyReader.h"
#include "FullsizeFetcher.h"
#include "ImageCache.h"
#include "NSOperationQueue.h"
#include "NotificationObserverToken.h"
#include "SystemLog.h"
#include "UIScreen.h"

using platform::Error;
using platform::Value;

namespace {

constexpr const char* logCategory = "flickr";

} // namespace

FlickrCollectionDataSource::FlickrCollectionDataSource() = default;
FlickrCollectionDataSource::~FlickrCollectionDataSource() = default;

void FlickrCollectionDataSource::initWithContext_fullsizeFetcher(std::shared_ptr<BrellixFlickrAPIContext> context,
                                                                 std::shared_ptr<FullsizeFetcher> fetcher,
                                                                 platform::HTTPClient* client)
{
    initWithImageCache_fullsizeFetcher(ImageCache::initWithGroupName(thumbnailCacheGroup), std::move(fetcher));
    m_context = std::move(context);
    setHTTPClientForTesting(client);
    // requestPage does nothing while the page size is 0; this sets it to photosPerPage, which is
    // 60.
    setPageSize(photosPerPage);
}

void FlickrCollectionDataSource::setHTTPClientForTesting(platform::HTTPClient* client)
{
    m_HTTPClient = client;
    // The same client is also handed to the base class, and newRequest passes it to each API
    // request.
    setHTTPClient(client);
}

std::shared_ptr<BrellixFlickrAPIRequest> FlickrCollectionDataSource::newRequest()
{
    // With no client set, the request is made without one.
    return m_HTTPClient ? BrellixFlickrAPIRequest::initWithAPIContext_HTTPClient(m_context, *m_HTTPClient)
                        : BrellixFlickrAPIRequest::initWithAPIContext(m_context);
}

const char* FlickrCollectionDataSource::thumbnailSizeSuffix()
{
    // Example: a scale of 3.0 gives "n", while 2.0 or 1.0 gives "q"; 2.9 is the cut-off between
    // them.
    return platform::UIScreen::mainScreen().scale() > 2.9 ? "n" : "q";
}

// The completions hold the source weakly: a reply that comes after the grid page and its source
// are gone finds nobody, and a call that never answers keeps nothing alive.
void FlickrCollectionDataSource::requestPage(Range range, const std::string& method, BrellixFormPairs arguments,
                                             const char* listElement, const char* exceptionLine)
{
    // This guard keeps the division below from dividing by zero.
    if (pageSize() == 0)
        return;
    // Pages are numbered from 1. Example: with a page size of 60, location 0 gives page "1" and
    // location 120 gives "3"; 130 also gives "3", because the division rounds down.
    arguments["page"] = std::to_string(range.location / pageSize() + 1);
    arguments["per_page"] = std::to_string(pageSize());
    auto request = newRequest();
    std::weak_ptr<FlickrCollectionDataSource> weak = std::static_pointer_cast<FlickrCollectionDataSource>(shared_from_this());
    // The request is captured weakly so that its own completion does not keep it alive; the strong
    // reference lives in m_pendingRequests.
    request->setCompletionBlock([weak, call = std::weak_ptr(request), range, listElement,
                                 exceptionLine](std::optional<Value> response, std::optional<Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        // If there is neither an error nor a response, the range is neither filled nor failed, and
        // the request is only removed from the set.
        if (error) {
            platform::SystemLog::error(logCategory, "ERROR fetching metadata for indices ", std::to_string(range.location),
                                       " to ", std::to_string(range.location + range.length), ": ", error->description);
            self->failedToGetMetadataForRange(range);
        } else if (response) {
            FlickrReplyReader reader(*response);
            const Value* list = reader.find({ listElement, "photo" });
            std::vector<const Value*> photos;
            if (list)
                photos = reader.elements(list);
            // The mismatch check comes first, so a reply with elements of the wrong kinds is
            // logged with the caller's exception line even when a list was found.
            if (reader.mismatched()) {
                platform::SystemLog::error(logCategory, exceptionLine, FlickrReplyReader::descriptionForLog(*response));
                self->failedToGetMetadataForRange(range);
            } else if (!list) {
                platform::SystemLog::error(logCategory, "ERROR: response dictionary did not contain photo metadata.  "
                                                        "It contained the following data:\n",
                                           FlickrReplyReader::descriptionForLog(*response));
                self->failedToGetMetadataForRange(range);
            } else {
                self->processRawMetadataArray_forRange(photos, range);
            }
        }
        // The request is erased only after the reply has been handled. The lock fails only if the
        // request has already left the set.
        if (auto owned = call.lock())
            self->m_pendingRequests.erase(owned);
    });
    // The request is inserted before the call so that it is in the set whenever its completion
    // runs. A call that does not start is removed and its range failed at once.
    m_pendingRequests.insert(request);
    if (!request->callAPIMethodWithGET_arguments(method, arguments)) {
        m_pendingRequests.erase(request);
        failedToGetMetadataForRange(range);
    }
}

void FlickrCollectionDataSource::requestCount(const std::string& method, BrellixFormPairs arguments, CountReading reading,
                                              CountCompletion completion)
{
    auto request = newRequest();
    std::weak_ptr<FlickrCollectionDataSource> weak = std::static_pointer_cast<FlickrCollectionDataSource>(shared_from_this());
    request->setCompletionBlock([weak, call = std::weak_ptr(request), reading = std::move(reading),
                                 completion = std::move(completion)](std::optional<Value> response, std::optional<Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (error) {
            // A failed call still answers, with a count of 0 and the error.
            if (completion)
                completion(0, *error);
        } else if (response) {
            FlickrReplyReader reader(*response);
            auto count = reading(reader, *response);
            // When the reply is mismatched, or the reading finds no count, the completion is not
            // called.
            if (reader.mismatched())
                platform::SystemLog::error(logCategory, "EXCEPTION fetching number of photos: ", FlickrReplyReader::descriptionForLog(*response));
            else if (count && completion)
                completion(*count, std::nullopt);
        }
        if (auto owned = call.lock())
            self->m_pendingRequests.erase(owned);
    });
    m_pendingRequests.insert(request);
    // A count call that does not start is removed silently, and its completion is never called.
    if (!request->callAPIMethodWithGET_arguments(method, arguments))
        m_pendingRequests.erase(request);
}

void FlickrCollectionDataSource::processRawMetadataArray_forRange(const std::vector<const Value*>& photos, Range range)
{
    std::vector<PhotoMetadata> records;
    // The reservation is capped at 1024, so a huge reply does not reserve memory up front; more
    // records can still be appended.
    records.reserve(std::min<size_t>(photos.size(), 1024));
    const char* suffix = thumbnailSizeSuffix();
    for (const Value* photo : photos) {
        const Value* identifier = photo->find("id");
        // The id must be a string, while farm, secret and server only have to be present here; the
        // context's address builder checks them further.
        if (!identifier || !identifier->isString() || !photo->contains("farm") || !photo->contains("secret")
            || !photo->contains("server"))
            continue;
        // The address is made only of well-formed values; a photo whose id, farm, server or
        // secret is not one is left out like one without it.
        auto url = m_context ? m_context->photoSourceURLFromDictionary_size(*photo, suffix) : std::nullopt;
        if (!url)
            continue;
        // Example: id "123" gives the record key "flickr-123" and the photo ID "123".
        PhotoMetadata record("flickr-" + *identifier->asString());
        record.setThumbnailURL(std::move(url));
        record.setPhotoID(*identifier->asString());
        records.push_back(std::move(record));
    }
    // The vector can be shorter than the reply. Example: 60 photos with 3 skipped give 57 records
    // for the 60-wide range.
    didGetMetadata_forRange(std::move(records), range);
}

void FlickrCollectionDataSource::selectedImageAtIndex(uint64_t index)
{
    // Metadata is keyed by index, so a tap on a tile that is not loaded yet, or on a record
    // without a photo ID, does nothing.
    const auto found = metadataForIndex().find(index);
    if (found == metadataForIndex().end() || !found->second.photoID())
        return;
    auto request = newRequest();
    std::weak_ptr<FlickrCollectionDataSource> weak = std::static_pointer_cast<FlickrCollectionDataSource>(shared_from_this());
    request->setCompletionBlock([weak, call = std::weak_ptr(request)](std::optional<Value> response, std::optional<Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        // The lookup leaves the set before its reply is handled, so the error path removes it too.
        if (auto owned = call.lock())
            self->m_sizeRequests.erase(owned);
        if (error) {
            platform::SystemLog::error(logCategory, "ERROR requesting Flickr photo sizes: ", error->description);
            return;
        }
        std::optional<std::string> url;
        if (response) {
            FlickrReplyReader reader(*response);
            const auto sizes = reader.elements(reader.find({ "sizes", "size" }));
            url = FlickrReplyReader::fullsizeURLFromSizes(reader, sizes);
            if (reader.mismatched())
                url.reset();
        }
        if (!url)
            platform::SystemLog::error(logCategory, "WARNING got getSize request object, but couldn't get a valid URL");
        // The event is logged and the fetcher is called even when no address was found, in which
        // case it gets nullopt.
        AnalyticsManager::sharedAnalyticsManager().logEvent_attributes(downloadAnalyticsEvent,
                                                                       { { "source", analyticsSourceName } });
        if (self->fullsizeFetcher())
            self->fullsizeFetcher()->selectedPhotoAtURL(url);
    });
    m_sizeRequests.insert(request);
    // A lookup that does not start is removed, and nothing reaches the fetcher.
    if (!request->callAPIMethodWithGET_arguments("flickr.photos.getSizes", { { "photo_id", *found->second.photoID() } }))
        m_sizeRequests.erase(request);
}

void FlickrCollectionDataSource::cancelFetching()
{
    ExternalDataSource::cancelFetching();
    // Dropping a size lookup stops it without a word, so its tap never reaches the fetcher.
    auto lookups = std::move(m_sizeRequests);
    m_sizeRequests.clear();
    for (const auto& request : lookups)
        request->cancel();
}
