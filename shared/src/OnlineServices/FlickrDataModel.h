#pragma once

#include "BrellixUtilities.h"
#include "Error.h"
#include "KeyValueObserving.h"
#include "Value.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AuthorizationManager;
class BrellixFlickrAPIContext;
class BrellixFlickrAPIRequest;
class ExternalDataSource;
class FlickrPhotosetMetadata;
class FullsizeFetcher;
class ImageCache;

namespace platform {
class HTTPClient;
class NSOperationQueue;
class UIImage;
}

// The model behind the photo-sharing browser's root page (FlickrSelectionController): the
// photostream and favourites counts, the user's tags with their counts, the photo sets and a
// cover per set, read from the service on the signed-in context; and the factory of each
// collection's data source. The account manager makes one each time the browser opens; the page
// observes its three values ("numberOfPhotostreamPhotos", "numberOfFavoritePhotos", "tagCounts").
// Main thread, except the cover map, which has its own lock.
class FlickrDataModel final : public platform::KeyValueObservable, public std::enable_shared_from_this<FlickrDataModel> {
    struct Passkey { };

public:
    static constexpr const char* numberOfPhotostreamPhotosKey = "numberOfPhotostreamPhotos";
    static constexpr const char* numberOfFavoritePhotosKey = "numberOfFavoritePhotos";
    static constexpr const char* tagCountsKey = "tagCounts";
    // Announced too, so the set section can follow a failed list, which calls no callback.
    static constexpr const char* emptyPhotosetsStringKey = "emptyPhotosetsString";
    static constexpr const char* coverCacheGroup = "FlickrPrimaries";
    // At most this many cover size lookups at the service at once, and this many cover downloads.
    static constexpr int maximumCoverLookups = 4;
    static constexpr int maximumCoverDownloads = 8;
    static constexpr double coverDownloadTimeout = 15.0;
    // A cover is cropped to 50 points; a body or a picture far larger than the largest size the
    // rule picks is not one worth decoding.
    static constexpr uint64_t maximumCoverBytes = 2u << 20;
    static constexpr uint32_t maximumCoverPixelSide = 1024;

    using ChangedCallback = std::function<void(bool changed)>;
    using CoverCompletion = std::function<void(std::shared_ptr<platform::UIImage> cover)>;

    static std::shared_ptr<FlickrDataModel> initWithContext_authorizationManager(
        std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<AuthorizationManager> authorizationManager);
    FlickrDataModel(Passkey, std::shared_ptr<BrellixFlickrAPIContext> context,
                    std::shared_ptr<AuthorizationManager> authorizationManager);
    ~FlickrDataModel() override;

    void fetchCounts();
    void fetchPhotosetsWithChangedCallback(ChangedCallback callback);
    void fetchCoverForPhotoset_withCompletion(const std::shared_ptr<FlickrPhotosetMetadata>& photoset,
                                              CoverCompletion completion);
    // The cover of the set at the index from memory, else from disk, else the placeholder; null
    // past the end of the list.
    std::shared_ptr<platform::UIImage> coverForIndex(uint64_t index);
    // Nothing past the end of the list.
    std::optional<std::string> titleOfPhotosetAtIndex(uint64_t index) const;
    std::shared_ptr<FlickrPhotosetMetadata> photosetAtIndex(uint64_t index) const;
    bool isFinishedFetchingData() const { return m_pendingRequests.empty(); }
    void cancelAllPendingRequests();
    void suspendAllPendingRequests();
    void resumeSuspendedRequests();

    // The collection sources; each lives on its own once made.
    std::shared_ptr<ExternalDataSource> datasourceForPhotostreamWithFullsizeFetcher(std::shared_ptr<FullsizeFetcher> fetcher);
    std::shared_ptr<ExternalDataSource> datasourceForFavoritesWithFullsizeFetcher(std::shared_ptr<FullsizeFetcher> fetcher);
    // The set as the caller took it (a row's set at the tap), so a list that changed since does
    // not change which set opens.
    std::shared_ptr<ExternalDataSource> datasourceForPhotoset_fullsizeFetcher(
        const std::shared_ptr<FlickrPhotosetMetadata>& photoset, std::shared_ptr<FullsizeFetcher> fetcher);
    // Null past the end of the list.
    std::shared_ptr<ExternalDataSource> datasourceForPhotosetAtIndex_fullsizeFetcher(uint64_t index,
                                                                                     std::shared_ptr<FullsizeFetcher> fetcher);
    // Null for an empty tag or one the model does not count.
    std::shared_ptr<ExternalDataSource> datasourceForTag_fullsizeFetcher(const std::string& tag,
                                                                         std::shared_ptr<FullsizeFetcher> fetcher);

