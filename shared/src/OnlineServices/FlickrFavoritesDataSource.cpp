/*
 * Serves the signed-in user's favourites to the collection view. The base class's requestPage and
 * requestCount make the calls and read the replies, and this class gives them only the service
 * method and its arguments. The factory sets the count before it asks for the first page, because
 * that page's range is clamped by the count.
 */
#include "FlickrFavoritesDataSource.h"

#include "FlickrReplyReader.h"
#include "NSOperationQueue.h"
#include "NotificationObserverToken.h"
#include "SystemLog.h"

#include <algorithm>

FlickrFavoritesDataSource::FlickrFavoritesDataSource() = default;
FlickrFavoritesDataSource::~FlickrFavoritesDataSource() = default;

std::shared_ptr<FlickrFavoritesDataSource> FlickrFavoritesDataSource::initWithNumPhotos_context_fullsizeFetcher(uint64_t numPhotos,
    std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher, platform::HTTPClient* client)
{
    auto source = std::make_shared<FlickrFavoritesDataSource>();
    source->initWithContext_fullsizeFetcher(std::move(context), std::move(fetcher), client);
    source->setNumPhotos(numPhotos);
    // The first page starts at 0 and runs to the smaller of the count and the page size. A count
    // of 0 gives an empty range, and a count of 500 with a page of 100 covers the first 100.
    source->requestPhotoMetadataForRange({ 0, std::min(source->numPhotos(), source->pageSize()) });
    return source;
}

void FlickrFavoritesDataSource::requestPhotoMetadataForRange(Range range)
{
    // Asks only for photos, so videos in the favourites are not listed. The page is read from the
    // reply's "photos" element.
    requestPage(range, "flickr.favorites.getList", { { "media", "photos" } }, "photos",
                "EXCEPTION parsing photodata request: ");
}

void FlickrFavoritesDataSource::fetchNumberOfPhotosWithCompletion(CountCompletion completion)
{
    // A per_page of 0 asks the same list for no photos, so the reply carries only the total, which
    // photosTotal reads.
    requestCount("flickr.favorites.getList", { { "media", "photos" }, { "per_page", "0" } }, FlickrReplyReader::photosTotal,
                 std::move(completion));
}
