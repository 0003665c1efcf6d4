#pragma once

#include "FlickrCollectionDataSource.h"

#include <cstdint>
#include <memory>
#include <string>

// The signed-in user's favourites (photos of other people). Asks for its first page when it is made.
class FlickrFavoritesDataSource final : public FlickrCollectionDataSource {
public:
    static std::shared_ptr<FlickrFavoritesDataSource> initWithNumPhotos_context_fullsizeFetcher(uint64_t numPhotos,
        std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher,
        platform::HTTPClient* client = nullptr);

    void requestPhotoMetadataForRange(Range range) override;
    void fetchNumberOfPhotosWithCompletion(CountCompletion completion) override;
    std::string name() const override { return "FlickrFavoritesDataSource"; }

    FlickrFavoritesDataSource();
    ~FlickrFavoritesDataSource() override;
};
