// Reading the photo-sharing service's XML replies as the API request does: the reply is handed to
// the background queue, mapped to nested dictionaries there, and the result posted back to the
// main run loop, which waits for it. The reply is a search page of 5 000 photo elements with the
// usual extras, 2 MiB in all. The reference, measured in the same run, is a bare expat parse of
// the same bytes with empty handlers: what reading the XML costs at the least. The mapping of ten
// times the input (50 000 photos, 20 MiB, beyond the reply cap, so through the mapper itself)
// shows whether the cost grows with the input and no faster. The request's road is timed once
// more beside the bare parse, the two in turn in every iteration, so that both see the same
// moments of a shared machine: their ratio holds still where the two rows above, run seconds
// apart, each move with what else the machine is doing.
#include "BrellixReplyReader.h"
#include "BrellixXMLMapper.h"
#include "DispatchQueue.h"
#include "FreshProcess.h"
#include "RunLoop.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t replyBytes = 2 * 1024 * 1024;
constexpr int replyPhotos = 5000;

// A page of search results with a few extras, each photo element padded (through its
// description) so that the page of `photos` elements comes to `photos / 5000` times 2 MiB.
const platform::Data& searchPage(int photos)
{
    static std::map<int, platform::Data> made;
    auto found = made.find(photos);
    if (found != made.end())
        return found->second;

    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n<photos page=\"1\" pages=\"1\" "
                             "perpage=\""
        + std::to_string(photos) + "\" total=\"" + std::to_string(photos) + "\">\n";
    const std::string tail = "</photos>\n</rsp>\n";
    const size_t perPhoto = (replyBytes - head.size() - tail.size()) / replyPhotos;
    std::string xml = head;
    xml.reserve(size_t(photos) * perPhoto + head.size() + tail.size());
    for (int i = 0; i < photos; ++i) {
        const std::string id = std::to_string(52781000000LL + i);
        const std::string secret = "a1b2c" + std::to_string(10000 + i % 90000);
        std::string photo = "\t<photo id=\"" + id + "\" owner=\"12345678@N00\" secret=\"" + secret
            + "\" server=\"65535\" farm=\"66\" title=\"Harbour &amp; boats " + std::to_string(i)
            + "\" ispublic=\"1\" isfriend=\"0\" isfamily=\"0\" dateupload=\"1670000000\" ownername=\"Jane\" views=\""
            + std::to_string(i % 977) + "\" url_sq=\"https://live.static.photos.test/65535/" + id + "_" + secret
            + "_s.jpg\" height_sq=\"75\" width_sq=\"75\"><description>";
        const std::string close = "</description></photo>\n";
        if (photo.size() + close.size() > perPhoto)
            std::abort();
        while (photo.size() + close.size() < perPhoto)
            photo += "a quiet evening by the water ";
        photo.resize(perPhoto - close.size(), '.');
        xml += photo + close;
    }
    xml += tail;
    return made.emplace(photos, platform::Data(xml.begin(), xml.end())).first->second;
}

// Waits on the main run loop, as the request's delivery does, for what the background queue posts.
template<typename Work>
void onBackgroundQueue(Work work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::DispatchQueue::global().async([work, done] {
        auto result = std::make_shared<decltype(work())>(work());
        platform::RunLoop::main().post([result, done] { done->store(true); });
    });
    while (!done->load())
        platform::RunLoop::main().runOnce(1.0);
}

// Expat over the page with empty handlers; false when it refused the page.
bool bareExpatParse(const platform::Data& xml)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    const bool parsed = XML_Parse(parser, reinterpret_cast<const char*>(xml.data()), int(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

void BM_BareExpatParse(benchmark::State& state)
{
    const platform::Data& xml = searchPage(int(state.range(0)));
    // The first parse touches the page's memory; the timed ones read it warm, as the others do.
    bareExpatParse(xml);
    for (auto _ : state) {
        if (!bareExpatParse(xml))
            state.SkipWithError("expat refused the page");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_BareExpatParse)->MinTime(2)->ArgName("photos")->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The request's road: the reply reader (cap, mapping, "rsp" and its status) off the main thread.
void BM_ReplyMappedOffMainThread(benchmark::State& state)
{
    const platform::Data& xml = searchPage(int(state.range(0)));
    if (!BrellixReplyReader::readXMLReply(xml).response)
        state.SkipWithError("the reply did not map");
    onBackgroundQueue([&xml] { return BrellixReplyReader::readXMLReply(xml); });
    for (auto _ : state)
        onBackgroundQueue([&xml] { return BrellixReplyReader::readXMLReply(xml); });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_ReplyMappedOffMainThread)->MinTime(2)->ArgName("photos")->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The request's road and the bare parse of the same page in turn, each iteration one of each:
// the medians of both and of their ratio, pair by pair.
void BM_ReplyMappedBesideBareParse(benchmark::State& state)
{
    const platform::Data& xml = searchPage(replyPhotos);
    if (!bareExpatParse(xml) || !BrellixReplyReader::readXMLReply(xml).response) {
        state.SkipWithError("the page did not parse or map");
        return;
    }
    onBackgroundQueue([&xml] { return BrellixReplyReader::readXMLReply(xml); });
    std::vector<double> mapped, bare, ratios;
    for (auto _ : state) {
        auto start = fresh_process::Clock::now();
        bareExpatParse(xml);
        bare.push_back(fresh_process::millisecondsSince(start));
        start = fresh_process::Clock::now();
        onBackgroundQueue([&xml] { return BrellixReplyReader::readXMLReply(xml); });
        mapped.push_back(fresh_process::millisecondsSince(start));
        ratios.push_back(mapped.back() / bare.back());
    }
    fresh_process::setRange(state, "mapped_ms", mapped);
    fresh_process::setRange(state, "bare_parse_ms", bare);
    fresh_process::setRange(state, "ratio", ratios);
}
BENCHMARK(BM_ReplyMappedBesideBareParse)->MinTime(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mapper alone, off the main thread, at one and ten times the page.
void BM_MapperOffMainThread(benchmark::State& state)
{
    const platform::Data& xml = searchPage(int(state.range(0)));
    if (!BrellixXMLMapper::dictionaryMappedFromXMLData(xml))
        state.SkipWithError("the page did not map");
    onBackgroundQueue([&xml] { return BrellixXMLMapper::dictionaryMappedFromXMLData(xml); });
    for (auto _ : state)
        onBackgroundQueue([&xml] { return BrellixXMLMapper::dictionaryMappedFromXMLData(xml); });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_MapperOffMainThread)->MinTime(2)->ArgName("photos")->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
