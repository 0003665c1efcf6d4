/*
 * Gives the photostream's requests to the collection base. Pages come from
 * "flickr.people.getPhotos" for "user_id" "me" and are read under "photos". The count comes from
 * the same method. The factory sets the count it is given before it asks for the first page.
 */
#include "FlickrPhotostreamDataSource.h"

#include "FlickrReplyReader.h"
#include "NSOperationQueue.h"
#include "NotificationObserverToken.h"
#include "SystemLog.h"

#include <algorithm>

FlickrPhotostreamDataSource::FlickrPhotostreamDataSource() = default;
FlickrPhotostreamDataSource::~FlickrPhotostreamDataSource() = default;

std::shared_ptr<FlickrPhotostreamDataSource> FlickrPhotostreamDataSource::initWithNumPhotos_context_fullsizeFetcher(uint64_t numPhotos,
    std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher, platform::HTTPClient* client)
{
    auto source = std::make_shared<FlickrPhotostreamDataSource>();
    source->initWithContext_fullsizeFetcher(std::move(context), std::move(fetcher), client);
    source->setNumPhotos(numPhotos);
    // The first page runs from 0 and is as long as the smaller of the count and the page size; a
    // count of 0 asks an empty range.
    source->requestPhotoMetadataForRange({ 0, std::min(source->numPhotos(), source->pageSize()) });
    return source;
}

void FlickrPhotostreamDataSource::requestPhotoMetadataForRange(Range range)
{
    requestPage(range, "flickr.people.getPhotos", { { "media", "photos" }, { "user_id", "me" } }, "photos",
                "EXCEPTION parsing photo metadata response: ");
}

void FlickrPhotostreamDataSource::fetchNumberOfPhotosWithCompletion(CountCompletion completion)
{
    // This is the page method again with "per_page" "0". Only the reply's "photos"/"total" is
    // read, and photosTotal turns a missing or out-of-range total into no count.
    requestCount("flickr.people.getPhotos", { { "media", "photos" }, { "user_id", "me" }, { "per_page", "0" } },
                 FlickrReplyReader::photosTotal, std::move(completion));
}
