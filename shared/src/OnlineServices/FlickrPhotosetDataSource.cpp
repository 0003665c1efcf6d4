/*
 * Builds the data source of one photo set from the set's list metadata and gives the collection
 * base its two requests. Pages come from "flickr.photosets.getPhotos" and are read under
 * "photoset". The count comes from "flickr.photosets.getInfo". The factory copies the set's ID,
 * title and count before it asks for the first page, so that first request already carries the
 * set's ID.
 */
#include "FlickrPhotosetDataSource.h"

#include "FlickrReplyReader.h"
#include "NSOperationQueue.h"
#include "NotificationObserverToken.h"
#include "FlickrPhotosetMetadata.h"
#include "SystemLog.h"

#include <algorithm>

FlickrPhotosetDataSource::FlickrPhotosetDataSource() = default;
FlickrPhotosetDataSource::~FlickrPhotosetDataSource() = default;

std::shared_ptr<FlickrPhotosetDataSource> FlickrPhotosetDataSource::initWithMetadata_context_fullsizeFetcher(const std::shared_ptr<FlickrPhotosetMetadata>& photoset,
    std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher, platform::HTTPClient* client)
{
    // A null metadata gives no source, rather than a source with an empty set ID.
    if (!photoset)
        return nullptr;
    auto source = std::make_shared<FlickrPhotosetDataSource>();
    source->initWithContext_fullsizeFetcher(std::move(context), std::move(fetcher), client);
    source->m_photosetID = photoset->collectionID();
    source->m_photosetTitle = photoset->title();
    source->setNumPhotos(photoset->numPhotos());
    // The first page starts at 0 and is as long as the smaller of the count and the page size.
    // With 12 photos and a page of 100 it asks {0, 12}; a set of 0 photos asks an empty range.
    source->requestPhotoMetadataForRange({ 0, std::min(source->numPhotos(), source->pageSize()) });
    return source;
}

void FlickrPhotosetDataSource::requestPhotoMetadataForRange(Range range)
{
    requestPage(range, "flickr.photosets.getPhotos", { { "media", "photos" }, { "photoset_id", m_photosetID } }, "photoset",
                "EXCEPTION requesting photo metadata: ");
}

void FlickrPhotosetDataSource::fetchNumberOfPhotosWithCompletion(CountCompletion completion)
{
    requestCount("flickr.photosets.getInfo", { { "photoset_id", m_photosetID } },
                 [](FlickrReplyReader& reader, const platform::Value&) -> std::optional<uint64_t> {
                     // No count, or one that is none, is 0 photos.
                     const std::string* photos = reader.text(reader.find({ "photoset" }), "photos");
                     return photos ? uint64_t(FlickrReplyReader::checkedCount(*photos).value_or(0)) : 0;
                 },
                 std::move(completion));
}

bool FlickrPhotosetDataSource::isEqual(const FlickrPhotosetDataSource& other) const
{
    // All three must match, so a set whose photo count changed between two lists is not equal,
    // even with the same ID and title.
    return other.numPhotos() == numPhotos() && other.m_photosetID == m_photosetID
        && other.m_photosetTitle == m_photosetTitle;
}
