/*
 * Implements a tagged-photo collection. The factory initialises the base collection source with
 * context, fetcher and optional client, then stores the tag and a known count and asks at once for
 * the first page. Page requests and the count lookup both go through base class helpers, which
 * take a Flickr method name and its arguments, plus a reply parser for counts.
 */
#include "FlickrTagDataSource.h"

#include "FlickrReplyReader.h"
#include "NSOperationQueue.h"
#include "NotificationObserverToken.h"
#include "SystemLog.h"

#include <algorithm>

FlickrTagDataSource::FlickrTagDataSource() = default;
FlickrTagDataSource::~FlickrTagDataSource() = default;

std::shared_ptr<FlickrTagDataSource> FlickrTagDataSource::initWithTag_numPhotos_context_fullsizeFetcher(std::string tag, uint64_t numPhotos,
    std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher, platform::HTTPClient* client)
{
    auto source = std::make_shared<FlickrTagDataSource>();
    source->initWithContext_fullsizeFetcher(std::move(context), std::move(fetcher), client);
    source->m_tag = std::move(tag);
    source->setNumPhotos(numPhotos);
    // The first request covers at most one page: with 30 tagged photos and a page size of 100 the
    // range is {0, 30}, and with no photos it is {0, 0}.
    source->requestPhotoMetadataForRange({ 0, std::min(source->numPhotos(), source->pageSize()) });
    return source;
}

void FlickrTagDataSource::requestPhotoMetadataForRange(Range range)
{
    // Lists the signed-in user's items of media type photos, filtered to this tag.
    requestPage(range, "flickr.people.getPhotos", { { "media", "photos" }, { "user_id", "me" }, { "tags", m_tag } }, "photos",
                "EXCEPTION parsing metadata: ");
}

void FlickrTagDataSource::fetchNumberOfPhotosWithCompletion(CountCompletion completion)
{
    requestCount("flickr.tags.getListUserPopular", { { "count", "9999" } },
                 [tag = m_tag](FlickrReplyReader& reader, const platform::Value& response) -> std::optional<uint64_t> {
                     const platform::Value* tags = reader.find({ "who", "tags" });
                     if (!tags) {
                         // When the reader has already reported a mismatch, the missing list is
                         // not logged again; either way the count fails.
                         if (!reader.mismatched())
                             platform::SystemLog::error("flickr", "ERROR expected tags in response dict, got: ",
                                                        FlickrReplyReader::descriptionForLog(response));
                         return std::nullopt;
                     }
                     for (const platform::Value* entry : reader.elements(reader.findIn(tags, { "tag" }))) {
                         const std::string* text = reader.text(entry, "_text");
                         const std::string* count = reader.text(entry, "count");
                         if (reader.mismatched())
                             return std::nullopt;
                         // The first entry whose text equals the tag exactly wins; a missing or
                         // unreadable count attribute yields 0 rather than a failure.
                         if (text && *text == tag)
                             return count ? uint64_t(FlickrReplyReader::checkedCount(*count).value_or(0)) : 0;
                     }
                     // A tag absent from the user's popular list counts as 0 photos; only a
                     // malformed reply fails.
                     return reader.mismatched() ? std::nullopt : std::optional<uint64_t>(0);
                 },
                 std::move(completion));
}
