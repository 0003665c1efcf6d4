// The photo grids' thumbnails through the image manager, on one core with one decode thread:
// 200 camera-style 24-megapixel JPEGs at 150 pixels, aspect fill.
//   first visit: nothing cached (an empty thumbnail cache), beside `vipsthumbnail -s 150` over
//                the same files in one call (VIPS_CONCURRENCY=1); aim at most 1.0 times it;
//   revisit:     the freedesktop.org thumbnail cache that the first visit filled, memory cache
//                empty; aim at most 0.05 times the first visit.
// Each in a fresh process and warm (the same process again). The files are the benchmark
// photo in eight variants (EXIF orientations 1, 6, 3 and 8, two levels of detail), each hard
// linked 25 times under its own names: every decode reads a whole 24-megapixel file, and the page
// cache holds them alike for both sides.

#include "BenchPhotos.h"
#include "ExternalTools.h"
#include "FreshProcess.h"
#include "NSFileManager.h"
#include "PHAsset.h"
#include "PHImageManager.h"
#include "PHImageThumbnailRequests.h"
#include "UIImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>

namespace {

namespace fs = std::filesystem;
using fresh_process::Clock;
using fresh_process::millisecondsSince;

constexpr int photoCount = 200;

fs::path workFolder() { return fs::path(platform::NSTemporaryDirectory()) / "thumbnail-bench"; }
fs::path photoFolder() { return workFolder() / "Pictures"; }
fs::path cacheFolder() { return workFolder() / "cache" / "thumbnails"; }

// The 200 files, made once per run.
std::vector<std::string> photoPaths()
{
    static std::vector<std::string> paths;
    if (!paths.empty())
        return paths;
    fs::create_directories(photoFolder());
    int index = 0;
    for (const float detail : { 1.75f, 1.25f }) {
        for (const int orientation : { 1, 6, 3, 8 }) {
            camera_style::PhotoOptions options;
            options.detail = detail;
            options.exifOrientation = orientation;
            const auto bytes = camera_style::photoJPEG(options);
            if (!bytes)
                return {};
            const fs::path original = photoFolder() / ("variant-" + std::to_string(index) + ".jpg");
            std::ofstream(original, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
            for (int copy = 0; copy < photoCount / 8; ++copy) {
                const fs::path path = photoFolder() / ("IMG_" + std::to_string(1000 + index * 25 + copy) + ".jpg");
                if (copy == 0)
                    fs::rename(original, path);
                else
                    fs::create_hard_link(photoFolder() / ("IMG_" + std::to_string(1000 + index * 25) + ".jpg"), path);
                paths.push_back(path.string());
            }
            ++index;
        }
    }
    return paths;
}

// In the child: the assets of the folder's files, their upright sizes as the library knows them.
std::vector<std::shared_ptr<platform::PHAsset>> assetsIn(const fs::path& folder)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<std::shared_ptr<platform::PHAsset>> assets;
    for (const std::string& path : paths) {
        const int variant = (std::stoi(fs::path(path).stem().string().substr(4)) - 1000) / 25;
        const bool turned = variant % 4 == 1 || variant % 4 == 3;
        platform::PhotoLibraryAssetRecord record;
        record.localIdentifier = path;
        record.pixelWidth = turned ? 4000 : 6000;
        record.pixelHeight = turned ? 6000 : 4000;
        platform::PhotoLibraryResourceRecord resource;
        resource.uniformTypeIdentifier = "public.jpeg";
        resource.path = path;
        record.resources.push_back(resource);
        assets.push_back(platform::PHAsset::assetWithRecordForTesting(record));
    }
    return assets;
}

// Every asset requested at once, as a grid asks, until the last image came; milliseconds, or -1
// when an image is missing.
double visit(platform::PHImageManager& manager, const std::vector<std::shared_ptr<platform::PHAsset>>& assets)
{
    platform::PHImageRequestOptions options;
    options.deliveryMode = platform::PHImageRequestOptionsDeliveryMode::HighQualityFormat;
    options.resizeMode = platform::PHImageRequestOptionsResizeMode::Fast;
    options.networkAccessAllowed = true;
    std::atomic<int> images { 0 };
    const auto start = Clock::now();
    for (const auto& asset : assets) {
        manager.requestImageForAsset_targetSize_contentMode_options_resultHandler(
            *asset, { 150, 150 }, platform::PHImageContentMode::AspectFill, options,
            [&images](std::shared_ptr<platform::UIImage> image, const platform::Value&) {
                if (image && image->CGImage() && std::min(image->CGImage()->pixelWidth(), image->CGImage()->pixelHeight()) == 150)
                    ++images;
            });
    }
    manager.thumbnailRequests().waitUntilIdle();
    const double milliseconds = millisecondsSince(start);
    return images == int(assets.size()) ? milliseconds : -1;
}

// The child, with the photo folder and the thumbnail folder: "first" empties the thumbnail
// cache and visits twice (fresh, then warm with the cache emptied again); "revisit" visits a
// filled cache twice (fresh, then warm with the memory cache emptied).
bool visitInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 3)
        return false;
    const auto assets = assetsIn(arguments[1]);
    const fs::path cache = arguments[2];
    platform::PHImageManager manager(platform::PHImageManager::Configuration { cache.string(), 1, size_t(32) << 20 });
    const bool first = arguments[0] == "first";
    if (first)
        fs::remove_all(cache);
    const double fresh = visit(manager, assets);
    manager.clearMemoryCache();
    if (first)
        fs::remove_all(cache);
    const double warm = visit(manager, assets);
    fresh_process::report("fresh_ms", fresh);
    fresh_process::report("warm_ms", warm);
    return fresh > 0 && warm > 0;
}

