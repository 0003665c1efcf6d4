// The photo library's first page ("Photo Library") over pictures folders of 10 and of 1 000
// folders (each holding one album of one photo): from choosing the library row to the page's first
// frame, i.e. the root model built from the library, the page made, laid out in a menu-sized window
// and drawn. The figure asked for is the ratio of the two, which should stay within 3: the page's
// cost must not grow with the number of folders beyond the list's own arithmetic. The folders are
// scanned before timing starts; covers and counts come later and are not part of a first frame.
// Run it on one core: taskset -c 0 build/release/bench/AlbumListBench
#include "Image.h"
#include "ImageDrawing.h"
#include "MenuManager.h"
#include "PhotoKitAlbumPickerModel.h"
#include "PhotoKitAlbumPickerVC.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "PopoverResizer.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UITableView.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace platform;

struct Workspace {
    fs::path scratch;
    std::shared_ptr<PicturesLibrary> small;
    std::shared_ptr<PicturesLibrary> large;

    Workspace()
    {
        std::string made = (fs::temp_directory_path() / "tavric-album-list-bench-XXXXXX").string();
        if (!::mkdtemp(made.data()))
            std::abort();
        scratch = made;
        auto pixels = Image::imageWithPixels(16, 12, std::vector<uint8_t>(16 * 12 * 4, 120), ImageAlphaInfo::NoneSkipLast);
        const auto jpeg = uprightJPEGRepresentation(*pixels, 0.8f);
        if (!jpeg)
            std::abort();
        small = libraryOfFolders("small", 10, *jpeg);
        large = libraryOfFolders("large", 1000, *jpeg);
    }
    ~Workspace()
    {
        small.reset();
        large.reset();
        fs::remove_all(scratch);
    }

    std::shared_ptr<PicturesLibrary> libraryOfFolders(const std::string& name, int folders, const Data& jpeg)
    {
        const fs::path root = scratch / name;
        for (int i = 1; i <= folders; ++i) {
            const fs::path album = root / ("Folder " + std::to_string(i)) / "Album";
            fs::create_directories(album);
            std::ofstream(album / "photo.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        }
        auto library = PicturesLibrary::libraryAtRoot(root.string(), PicturesLibrary::FileEventThread::None);
        library->fetchAssetsWithOptions(nullptr);
        library->waitUntilScanned();
        if (library->fetchTopLevelUserCollectionsWithOptions(nullptr).count() != size_t(folders))
            std::abort();
        return library;
    }
};

Workspace& workspace()
{
    static Workspace made;
    return made;
}

// The menu the page is shown in, which takes the size the page asks for.
class Menu : public MenuManager,
             public PopoverResizer {
public:
    void setPopoverSize(CGSize) override { }
};

// Milliseconds from the row's choice to the first page drawn.
double firstFrameMilliseconds(const std::shared_ptr<PicturesLibrary>& library)
{
    setSharedPicturesLibraryForTesting(library);
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, QMUIAppearance::menuWidth(), 600));
    auto menu = std::make_shared<Menu>();
    const auto start = SteadyClock::now();
    auto page = PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(nullptr, PhotoKitAlbumPickerModel::photoLibraryRootModel());
    page->setMenuManager(menu);
    page->view()->setFrame(window->bounds());
    window->addSubview(page->view());
    window->makeKeyAndVisible();
    page->viewWillAppear(false);
    window->layoutIfNeeded();
    window->displayIfNeeded();
    const double milliseconds = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    window.reset();
    page.reset();
    RunLoop::main().runUntilIdle();
    setSharedPicturesLibraryForTesting(nullptr);
    return milliseconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_AlbumListFirstFrame(benchmark::State& state)
{
    Workspace& made = workspace();
    std::vector<double> small, large;
    for (auto _ : state) {
        // Alternated, so that both see the same machine.
        small.push_back(firstFrameMilliseconds(made.small));
        large.push_back(firstFrameMilliseconds(made.large));
    }
    const double smallMedian = median(small), largeMedian = median(large);
    state.counters["folders10_ms"] = smallMedian;
    state.counters["folders1000_ms"] = largeMedian;
    state.counters["ratio_1000_to_10"] = largeMedian / smallMedian;
    state.counters["limit"] = 3;
}
BENCHMARK(BM_AlbumListFirstFrame)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
