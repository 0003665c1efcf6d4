#pragma once

#include "ExternalDataSource.h"
#include "FullsizeFetcher.h"
#include "PhotoMetadata.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavric::test {

// A concrete remote source whose service calls the test answers by hand: it records every page
// request and keeps every count completion, and makes descriptions of photo i with the cache key
// "photo-i", the identifier "id-i", the thumbnail address the test gives and, unless told
// otherwise, a full-size address.
class ScriptedDataSource final : public ExternalDataSource {
public:
    using ThumbnailURL = std::function<std::string(uint64_t index)>;

    // Made as a concrete source makes itself: page size, count, then the first page requested
    // (when there is one).
    static std::shared_ptr<ScriptedDataSource> make(std::shared_ptr<ImageCache> cache, std::shared_ptr<FullsizeFetcher> fetcher,
                                                    uint64_t pageSize, uint64_t numPhotos, ThumbnailURL thumbnailURL)
    {
        auto source = std::shared_ptr<ScriptedDataSource>(new ScriptedDataSource);
        source->initWithImageCache_fullsizeFetcher(std::move(cache), std::move(fetcher));
        source->m_thumbnailURL = std::move(thumbnailURL);
        source->setPageSize(pageSize);
        source->setNumPhotos(numPhotos);
        if (pageSize > 0 && numPhotos > 0)
            source->requestPhotoMetadataForRange({ 0, std::min(pageSize, numPhotos) });
        return source;
    }

    void requestPhotoMetadataForRange(Range range) override { requests.push_back(range); }
    void fetchNumberOfPhotosWithCompletion(CountCompletion completion) override { countRequests.push_back(std::move(completion)); }
    std::string name() const override { return "ScriptedDataSource"; }

    PhotoMetadata item(uint64_t index) const
    {
        PhotoMetadata metadata("photo-" + std::to_string(index));
        metadata.setPhotoID("id-" + std::to_string(index));
        if (m_thumbnailURL)
            metadata.setThumbnailURL(m_thumbnailURL(index));
        if (withFullsizeURL)
            metadata.setFullsizeURL("https://photos.test/full/" + std::to_string(index) + ".jpg");
        return metadata;
    }
    std::vector<PhotoMetadata> items(uint64_t location, uint64_t count) const
    {
        std::vector<PhotoMetadata> result;
        for (uint64_t i = 0; i < count; ++i)
            result.push_back(item(location + i));
        return result;
    }
    // The range's page, whole or with `count` items.
    void answer(Range range, std::optional<uint64_t> count = std::nullopt)
    {
        didGetMetadata_forRange(items(range.location, count.value_or(range.length)), range);
    }
    // The latest request answered whole.
    void answerLatest() { answer(requests.back()); }
    void answerCount(uint64_t count, std::optional<platform::Error> error = std::nullopt)
    {
        auto completion = std::move(countRequests.back());
        countRequests.pop_back();
        completion(count, std::move(error));
    }

    std::vector<Range> requests;
    std::vector<CountCompletion> countRequests;
    bool withFullsizeURL = true;

private:
    ScriptedDataSource() = default;
    ThumbnailURL m_thumbnailURL;
};

// The photo intake as the sources see it: the addresses it was handed, in order.
class RecordingFullsizeFetcher : public FullsizeFetcher {
public:
    void selectedPhotoAtURL(const std::optional<std::string>& url) override { urls.push_back(url); }
    std::vector<std::optional<std::string>> urls;
};

} // namespace tavric::test
