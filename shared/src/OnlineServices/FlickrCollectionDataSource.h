#pragma once

#include "BrellixUtilities.h"
#include "ExternalDataSource.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class BrellixFlickrAPIContext;
class BrellixFlickrAPIRequest;
class FlickrReplyReader;

// The photo-sharing service's paged collections (a set, the photos with a tag, the photostream,
// the favourites) as ExternalDataSources: pages of the service's photo lists become PhotoMetadata
// records with thumbnail addresses, and a tapped photo's sizes are looked up and the chosen size's
// address handed to the FullsizeFetcher. A subclass names the REST method and arguments of its
// collection. Made by FlickrDataModel; owned by the grid page. Main thread.
class FlickrCollectionDataSource : public ExternalDataSource {
public:
    static constexpr uint64_t photosPerPage = 60;
    static constexpr const char* thumbnailCacheGroup = "FlickrThumbs";
    static constexpr const char* analyticsSourceName = "Flickr";

    ~FlickrCollectionDataSource() override;

    // Records for every photo that has a well-formed "id", "farm", "server" and "secret"; the
    // rest are left out, so their page comes out short.
    void processRawMetadataArray_forRange(const std::vector<const platform::Value*>& photos, Range range);
    void selectedImageAtIndex(uint64_t index) override;
    void cancelFetching() override;

    const std::shared_ptr<BrellixFlickrAPIContext>& context() const { return m_context; }
    // Tests: the client every call goes through (it must outlive the source).
    void setHTTPClientForTesting(platform::HTTPClient* client);
    size_t pendingRequestCount() const { return m_pendingRequests.size(); }
    size_t sizeRequestCount() const { return m_sizeRequests.size(); }

protected:
    FlickrCollectionDataSource();

    // Runs the base initialiser on the "FlickrThumbs" cache, keeps the context and sets the page size.
    void initWithContext_fullsizeFetcher(std::shared_ptr<BrellixFlickrAPIContext> context,
                                         std::shared_ptr<FullsizeFetcher> fetcher, platform::HTTPClient* client);
    // A page of the collection by the method with the arguments plus "page" and "per_page"; the
    // photo list is read at <listElement>/"photo". A reply of elements of other kinds is logged
    // with the exception line.
    void requestPage(Range range, const std::string& method, BrellixFormPairs arguments, const char* listElement,
                     const char* exceptionLine);
    // A count call; the reader answers the count, or nothing when the reply has none (the
    // completion is then not called). A reply of elements of other kinds is logged and not
    // answered either.
    using CountReading = std::function<std::optional<uint64_t>(FlickrReplyReader& reader, const platform::Value& response)>;
    void requestCount(const std::string& method, BrellixFormPairs arguments, CountReading reading,
                      CountCompletion completion);
    // The thumbnail size suffix for the main screen's scale.
    static const char* thumbnailSizeSuffix();

private:
    std::shared_ptr<BrellixFlickrAPIRequest> newRequest();

    std::shared_ptr<BrellixFlickrAPIContext> m_context;
    // The size lookups of taps; emptied by cancelFetching, which drops their replies.
    std::set<std::shared_ptr<BrellixFlickrAPIRequest>> m_sizeRequests;
    // The page and count calls, which run on after a cancel.
    std::set<std::shared_ptr<BrellixFlickrAPIRequest>> m_pendingRequests;
    platform::HTTPClient* m_HTTPClient = nullptr;
};
