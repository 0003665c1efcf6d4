/*
 * Declares a photo source bound to one tag string. It is built through its static factory and
 * overrides the two base queries: one page of tagged photos and the tag's photo count.
 */
#pragma once

#include "FlickrCollectionDataSource.h"

#include <cstdint>
#include <memory>
#include <string>

// The signed-in user's photos with one tag. Asks for its first page when it is made.
class FlickrTagDataSource final : public FlickrCollectionDataSource {
public:
    // The HTTP client is optional and is handed on to the base initialisation.
    static std::shared_ptr<FlickrTagDataSource> initWithTag_numPhotos_context_fullsizeFetcher(std::string tag, uint64_t numPhotos,
        std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher,
        platform::HTTPClient* client = nullptr);

    const std::string& tag() const { return m_tag; }

    void requestPhotoMetadataForRange(Range range) override;
    void fetchNumberOfPhotosWithCompletion(CountCompletion completion) override;
    std::string name() const override { return "FlickrTagDataSource"; }

    // Public so make_shared can build it; a bare instance has an empty tag, so instances are meant
    // to come from the factory.
    FlickrTagDataSource();
    ~FlickrTagDataSource() override;

private:
    std::string m_tag;
};
