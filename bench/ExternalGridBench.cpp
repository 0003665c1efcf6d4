// The remote photo grid against a local HTTP server that holds every reply 30 ms, with a paged
// source whose page and count requests go to that server too (the photo-sharing sources may not
// be there to measure; this one asks the same way and reads a plain list back).
//
// Cold grid: a 600-photo source opened on an empty disk cache until the first 24 tiles show,
// beside a reference that sends the same page request and the same 24 thumbnail GETs straight
// through the HTTP client, 8 at a time, with the same decode and centre crop.
// Warm grid: the same source shown again in a new grid with its memory thumbnails released and
// the disk cache full (no thumbnail request), beside ImageIO alone reading and decoding the 24
// cached files.
// Long scroll: a 5 000-photo source scrolled from top to bottom a screen at a time: the memory
// thumbnails' bytes at their largest, the growth of the resident set, and the longest gap between
// display-link ticks while thumbnails download, are cropped and arrive.
#include "CADisplayLink.h"
#include "DispatchQueue.h"
#include "ExternalDataSource.h"
#include "FreshProcess.h"
#include "FullsizeFetcher.h"
#include "HTTPClient.h"
#include "ImageCache.h"
#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "PhotoLikePixels.h"
#include "QMGridView.h"
#include "QMUIAppearance.h"
#include "RecordingImageServer.h"
#include "RunLoop.h"
#include "ThumbnailCallsReference.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"
#include "UIImageView.h"
#include "UIScrollView.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <time.h>

namespace {

constexpr auto kReplyDelay = std::chrono::milliseconds(30);
constexpr int kTiles = 24;
constexpr int kColdRounds = 9;

using fresh_process::millisecondsSince;
using SteadyClock = std::chrono::steady_clock;

struct NoFetcher : FullsizeFetcher {
    void selectedPhotoAtURL(const std::optional<std::string>&) override { }
};

// A paged source over the bench server: "/page?location=L&length=N" answers the thumbnail paths
// of the page, one a line, and "/count" the number of photos.
class ServerDataSource final : public ExternalDataSource {
public:
    static std::shared_ptr<ServerDataSource> make(std::shared_ptr<ImageCache> cache, RecordingImageServer& server,
                                                  platform::HTTPClient& client, uint64_t count)
    {
        auto source = std::shared_ptr<ServerDataSource>(new ServerDataSource(server, client));
        source->initWithImageCache_fullsizeFetcher(std::move(cache), std::make_shared<NoFetcher>());
        source->setHTTPClient(&client);
        source->setPageSize(60);
        source->setNumPhotos(count);
        source->requestPhotoMetadataForRange({ 0, std::min<uint64_t>(60, count) });
        return source;
    }

    void requestPhotoMetadataForRange(Range range) override
    {
        platform::HTTPRequest request;
        request.url = m_server.url("/page?location=" + std::to_string(range.location) + "&length=" + std::to_string(range.length));
        std::weak_ptr<ExternalDataSource> weakSelf = weak_from_this();
        const std::string base = m_server.url("");
        m_client.dataTaskWithRequest(request, [weakSelf, range, base](platform::HTTPResponse response, std::optional<platform::Error> error) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (error || response.statusCode != 200) {
                self->failedToGetMetadataForRange(range);
                return;
            }
            std::vector<PhotoMetadata> items;
            std::istringstream lines(std::string(response.body.begin(), response.body.end()));
            for (std::string path; std::getline(lines, path);) {
                PhotoMetadata item("bench-" + path.substr(3, path.find('.') - 3));
                item.setThumbnailURL(base + path);
                items.push_back(std::move(item));
            }
            self->didGetMetadata_forRange(std::move(items), range);
        });
    }
    std::string name() const override { return "ServerDataSource"; }

private:
    ServerDataSource(RecordingImageServer& server, platform::HTTPClient& client)
        : m_server(server)
        , m_client(client)
    {
    }
    RecordingImageServer& m_server;
    platform::HTTPClient& m_client;
};

