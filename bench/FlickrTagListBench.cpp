// Opening the photo-sharing tag list with 9 999 tags (the most the service lists): the page made
// from the browse model's tag counts (sorted without regard to case, grouped into the collation's
// sections), its view loaded and laid out with its first screen of rows; beside the reference,
// an ICU sort of the same tags alone with a collator of the same locale and strength. The aim is
// at most 3 times the reference. Both run in the same process, alternating.
#include "BrellixFlickrAPIContext.h"
#include "FlickrDataModel.h"
#include "FlickrTagListViewController.h"
#include "UITableView.h"
#include "UIView.h"

#include <benchmark/benchmark.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTags = 9999;

// Tags as people write them: words of mixed case, some with digits and accents.
const std::map<std::string, int64_t>& tagCounts()
{
    static const std::map<std::string, int64_t> counts = [] {
        std::mt19937 random(47);
        const char* syllables[] = { "ka", "Lo", "mi", "san", "Tor", "vel", "é", "ør", "xi", "Zu", "ba", "2024", "dy", "Ne" };
        std::map<std::string, int64_t> made;
        while (made.size() < size_t(kTags)) {
            std::string tag;
            const int parts = 2 + int(random() % 3);
            for (int i = 0; i < parts; ++i)
                tag += syllables[random() % std::size(syllables)];
            made[tag] = int64_t(1 + random() % 200);
        }
        return made;
    }();
    return counts;
}

void BM_IcuSortOfTheTags(benchmark::State& state)
{
    std::vector<std::string> tags;
    for (const auto& [tag, count] : tagCounts())
        tags.push_back(tag);
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en"), status));
        collator->setStrength(icu::Collator::SECONDARY);
        std::vector<icu::UnicodeString> texts;
        texts.reserve(tags.size());
        for (const auto& tag : tags)
            texts.push_back(icu::UnicodeString::fromUTF8(tag));
        std::sort(texts.begin(), texts.end(), [&](const icu::UnicodeString& a, const icu::UnicodeString& b) {
            UErrorCode compareStatus = U_ZERO_ERROR;
            return collator->compare(a, b, compareStatus) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(texts.data());
    }
    state.counters["tags"] = double(tags.size());
}

void BM_TagListOpens(benchmark::State& state)
{
    auto context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret("bench", "bench");
    auto model = FlickrDataModel::initWithContext_authorizationManager(context, nullptr);
    model->setTagCounts(tagCounts());
    for (auto _ : state) {
        auto page = FlickrTagListViewController::initWithModel_fullsizeFetcher(model, nullptr);
        auto view = page->view();
        view->setFrame(platform::CGRectMake(0, 0, 320, 700));
        view->layoutIfNeeded();
        page->qmTableView()->layoutIfNeeded();
        benchmark::DoNotOptimize(page->qmTableView()->visibleCells().size());
    }
    state.counters["tags"] = double(model->tagCounts().size());
}

BENCHMARK(BM_IcuSortOfTheTags)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TagListOpens)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
