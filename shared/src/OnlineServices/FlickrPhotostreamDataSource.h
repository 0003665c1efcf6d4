/*
 * A photostream source is made from a count alone, with no set metadata. It overrides only the
 * page request, the count request and its name.
 */
#pragma once

#include "FlickrCollectionDataSource.h"

#include <cstdint>
#include <memory>
#include <string>

// The signed-in user's photostream. Asks for its first page when it is made.
class FlickrPhotostreamDataSource final : public FlickrCollectionDataSource {
public:
    // numPhotos is taken as given; it sizes the first page that the factory asks for.
    static std::shared_ptr<FlickrPhotostreamDataSource> initWithNumPhotos_context_fullsizeFetcher(uint64_t numPhotos,
        std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher,
        platform::HTTPClient* client = nullptr);

    void requestPhotoMetadataForRange(Range range) override;
    void fetchNumberOfPhotosWithCompletion(CountCompletion completion) override;
    std::string name() const override { return "FlickrPhotostreamDataSource"; }

    FlickrPhotostreamDataSource();
    ~FlickrPhotostreamDataSource() override;
};