// The server's answers: pages of "/t/<index>.jpg" lines, thumbnails of a 240 x 180 photo.
LocalHTTPReply answer(const LocalHTTPRequest& request, const std::string& jpeg)
{
    if (request.path.rfind("/page?", 0) == 0) {
        const size_t location = std::stoul(request.path.substr(request.path.find("location=") + 9));
        const size_t length = std::stoul(request.path.substr(request.path.find("length=") + 7));
        std::string body;
        for (size_t i = location; i < location + length; ++i)
            body += "/t/" + std::to_string(i) + ".jpg\n";
        return RecordingImageServer::reply(200, "text/plain", body);
    }
    return RecordingImageServer::reply(200, "image/jpeg", jpeg);
}

std::string thumbnailJPEG()
{
    const uint32_t width = 240, height = 180;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    fillPhotoLikePixels(pixels.data(), width, height);
    auto data = platform::ImageEncoder::JPEGRepresentation(pixels.data(), width, height, size_t(width) * 4,
                                                           platform::EncoderPixelLayout::RGBXSkipLast, 0.8f);
    return std::string(data->begin(), data->end());
}

double mainThreadCPUMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template<typename Done>
bool runMainLoopUntil(Done done, double limitSeconds = 60)
{
    const auto giveUp = SteadyClock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (SteadyClock::now() > giveUp)
            return false;
        platform::RunLoop::main().runOnce(0.005);
    }
    return true;
}

size_t thumbnailRequests(const RecordingImageServer& server)
{
    auto paths = server.paths();
    return size_t(std::count_if(paths.begin(), paths.end(), [](const std::string& path) { return path.rfind("/t/", 0) == 0; }));
}

// Until the server has answered all it was asked and heard nothing new for a while.
void settleServer(const RecordingImageServer& server)
{
    const auto quiet = 2 * kReplyDelay;
    size_t seen = server.requestCount();
    auto since = SteadyClock::now();
    runMainLoopUntil([&] {
        if (server.requestCount() != seen || server.running() != 0) {
            seen = server.requestCount();
            since = SteadyClock::now();
        }
        return SteadyClock::now() - since >= quiet;
    }, 10);
}

int shownTiles(const QMGridView& grid)
{
    int shown = 0;
    for (const auto& tile : grid.allTiles())
        if (tile->tag() >= QMGridView::tileTagOffset && QMGridView::imageViewOfTile(*tile)->image())
            ++shown;
    return shown;
}

// A 4-up grid six rows high over the source: 24 tiles on screen.
std::shared_ptr<QMGridView> gridOver(const std::shared_ptr<ExternalDataSource>& source)
{
    auto grid = QMGridView::initWithFrame_andHeaderView(platform::CGRectMake(0, 0, QMUIAppearance::menuWidth(), 79 * 6), nullptr);
    grid->setLayoutParameters(QMUIAppearance::gridLayoutParamsFor4upThumbnailGrid());
    grid->setDataSource(source);
    grid->layoutIfNeeded();
    return grid;
}

