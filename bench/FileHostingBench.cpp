// The file-hosting service's folder page and upload against the fake service of the tests
// (HTTPS on 127.0.0.1, every reply held 30 ms), started once by the benchmark and used by every
// process it starts. Each process signs in through the fake's own sign-in, as a user would.
//
// Cold folder: a folder of 500 photos opened on an empty thumbnail cache until the first 24 tiles
// show, beside a reference that sends the same listing call and the same 24 thumbnail calls
// straight through the HTTP client, 8 at a time, with the same decode and crop.
// Return to the folder: once the whole folder is fetched, the page covered by another and shown
// again: the time until the new listing is in and the 24 tiles show, and how many thumbnail calls
// the fake received meanwhile (none is wanted).
// Upload: the edited 24-megapixel photo uploaded from the upload page's action until the service
// has the file and answered, beside the sum of the session's composite at 2048, its JPEG encode
// at 0.95 and curl --data-binary of the same bytes to the same fake (which also waits for the
// answer).
//
// Every figure comes from new processes (FreshProcess.h): first_* is the process's first time,
// the rest alternate ours and the reference in the same process.
#include "AlertManager.h"
#include "BenchPhotos.h"
#include "DBDataSource.h"
#include "DBFolderViewController.h"
#include "DBUploadViewController.h"
#include "DispatchQueue.h"
#include "DropboxManager.h"
#include "ExternalTools.h"
#include "FakeFileHostingServiceProcess.h"
#include "FileHostingClientsManager.h"
#include "FileHostingSession.h"
#include "FileHostingSettings.h"
#include "FreshProcess.h"
#include "GLES.h"
#include "HTTPClient.h"
#include "HUDManager.h"
#include "ImageCache.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "Keychain.h"
#include "ModalManager.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "PhotoLikePixels.h"
#include "QMGridView.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "ThumbnailCallsReference.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"
#include "UIImageView.h"
#include "UINavigationController.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

// Sent to the fake's delay control only as the last step of seedService's seeding, after all 500
// file calls and the upload folder call have gone through.
constexpr int kReplyHoldMs = 30;
// How many files seedService puts in kFolder, indexed 0 to 499 and named by photoPath. The same
// index also sets each file's taken time.
constexpr int kFolderPhotos = 500;
// Both firstTilesShown and the reference use this count: the tiles for items 0 to 23 must show,
// and the reference sends one thumbnail call for each of them.
constexpr int kTiles = 24;
// Rounds after the first in each folder child. Parent and child are the same binary, so the names
// the child reports (cold_ms_0 to cold_ms_3, and so on) are the names the parent reads.
constexpr int kFolderRounds = 4;
// Upload rounds after the first. uploadInFreshProcess succeeds only when kUploadRounds + 1 uploads
// finished.
constexpr int kUploadRounds = 3;
// Used in three places: the folder the fake is seeded with, the path the page's data source lists,
// and the path in the reference's listing argument.
constexpr const char* kFolder = "/Bench500";
// Created empty on the fake during seeding. curl's uploads go here as Curl.jpg or
// Curl_<round>.jpg.
constexpr const char* kUploadFolder = "/Photos/Tavric";

std::string photoPath(int index)
{
    char name[32];
    // The index is zero-padded to four digits, so 7 gives "/Bench500/img_0007.jpg" and 499 gives
    // "/Bench500/img_0499.jpg". The buffer is large enough for any int.
    std::snprintf(name, sizeof name, "/img_%04d.jpg", index);
    return std::string(kFolder) + name;
}

// Runs the main run loop in short slices until done() holds. done() is checked before each slice,
// so a condition that already holds returns true without running the loop. Returns false once
// limitSeconds pass. A predicate that never holds turns this into a plain timed wait.
template<typename Done>
bool runMainLoopUntil(Done done, double limitSeconds = 60)
{
    const auto giveUp = Clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (Clock::now() > giveUp)
            return false;
        // Each pass gives the loop a short slice, so the deadline and done() are checked again
        // soon after any event.
        platform::RunLoop::main().runOnce(0.002);
    }
    return true;
}

// ---- The parent: the fake service, seeded once ----

