/*
 * Tests FlickrDataModel and the four collection sources it makes (set, tag, photostream and
 * favourites) against mocked REST replies: which methods and arguments they send, read back
 * through callsOf, and how they parse counts, set lists, photo pages and size lists. Cover lookups
 * are checked for their limits, their cancel and suspend behaviour and their memory and disk
 * cache. SetUp builds the model on the signed-in account's context and routes it through the
 * test's HTTP client; photoPage and setPage build reply bodies. Tests wait on the model's or a
 * source's idle state and end by advancing the clock 31 s so retry timers fire.
 */
#include "OnlineServicesTestSupport.h"

#include "FlickrBrowseTestSupport.h"

#include "FlickrCollectionDataSource.h"
#include "FlickrDataModel.h"
#include "FlickrFavoritesDataSource.h"
#include "FlickrPhotosetDataSource.h"
#include "FlickrPhotosetMetadata.h"
#include "FlickrPhotostreamDataSource.h"
#include "FlickrTagDataSource.h"
#include "FullsizeFetcher.h"
#include "ImageCache.h"
#include "NotificationObserverToken.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIImage.h"

#include <gtest/gtest.h>


using namespace platform;
using namespace tavric::test;


// A browse model on the signed-in account's context.
class FlickrBrowseTest : public FlickrBrowseFixture {
protected:
    void SetUp() override
    {
        FlickrBrowseFixture::SetUp();
        // The model takes the account manager's context and the manager itself; the manager is
        // told of failed calls, as AFailedCallIsToldToTheAccountManager checks.
        model = FlickrDataModel::initWithContext_authorizationManager(manager->flickrContext(), manager);
        // The model gets the client as a raw pointer, so TearDown releases the model before the
        // fixture tears down what it points to.
        model->setHTTPClientForTesting(client.get());
    }
    void TearDown() override
    {
        model.reset();
        FlickrBrowseFixture::TearDown();
    }

    bool modelIdle()
    {
        return runUntil([&] { return model->isFinishedFetchingData(); });
    }
    // photoPage(2) gives photos 5000 and 5001 with total 2, page 1 of 1 and 60 per page; extra is
    // placed after the photos, inside the element.
    static std::string photoPage(int count, int firstID = 5000, const std::string& extra = {})
    {
        std::string photos;
        for (int i = 0; i < count; ++i)
            photos += "<photo id=\"" + std::to_string(firstID + i)
                + "\" owner=\"12345678@N00\" secret=\"abc123\" server=\"4242\" farm=\"7\" title=\"p\" />";
        return rspOK("<photos page=\"1\" pages=\"1\" perpage=\"60\" total=\"" + std::to_string(count) + "\">" + photos + extra
                     + "</photos>");
    }
    // Turns photoPage's reply into one for set 72157600000000001 by rewriting the opening and
    // closing tags of the outer element; the photo elements are unchanged.
    static std::string setPage(int count, int firstID = 5000)
    {
        std::string page = photoPage(count, firstID);
        const auto open = page.find("<photos ");
        page.replace(open, 7, "<photoset id=\"72157600000000001\"");
        page.replace(page.rfind("</photos>"), 9, "</photoset>");
        return page;
    }

    std::shared_ptr<FlickrDataModel> model;
    // RecordingFetcher keeps in urls each address a tapped photo hands it, an empty optional
    // included.
    std::shared_ptr<RecordingFetcher> fetcher = std::make_shared<RecordingFetcher>();
};