struct Bench {
    Bench()
        : jpeg(thumbnailJPEG())
    {
        std::signal(SIGPIPE, SIG_IGN);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        server.setAnswer([this](const LocalHTTPRequest& request) { return answer(request, jpeg); });
        server.setDelay(kReplyDelay);
        server.setCounted([](const std::string& path) { return path.rfind("/t/", 0) == 0; });
        std::string pattern = (std::filesystem::temp_directory_path() / "tavric-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            folder = pattern;
    }
    ~Bench() { std::filesystem::remove_all(folder); }
    std::shared_ptr<ImageCache> freshCache(const std::string& name)
    {
        return ImageCache::initWithDirectory(folder + "/" + name);
    }

    const std::string jpeg;
    platform::HTTPClient client;
    // Plain HTTP: the TLS both sides would pay is not what is measured.
    RecordingImageServer server { {}, {}, {} };
    std::string folder;
};

// The reference: the page and the 24 thumbnails through the HTTP client, 8 transfers at a time,
// each decoded and cropped on the global queue as the source's processing step does.
double referenceColdMilliseconds(Bench& bench)
{
    const auto start = SteadyClock::now();
    bool paged = false;
    platform::HTTPRequest page;
    page.url = bench.server.url("/page?location=0&length=60");
    bench.client.dataTaskWithRequest(page, [&](platform::HTTPResponse, std::optional<platform::Error>) { paged = true; });
    runMainLoopUntil([&] { return paged; });
    thumbnail_calls::fetchDecodeAndCrop(
        bench.client, kTiles, 8, QMUIAppearance::thumbnailWidthFor4upThumbnailGrid(),
        [&](int index) {
            platform::HTTPRequest get;
            get.url = bench.server.url("/t/" + std::to_string(index) + ".jpg");
            return get;
        },
        [](const platform::Data& bytes) { return platform::ImageDecoder::imageWithData(bytes); });
    return millisecondsSince(start);
}

void BM_ExternalGridColdAndWarm(benchmark::State& state)
{
    Bench bench;
    std::vector<double> cold, reference, warm, imageIO, warmLayout;
    int64_t warmRequests = 0;
    int round = 0;
    for (auto _ : state) {
        for (; round < kColdRounds; ++round) {
            for (int order = 0; order < 2; ++order) {
                if ((round + order) % 2 != 0) {
                    reference.push_back(referenceColdMilliseconds(bench));
                    continue;
                }
                auto cache = bench.freshCache("cold" + std::to_string(round));
                const auto start = SteadyClock::now();
                auto source = ServerDataSource::make(cache, bench.server, bench.client, 600);
                auto grid = gridOver(source);
                if (!runMainLoopUntil([&] { return shownTiles(*grid) == kTiles; })) {
                    state.SkipWithError("the cold grid did not fill");
                    return;
                }
                cold.push_back(millisecondsSince(start));

                // Warm: the first 24 on disk, the rest of the downloads given up.
                source->suspendFetching();
                for (int i = 0; i < kTiles; ++i)
                    runMainLoopUntil([&] { return cache->hasImageForKey("bench-" + std::to_string(i)); }, 10);
                source->cancelFetching();
                cache->waitUntilAllWritesFinished();
                source->releaseCaches();
                // Downloads the cold grid had on the wire when it was cancelled reach the server a
                // moment later; they are not the warm grid's.
                settleServer(bench.server);
                const size_t requests = thumbnailRequests(bench.server);
                const auto warmStart = SteadyClock::now();
                auto again = gridOver(source);
                warmLayout.push_back(millisecondsSince(warmStart));
                if (!runMainLoopUntil([&] { return shownTiles(*again) == kTiles; })) {
                    state.SkipWithError("the warm grid did not fill");
                    return;
                }
                warm.push_back(millisecondsSince(warmStart));
                warmRequests += int64_t(thumbnailRequests(bench.server) - requests);

                const auto readStart = SteadyClock::now();
                int decoded = 0;
                for (int i = 0; i < kTiles; ++i)
                    decoded += platform::ImageDecoder::imageWithContentsOfFile(cache->directory() + "/bench-" + std::to_string(i) + ".jpg") ? 1 : 0;
                imageIO.push_back(millisecondsSince(readStart));
                if (decoded != kTiles) {
                    state.SkipWithError("the cached files did not decode");
                    return;
                }
                grid.reset();
                again.reset();
                source.reset();
                runMainLoopUntil([] { return platform::RunLoop::main().pendingCount() == 0; }, 1);
            }
        }
    }
    fresh_process::setRange(state, "cold_24_tiles_ms", cold);
    fresh_process::setRange(state, "reference_page_and_24_gets_ms", reference);
    fresh_process::setRange(state, "warm_24_tiles_ms", warm);
    fresh_process::setRange(state, "imageio_24_files_ms", imageIO);
    fresh_process::setRange(state, "warm_grid_made_ms", warmLayout);
    state.counters["cold_ratio"] = fresh_process::median(cold) / fresh_process::median(reference);
    state.counters["warm_ratio"] = fresh_process::median(warm) / fresh_process::median(imageIO);
    state.counters["warm_thumbnail_requests"] = double(warmRequests);
    state.counters["most_downloads_at_once"] = bench.server.mostAtOnce();
}
BENCHMARK(BM_ExternalGridColdAndWarm)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExternalGridLongScroll(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        auto cache = bench.freshCache("scroll");
        // The ticks a screen would draw at: the longest wait between two of them, and the most
        // time the main thread itself ran between two (a wait also counts the machine's other work).
        auto lastTick = SteadyClock::now();
        double lastCPU = mainThreadCPUMilliseconds();
        double longest = 0, longestCPU = 0;
        auto link = platform::CADisplayLink::displayLinkWithBlock([&](platform::CADisplayLink&) {
            const auto now = SteadyClock::now();
            const double cpu = mainThreadCPUMilliseconds();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - lastTick).count());
            longestCPU = std::max(longestCPU, cpu - lastCPU);
            lastTick = now;
            lastCPU = cpu;
        });
        link->addToRunLoop(platform::RunLoop::main());
        // The same with nothing to do, for the machine's share.
        runMainLoopUntil([] { return false; }, 2);
        const double idleLongest = longest;
        fresh_process::resetPeakResidentSet();
        const int64_t before = fresh_process::statusKiB("VmRSS");
        auto source = ServerDataSource::make(cache, bench.server, bench.client, 5000);
        auto grid = gridOver(source);
        longest = longestCPU = 0;
        size_t mostBytes = 0;
        const auto start = SteadyClock::now();
        const double bottom = grid->contentHeight() - grid->bounds().size.height;
        for (double y = 0;; y = std::min(bottom, y + grid->bounds().size.height)) {
            grid->scrollView()->setContentOffset({ 0, y });
            const int visible = int(grid->visibleTilesRange().length);
            runMainLoopUntil([&] {
                mostBytes = std::max(mostBytes, source->memoryThumbnailBytes());
                return shownTiles(*grid) >= visible;
            }, 20);
            if (y >= bottom)
                break;
        }
        link->invalidate();
        const double scrollMs = millisecondsSince(start);
        const int64_t afterScroll = fresh_process::statusKiB("VmRSS");
        source->cancelFetching();
        const auto drainStart = SteadyClock::now();
        cache->waitUntilAllWritesFinished();
        state.counters["write_drain_ms"] = millisecondsSince(drainStart);
        state.counters["rss_after_scroll_MiB"] = double(afterScroll - before) / 1024;
        state.counters["rss_after_drain_MiB"] = double(fresh_process::statusKiB("VmRSS") - before) / 1024;
        state.counters["scroll_ms"] = scrollMs;
        state.counters["memory_thumbnails_most_MiB"] = double(mostBytes) / (1 << 20);
        state.counters["memory_thumbnail_cap_MiB"] = double(ExternalDataSource::thumbnailMemoryLimit) / (1 << 20);
        state.counters["resident_growth_MiB"] = double(fresh_process::statusKiB("VmHWM") - before) / 1024;
        state.counters["longest_tick_gap_ms"] = longest;
        state.counters["idle_longest_tick_gap_ms"] = idleLongest;
        state.counters["longest_main_thread_run_between_ticks_ms"] = longestCPU;
        state.counters["thumbnail_requests"] = double(thumbnailRequests(bench.server));
    }
}
BENCHMARK(BM_ExternalGridLongScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