// A photo-like 640 x 480 JPEG, what the service answers a thumbnail call of this size with.
platform::Data thumbnailSizedJPEG()
{
    // Pixels are 4 bytes each, with the last byte skipped by the encoder, so the buffer is 640 *
    // 480 * 4 = 1,228,800 bytes.
    const uint32_t width = 640, height = 480;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    fillPhotoLikePixels(pixels.data(), width, height);
    auto data = platform::ImageEncoder::JPEGRepresentation(pixels.data(), width, height, size_t(width) * 4,
                                                           platform::EncoderPixelLayout::RGBXSkipLast, 0.8f);
    // When encoding fails, the result is empty data, so the files are seeded with empty bodies
    // instead of the seeding stopping.
    return data ? *data : platform::Data();
}

// Starts and seeds the fake once per parent process. Later calls return the same service, or
// nullptr if the first setup failed. A failed setup is not retried, because `service` stays
// non-null while `ready` stays false.
FakeFileHostingServiceProcess* seededService()
{
    static std::unique_ptr<FakeFileHostingServiceProcess> service;
    static bool ready = false;
    if (service)
        return ready ? service.get() : nullptr;
    // With SIGPIPE ignored, a write to a closed socket or pipe fails with EPIPE instead of ending
    // the benchmark process.
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    service = std::make_unique<FakeFileHostingServiceProcess>();
    if (!service->isRunning())
        return nullptr;
    const platform::Data photo = thumbnailSizedJPEG();
    for (int i = 0; i < kFolderPhotos; ++i) {
        char taken[32];
        // The time is i / 60 hours and i % 60 minutes, so i = 125 gives 02:05 and i = 499 gives
        // 08:19. Every photo gets its own minute.
        std::snprintf(taken, sizeof taken, "&taken=2024-01-01T%02d:%02d:00Z", i / 60, i % 60);
        // Every file gets the same JPEG bytes. Any failed control call leaves `ready` false.
        if (!service->control("/fake/file?path=" + photoPath(i) + taken, photo))
            return nullptr;
    }
    if (!service->control(std::string("/fake/folder?path=") + kUploadFolder))
        return nullptr;
    if (!service->control("/fake/delay?ms=" + std::to_string(kReplyHoldMs)))
        return nullptr;
    ready = true;
    return service.get();
}

// ---- The child: a signed-in process of its own ----

struct SignedIn {
    // The fake's base address. It is prefixed to every call's URL and also serves as the API,
    // content and web root.
    std::string root;
    // The test certificate authority's file. The HTTP client verifies the fake's HTTPS with it,
    // and curl gets it through --cacert.
    std::string authorityFile;
    // A temporary folder that holds the process's preferences, temporary files, caches and the
    // upload JPEG. The destructor removes it.
    std::string home;
    // Owned here, but the clients manager keeps only a raw pointer to it, which is why the
    // destructor clears that pointer first.
    std::unique_ptr<platform::HTTPClient> http;
    std::shared_ptr<platform::InMemoryKeychain> keychain;
    // Taken from the link stored in the keychain after sign-in. It is sent as the bearer token by
    // the reference calls and by curl.
    std::string accessToken;

    // A call of the fake's, answered with its body; nothing when it failed.
    std::optional<platform::Data> fetch(platform::HTTPRequest request)
    {
        // Stays empty unless the call completed with no error and status 200. On any other status,
        // on an error, or when the 30-second wait runs out, the result is nothing.
        std::optional<platform::Data> body;
        bool done = false;
        http->dataTaskWithRequest(request, [&](platform::HTTPResponse response, std::optional<platform::Error> error) {
            if (!error && response.statusCode == 200)
                body = std::move(response.body);
            done = true;
        });
        // The main loop runs until the completion sets `done`, because that is where the
        // completion is delivered.
        runMainLoopUntil([&] { return done; }, 30);
        return body;
    }
    // How many thumbnail calls the fake received so far.
    size_t thumbnailCalls()
    {
        platform::HTTPRequest request;
        request.url = root + "/fake/log";
        // The fake's log is fetched as text. A failed fetch counts as 0 calls.
        auto body = fetch(request);
        if (!body)
            return 0;
        const std::string text(body->begin(), body->end());
        size_t count = 0;
        // The next search starts one past the last match, so each occurrence of the call's name is
        // counted exactly once.
        for (size_t at = text.find("get_thumbnail_v2"); at != std::string::npos; at = text.find("get_thumbnail_v2", at + 1))
            ++count;
        return count;
    }
    ~SignedIn()
    {
        // The shared manager and keychain let go of this process's client and keychain here.
        // Members are destroyed only after this body, so the manager never holds a pointer to a
        // destroyed client.
        FileHostingClientsManager::shared().setHTTPClient(nullptr);
        platform::Keychain::setShared(nullptr);
        if (!home.empty())
            platform::NSFileManager::defaultManager().removeItemAtPath(home);
    }
};