TEST_F(FlickrBrowseTest, CountsAndTagsArriveAndAreObserved)
{
    reply("flickr.people.getPhotos", flickrFixture("photostream-count.xml"));
    reply("flickr.favorites.getList", flickrFixture("favorites-count.xml"));
    reply("flickr.tags.getListUserPopular", flickrFixture("tags.xml"));
    std::map<std::string, int> heard;
    std::vector<std::unique_ptr<NotificationObserverToken>> tokens;
    // One observer for each of the three keys; each must fire exactly once for the single fetch
    // below.
    for (const char* key : { FlickrDataModel::numberOfPhotostreamPhotosKey, FlickrDataModel::numberOfFavoritePhotosKey,
                             FlickrDataModel::tagCountsKey })
        tokens.push_back(model->addObserverForKeyPath(key, KeyValueObservable::None,
                                                      [&](const std::string& name, bool) { ++heard[name]; }));
    model->fetchCounts();
    // fetchCounts starts its calls and returns at once, so the model is busy right after the call.
    EXPECT_FALSE(model->isFinishedFetchingData());
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(model->numberOfPhotostreamPhotos(), 700u);
    EXPECT_EQ(model->numberOfFavoritePhotos(), 3u);
    const std::map<std::string, int64_t> tags { { "beach", 12 }, { "Apple", 1 }, { "zebra", 5 }, { "apricot", 2 }, { "broken", 0 } };
    // The tag without text is left out, and "broken", whose count is not a number, stays listed
    // with 0.
    EXPECT_EQ(model->tagCounts(), tags) << "the empty tag has no text; a count that is none counts as missing (0)";
    EXPECT_EQ(heard[FlickrDataModel::numberOfPhotostreamPhotosKey], 1);
    EXPECT_EQ(heard[FlickrDataModel::numberOfFavoritePhotosKey], 1);
    EXPECT_EQ(heard[FlickrDataModel::tagCountsKey], 1);
    const auto photostream = callsOf("flickr.people.getPhotos");
    ASSERT_EQ(photostream.size(), 1u);
    // per_page 0 asks for the total without any photos; the tag list asks for up to 9999 tags.
    EXPECT_EQ(photostream[0], (nlohmann::json { { "media", "photos" }, { "user_id", "me" }, { "per_page", "0" } }));
    EXPECT_EQ(callsOf("flickr.tags.getListUserPopular")[0], (nlohmann::json { { "count", "9999" } }));

    // Tags accumulate: one the service no longer lists keeps its count, others take the new one.
    reply("flickr.tags.getListUserPopular",
          rspOK("<who id=\"x\"><tags><tag count=\"13\">beach</tag><tag count=\"7\">new</tag></tags></who>"));
    // The new list is merged into the old: beach goes from 12 to 13, "new" is added at 7, and
    // zebra, no longer listed, keeps 5.
    model->fetchCounts();
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(model->tagCounts().at("beach"), 13);
    EXPECT_EQ(model->tagCounts().at("new"), 7);
    EXPECT_EQ(model->tagCounts().at("zebra"), 5);
}

TEST_F(FlickrBrowseTest, ACountThatIsNoCountLeavesTheValueAsItWas)
{
    model->setNumberOfPhotostreamPhotos(42);
    reply("flickr.favorites.getList", rspFail(1, "nope"));
    reply("flickr.tags.getListUserPopular", rspOK("<who id=\"x\"><tags>text</tags></who>"));
    // Negative, non-numeric, exponent, beyond 64 bits and 2^31: each total is refused and the
    // count set before stays at 42.
    for (const char* total : { "-1", "abc", "1e9", "12345678901234567890", "2147483648" }) {
        SCOPED_TRACE(total);
        reply("flickr.people.getPhotos", rspOK(std::string("<photos total=\"") + total + "\" />"));
        model->fetchCounts();
        ASSERT_TRUE(modelIdle());
        EXPECT_EQ(model->numberOfPhotostreamPhotos(), 42u);
    }
    reply("flickr.people.getPhotos", rspOK("<photos page=\"1\" />"));
    model->fetchCounts();
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(model->numberOfPhotostreamPhotos(), 42u) << "total missing";
    // 2147483647, one below the refused 2147483648, is the largest total accepted.
    reply("flickr.people.getPhotos", rspOK("<photos total=\"2147483647\" />"));
    model->fetchCounts();
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(model->numberOfPhotostreamPhotos(), 2147483647u);
    // The failed favourites call leaves that count at 0.
    EXPECT_EQ(model->numberOfFavoritePhotos(), 0u);
    EXPECT_TRUE(model->tagCounts().empty()) << "tags as text are no tags";
}

