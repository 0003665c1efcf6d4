/*
 * Holds the signed-in user's overview of the photo-sharing service for the browser: the
 * photostream and favourites counts, the tag counts, the photo sets and their covers. Each count
 * and list is published through willChangeValueForKey and didChangeValueForKey. Plain API calls go
 * through callPending, which keeps each request in m_pendingRequests until its completion runs. A
 * cover takes two steps: a size lookup throttled by a hand-run queue, then an image download on a
 * separate NSOperationQueue. Errors go to the AuthorizationManager. Cancel, suspend and resume act
 * on both cover steps, and a generation counter makes cover replies that arrive after a cancel do
 * nothing. The model also makes the ExternalDataSource for each collection from its current counts
 * and client.
 */
#include "FlickrDataModel.h"

#include "AuthorizationManager.h"
#include "BrellixFlickrAPIRequest.h"
#include "DispatchQueue.h"
#include "FlickrFavoritesDataSource.h"
#include "FlickrPhotosetDataSource.h"
#include "FlickrPhotosetMetadata.h"
#include "FlickrPhotostreamDataSource.h"
#include "FlickrReplyReader.h"
#include "FlickrTagDataSource.h"
#include "HTTPRequestOperation.h"
#include "ImageCache.h"
#include "NSBundle.h"
#include "NSOperationQueue.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"
#include "UIScreen.h"
#include "UTF8Text.h"

#include <algorithm>

using platform::Error;
using platform::Value;

namespace {

constexpr const char* logCategory = "flickr";

} // namespace

std::shared_ptr<FlickrDataModel> FlickrDataModel::initWithContext_authorizationManager(
    std::shared_ptr<BrellixFlickrAPIContext> context, std::shared_ptr<AuthorizationManager> authorizationManager)
{
    // The model is made through make_shared, so the weak_from_this calls below always find an
    // owner.
    return std::make_shared<FlickrDataModel>(Passkey {}, std::move(context), std::move(authorizationManager));
}

FlickrDataModel::FlickrDataModel(Passkey, std::shared_ptr<BrellixFlickrAPIContext> context,
                                 std::shared_ptr<AuthorizationManager> authorizationManager)
    : m_imageCache(ImageCache::initWithGroupName(coverCacheGroup))
    , m_imageRequestOperationQueue(std::make_shared<platform::NSOperationQueue>())
    , m_authorizationManager(std::move(authorizationManager))
    , m_flickrContext(std::move(context))
    , m_emptyPhotosetsString(platform::NSLocalizedString("Loading"))
{
    m_imageRequestOperationQueue->setName("FlickrDataModel covers");
    // Downloads are capped separately from size lookups, which are limited by maximumCoverLookups
    // in startWaitingCoverLookups.
    m_imageRequestOperationQueue->setMaxConcurrentOperationCount(maximumCoverDownloads);
}

FlickrDataModel::~FlickrDataModel()
{
    // Requests are cancelled here, and every completion holds the model weakly, so any reply that
    // still arrives finds it gone and returns.
    cancelAllPendingRequests();
}

void FlickrDataModel::reportError(const Error& error)
{
    // Every failed call passes its error here; without a manager, errors are only logged.
    if (m_authorizationManager)
        m_authorizationManager->verifyAuthorizationUsingError(error);
}

std::shared_ptr<BrellixFlickrAPIRequest> FlickrDataModel::newRequest()
{
    return m_HTTPClient ? BrellixFlickrAPIRequest::initWithAPIContext_HTTPClient(m_flickrContext, *m_HTTPClient)
                        : BrellixFlickrAPIRequest::initWithAPIContext(m_flickrContext);
}

void FlickrDataModel::callPending(const std::string& method,
                                  const BrellixFormPairs& arguments,
                                  std::function<void(FlickrDataModel&, const Value*, const Error*)> handler)
{
    auto request = newRequest();
    std::weak_ptr<FlickrDataModel> weak = weak_from_this();
    request->setCompletionBlock([weak, call = std::weak_ptr(request), handler = std::move(handler)](
                                    std::optional<Value> response, std::optional<Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        // The handler gets pointers into the optionals, which are null when a part is absent. The
        // request leaves the set only after the handler has run.
        handler(*self, response ? &*response : nullptr, error ? &*error : nullptr);
        if (auto owned = call.lock())
            self->m_pendingRequests.erase(owned);
    });
    m_pendingRequests.insert(request);
    // A call that does not start is dropped silently, and its handler never runs.
    if (!request->callAPIMethodWithGET_arguments(method, arguments))
        m_pendingRequests.erase(request);
}