// Arguments: the fake's address and its authority's file. Sets the process up as after a sign-in.
std::unique_ptr<SignedIn> signIn(const std::string& root, const std::string& authorityFile)
{
    // The sign-in has three steps. The manager produces the sign-in URL, fetching that URL from
    // the fake yields a redirect URL as the body, and the manager completes the link from that
    // redirect. Any failed step returns nullptr.
    auto state = std::make_unique<SignedIn>();
    state->root = root;
    state->authorityFile = authorityFile;
    // mkdtemp replaces the XXXXXX in place, so the folder name lives in this local buffer until it
    // is copied into `home`.
    char folderTemplate[] = "/tmp/tavric-filehosting-bench-XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (!folder)
        return nullptr;
    state->home = folder;
    ::setenv("XDG_CACHE_HOME", (state->home + "/cache").c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    std::signal(SIGPIPE, SIG_IGN);
    // Preferences and temporary files go under `home`, so each child starts empty and leaves
    // nothing behind once `home` is removed.
    platform::NSUserDefaults::setStandardUserDefaultsPathForTesting(state->home + "/Preferences.plist");
    platform::setTemporaryDirectoryForTesting(state->home);
    auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(platform::Value(FakeFileHostingServiceProcess::appKey), FileHostingSettings::appKeyDefaultsKey);
    // The API, content and web roots all point at the fake, so every call the app makes stays on
    // 127.0.0.1.
    for (const char* key : { FileHostingSettings::APIRootDefaultsKey, FileHostingSettings::contentRootDefaultsKey,
                             FileHostingSettings::webRootDefaultsKey })
        defaults.setObject_forKey(platform::Value(root), key);

    platform::HTTPClientSettings settings;
    settings.certificateAuthorityFile = authorityFile;
    state->http = std::make_unique<platform::HTTPClient>(settings);
    state->keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::Keychain::setShared(state->keychain);
    auto& manager = FileHostingClientsManager::shared();
    manager.setHTTPClient(state->http.get());
    manager.setKeychain(state->keychain);
    // The app key and the fake's root for all three roots. These match the defaults written above.
    manager.setupWithSettings({ FakeFileHostingServiceProcess::appKey, root, root, root });

    std::string signInPage;
    // The opener records the sign-in URL instead of opening it. Returning true reports it as
    // opened.
    manager.authorizeFromControllerWithURLOpener([&](const std::string& url) {
        signInPage = url;
        return true;
    });
    // The URL must start with the fake's root. rfind from 0 checks only the prefix, and an empty
    // URL fails the check too.
    if (signInPage.rfind(root, 0) != 0)
        return nullptr;
    platform::HTTPRequest approval;
    approval.url = signInPage;
    auto redirect = state->fetch(approval);
    if (!redirect)
        return nullptr;
    bool linked = false, done = false;
    // The fake's reply body is the redirect URL. `linked` is set only when the result exists and
    // succeeded.
    manager.handleRedirectURL(std::string(redirect->begin(), redirect->end()), [&](std::optional<FileHostingOAuthResult> result) {
        linked = result && result->isSuccess();
        done = true;
    });
    // Besides a successful result, the manager must now have an authorized client. Otherwise the
    // pages below could not list or upload.
    if (!runMainLoopUntil([&] { return done; }, 30) || !linked || !manager.authorizedClient())
        return nullptr;
    // A missing keychain item becomes an empty string. fromSerialised then yields nothing, and the
    // sign-in fails.
    auto link = FileHostingLink::fromSerialised(state->keychain->stringForKey(FileHostingClientsManager::keychainItemKey).value_or(""));
    if (!link)
        return nullptr;
    state->accessToken = link->accessToken;
    return state;
}

// ---- Folder page ----

bool firstTilesShown(const QMGridView& grid)
{
    // The grid's tags are offset by tileTagOffset. Only tiles for items 0 to 23 that already have
    // an image count, so a tile still waiting for its thumbnail keeps the result false.
    int shown = 0;
    for (const auto& tile : grid.allTiles()) {
        const int64_t index = tile->tag() - QMGridView::tileTagOffset;
        if (index >= 0 && index < kTiles && QMGridView::imageViewOfTile(*tile)->image())
            ++shown;
    }
    return shown == kTiles;
}

// The page in a menu-sized navigation stack of a window, as the browse menu shows it.
struct FolderScreen {
    std::shared_ptr<ImageCache> cache;
    std::shared_ptr<DBFolderViewController> page;
    std::shared_ptr<platform::UINavigationController> navigation;
    std::shared_ptr<platform::UIWindow> window;

    explicit FolderScreen(const std::string& cacheFolder)
    {
        // Each round passes a new folder (thumbs-<round>), so every round starts from an empty
        // disk cache.
        cache = ImageCache::initWithDirectory(cacheFolder);
        // The image download callback does nothing. The page lists kFolder and fetches its
        // thumbnails through `cache`.
        page = DBFolderViewController::initWithDataSource_title_loginHeader_imageDownloadCallback(
            DBDataSource::initWithPath_thumbnailCache(kFolder, cache), "Bench500", nullptr, [](const std::string&) { });
        // The root is an empty controller, so the page is pushed on top of it. Pushing another
        // controller later covers the page.
        navigation = platform::UINavigationController::initWithRootViewController(platform::UIViewController::init());
        window = platform::UIWindow::init();
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        // The navigation is given the menu's width and a height of 560, so the grid lays out as
        // many tiles as the browse menu would.
        navigation->view()->setFrame(platform::CGRectMake(0, 0, QMUIAppearance::menuWidth(), 560));
        navigation->pushViewController_animated(page, false);
        window->layoutIfNeeded();
    }
    ~FolderScreen()
    {
        // Fetching is cancelled before the page goes. Releasing window, navigation and page in
        // that order, then draining the loop for up to 2 seconds and waiting for cache writes,
        // ensures nothing from this round lands during the next one.
        if (page->dataSource())
            page->dataSource()->cancelFetching();
        window.reset();
        navigation.reset();
        page.reset();
        runMainLoopUntil([] { return platform::RunLoop::main().pendingCount() == 0; }, 2);
        cache->waitUntilAllWritesFinished();
    }
    bool waitForFirstTiles()
    {
        return runMainLoopUntil([&] {
            // Layout on each pass lets the grid create tiles and attach the images delivered since
            // the last pass.
            window->layoutIfNeeded();
            return firstTilesShown(*page->gridView());
        });
    }
    // Every photo of the folder fetched (in memory or on disk) and nothing in flight.
    bool waitForWholeFolder()
    {
        // Done only when a listing exists, no download is in flight, and every listed image is in
        // memory or on disk. The limit is 120 seconds.
        auto& source = *page->dataSource();
        return runMainLoopUntil([&] {
            auto listing = source.listing();
            if (!listing || source.downloadsInFlight() != 0)
                return false;
            for (const auto& image : listing->images)
                if (!source.memoryThumbnailForKey(image.key) && !cache->hasImageForKey(image.key))
                    return false;
            return true;
        }, 120);
    }
};

// The listing call and the first 24 thumbnail calls through the HTTP client, 8 at a time, each
// decoded and cropped on the global queue.
double referenceFolderMilliseconds(SignedIn& state)
{
    // The listing call is part of the timed span, just as the page must list before it can ask for
    // thumbnails.
    const auto start = Clock::now();
    platform::HTTPRequest listing;
    listing.url = state.root + "/2/files/list_folder";
    listing.method = "POST";
    listing.headers["Authorization"] = "Bearer " + state.accessToken;
    listing.headers["Content-Type"] = "application/json";
    platform::HTTPRequestBody listingBody;
    const std::string argument = std::string("{\"path\":\"") + kFolder + "\",\"include_media_info\":true}";
    listingBody.data = std::make_shared<const platform::Data>(argument.begin(), argument.end());
    listing.body = std::move(listingBody);
    if (!state.fetch(listing))
        return -1;
    // Fetches 24 thumbnails with at most 8 in flight, each decoded and cropped to the 4-up grid's
    // thumbnail width. Fewer than 24 decoded images make the whole reference -1.
    const int decoded = thumbnail_calls::fetchDecodeAndCrop(
        *state.http, kTiles, 8, QMUIAppearance::thumbnailWidthFor4upThumbnailGrid(),
        [&](int index) {
            platform::HTTPRequest get;
            get.url = state.root + "/2/files/get_thumbnail_v2";
            get.method = "POST";
            get.headers["Authorization"] = "Bearer " + state.accessToken;
            // The header carries the same arguments for every index, a 640 x 480 best-fit JPEG,
            // changing only the photo's path.
            get.headers["Dropbox-API-Arg"] = "{\"resource\":{\".tag\":\"path\",\"path\":\"" + photoPath(index)
                                             + "\"},\"format\":\"jpeg\",\"size\":\"w640h480\",\"mode\":\"bestfit\"}";
            get.body = platform::HTTPRequestBody {};
            return get;
        },
        [](const platform::Data& bytes) { return platform::ImageDecoder::intactImageWithData(bytes); });
    if (decoded != kTiles)
        return -1;
    return millisecondsSince(start);
}

// Arguments: root, authority file, which comes first. Reports first_cold_ms (after
// first_reference_ms when the reference comes first), first_return_ms, first_return_calls, then
// cold_ms_i, reference_ms_i, return_ms_i, return_calls_i.
bool folderInFreshProcess(const std::vector<std::string>& arguments)
{
    // Expected arguments are root, authority file and order. Fewer than three fails the child.
    if (arguments.size() < 3)
        return false;
    auto state = signIn(arguments[0], arguments[1]);
    if (!state)
        return false;
    bool failed = false;
    // Round -1 is the process's first pass. It reports names with the given prefix and no index,
    // while rounds 0 and up end in _<round>.
    auto coldAndReturn = [&](const std::string& prefix, int round) {
        const auto start = Clock::now();
        // The clock starts before the screen is built, so cold_ms includes creating the page and
        // its first listing.
        FolderScreen screen(state->home + "/thumbs-" + std::to_string(round));
        if (!screen.waitForFirstTiles()) {
            failed = true;
            return;
        }
        fresh_process::report(prefix + "cold_ms" + (round < 0 ? "" : "_" + std::to_string(round)), millisecondsSince(start));
        if (!screen.waitForWholeFolder()) {
            failed = true;
            return;
        }
        // Disk writes finish before the count, so the only calls the return can cause are ones it
        // decides to make.
        screen.cache->waitUntilAllWritesFinished();
        const size_t callsBefore = state->thumbnailCalls();
        screen.navigation->pushViewController_animated(platform::UIViewController::init(), false);
        platform::RunLoop::main().runUntilIdle();
        // The current listing object is kept, so the wait below ends only once the return has
        // produced a different, new listing.
        auto previous = screen.page->dataSource()->listing();
        const auto again = Clock::now();
        screen.navigation->popViewControllerAnimated(false);
        // Both conditions must hold within 60 seconds each: a new listing, then all 24 tiles.
        if (!runMainLoopUntil([&] { return screen.page->dataSource()->listing() != previous; }) || !screen.waitForFirstTiles()) {
            failed = true;
            return;
        }
        const double returnMs = millisecondsSince(again);
        // Whatever the return set off has a moment to reach the service before it is counted.
        runMainLoopUntil([] { return false; }, 0.3);
        runMainLoopUntil([&] { return screen.page->dataSource()->downloadsInFlight() == 0; }, 30);
        const std::string suffix = round < 0 ? "" : "_" + std::to_string(round);
        fresh_process::report(prefix + "return_ms" + suffix, returnMs);
        // The difference between the fake's log counts before the cover and after the return has
        // settled.
        fresh_process::report(prefix + "return_calls" + suffix, double(state->thumbnailCalls() - callsBefore));
    };
    if (arguments[2] == "reference-first")
        fresh_process::report("first_reference_ms", referenceFolderMilliseconds(*state));
    coldAndReturn("first_", -1);
    for (int round = 0; round < kFolderRounds && !failed; ++round) {
        // Even rounds time the reference first and odd rounds time it after the page, so for
        // rounds 0 to 3 the order is ref/page, page/ref, ref/page, page/ref.
        const bool referenceFirst = round % 2 == 0;
        if (referenceFirst)
            fresh_process::report("reference_ms_" + std::to_string(round), referenceFolderMilliseconds(*state));
        coldAndReturn("", round);
        if (!referenceFirst)
            fresh_process::report("reference_ms_" + std::to_string(round), referenceFolderMilliseconds(*state));
    }
    return !failed;
}

void BM_FileHostingFolder(benchmark::State& state)
{
    auto* service = seededService();
    if (!service) {
        state.SkipWithError("the fake file-hosting service did not start");
        return;
    }
    // Argument 0 runs the page first in each child. Argument 1 times the reference calls first.
    const bool referenceFirst = state.range(0) != 0;
    std::vector<double> firstCold, firstReference, firstReturn, cold, reference, returns, returnCalls;
    for (auto _ : state) {
        // Each iteration starts a new child that runs folderInFreshProcess with the fake's root,
        // the authority file and the order.
        const auto run = fresh_process::run({ "folder", service->root(), TestCertificateAuthority::shared().authorityFile(),
                                              referenceFirst ? "reference-first" : "page-first" });
        if (!run.ok) {
            state.SkipWithError("the folder process failed");
            return;
        }
        firstCold.push_back(run["first_cold_ms"]);
        // first_reference_ms exists only in children started with reference-first.
        if (referenceFirst)
            firstReference.push_back(run["first_reference_ms"]);
        firstReturn.push_back(run["first_return_ms"]);
        returnCalls.push_back(run["first_return_calls"]);
        for (int i = 0; i < kFolderRounds; ++i) {
            cold.push_back(run["cold_ms_" + std::to_string(i)]);
            reference.push_back(run["reference_ms_" + std::to_string(i)]);
            returns.push_back(run["return_ms_" + std::to_string(i)]);
            returnCalls.push_back(run["return_calls_" + std::to_string(i)]);
        }
    }
    setRange(state, "first_cold_24_tiles_ms", firstCold);
    setRange(state, "cold_24_tiles_ms", cold);
    setRange(state, "reference_listing_and_24_calls_ms", reference);
    setRange(state, "first_reference_ms", firstReference);
    setRange(state, "first_return_ms", firstReturn);
    setRange(state, "return_ms", returns);
    // Reports the worst count from any return, first passes included. Every successful iteration
    // adds at least one value, so the vector is never empty here.
    state.counters["return_thumbnail_calls_most"] = *std::max_element(returnCalls.begin(), returnCalls.end());
    const double ref = fresh_process::median(reference);
    // The median cold time divided by the median reference time. For example, 130 ms over 100 ms
    // gives 1.3. A reference median of 0 or less, which a failed reference (-1) can cause, gives
    // -1.
    state.counters["cold_ratio"] = ref > 0 ? fresh_process::median(cold) / ref : -1;
    state.SetLabel("ratio: cold 24 tiles / listing + 24 thumbnail calls (aim <= 1.3); return: no thumbnail call");
}
// reference_first:1 times the reference calls first in the process, the page after.
BENCHMARK(BM_FileHostingFolder)->ArgName("reference_first")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Upload ----

double runQuietly(const std::vector<std::string>& arguments);

// Arguments: root, authority file, photo, whether curl is there, which comes first. Reports
// first_upload_ms (after first_composite_ms, first_encode_ms and first_curl_ms when the reference
// comes first), then upload_ms_i, composite_ms_i, encode_ms_i, curl_ms_i.
bool uploadInFreshProcess(const std::vector<std::string>& arguments)
{
    // Expected arguments are root, authority file, photo path, "curl" or not, and order.
    if (arguments.size() < 5)
        return false;
    auto state = signIn(arguments[0], arguments[1]);
    if (!state)
        return false;
    const bool haveCurl = arguments[3] == "curl";
    auto& loop = platform::RunLoop::main();
    // The session loads the camera photo at orientation 0 as a jpg. glFinish then waits for the
    // queued GL work before readiness is checked.
    auto session = TavricEditSession::initWithDataStore(nullptr);
    session->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(arguments[2], 0, "jpg", nullptr);
    glFinish();
    if (!session->isReadyForDrawing())
        return false;
    auto base = platform::UIViewController::init();
    auto hud = HUDManager::initWithMainViewController(base);
    auto modal = ModalManager::initWithBaseController(base);
    AlertManager::sharedAlertManager().setModalManager(modal);
    auto manager = DropboxManager::initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
        hud, session, session, base, nullptr, modal, nullptr);
    loop.runUntilIdle();
    // The manager must find the link that signIn left in the shared keychain. Otherwise there is
    // no upload page to time.
    if (!manager || !manager->isLoggedIn())
        return false;
    auto page = std::dynamic_pointer_cast<DBUploadViewController>(manager->uploadPage(manager));
    if (!page)
        return false;
    // Calling view() loads the page's view. The loop is then drained, so the first timed upload
    // does not pay for that.
    page->view();
    loop.runUntilIdle();

    bool failed = false;
    int uploaded = 0;
    auto upload = [&](int round) {
        // The number of recent paths before the upload. A successful upload adds exactly one.
        const size_t before = manager->recentUploadedPaths().size();
        const auto start = Clock::now();
        // Overwrite is on, so the names Bench-1.jpg and Bench0.jpg to Bench2.jpg can be uploaded
        // again in a later child.
        page->uploadWithFilename_overwrite("Bench" + std::to_string(round) + ".jpg", true);
        // An upload must be active right after the action. If it is not, or it is still active
        // after 60 seconds, the round fails.
        if (!manager->hasActiveUpload() || !runMainLoopUntil([&] { return !manager->hasActiveUpload(); }, 60)) {
            failed = true;
            return -1.0;
        }
        const double ms = millisecondsSince(start);
        if (manager->recentUploadedPaths().size() != before + 1)
            failed = true;
        // Counted even when the path count was off, in which case `failed` is already set. The
        // final check needs all kUploadRounds + 1 uploads.
        ++uploaded;
        // The HUD is dismissed and the loop drained, so the next upload starts from the same page
        // state.
        if (hud->isHUDBeingDisplayed())
            hud->dismissHUD();
        loop.runUntilIdle();
        return ms;
    };
    // The parts: composite, encode and curl of the same bytes, each timed.
    const std::string jpegFile = state->home + "/upload.jpg";
    auto reference = [&](const std::string& prefix, int round) {
        const std::string suffix = round < 0 ? "" : "_" + std::to_string(round);
        auto start = Clock::now();
        // The composite is capped at 2048 on each side, the size the reference sets beside the
        // upload.
        auto image = session->compositeImageWithMaximumSize(QMSize { 2048, 2048 });
        fresh_process::report(prefix + "composite_ms" + suffix, millisecondsSince(start));
        start = Clock::now();
        // The encode uses the manager's own upload quality, so the bytes match what the page would
        // send. A missing image skips the encode but still reports its time.
        auto jpeg = image ? platform::uprightJPEGRepresentation(*image, DropboxManager::uploadJPEGQuality) : std::nullopt;
        fresh_process::report(prefix + "encode_ms" + suffix, millisecondsSince(start));
        if (!jpeg) {
            failed = true;
            return;
        }
        fresh_process::report("jpeg_MiB", double(jpeg->size()) / (1024.0 * 1024.0));
        if (!haveCurl)
            return;
        // curl reads the bytes from this file through --data-binary @file, so the file is written
        // before curl is run.
        std::ofstream(jpegFile, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        // --fail makes an HTTP error exit nonzero, so runQuietly returns -1 and the round fails.
        // The upload path is Curl.jpg on the first pass and Curl_<round>.jpg after.
        const double curlMs = runQuietly({ "curl", "--silent", "--fail", "--output", "/dev/null", "--cacert", state->authorityFile,
                                       "--header", "Authorization: Bearer " + state->accessToken,
                                       "--header", "Content-Type: application/octet-stream",
                                       "--header", std::string("Dropbox-API-Arg: {\"path\":\"") + kUploadFolder + "/Curl"
                                           + suffix + ".jpg\",\"mode\":\"overwrite\",\"autorename\":false}",
                                       "--data-binary", "@" + jpegFile, state->root + "/2/files/upload" });
        if (curlMs < 0)
            failed = true;
        fresh_process::report(prefix + "curl_ms" + suffix, curlMs);
    };
    if (arguments[4] == "reference-first")
        reference("first_", -1);
    fresh_process::report("first_upload_ms", upload(-1));
    for (int round = 0; round < kUploadRounds && !failed; ++round) {
        // Even rounds time the reference before the upload, odd rounds after it, so with three
        // rounds the order is ref/upload, upload/ref, ref/upload.
        const bool referenceFirst = round % 2 == 0;
        if (referenceFirst)
            reference("", round);
        fresh_process::report("upload_ms_" + std::to_string(round), upload(round));
        if (!referenceFirst)
            reference("", round);
    }
    // Page and manager are released and the loop drained before the alert manager drops the modal
    // manager.
    page.reset();
    manager.reset();
    loop.runUntilIdle();
    AlertManager::sharedAlertManager().setModalManager(nullptr);
    // Success needs no failure and four finished uploads: the first plus the three rounds.
    return !failed && uploaded == kUploadRounds + 1;
}

// Runs the program (found on PATH) with its output thrown away; its wall time in milliseconds, or
// -1 when it did not start or failed. Timed on its own, without GNU time around it.
double runQuietly(const std::vector<std::string>& arguments)
{
    // If /dev/null cannot be opened, -1 is passed, and the program keeps this process's standard
    // output.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    // spawn is given no report, so the program runs without GNU time. reap still needs a report,
    // and the -1 peak it produces lands in `peak`, which is ignored.
    const external_tools::PeakReport noReport;
    int64_t peak = 0;
    const bool ok = external_tools::reap(external_tools::spawn(arguments, -1, devNull), peak, noReport);
    const double ms = millisecondsSince(start);
    if (devNull >= 0)
        ::close(devNull);
    return ok ? ms : -1;
}

// True when `curl --version` starts and exits with status 0.
bool curlIsThere()
{
    return runQuietly({ "curl", "--version" }) >= 0;
}

void BM_FileHostingUpload(benchmark::State& state)
{
    auto* service = seededService();
    if (!service) {
        state.SkipWithError("the fake file-hosting service did not start");
        return;
    }
    // A 24-megapixel camera-like photo from bench_photos. main removes it after all benchmarks
    // have run.
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("the camera photo could not be made");
        return;
    }
    // Checked once in the parent and passed to each child as "curl" or "no-curl", so parent and
    // child agree on which names exist.
    const bool haveCurl = curlIsThere();
    const bool referenceFirst = state.range(0) != 0;
    std::vector<double> first, firstReference, uploads, composite, encode, curl, references;
    double jpegMiB = 0;
    for (auto _ : state) {
        const auto run = fresh_process::run({ "upload", service->root(), TestCertificateAuthority::shared().authorityFile(), photo->path,
                                              haveCurl ? "curl" : "no-curl", referenceFirst ? "reference-first" : "upload-first" });
        if (!run.ok) {
            state.SkipWithError("the upload process failed");
            return;
        }
        first.push_back(run["first_upload_ms"]);
        // The first reference sum exists only when the reference ran first and curl was there. It
        // is the sum of the composite, encode and curl times from the first pass.
        if (referenceFirst && haveCurl)
            firstReference.push_back(run["first_composite_ms"] + run["first_encode_ms"] + run["first_curl_ms"]);
        // The value from the last iteration's child. Every child encodes the same session at the
        // same size.
        jpegMiB = run["jpeg_MiB"];
        for (int i = 0; i < kUploadRounds; ++i) {
            const std::string n = std::to_string(i);
            uploads.push_back(run["upload_ms_" + n]);
            composite.push_back(run["composite_ms_" + n]);
            encode.push_back(run["encode_ms_" + n]);
            if (haveCurl) {
                curl.push_back(run["curl_ms_" + n]);
                references.push_back(run["composite_ms_" + n] + run["encode_ms_" + n] + run["curl_ms_" + n]);
            }
        }
    }
    setRange(state, "first_upload_ms", first);
    setRange(state, "upload_ms", uploads);
    setRange(state, "composite_2048_ms", composite);
    setRange(state, "jpeg_095_ms", encode);
    state.counters["jpeg_MiB"] = jpegMiB;
    // Without curl there is no reference sum, so only the upload, composite and encode rows are
    // set.
    if (!haveCurl) {
        state.SetLabel("curl is not installed: no reference row");
        return;
    }
    setRange(state, "curl_ms", curl);
    setRange(state, "reference_sum_ms", references);
    setRange(state, "first_reference_sum_ms", firstReference);
    const double ref = fresh_process::median(references);
    // The median upload time divided by the median reference sum. For example, 390 ms over 300 ms
    // gives 1.3. A reference median of 0 or less gives -1.
    state.counters["upload_ratio"] = ref > 0 ? fresh_process::median(uploads) / ref : -1;
    state.SetLabel("ratio: upload / composite 2048 + JPEG 0.95 + curl (aim <= 1.3)");
}
// reference_first:1 times the composite, the encode and curl first in the process, the upload after.
BENCHMARK(BM_FileHostingUpload)->ArgName("reference_first")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The same binary runs as the benchmark parent and as each child that fresh_process starts.
int main(int argc, char** argv)
{
    // In a child, the first argument chooses the work, "folder" or "upload", and the rest are its
    // arguments. Anything else fails the child.
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, [](const std::vector<std::string>& arguments) {
            if (arguments.empty())
                return false;
            const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
            if (arguments[0] == "folder")
                return folderInFreshProcess(rest);
            if (arguments[0] == "upload")
                return uploadInFreshProcess(rest);
            return false;
        });
    // Only the parent reaches this point. Unrecognized arguments end it with status 1 before any
    // benchmark runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The generated photos are removed only after every benchmark has run, because both
    // benchmarks' children may use them.
    bench_photos::removeAll();
    benchmark::Shutdown();
    return 0;
}
