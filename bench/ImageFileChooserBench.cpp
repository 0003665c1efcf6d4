// The in-app file chooser's first screen of a large folder: the folder listed and sorted with the
// user's collation, the page's view loaded and its table laid out with the rows of the first
// screen. "first_screen_ms" is the first time in a new process of this program (FreshProcess.h),
// with nothing cached; "warm_screen_ms" the median of the next ones in that process. Aim: 100 ms.

#include "FreshProcess.h"

#include "ImageFileChooserController.h"
#include "UITableView.h"
#include "UIView.h"

#include <filesystem>
#include <fstream>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

constexpr int kFiles = 5000;
constexpr int kFolders = 40;
constexpr int kWarmRuns = 5;

// Names as a camera and a person give them: numbered shots, words, capitals and accents mixed.
std::string fileName(int i)
{
    static const char* const stems[] = { "IMG_", "DSC", "Été à la plage ", "holiday ", "Zoë-", "scan " };
    static const char* const extensions[] = { ".jpg", ".JPG", ".png", ".heic", ".tif", ".webp", ".dng" };
    return stems[i % 6] + std::to_string((i * 7919) % 100000) + extensions[i % 7];
}

bool showFirstScreen(const std::string& folder)
{
    auto page = platform::ImageFileChooserController::initWithDirectory_onChoice(folder, nullptr);
    page->view()->setFrame(platform::CGRect { { 0, 0 }, { 540, 620 } });
    page->view()->layoutIfNeeded();
    return page->entries().size() == size_t(kFiles + kFolders) && page->tableView()->visibleCells().size() > 5;
}

bool chooserInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    const auto start = Clock::now();
    if (!showFirstScreen(arguments[0]))
        return false;
    fresh_process::report("first_screen_ms", millisecondsSince(start));
    std::vector<double> warm;
    for (int i = 0; i < kWarmRuns; ++i) {
        const auto again = Clock::now();
        if (!showFirstScreen(arguments[0]))
            return false;
        warm.push_back(millisecondsSince(again));
    }
    fresh_process::report("warm_screen_ms", median(warm));
    return true;
}

void BM_ImageFileChooserFirstScreen(benchmark::State& state)
{
    char folderTemplate[] = "/tmp/tavric-chooser-bench-XXXXXX";
    const char* made = ::mkdtemp(folderTemplate);
    if (!made) {
        state.SkipWithError("no folder");
        return;
    }
    const std::filesystem::path folder = made;
    for (int i = 0; i < kFolders; ++i)
        std::filesystem::create_directory(folder / ("Album " + std::to_string(i)));
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(folder / fileName(i));
    std::vector<double> first, warm;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "chooser", folder.string() });
        if (!run.ok || run["first_screen_ms"] < 0) {
            state.SkipWithError("the chooser failed in its process");
            break;
        }
        first.push_back(run["first_screen_ms"]);
        warm.push_back(run["warm_screen_ms"]);
    }
    setRange(state, "first_screen_ms", first);
    setRange(state, "warm_screen_ms", warm);
    state.SetLabel(std::to_string(kFiles) + " files, " + std::to_string(kFolders) + " folders");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ImageFileChooserFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(argc, argv, "chooser", chooserInFreshProcess);
}