// ---- Counts ----

void FlickrDataModel::setNumberOfPhotostreamPhotos(uint64_t count)
{
    // Every setter brackets its write with the will/did pair so observers see the change.
    willChangeValueForKey(numberOfPhotostreamPhotosKey);
    m_numberOfPhotostreamPhotos = count;
    didChangeValueForKey(numberOfPhotostreamPhotosKey);
}

void FlickrDataModel::setNumberOfFavoritePhotos(uint64_t count)
{
    willChangeValueForKey(numberOfFavoritePhotosKey);
    m_numberOfFavoritePhotos = count;
    didChangeValueForKey(numberOfFavoritePhotosKey);
}

void FlickrDataModel::setTagCounts(std::map<std::string, int64_t> counts)
{
    willChangeValueForKey(tagCountsKey);
    m_tagCounts = std::move(counts);
    didChangeValueForKey(tagCountsKey);
}

void FlickrDataModel::fetchCounts()
{
    // A total that is no count counts as missing: the value stays as it was.
    auto readTotal = [](const Value& response, const char* what) -> std::optional<uint64_t> {
        FlickrReplyReader reader(response);
        auto total = FlickrReplyReader::photosTotal(reader, response);
        if (reader.mismatched()) {
            platform::SystemLog::error(logCategory, "EXCEPTION fetching ", what, ": ", FlickrReplyReader::descriptionForLog(response));
            return std::nullopt;
        }
        return total;
    };
    // The three calls run independently, and each answer updates only its own value, in whatever
    // order the answers arrive. Only the reply's total is read.
    callPending("flickr.people.getPhotos", { { "media", "photos" }, { "user_id", "me" }, { "per_page", "0" } },
                [readTotal](FlickrDataModel& self, const Value* response, const Error* error) {
                    if (error) {
                        platform::SystemLog::error(logCategory, "ERROR fetching number of photostream photos: ",
                                                   error->description);
                        self.reportError(*error);
                    } else if (response) {
                        // A missing or unreadable total leaves the previous count as it was.
                        if (auto count = readTotal(*response, "number of photostream photos"))
                            self.setNumberOfPhotostreamPhotos(*count);
                    }
                });
    callPending("flickr.favorites.getList", { { "media", "photos" }, { "per_page", "0" } },
                [readTotal](FlickrDataModel& self, const Value* response, const Error* error) {
                    if (error) {
                        platform::SystemLog::error(logCategory, "ERROR fetching number of favorite photos: ",
                                                   error->description);
                        self.reportError(*error);
                    } else if (response) {
                        if (auto count = readTotal(*response, "number of favorite photos"))
                            self.setNumberOfFavoritePhotos(*count);
                    }
                });
    callPending("flickr.tags.getListUserPopular", { { "count", "9999" } },
                [](FlickrDataModel& self, const Value* response, const Error* error) {
                    if (error) {
                        platform::SystemLog::error(logCategory, "ERROR fetching user tags: ", error->description);
                        self.reportError(*error);
                    } else if (response) {
                        self.readTagCounts(*response);
                    }
                });
}