    const std::vector<std::shared_ptr<FlickrPhotosetMetadata>>& photosetsMetadata() const { return m_photosetsMetadata; }
    void setPhotosetsMetadata(std::vector<std::shared_ptr<FlickrPhotosetMetadata>> sets) { m_photosetsMetadata = std::move(sets); }
    const std::map<std::string, int64_t>& tagCounts() const { return m_tagCounts; }
    void setTagCounts(std::map<std::string, int64_t> counts);
    uint64_t numberOfPhotostreamPhotos() const { return m_numberOfPhotostreamPhotos; }
    void setNumberOfPhotostreamPhotos(uint64_t count);
    uint64_t numberOfFavoritePhotos() const { return m_numberOfFavoritePhotos; }
    void setNumberOfFavoritePhotos(uint64_t count);
    const std::string& emptyPhotosetsString() const { return m_emptyPhotosetsString; }

    const std::shared_ptr<BrellixFlickrAPIContext>& flickrContext() const { return m_flickrContext; }
    const std::shared_ptr<ImageCache>& imageCache() const { return m_imageCache; }
    // Tests: the client every call and download of the model and its sources goes through (it
    // must outlive them), and what runs.
    void setHTTPClientForTesting(platform::HTTPClient* client) { m_HTTPClient = client; }
    platform::HTTPClient* HTTPClient() const { return m_HTTPClient; }
    size_t pendingRequestCount() const { return m_pendingRequests.size(); }
    int runningCoverLookups() const { return m_runningCoverLookups; }
    size_t waitingCoverLookups() const { return m_waitingCoverLookups.size(); }
    const std::shared_ptr<platform::NSOperationQueue>& imageRequestOperationQueue() const { return m_imageRequestOperationQueue; }

private:
    struct CoverLookup {
        std::shared_ptr<FlickrPhotosetMetadata> photoset;
        CoverCompletion completion;
    };

    std::shared_ptr<BrellixFlickrAPIRequest> newRequest();
    // A call owned by pendingRequests until its completion, which runs the handler last-but-one
    // (the request leaves the set after it) and only while the model lives.
    void callPending(const std::string& method, const BrellixFormPairs& arguments,
                     std::function<void(FlickrDataModel&, const platform::Value*, const platform::Error*)> handler);
    void readTagCounts(const platform::Value& response);
    void readPhotosets(const platform::Value& response, const ChangedCallback& callback);
    void startWaitingCoverLookups();
    void startCoverLookup(CoverLookup lookup);
    void coverLookupEnded();
    void downloadCover(const std::string& url, const std::string& primaryPhotoID, CoverCompletion completion);
    void storeCover(const std::string& primaryPhotoID, const std::shared_ptr<platform::UIImage>& cover);
    std::shared_ptr<platform::UIImage> coverInMemory(const std::string& primaryPhotoID) const;
    void reportError(const platform::Error& error);
    void setEmptyPhotosetsString(const char* text);

    mutable std::mutex m_coverMutex;
    std::map<std::string, std::shared_ptr<platform::UIImage>> m_coverForPhotoID;
    std::set<std::shared_ptr<BrellixFlickrAPIRequest>> m_pendingRequests;
    std::shared_ptr<ImageCache> m_imageCache;
    // Cover lookups are counted here on the main thread rather than parked on queue threads: a
    // lookup whose answer never comes (dropped at a sign-out) then holds no thread, and nothing
    // waits for the main thread.
    std::deque<CoverLookup> m_waitingCoverLookups;
    std::set<std::shared_ptr<BrellixFlickrAPIRequest>> m_coverLookupRequests;
    int m_runningCoverLookups = 0;
    bool m_coverLookupsSuspended = false;
    // Moves at every cancel: answers of lookups started before it are dropped.
    uint64_t m_coverGeneration = 0;
    std::shared_ptr<platform::NSOperationQueue> m_imageRequestOperationQueue;
    std::shared_ptr<AuthorizationManager> m_authorizationManager;
    std::shared_ptr<BrellixFlickrAPIContext> m_flickrContext;
    std::vector<std::shared_ptr<FlickrPhotosetMetadata>> m_photosetsMetadata;
    std::map<std::string, int64_t> m_tagCounts;
    uint64_t m_numberOfPhotostreamPhotos = 0;
    uint64_t m_numberOfFavoritePhotos = 0;
    std::string m_emptyPhotosetsString;
    platform::HTTPClient* m_HTTPClient = nullptr;
};