TEST_F(FlickrBrowseTest, TheSetListChangesOnlyWithItsIdentifiersCountsOrCovers)
{
    // Before any set list has come, the section's empty text is "Loading".
    EXPECT_EQ(model->emptyPhotosetsString(), "Loading");
    std::vector<bool> changes;
    auto record = [&](bool changed) { changes.push_back(changed); };
    reply("flickr.photosets.getList", flickrFixture("photosets.xml"));
    model->fetchPhotosetsWithChangedCallback(record);
    ASSERT_TRUE(modelIdle());
    // The first list counts as a change, so the callback gets true once.
    ASSERT_EQ(changes, std::vector<bool> { true });
    ASSERT_EQ(model->photosetsMetadata().size(), 3u) << "sets of 0 and -3 photos are left out";
    EXPECT_EQ(model->photosetsMetadata()[0]->title(), "Holiday");
    EXPECT_EQ(model->photosetsMetadata()[0]->numPhotos(), 600u);
    EXPECT_EQ(model->photosetsMetadata()[0]->primaryPhotoID(), "1001");
    EXPECT_EQ(model->photosetsMetadata()[1]->title(), "Portrait");
    EXPECT_EQ(model->photosetsMetadata()[2]->title(), "") << "a set without a title";
    EXPECT_EQ(model->titleOfPhotosetAtIndex(1), "Portrait");
    // Index 3 is one past the three sets; every per-index lookup answers with nothing rather than
    // failing.
    EXPECT_EQ(model->titleOfPhotosetAtIndex(3), std::nullopt) << "nothing past the end";
    EXPECT_EQ(model->photosetAtIndex(3), nullptr);
    EXPECT_EQ(model->coverForIndex(3), nullptr);
    EXPECT_EQ(model->datasourceForPhotosetAtIndex_fullsizeFetcher(3, fetcher), nullptr);

    // Titles alone: no change, the old titles stay.
    std::string renamed = flickrFixture("photosets.xml");
    // Only the first set's title changes (to 10000 characters); ids, counts and covers are the
    // same, so the list counts as unchanged and the old title stays.
    renamed.replace(renamed.find("Holiday"), 7, std::string(10000, 'H'));
    reply("flickr.photosets.getList", renamed);
    model->fetchPhotosetsWithChangedCallback(record);
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(changes.back(), false);
    EXPECT_EQ(model->photosetsMetadata()[0]->title(), "Holiday");

    const struct {
        const char* from;
        const char* to;
    } changesMade[] = { { "photos=\"600\"", "photos=\"601\"" }, { "primary=\"1004\"", "primary=\"1104\"" },
                        { "id=\"72157600000000001\"", "id=\"72157600000000009\"" } };
    // Each run changes one thing the model compares (a count, 600 to 601; a cover id, 1004 to
    // 1104; a set id) and must report a change.
    for (const auto& change : changesMade) {
        std::string changed = flickrFixture("photosets.xml");
        changed.replace(changed.find(change.from), std::strlen(change.from), change.to);
        reply("flickr.photosets.getList", changed);
        model->fetchPhotosetsWithChangedCallback(record);
        ASSERT_TRUE(modelIdle());
        EXPECT_EQ(changes.back(), true) << change.to;
    }
    // A changed list takes its titles, each kept at 256 characters at most.
    renamed.replace(renamed.find("photos=\"600\""), 12, "photos=\"602\"");
    reply("flickr.photosets.getList", renamed);
    model->fetchPhotosetsWithChangedCallback(record);
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(changes.back(), true);
    EXPECT_EQ(model->photosetsMetadata()[0]->title(), std::string(256, 'H'));
    // Restores the fixture's list so the malformed replies below start from three known sets.
    reply("flickr.photosets.getList", flickrFixture("photosets.xml"));
    model->fetchPhotosetsWithChangedCallback(record);
    ASSERT_TRUE(modelIdle());

    // Elements of other kinds change nothing and call nothing; a failure says so in the set section.
    const size_t heard = changes.size();
    // A title given as an attribute and photosets given as text: neither reply calls the callback,
    // and the three sets and the "Loading" text stay.
    for (const std::string& malformed :
         { rspOK("<photosets><photoset id=\"1\" photos=\"3\" title=\"an attribute\" /></photosets>"),
           std::string("<?xml version=\"1.0\" ?><rsp stat=\"ok\" photosets=\"text\" />") }) {
        reply("flickr.photosets.getList", malformed);
        model->fetchPhotosetsWithChangedCallback(record);
        ASSERT_TRUE(modelIdle());
    }
    EXPECT_EQ(changes.size(), heard);
    EXPECT_EQ(model->photosetsMetadata().size(), 3u);
    EXPECT_EQ(model->emptyPhotosetsString(), "Loading");
    // A reply without a set list makes the empty text say the sets could not be fetched.
    reply("flickr.photosets.getList", rspOK("<nothing />"));
    model->fetchPhotosetsWithChangedCallback(record);
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(model->emptyPhotosetsString(), "unable to get photo sets");
    // A set of 0 photos and one without a count are both left out, giving an empty list, reported
    // as a change, with the no-sets text.
    reply("flickr.photosets.getList", rspOK("<photosets><photoset id=\"1\" photos=\"0\" /><photoset id=\"2\" /></photosets>"));
    model->fetchPhotosetsWithChangedCallback(record);
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(changes.back(), true);
    EXPECT_TRUE(model->photosetsMetadata().empty());
    EXPECT_EQ(model->emptyPhotosetsString(), "no photo sets found") << "sets of 0 photos or none are no sets";
}

TEST_F(FlickrBrowseTest, AFailedCallIsToldToTheAccountManager)
{
    // The service's "invalid token" signs the user out.
    reply("flickr.photosets.getList", rspFail(98, "Invalid auth token"));
    // Any callback here fails the test, since a failed call must not report a change.
    model->fetchPhotosetsWithChangedCallback([](bool) { ADD_FAILURE() << "no callback on a failure"; });
    ASSERT_TRUE(modelIdle());
    EXPECT_EQ(model->emptyPhotosetsString(), "unable to get photo sets");
    // After error 98 the manager no longer reports the account authorized for activity 0.
    EXPECT_FALSE(manager->isAuthorizedForActivity(0));
}