void FlickrDataModel::readTagCounts(const Value& response)
{
    FlickrReplyReader reader(response);
    const Value* tags = reader.find({ "who", "tags" });
    // A reply whose tags element is missing but well-formed is logged here. A mismatched one falls
    // through, reads no tags and is logged below.
    if (!tags && !reader.mismatched()) {
        platform::SystemLog::error(logCategory, "ERROR expected tags in responce dict, got: ", FlickrReplyReader::descriptionForLog(response));
        return;
    }
    // Read everything first, so a reply that turns out malformed changes nothing.
    std::vector<std::pair<std::string, int64_t>> read;
    for (const Value* tag : reader.elements(reader.findIn(tags, { "tag" }))) {
        const std::string* text = reader.text(tag, "_text");
        const std::string* count = reader.text(tag, "count");
        // The first malformed tag stops the loop, and the mismatch check below then discards
        // everything read so far.
        if (reader.mismatched())
            break;
        // Example: text "beach" with count "12" gives ("beach", 12). A tag with no text is
        // skipped, and a missing or unreadable count becomes 0.
        if (text)
            read.emplace_back(*text, count ? FlickrReplyReader::checkedCount(*count).value_or(0) : 0);
    }
    if (reader.mismatched()) {
        platform::SystemLog::error(logCategory, "EXCEPTION fetching tag counts: ", FlickrReplyReader::descriptionForLog(response));
        return;
    }
    // Tags only ever gain and change counts here: one the service dropped keeps its count until
    // the browser is opened anew.
    willChangeValueForKey(tagCountsKey);
    // If the reply names a tag twice, the later entry's count wins.
    for (auto& [text, count] : read)
        m_tagCounts[std::move(text)] = count;
    didChangeValueForKey(tagCountsKey);
}

// ---- Sets ----

void FlickrDataModel::setEmptyPhotosetsString(const char* text)
{
    willChangeValueForKey(emptyPhotosetsStringKey);
    m_emptyPhotosetsString = platform::NSLocalizedString(text);
    didChangeValueForKey(emptyPhotosetsStringKey);
}

void FlickrDataModel::fetchPhotosetsWithChangedCallback(ChangedCallback callback)
{
    callPending("flickr.photosets.getList", {},
                [callback = std::move(callback)](FlickrDataModel& self, const Value* response, const Error* error) {
                    if (error) {
                        platform::SystemLog::error(logCategory, "ERROR fetching photosets: ", error->description);
                        // On an error the callback is never called; only readPhotosets calls it.
                        self.setEmptyPhotosetsString("unable to get photo sets");
                        self.reportError(*error);
                    } else if (response) {
                        self.readPhotosets(*response, callback);
                    }
                });
}

void FlickrDataModel::readPhotosets(const Value& response, const ChangedCallback& callback)
{
    FlickrReplyReader reader(response);
    const Value* photosets = reader.find({ "photosets" });
    if (!photosets && !reader.mismatched()) {
        platform::SystemLog::error(logCategory, "WARNING no photosets in response dict!");
        // The callback is not called here either.
        setEmptyPhotosetsString("unable to get photo sets");
        return;
    }
    std::vector<std::shared_ptr<FlickrPhotosetMetadata>> sets;
    for (const Value* entry : reader.elements(reader.findIn(photosets, { "photoset" }))) {
        const std::string* identifier = reader.text(entry, "id");
        const std::string* title = reader.text(reader.findIn(entry, { "title" }), "_text");
        const std::string* photos = reader.text(entry, "photos");
        const std::string* primary = reader.text(entry, "primary");
        if (reader.mismatched())
            break;
        // A set without a count, or with one that is no count, is left out like an empty one.
        const int64_t count = photos ? FlickrReplyReader::checkedCount(*photos).value_or(0) : 0;
        // Example: a count of "0", a missing count or an unreadable one gives 0, and the set is
        // skipped; "25" keeps the set with 25 photos.
        if (count == 0)
            continue;
        auto set = FlickrPhotosetMetadata::init();
        set->setCollectionID(identifier ? *identifier : std::string());
        set->setTitle(title ? platform::boundedUTF8(*title) : std::string());
        set->setNumPhotos(uint64_t(count));
        set->setPrimaryPhotoID(primary ? *primary : std::string());
        sets.push_back(std::move(set));
    }
    if (reader.mismatched()) {
        platform::SystemLog::error(logCategory, "EXCEPTION fetching photosets: ", FlickrReplyReader::descriptionForLog(response));
        return;
    }
    // Titles are not compared: a renamed set alone does not reload the rows.
    bool unchanged = sets.size() == m_photosetsMetadata.size();
    // The comparison is positional, so a reordering counts as a change. Example: [A:10, B:5]
    // against [B:5, A:10] is a change.
    for (size_t i = 0; unchanged && i < sets.size(); ++i) {
        const auto& was = *m_photosetsMetadata[i];
        const auto& now = *sets[i];
        unchanged = was.collectionID() == now.collectionID() && was.numPhotos() == now.numPhotos()
            && was.primaryPhotoID() == now.primaryPhotoID();
    }
    // The message is set whenever the reply has no non-empty sets, even if the list was already
    // empty.
    if (sets.empty())
        setEmptyPhotosetsString("no photo sets found");
    // When nothing changed, the old objects stay, their titles included.
    if (!unchanged)
        m_photosetsMetadata = std::move(sets);
    // The callback gets true only when the list was replaced.
    if (callback)
        callback(!unchanged);
}

