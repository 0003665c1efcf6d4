// Opening the saved-session list with 200 saved sessions, as the app saved them (a 320-pixel
// thumbnail, a 592 x 444 preview, the property list): the store's list taken, the page made, its
// view loaded and its table laid out with the rows of the first screen, their thumbnails in.
// "first_screen_ms" is the first time in a new process of this program (FreshProcess.h), after the
// Load menu's page (which the user sees before) has been drawn; "warm_screen_ms" the median of the next openings in that process. Then the list is
// scrolled a row per turn to its end, as the prefetcher's thumbnails arrive: "longest_turn_ms" is
// the longest of those turns (and the median, beside it). Aims: the first screen in at most 50 ms; no turn over 16 ms.

#include "FreshProcess.h"

#include "DataStore.h"
#include "IPadSessionSelectionController.h"
#include "ImageEncoder.h"
#include "MenuItem.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "NSPropertyListSerialization.h"
#include "RunLoop.h"
#include "TavricSavedSession.h"
#include "UITableView.h"
#include "UIView.h"
#include "Value.h"

#include <filesystem>
#include <fstream>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

constexpr int kSessions = 200;
constexpr int kWarmRuns = 5;
const platform::CGRect kPopover { { 0, 0 }, { 320, 700 } };

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A picture with some detail, so that it compresses as a photo's does rather than to nothing.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, int seed)
{
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 3 + uint32_t(seed) * 17);
            p[1] = uint8_t(y * 5 + ((x ^ y) & 15));
            p[2] = uint8_t((x + y + uint32_t(seed)) * 2);
            p[3] = 255;
        }
    }
    auto png = platform::ImageEncoder::PNGRepresentation(rgba.data(), w, h, size_t(w) * 4,
                                                         platform::EncoderPixelLayout::RGBAPremultipliedLast, 6);
    return png ? std::vector<uint8_t>(png->begin(), png->end()) : std::vector<uint8_t>();
}

void makeSessions(const std::filesystem::path& documents)
{
    const auto thumbnail = picture(320, 320, 1);
    const auto preview = picture(592, 444, 2);
    for (int i = 0; i < kSessions; ++i) {
        const auto dir = documents / "savedSessions" / ("session" + std::to_string(i));
        std::filesystem::create_directories(dir);
        for (const char* part : { "bottomTexture", "alphaTexture", "imageManipSettings" })
            writeFile(dir / part, { 1, 2, 3 });
        auto properties = platform::Value::dictionary();
        properties.set("creationDate", platform::Date { 700'000'000.0 - 3600.0 * i });
        auto plist = platform::NSPropertyListSerialization::dataWithPropertyList(
            properties, platform::NSPropertyListSerialization::PropertyListFormat::XML);
        if (plist)
            writeFile(dir / "sessionProperties", std::vector<uint8_t>(plist->begin(), plist->end()));
        writeFile(dir / "thumbnail", thumbnail);
        writeFile(dir / "preview", preview);
    }
}

std::shared_ptr<IPadSessionSelectionController> openList(const std::shared_ptr<DataStore>& store)
{
    auto page = IPadSessionSelectionController::initWithDataStore_sessionSelectionCallback(store, nullptr);
    page->view()->setFrame(kPopover);
    page->view()->layoutIfNeeded();
    return page->qmTableView()->visibleCells().size() > 5 ? page : nullptr;
}

bool listInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    auto store = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>(), arguments[0]);
    if (!store || store->allSavedSessions().size() != size_t(kSessions))
        return false;
    // The list is opened from the Load menu, which is on screen before it: its page is drawn
    // first, so the text system's start-up is not counted as the list's.
    auto menu = MenuTableController::initWithStyle(platform::UITableViewStyle::Grouped);
    menu->setMenuArray({ MenuSection::menuSectionWithItems(
        { MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock("Load saved session", true, nullptr) }) });
    menu->view()->setFrame(kPopover);
    menu->view()->layoutIfNeeded();
    if (!menu->view()->renderToImage(1))
        return false;
    const auto start = Clock::now();
    auto page = openList(store);
    if (!page)
        return false;
    fresh_process::report("first_screen_ms", millisecondsSince(start));

    // A row per turn, as a finger drags the list, while the prefetcher works ahead.
    auto table = page->qmTableView();
    double longest = 0;
    std::vector<double> turns;
    const double rowHeight = table->rectForRowAtIndexPath(platform::NSIndexPath::indexPathForRow_inSection(0, 0)).height();
    const double end = table->contentSize().height - kPopover.height();
    for (double y = 0; y <= end; y += rowHeight) {
        const auto turn = Clock::now();
        table->setContentOffset({ 0, y });
        page->view()->layoutIfNeeded();
        platform::RunLoop::main().runUntilIdle();
        turns.push_back(millisecondsSince(turn));
        longest = std::max(longest, turns.back());
    }
    fresh_process::report("longest_turn_ms", longest);
    fresh_process::report("median_turn_ms", median(turns));
    page->thumbnailPrefetcher()->waitUntilPrefetchesFinished();
    page.reset();

    std::vector<double> warm;
    for (int i = 0; i < kWarmRuns; ++i) {
        const auto again = Clock::now();
        auto next = openList(store);
        if (!next)
            return false;
        warm.push_back(millisecondsSince(again));
        next->thumbnailPrefetcher()->waitUntilPrefetchesFinished();
    }
    fresh_process::report("warm_screen_ms", median(warm));
    return true;
}

void BM_SessionListFirstScreen(benchmark::State& state)
{
    char folderTemplate[] = "/tmp/tavric-session-list-bench-XXXXXX";
    const char* made = ::mkdtemp(folderTemplate);
    if (!made) {
        state.SkipWithError("no folder");
        return;
    }
    const std::filesystem::path folder = made;
    makeSessions(folder);
    std::vector<double> first, warm, turns, medianTurns;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "list", folder.string() });
        if (!run.ok || run["first_screen_ms"] < 0) {
            state.SkipWithError("the list failed in its process");
            break;
        }
        first.push_back(run["first_screen_ms"]);
        warm.push_back(run["warm_screen_ms"]);
        turns.push_back(run["longest_turn_ms"]);
        medianTurns.push_back(run["median_turn_ms"]);
    }
    setRange(state, "first_screen_ms", first);
    setRange(state, "warm_screen_ms", warm);
    setRange(state, "longest_turn_ms", turns);
    setRange(state, "median_turn_ms", medianTurns);
    state.SetLabel(std::to_string(kSessions) + " saved sessions");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SessionListFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(argc, argv, "list", listInFreshProcess);
}