// One table over the four sources: each names itself and asks its method with its arguments, the
// page of a location counted in pages of 60 from 1.
TEST_F(FlickrBrowseTest, EachSourceAsksItsMethodWithItsArguments)
{
    auto set = FlickrPhotosetMetadata::init();
    set->setCollectionID("72157600000000001");
    set->setTitle("Holiday");
    set->setNumPhotos(600);
    model->setTagCounts({ { "beach", 300 } });
    model->setNumberOfPhotostreamPhotos(700);
    model->setNumberOfFavoritePhotos(250);
    const struct {
        const char* name;
        std::function<std::shared_ptr<ExternalDataSource>()> make;
        const char* pageMethod;
        nlohmann::json pageArguments;
        const char* countMethod;
        nlohmann::json countArguments;
    } cases[] = {
        { "FlickrPhotosetDataSource", [&] { return model->datasourceForPhotoset_fullsizeFetcher(set, fetcher); },
          "flickr.photosets.getPhotos", { { "media", "photos" }, { "photoset_id", "72157600000000001" } },
          "flickr.photosets.getInfo", { { "photoset_id", "72157600000000001" } } },
        { "FlickrTagDataSource", [&] { return model->datasourceForTag_fullsizeFetcher("beach", fetcher); },
          "flickr.people.getPhotos", { { "media", "photos" }, { "user_id", "me" }, { "tags", "beach" } },
          "flickr.tags.getListUserPopular", { { "count", "9999" } } },
        { "FlickrPhotostreamDataSource", [&] { return model->datasourceForPhotostreamWithFullsizeFetcher(fetcher); },
          "flickr.people.getPhotos", { { "media", "photos" }, { "user_id", "me" } },
          "flickr.people.getPhotos", { { "media", "photos" }, { "user_id", "me" }, { "per_page", "0" } } },
        { "FlickrFavoritesDataSource", [&] { return model->datasourceForFavoritesWithFullsizeFetcher(fetcher); },
          "flickr.favorites.getList", { { "media", "photos" } },
          "flickr.favorites.getList", { { "media", "photos" }, { "per_page", "0" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::dynamic_pointer_cast<FlickrCollectionDataSource>(c.make());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->name(), c.name);
        // Pages hold 60 photos, so location L is asked as page L / 60 + 1.
        EXPECT_EQ(source->pageSize(), 60u);
        auto pageArguments = c.pageArguments;
        pageArguments["page"] = "1";
        pageArguments["per_page"] = "60";
        ASSERT_TRUE(runUntil([&] { return source->pendingRequestCount() == 0; }));
        ASSERT_FALSE(callsOf(c.pageMethod).empty());
        // Making a source asks for its first page at once: page 1, per_page 60.
        EXPECT_EQ(callsOf(c.pageMethod).back(), pageArguments) << "the first page at creation";

        // Location 120 gives 120 / 60 + 1 = 3, so the next page call must carry page 3.
        source->requestPhotoMetadataForRange({ 120, 60 });
        ASSERT_TRUE(runUntil([&] { return source->pendingRequestCount() == 0; }));
        pageArguments["page"] = "3";
        EXPECT_EQ(callsOf(c.pageMethod).back(), pageArguments) << "location 120 is page 3";

        source->fetchNumberOfPhotosWithCompletion([](uint64_t, std::optional<Error>) { });
        ASSERT_TRUE(runUntil([&] { return source->pendingRequestCount() == 0; }));
        // Sets ask getInfo for their count, tags read their own entry from the tag list, and
        // photostream and favourites repeat the page method with per_page 0.
        EXPECT_EQ(callsOf(c.countMethod).back(), c.countArguments);
        source->cancelFetching();
    }
    // Only "beach" is in the model's tag counts, so an unknown or empty tag gets no source.
    EXPECT_EQ(model->datasourceForTag_fullsizeFetcher("unknown", fetcher), nullptr);
    EXPECT_EQ(model->datasourceForTag_fullsizeFetcher("", fetcher), nullptr);
    loop.advance(31);
}

TEST_F(FlickrBrowseTest, EachSourceReadsItsCount)
{
    auto set = FlickrPhotosetMetadata::init();
    set->setCollectionID("72157600000000001");
    set->setNumPhotos(1);
    model->setTagCounts({ { "beach", 1 } });
    struct Case {
        const char* name;
        std::string method;
        std::string reply;
        // An empty count means the completion must never be called.
        std::optional<uint64_t> count; // nothing: no answer
    };
    const std::vector<Case> cases {
        { "set", "flickr.photosets.getInfo", rspOK("<photoset id=\"1\" photos=\"61\" />"), 61 },
        { "set", "flickr.photosets.getInfo", rspOK("<photoset id=\"1\" photos=\"-1\" />"), 0 },
        { "set", "flickr.photosets.getInfo", rspOK("<photoset id=\"1\" />"), 0 },
        { "set", "flickr.photosets.getInfo", rspOK("<photoset>text</photoset><photoset>x</photoset>"), std::nullopt },
        { "tag", "flickr.tags.getListUserPopular", flickrFixture("tags.xml"), 12 },
        { "tag", "flickr.tags.getListUserPopular", rspOK("<who><tags><tag count=\"3\">other</tag></tags></who>"), 0 },
        { "tag", "flickr.tags.getListUserPopular", rspOK("<who />"), std::nullopt },
        { "photostream", "flickr.people.getPhotos", flickrFixture("photostream-count.xml"), 700 },
        { "photostream", "flickr.people.getPhotos", rspOK("<photos total=\"1e9\" />"), std::nullopt },
        { "favourites", "flickr.favorites.getList", flickrFixture("favorites-count.xml"), 3 },
        { "favourites", "flickr.favorites.getList", rspOK("<photos />"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reply);
        reply(c.method, c.reply);
        std::shared_ptr<ExternalDataSource> made;
        const std::string kind = c.name;
        if (kind == "set")
            made = model->datasourceForPhotoset_fullsizeFetcher(set, fetcher);
        else if (kind == "tag")
            made = model->datasourceForTag_fullsizeFetcher("beach", fetcher);
        else if (kind == "photostream")
            made = model->datasourceForPhotostreamWithFullsizeFetcher(fetcher);
        else
            made = model->datasourceForFavoritesWithFullsizeFetcher(fetcher);
        // The factory branch above decides the type, so a static cast is used here.
        auto source = std::static_pointer_cast<FlickrCollectionDataSource>(made);
        // Waits out the first-page call made at creation so the count call below is the only one
        // pending.
        ASSERT_TRUE(runUntil([&] { return source->pendingRequestCount() == 0; }));
        std::optional<uint64_t> answered;
        int answers = 0;
        source->fetchNumberOfPhotosWithCompletion([&](uint64_t count, std::optional<Error> error) {
            ++answers;
            EXPECT_FALSE(error);
            answered = count;
        });
        ASSERT_TRUE(runUntil([&] { return source->pendingRequestCount() == 0; }));
        EXPECT_EQ(answered, c.count);
        // An answer carries no error, and at most one answer comes for a fetch.
        EXPECT_LE(answers, 1);
        source->cancelFetching();
    }
    loop.advance(31);
}

TEST_F(FlickrBrowseTest, PageRepliesBecomeRecordsOfWellFormedPhotosOnly)
{
    auto set = FlickrPhotosetMetadata::init();
    set->setCollectionID("72157600000000001");
    set->setNumPhotos(60);
    struct Case {
        const char* name;
        std::string reply;
        size_t records;
        bool failed;
    };
    // Each of these nine photos lacks one of id, farm, server or secret, or has an id, secret,
    // server or farm containing a slash, a dot or letters where digits belong.
    const std::string bad = "<photo id=\"9001\" secret=\"abc\" server=\"4242\" />"
                            "<photo id=\"9002\" secret=\"abc\" farm=\"7\" />"
                            "<photo id=\"9003\" server=\"4242\" farm=\"7\" />"
                            "<photo secret=\"abc\" server=\"4242\" farm=\"7\" />"
                            "<photo id=\"../9004\" secret=\"abc\" server=\"4242\" farm=\"7\" />"
                            "<photo id=\"9005/x\" secret=\"abc\" server=\"4242\" farm=\"7\" />"
                            "<photo id=\"9006\" secret=\"a/b\" server=\"4242\" farm=\"7\" />"
                            "<photo id=\"9007\" secret=\"abc\" server=\"42.42\" farm=\"7\" />"
                            "<photo id=\"9008\" secret=\"abc\" server=\"4242\" farm=\"x\" />";
    const std::vector<Case> cases {
        { "a full page", setPage(60), 60, false },
        { "one photo as one element", setPage(1), 1, false },
        { "photos without or with malformed id, farm, server or secret are left out", [&] {
              std::string page = setPage(3);
              page.insert(page.find("</photoset>"), bad);
              return page;
          }(), 3, false },
        { "the photo list as text is an empty list", rspOK("<photoset id=\"1\" photo=\"text\" />"), 0, false },
        { "photos without attributes are left out", rspOK("<photoset><photo>a</photo><photo>b</photo></photoset>"), 0, false },
        { "the photo list missing", rspOK("<other />"), 0, true },
        { "the set as text", "<?xml version=\"1.0\" ?><rsp stat=\"ok\" photoset=\"text\" />", 0, true },
        { "a failure", rspFail(1, "Photoset not found"), 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply("flickr.photosets.getPhotos", c.reply);
        reply("flickr.photosets.getInfo", rspOK("<photoset photos=\"60\" />"));
        auto source = std::static_pointer_cast<FlickrCollectionDataSource>(model->datasourceForPhotoset_fullsizeFetcher(set, fetcher));
        ASSERT_TRUE(runUntil([&] { return source->pendingRequestCount() == 0; }));
        // Records kept are only well formed photos, keyed by their index in the set.
        EXPECT_EQ(source->metadataForIndex().size(), c.records);
        if (c.failed) {
            // A failed page leaves the count at the set's 60 and lengthens the pause before the
            // next try beyond the initial one.
            EXPECT_EQ(source->numPhotos(), 60u) << "a failed page keeps the count";
            EXPECT_GT(source->pauseBeforeRetryOnMetadataRequestFailure(), ExternalDataSource::initialRetryPause);
        } else {
            // A page that parsed keeps only as many photos as it listed, so the count drops from
            // 60 to, say, 3.
            EXPECT_EQ(source->numPhotos(), c.records) << "a short page cuts the count to the photos known";
        }
        for (const auto& [index, record] : source->metadataForIndex()) {
            ASSERT_TRUE(record.photoID());
            // Each record is cached as "flickr-" plus its id, its thumbnail address is built from
            // farm, server, id and secret with the "_q" suffix, and it has no full-size address
            // until tapped.
            EXPECT_EQ(record.cacheKey(), "flickr-" + *record.photoID());
            EXPECT_EQ(record.thumbnailURL(), "https://farm7.static.photos.test/4242/" + *record.photoID() + "_abc123_q.jpg");
            EXPECT_FALSE(record.fullsizeURL());
        }
        source->cancelFetching();
    }
    loop.advance(31);
}

TEST_F(FlickrBrowseTest, ALongPageStoresNoMoreThanTheCount)
{
    auto set = FlickrPhotosetMetadata::init();
    set->setCollectionID("72157600000000001");
    set->setNumPhotos(60);
    // 20 000 photos fit the reply cap and are cut to the count; 100 000 pass it and fail.
    for (const int photos : { 20000, 100000 }) {
        SCOPED_TRACE(photos);
        reply("flickr.photosets.getPhotos", setPage(photos));
        auto source = std::static_pointer_cast<FlickrCollectionDataSource>(model->datasourceForPhotoset_fullsizeFetcher(set, fetcher));
        // Suspending right after creation holds back thumbnail downloads, so at most the 60 stored
        // records could have been downloaded.
        source->suspendFetching();
        ASSERT_TRUE(runUntil([&] { return source->pendingRequestCount() == 0; }));
        EXPECT_EQ(source->metadataForIndex().size(), photos == 20000 ? 60u : 0u);
        EXPECT_LE(source->downloadCount(), 60u);
        source->cancelFetching();
    }
    loop.advance(31);
}

TEST_F(FlickrBrowseTest, ATappedPhotoOpensAtTheChosenSize)
{
    auto set = FlickrPhotosetMetadata::init();
    set->setCollectionID("72157600000000001");
    // Two photos, 5000 and 5001; index 1 is 5001, the photo_id each sizes call must carry.
    set->setNumPhotos(2);
    reply("flickr.photosets.getPhotos", setPage(2));
    auto source = std::static_pointer_cast<FlickrCollectionDataSource>(model->datasourceForPhotoset_fullsizeFetcher(set, fetcher));
    source->suspendFetching();
    ASSERT_TRUE(runUntil([&] { return source->metadataForIndex().size() == 2; }));

    const struct {
        const char* name;
        std::string reply;
        std::optional<std::string> url;
    } cases[] = {
        { "the Original above 2560 gives way to Large", flickrFixture("sizes.xml"), "https://farm7.static.photos.test/4242/1001_abc123_b.jpg" },
        { "no size", rspOK("<sizes />"), std::nullopt },
        { "sources of other schemes",
          rspOK("<sizes><size label=\"Large\" source=\"http://x.test/a.jpg\" /><size label=\"Medium\" source=\"file:///etc/passwd\" />"
                "<size label=\"Small\" width=\"NaN\" height=\"-1\" source=\"javascript:alert(1)\" /></sizes>"),
          std::nullopt },
        { "sizes as text", rspOK("<sizes><size>a</size><size>b</size></sizes>"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply("flickr.photos.getSizes", c.reply);
        fetcher->urls.clear();
        source->selectedImageAtIndex(1);
        ASSERT_TRUE(runUntil([&] { return source->sizeRequestCount() == 0; }));
        // The fetcher is called once per tap even when no size fits, with an empty optional then.
        ASSERT_EQ(fetcher->urls.size(), 1u) << "the fetcher is called once, with or without an address";
        EXPECT_EQ(fetcher->urls[0], c.url);
        EXPECT_EQ(callsOf("flickr.photos.getSizes").back(), (nlohmann::json { { "photo_id", "5001" } }));
    }

    // A failed lookup is only logged; an index without a description asks nothing.
    fetcher->urls.clear();
    reply("flickr.photos.getSizes", rspFail(1, "Photo not found"));
    source->selectedImageAtIndex(0);
    ASSERT_TRUE(runUntil([&] { return source->sizeRequestCount() == 0; }));
    // Index 7 has no record, so nothing is asked and no size request is counted.
    source->selectedImageAtIndex(7);
    EXPECT_EQ(source->sizeRequestCount(), 0u);

    // Cancelling while a lookup runs drops it: the tap has no effect.
    reply("flickr.photos.getSizes", flickrFixture("sizes.xml"));
    hold("rest:flickr.photos.getSizes");
    source->selectedImageAtIndex(0);
    EXPECT_EQ(source->sizeRequestCount(), 1u);
    // Four table taps and the failed lookup made five sizes calls; this held one is the sixth, so
    // waiting for six means it reached the service.
    ASSERT_TRUE(runUntil([&] { return callsOf("flickr.photos.getSizes").size() == 6; }));
    // Cancelling drops the running lookup from the count at once, before its reply exists.
    source->cancelFetching();
    EXPECT_EQ(source->sizeRequestCount(), 0u);
    release();
    ASSERT_TRUE(runUntil([&] { return callsOf("flickr.photos.getSizes").size() >= 6; }));
    loop.advance(1);
    // The held reply arrives after the cancel and is ignored, so the fetcher is never called.
    EXPECT_TRUE(fetcher->urls.empty());
}

TEST_F(FlickrBrowseTest, LateRepliesAfterTheSourceIsGoneChangeNothing)
{
    auto set = FlickrPhotosetMetadata::init();
    set->setCollectionID("72157600000000001");
    set->setNumPhotos(60);
    reply("flickr.photosets.getPhotos", setPage(60));
    hold("rest:flickr.photosets.getPhotos");
    auto source = model->datasourceForPhotoset_fullsizeFetcher(set, fetcher);
    std::weak_ptr<ExternalDataSource> gone = source;
    // Waits until the held page call has reached the service, so the source is released while that
    // call is still running.
    ASSERT_TRUE(runUntil([&] { return peaks().contains("rest:flickr.photosets.getPhotos"); }));
    source->cancelFetching();
    source.reset();
    // The weak pointer expires right after the reset, so the pending call holds no strong
    // reference to the source.
    EXPECT_TRUE(gone.expired()) << "a running call keeps no source alive";
    release();
    // The late reply is delivered with no source left to update.
    loop.advance(1);
}

// Cover lookups are counted on the main thread: at most 4 at the service and 8 downloads at once;
// a cancel drops the waiting ones and leaves nothing blocked.
TEST_F(FlickrBrowseTest, CoverLookupsAndDownloadsAreLimited)
{
    std::string sets;
    // Twelve sets with covers 2000 to 2011, three photos each, so every set is kept.
    for (int i = 0; i < 12; ++i)
        sets += "<photoset id=\"7215760000000" + std::to_string(1000 + i) + "\" primary=\"" + std::to_string(2000 + i)
            + "\" photos=\"3\"><title>Set " + std::to_string(i) + "</title></photoset>";
    reply("flickr.photosets.getList", rspOK("<photosets>" + sets + "</photosets>"));
    reply("flickr.photos.getSizes", flickrFixture("sizes.xml"));
    serveThumbnails();
    model->fetchPhotosetsWithChangedCallback(nullptr);
    ASSERT_TRUE(modelIdle());
    ASSERT_EQ(model->photosetsMetadata().size(), 12u);

    // With the sizes calls held, 4 lookups start and the other 8 wait in the model, and the
    // service sees at most 4 at once.
    hold("rest:flickr.photos.getSizes");
    int covers = 0;
    for (const auto& set : model->photosetsMetadata())
        model->fetchCoverForPhotoset_withCompletion(set, [&](std::shared_ptr<UIImage> cover) {
            ++covers;
            ASSERT_NE(cover, nullptr);
            EXPECT_EQ(cover->size().width, QMUIAppearance::coverImageSize().width);
        });
    EXPECT_EQ(model->runningCoverLookups(), 4);
    EXPECT_EQ(model->waitingCoverLookups(), 8u);
    ASSERT_TRUE(runUntil([&] { return peaks().value("rest:flickr.photos.getSizes", 0) == 4; }));

    // Holding downloads while the lookups finish lets all 12 reach the download stage, where at
    // most 8 may run together.
    hold("static");
    release("rest:flickr.photos.getSizes");
    ASSERT_TRUE(runUntil([&] { return callsOf("flickr.photos.getSizes").size() == 12; }));
    ASSERT_TRUE(runUntil([&] { return model->runningCoverLookups() == 0; }));
    ASSERT_TRUE(runUntil([&] { return peaks().value("static", 0) == 8; }));
    release();
    // Each of the 12 completions gets an image scaled to the cover width.
    ASSERT_TRUE(runUntil([&] { return covers == 12; }));
    EXPECT_EQ(peaks().value("rest:flickr.photos.getSizes", 0), 4);
    EXPECT_EQ(peaks().value("static", 0), 8);
    EXPECT_EQ(model->coverForIndex(0)->size().width, QMUIAppearance::coverImageSize().width);
    model->imageCache()->waitUntilAllWritesFinished();
    // The first set's cover is stored under its primary photo id, 2000.
    EXPECT_TRUE(model->imageCache()->hasImageForKey("2000")) << "covers are kept on disk by their photo id";

    // A cancel while lookups are held drops the waiting ones; the held replies find nothing.
    hold("rest:flickr.photos.getSizes");
    for (const auto& set : model->photosetsMetadata())
        model->fetchCoverForPhotoset_withCompletion(set, [&](std::shared_ptr<UIImage>) { ++covers; });
    // Cancelling with 4 lookups held and 8 waiting clears both counts and the download queue; the
    // held replies, once released, call no completion, so covers stays 12.
    model->cancelAllPendingRequests();
    EXPECT_EQ(model->runningCoverLookups(), 0);
    EXPECT_EQ(model->waitingCoverLookups(), 0u);
    EXPECT_EQ(model->imageRequestOperationQueue()->operationCount(), 0u);
    release();
    loop.advance(1);
    EXPECT_EQ(covers, 12);

    // Suspended, no lookup starts; resumed, they do.
    model->suspendAllPendingRequests();
    model->fetchCoverForPhotoset_withCompletion(model->photosetsMetadata()[0], [&](std::shared_ptr<UIImage>) { ++covers; });
    EXPECT_EQ(model->runningCoverLookups(), 0);
    model->resumeSuspendedRequests();
    EXPECT_EQ(model->runningCoverLookups(), 1);
    ASSERT_TRUE(runUntil([&] { return covers == 13; }));
}

TEST_F(FlickrBrowseTest, ACoverComesFromMemoryThenDiskThenThePlaceholder)
{
    reply("flickr.photosets.getList", flickrFixture("photosets.xml"));
    model->fetchPhotosetsWithChangedCallback(nullptr);
    ASSERT_TRUE(modelIdle());
    // Nothing cached for the first set's cover yet, so the placeholder is returned.
    EXPECT_EQ(model->coverForIndex(0), QMUIAppearance::coverImagePlaceholder());
    auto stored = UIImage::imageWithData(std::span<const uint8_t>(thumbnailJPEG));
    // The second set's cover id is 1004, so an image stored under that key is found on disk.
    model->imageCache()->queueImage_withKey(stored, "1004");
    model->imageCache()->waitUntilAllWritesFinished();
    auto fromDisk = model->coverForIndex(1);
    ASSERT_NE(fromDisk, nullptr);
    EXPECT_NE(fromDisk, QMUIAppearance::coverImagePlaceholder());
    // The second read returns the same image object, taken from memory rather than disk.
    EXPECT_EQ(model->coverForIndex(1), fromDisk) << "kept in memory once read";

    // Covers whose size list has nothing usable stay the placeholder.
    reply("flickr.photos.getSizes", rspOK("<sizes><size label=\"Large\" width=\"500\" height=\"500\" source=\"http://x.test/a.jpg\" /></sizes>"));
    int covers = 0;
    model->fetchCoverForPhotoset_withCompletion(model->photosetsMetadata()[0], [&](std::shared_ptr<UIImage>) { ++covers; });
    ASSERT_TRUE(runUntil([&] { return model->runningCoverLookups() == 0; }));
    loop.advance(1);
    EXPECT_EQ(covers, 0);
    EXPECT_EQ(model->coverForIndex(0), QMUIAppearance::coverImagePlaceholder());
}