std::shared_ptr<FlickrPhotosetMetadata> FlickrDataModel::photosetAtIndex(uint64_t index) const
{
    // An out-of-range index gives nullptr.
    return index < m_photosetsMetadata.size() ? m_photosetsMetadata[index] : nullptr;
}

std::optional<std::string> FlickrDataModel::titleOfPhotosetAtIndex(uint64_t index) const
{
    if (auto set = photosetAtIndex(index))
        return set->title();
    return std::nullopt;
}

// ---- Covers ----

void FlickrDataModel::fetchCoverForPhotoset_withCompletion(const std::shared_ptr<FlickrPhotosetMetadata>& photoset,
                                                           CoverCompletion completion)
{
    // With a null photoset, the completion is dropped and never called.
    if (!photoset)
        return;
    m_waitingCoverLookups.push_back({ photoset, std::move(completion) });
    startWaitingCoverLookups();
}

void FlickrDataModel::startWaitingCoverLookups()
{
    // Lookups start in first-in, first-out order until the model is suspended, the cap is reached
    // or the queue is empty. Example: with a cap of 2 and 5 queued, 2 start and 3 wait, and each
    // ended lookup starts one more.
    while (!m_coverLookupsSuspended && m_runningCoverLookups < maximumCoverLookups && !m_waitingCoverLookups.empty()) {
        CoverLookup lookup = std::move(m_waitingCoverLookups.front());
        m_waitingCoverLookups.pop_front();
        startCoverLookup(std::move(lookup));
    }
}

void FlickrDataModel::coverLookupEnded()
{
    // Each started lookup must reach this exactly once: from its completion, or from a call that
    // failed to start.
    --m_runningCoverLookups;
    startWaitingCoverLookups();
}

void FlickrDataModel::startCoverLookup(CoverLookup lookup)
{
    // The counter rises before the call, so a failed start's coverLookupEnded balances it.
    ++m_runningCoverLookups;
    auto request = newRequest();
    m_coverLookupRequests.insert(request);
    std::weak_ptr<FlickrDataModel> weak = weak_from_this();
    const std::string primary = lookup.photoset->primaryPhotoID();
    request->setCompletionBlock([weak, call = std::weak_ptr(request), generation = m_coverGeneration, primary,
                                 completion = std::move(lookup.completion)](std::optional<Value> response,
                                                                            std::optional<Error> error) {
        auto self = weak.lock();
        // A reply from before a cancel returns here without calling coverLookupEnded, because the
        // cancel already zeroed the running count.
        if (!self || generation != self->m_coverGeneration)
            return;
        if (auto owned = call.lock())
            self->m_coverLookupRequests.erase(owned);
        if (error) {
            platform::SystemLog::error(logCategory, "ERROR fetching photoset cover: ", error->description);
            self->reportError(*error);
        } else if (response) {
            FlickrReplyReader reader(*response);
            const auto sizes = reader.elements(reader.find({ "sizes", "size" }));
            // The threshold is in pixels. Example: a cover 80 points high on a scale-2 screen
            // gives 160.
            const float threshold
                = float(QMUIAppearance::coverImageSize().height * platform::UIScreen::mainScreen().scale());
            const Value* entry = FlickrReplyReader::coverSizeEntry(reader, sizes, threshold);
            const std::string* source = reader.text(entry, "source");
            // Only an address that httpsURL accepts is downloaded. Otherwise the completion is
            // never called.
            if (reader.mismatched())
                platform::SystemLog::error(logCategory, "EXCEPTION fetching photoset cover: ", FlickrReplyReader::descriptionForLog(*response));
            else if (auto url = source ? FlickrReplyReader::httpsURL(*source) : std::nullopt)
                self->downloadCover(*url, primary, completion);
        }
        // Every reply that gets past the generation check frees its slot here, error or not.
        self->coverLookupEnded();
    });
    // A lookup that does not start frees its slot at once, and its completion is dropped.
    if (!request->callAPIMethodWithGET_arguments("flickr.photos.getSizes", { { "photo_id", primary } })) {
        m_coverLookupRequests.erase(request);
        coverLookupEnded();
    }
}

