#pragma once

#include "FlickrCollectionDataSource.h"

#include <cstdint>
#include <memory>
#include <string>

class FlickrPhotosetMetadata;

// The photos of one photo set. Asks for its first page when it is made.
class FlickrPhotosetDataSource final : public FlickrCollectionDataSource {
public:
    static std::shared_ptr<FlickrPhotosetDataSource> initWithMetadata_context_fullsizeFetcher(const std::shared_ptr<FlickrPhotosetMetadata>& photoset,
        std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<FullsizeFetcher> fetcher,
        platform::HTTPClient* client = nullptr);

    const std::string& photosetID() const { return m_photosetID; }
    const std::string& photosetTitle() const { return m_photosetTitle; }
    // The same set, as the grid shows it.
    bool isEqual(const FlickrPhotosetDataSource& other) const;

    void requestPhotoMetadataForRange(Range range) override;
    void fetchNumberOfPhotosWithCompletion(CountCompletion completion) override;
    std::string name() const override { return "FlickrPhotosetDataSource"; }

    FlickrPhotosetDataSource();
    ~FlickrPhotosetDataSource() override;

private:
    std::string m_photosetID;
    std::string m_photosetTitle;
};