ToolRun vipsOverAll(const std::vector<std::string>& paths)
{
    const fs::path output = workFolder() / "vips";
    fs::remove_all(output);
    fs::create_directories(output);
    std::vector<std::string> arguments = { "vipsthumbnail", "-s", "150", "-o", (output / "%s.jpg").string() };
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return runTool(arguments);
}

void BM_Thumbnails(benchmark::State& state)
{
    const auto paths = photoPaths();
    if (paths.size() != size_t(photoCount)) {
        state.SkipWithError("the benchmark photos cannot be made");
        return;
    }
    // The one core: this process and everything it starts run on the last CPU it may use.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int last = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                last = cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(last, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ::setenv("VIPS_CONCURRENCY", "1", 1);
    const char* const version[] = { "vipsthumbnail", "--version", nullptr };
    const bool vipsThere = runProgram(version);
    if (!vipsThere)
        std::fprintf(stderr, "vipsthumbnail cannot run: the reference row is left out (install libvips-tools)\n");

    std::vector<double> firstFresh, firstWarm, revisitFresh, revisitWarm, vips;
    for (auto _ : state) {
        const fresh_process::Run first = fresh_process::run({ "first", photoFolder().string(), cacheFolder().string() });
        const fresh_process::Run revisit = fresh_process::run({ "revisit", photoFolder().string(), cacheFolder().string() });
        if (!first.ok || !revisit.ok) {
            state.SkipWithError("a visit failed");
            return;
        }
        firstFresh.push_back(first["fresh_ms"]);
        firstWarm.push_back(first["warm_ms"]);
        revisitFresh.push_back(revisit["fresh_ms"]);
        revisitWarm.push_back(revisit["warm_ms"]);
        if (vipsThere) {
            const ToolRun reference = vipsOverAll(paths);
            if (reference.ok)
                vips.push_back(reference.seconds * 1000);
        }
    }
    using fresh_process::median;
    fresh_process::setRange(state, "first_fresh_ms", firstFresh);
    fresh_process::setRange(state, "first_warm_ms", firstWarm);
    fresh_process::setRange(state, "revisit_fresh_ms", revisitFresh);
    fresh_process::setRange(state, "revisit_warm_ms", revisitWarm);
    state.counters["revisit_fresh_to_first"] = median(revisitFresh) / median(firstFresh);
    state.counters["revisit_warm_to_first"] = median(revisitWarm) / median(firstWarm);
    if (!vips.empty()) {
        fresh_process::setRange(state, "vipsthumbnail_ms", vips);
        state.counters["first_fresh_to_vips"] = median(firstFresh) / median(vips);
        state.counters["first_warm_to_vips"] = median(firstWarm) / median(vips);
    }
    double load[3] = { 0, 0, 0 };
    if (getloadavg(load, 3) == 3)
        state.counters["load_average_1min"] = load[0];
}
BENCHMARK(BM_Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, visitInFreshProcess);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(workFolder());
    return 0;
}