void FlickrDataModel::downloadCover(const std::string& url, const std::string& primaryPhotoID, CoverCompletion completion)
{
    auto request = platform::HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
        url, platform::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, coverDownloadTimeout);
    request.httpShouldHandleCookies = false;
    request.httpShouldUsePipelining = true;
    // The response size and the decoded image are bounded by maximumCoverBytes and
    // maximumCoverPixelSide.
    request.maximumResponseBytes = maximumCoverBytes;
    auto operation = platform::HTTPRequestOperation::operationWithRequest(request, platform::HTTPResponseKind::Image, m_HTTPClient);
    operation->setMaximumImageSize(maximumCoverBytes, maximumCoverPixelSide);
    // The crop runs here, off the main thread.
    operation->setProcessingBlock([](platform::HTTPResponseObject& result) {
        // The image is centre-cropped to the cover size before it reaches the completion.
        if (result.image)
            result.image = UIImageScaleAndCrop::centerCroppedImageWithSize(result.image, QMUIAppearance::coverImageSize());
    });
    std::weak_ptr<FlickrDataModel> weak = weak_from_this();
    operation->setCompletionBlockWithSuccess_failure(
        [weak, primaryPhotoID, completion](platform::HTTPResponseObject& result) {
            auto self = weak.lock();
            // A success without an image ends here, and the completion is not called.
            if (!self || !result.image)
                return;
            auto cover = platform::UIImage::imageWithCGImage(result.image);
            // The cover is kept in memory and queued to the disk cache, both under the primary
            // photo ID, before the completion runs.
            self->storeCover(primaryPhotoID, cover);
            if (self->m_imageCache)
                self->m_imageCache->queueImage_withKey(cover, primaryPhotoID);
            if (completion)
                completion(cover);
        },
        [weak](const platform::HTTPResponse&, const Error& error) {
            // Failures are logged even after the model is gone, but reportError runs only while it
            // is alive. The completion is not called on failure.
            platform::SystemLog::error(logCategory, "photoset cover fetch ERROR ", error.description);
            if (auto self = weak.lock())
                self->reportError(error);
        });
    m_imageRequestOperationQueue->addOperation(operation);
}

void FlickrDataModel::storeCover(const std::string& primaryPhotoID, const std::shared_ptr<platform::UIImage>& cover)
{
    std::lock_guard lock(m_coverMutex);
    // Covers are keyed by primary photo ID, so two sets with the same primary photo share one
    // cover.
    m_coverForPhotoID[primaryPhotoID] = cover;
}

std::shared_ptr<platform::UIImage> FlickrDataModel::coverInMemory(const std::string& primaryPhotoID) const
{
    std::lock_guard lock(m_coverMutex);
    auto found = m_coverForPhotoID.find(primaryPhotoID);
    return found == m_coverForPhotoID.end() ? nullptr : found->second;
}

std::shared_ptr<platform::UIImage> FlickrDataModel::coverForIndex(uint64_t index)
{
    auto set = photosetAtIndex(index);
    if (!set)
        return nullptr;
    const std::string& primary = set->primaryPhotoID();
    // Covers are looked up in memory first, then in the image cache, whose hit is copied into
    // memory for the next call. The placeholder comes last. No fetch is started here.
    if (auto cover = coverInMemory(primary))
        return cover;
    if (m_imageCache && m_imageCache->hasImageForKey(primary)) {
        if (auto cover = m_imageCache->imageForKey(primary)) {
            storeCover(primary, cover);
            return cover;
        }
    }
    return QMUIAppearance::coverImagePlaceholder();
}

// ---- Queues ----

void FlickrDataModel::cancelAllPendingRequests()
{
    // The generation is bumped first, so any completion already on its way is ignored.
    ++m_coverGeneration;
    m_waitingCoverLookups.clear();
    // The set is moved out and cleared, so it is empty before any cancel runs; m_pendingRequests
    // is handled the same way below.
    auto lookups = std::move(m_coverLookupRequests);
    m_coverLookupRequests.clear();
    for (const auto& request : lookups)
        request->cancel();
    // Ignored completions never call coverLookupEnded, so the running count is reset here.
    m_runningCoverLookups = 0;
    m_imageRequestOperationQueue->cancelAllOperations();
    auto pending = std::move(m_pendingRequests);
    m_pendingRequests.clear();
    for (const auto& request : pending)
        request->cancel();
    // This clears a suspension, so a model cancelled while suspended accepts new lookups. The
    // waiting queue is empty by now, so nothing starts.
    resumeSuspendedRequests();
}

void FlickrDataModel::suspendAllPendingRequests()
{
    // Suspension holds only the waiting lookups and the queued downloads. Lookups already sent and
    // the calls in m_pendingRequests keep running.
    m_coverLookupsSuspended = true;
    m_imageRequestOperationQueue->setSuspended(true);
}

void FlickrDataModel::resumeSuspendedRequests()
{
    m_coverLookupsSuspended = false;
    m_imageRequestOperationQueue->setSuspended(false);
    // Lookups that queued up during the suspension start here, up to the cap.
    startWaitingCoverLookups();
}

// ---- Sources ----

std::shared_ptr<ExternalDataSource> FlickrDataModel::datasourceForPhotostreamWithFullsizeFetcher(
    std::shared_ptr<FullsizeFetcher> fetcher)
{
    // The source is given the count held at this moment, so one made before fetchCounts answers
    // gets the earlier value.
    return FlickrPhotostreamDataSource::initWithNumPhotos_context_fullsizeFetcher(m_numberOfPhotostreamPhotos, m_flickrContext,
                                                                                  std::move(fetcher), m_HTTPClient);
}

std::shared_ptr<ExternalDataSource> FlickrDataModel::datasourceForFavoritesWithFullsizeFetcher(
    std::shared_ptr<FullsizeFetcher> fetcher)
{
    return FlickrFavoritesDataSource::initWithNumPhotos_context_fullsizeFetcher(m_numberOfFavoritePhotos, m_flickrContext,
                                                                                std::move(fetcher), m_HTTPClient);
}

std::shared_ptr<ExternalDataSource> FlickrDataModel::datasourceForPhotoset_fullsizeFetcher(
    const std::shared_ptr<FlickrPhotosetMetadata>& photoset, std::shared_ptr<FullsizeFetcher> fetcher)
{
    return FlickrPhotosetDataSource::initWithMetadata_context_fullsizeFetcher(photoset, m_flickrContext, std::move(fetcher),
                                                                              m_HTTPClient);
}

std::shared_ptr<ExternalDataSource> FlickrDataModel::datasourceForPhotosetAtIndex_fullsizeFetcher(
    uint64_t index, std::shared_ptr<FullsizeFetcher> fetcher)
{
    auto set = photosetAtIndex(index);
    // An index past the list gives nullptr.
    return set ? datasourceForPhotoset_fullsizeFetcher(set, std::move(fetcher)) : nullptr;
}

std::shared_ptr<ExternalDataSource> FlickrDataModel::datasourceForTag_fullsizeFetcher(const std::string& tag,
                                                                                      std::shared_ptr<FullsizeFetcher> fetcher)
{
    const auto found = m_tagCounts.find(tag);
    // An empty tag, or one not in m_tagCounts, gives nullptr. A negative count is passed as 0, so
    // -3 becomes 0.
    if (tag.empty() || found == m_tagCounts.end())
        return nullptr;
    return FlickrTagDataSource::initWithTag_numPhotos_context_fullsizeFetcher(
        tag, uint64_t(std::max<int64_t>(0, found->second)), m_flickrContext, std::move(fetcher), m_HTTPClient);
}
