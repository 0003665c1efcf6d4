// The photo-sharing transport moving a photo-sized body each way over a local plain-http server.
// Upload: a 64 MiB body file POSTed through LFHTTPRequest beside a bare libcurl POST of the same
// file, in alternating order, with the resident set the transport's upload adds at its peak.
// Download: 64 MiB collected in receivedData beside HTTPClient::dataTaskWithRequest of the same
// address, with the longest gap between display-link ticks on the main loop meanwhile.
#include "CADisplayLink.h"
#include "FreshProcess.h"
#include "HTTPClient.h"
#include "LFHTTPRequest.h"
#include "LocalHTTPServer.h"
#include "RunLoop.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// 64 << 20 is 67,108,864 bytes. The server-side length check and both download size checks compare
// against this exact count, so any short or long transfer ends the benchmark.
constexpr size_t kBodyBytes = 64 << 20;
// Rounds of each pair, ours and the reference in alternating order; an upload is short, so it
// gets more of them on a machine whose load comes and goes.
constexpr int kUploadRounds = 15;
constexpr int kDownloadRounds = 5;

using fresh_process::millisecondsSince;
using SteadyClock = std::chrono::steady_clock;

// Delegate that ends the main-loop wait: ended is set on completion and on failure, failed only on
// failure. The loop polling ended therefore stops either way, and the caller reads failed
// afterwards.
struct Completion : LFHTTPRequestDelegate {
    bool ended = false;
    bool failed = false;
    // Answers both operations as one bitmask of the two flags.
    unsigned answeredOperations() const override { return LFHTTPRequestDidComplete | LFHTTPRequestDidFail; }
    void httpRequestDidComplete(LFHTTPRequest&) override { ended = true; }
    void httpRequest_didFailWithError(LFHTTPRequest&, const std::string&) override { ended = failed = true; }
};

// A private folder holding the body file, removed at the end.
struct BodyFile {
    BodyFile()
    {
        // mkdtemp replaces the XXXXXX in place, so on success pattern holds the name of the folder
        // it created.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavric-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            folder = pattern;
        path = folder + "/body";
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + i / 4099);
        // 64 writes of the 1,048,576-byte block. kBodyBytes is an exact multiple of the block
        // size, so the file ends at 64 MiB with no partial block.
        for (size_t written = 0; written < kBodyBytes; written += block.size())
            out << block;
    }
    // remove_all deletes the body file together with its folder.
    ~BodyFile() { std::filesystem::remove_all(folder); }
    std::string folder;
    std::string path;
};

// libcurl read callback: hands over up to size * count bytes from the file. A return of 0 at end
// of file tells libcurl the body is finished.
size_t readFile(char* buffer, size_t size, size_t count, void* file)
{
    return fread(buffer, 1, size * count, static_cast<FILE*>(file));
}

// Returns the full count so libcurl counts the reply as consumed; a shorter return would make
// libcurl stop the transfer with a write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The reference: the file POSTed by libcurl alone, as lean as it is written in its examples.
bool bareCurlPost(const std::string& url, const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    CURL* easy = curl_easy_init();
    // An "Expect:" header with no value removes libcurl's default Expect: 100-continue for large
    // POSTs, so the body goes out without waiting for an interim reply.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // With the size known, libcurl sends a Content-Length header instead of chunked encoding.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(kBodyBytes));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFile);
    curl_easy_setopt(easy, CURLOPT_READDATA, file);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    const bool ok = curl_easy_perform(easy) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    fclose(file);
    return ok;
}

// Polls done between runs of the main loop, each run waiting at most 0.05 s. It never returns if
// done never becomes true.
template<typename Predicate>
void runMainLoopUntil(Predicate done)
{
    while (!done())
        platform::RunLoop::main().runOnce(0.05);
}

void BM_TransportUpload64MiB(benchmark::State& state)
{
    // Ignoring SIGPIPE makes a write to a socket the peer has closed return an error instead of
    // ending the benchmark process.
    std::signal(SIGPIPE, SIG_IGN);
    // Keeps libcurl from sending requests for the loopback server through any proxy named in the
    // environment.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BodyFile body;
    std::atomic<size_t> lastBody { 0 };
    // lastBody is atomic because the server's handler and this loop both touch it.
    LocalHTTPServer server([&lastBody](const LocalHTTPRequest& request) {
        lastBody = request.bodyLength;
        LocalHTTPReply reply;
        reply.body = "ok";
        return reply;
    });
    server.keepsRequestBodies = false;
    platform::HTTPClient client;
    const std::string url = server.url("/upload");
    std::vector<double> ours, bare, growth;
    // Iterations(1) gives one pass; the rounds inside do all the repetition.
    for (auto _ : state) {
        for (int round = 0; round < kUploadRounds; ++round) {
            for (int order = 0; order < 2; ++order) {
                // Round 0 runs ours then bare ((0+0)%2=0, then 1), and round 1 runs bare then ours
                // (1, then 2). Each side goes first in half of the rounds.
                const bool oursNow = (round + order) % 2 == 0;
                // Cleared so the check after each transfer sees only that transfer's body length.
                lastBody = 0;
                if (oursNow) {
                    auto delegate = std::make_shared<Completion>();
                    auto request = LFHTTPRequest::initWithHTTPClient(client);
                    request->setDelegate(delegate);
                    const int64_t before = fresh_process::statusKiB("VmRSS");
                    // VmHWM minus the VmRSS read just before gives the growth in KiB. For example,
                    // 200,000 before and 265,536 at peak gives 65,536 KiB, which is 64 MiB.
                    fresh_process::resetPeakResidentSet();
                    const auto start = SteadyClock::now();
                    if (!request->performMethod_onURL_withFileAtPath_knownContentSize("POST", url, body.path, kBodyBytes)) {
                        state.SkipWithError("the upload did not start");
                        // Returning here skips the rest of the rounds and the setRange calls, so
                        // no ranges are reported.
                        return;
                    }
                    runMainLoopUntil([&] { return delegate->ended; });
                    ours.push_back(millisecondsSince(start));
                    growth.push_back(double(fresh_process::statusKiB("VmHWM") - before) / 1024);
                    if (delegate->failed) {
                        state.SkipWithError("the upload failed");
                        return;
                    }
                } else {
                    const auto start = SteadyClock::now();
                    if (!bareCurlPost(url, body.path)) {
                        state.SkipWithError("the bare upload failed");
                        return;
                    }
                    bare.push_back(millisecondsSince(start));
                }
                // Runs after either branch, so the bare libcurl POST is held to the same
                // full-length rule.
                if (lastBody != kBodyBytes) {
                    state.SkipWithError("the server did not get the whole body");
                    return;
                }
            }
        }
    }
    fresh_process::setRange(state, "upload_ms", ours);
    fresh_process::setRange(state, "bare_curl_ms", bare);
    fresh_process::setRange(state, "upload_peak_growth_MiB", growth);
}
// One iteration, with times reported in milliseconds; the per-transfer figures come from the
// ranges set at the end.
BENCHMARK(BM_TransportUpload64MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TransportDownload64MiB(benchmark::State& state)
{
    std::signal(SIGPIPE, SIG_IGN);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The payload is built once, before the server starts, and every reply reads from it.
    std::string payload(kBodyBytes, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 131 + i / 4099);
    LocalHTTPServer server([&payload](const LocalHTTPRequest&) {
        LocalHTTPReply reply;
        reply.body = payload;
        return reply;
    });
    platform::HTTPClient client;
    const std::string url = server.url("/photo.jpg");
    std::vector<double> ours, reference, gaps, referenceGaps;
    for (auto _ : state) {
        for (int round = 0; round < kDownloadRounds; ++round) {
            for (int order = 0; order < 2; ++order) {
                const bool oursNow = (round + order) % 2 == 0;
                // The ticks a screen would draw at, and the longest wait between two of them, while
                // either download runs: what the reference shows is the machine's own share.
                auto lastTick = SteadyClock::now();
                double longest = 0;
                // Captures longest and lastTick by reference; each tick widens longest with the
                // time since the previous tick.
                auto link = platform::CADisplayLink::displayLinkWithBlock([&](platform::CADisplayLink&) {
                    const auto now = SteadyClock::now();
                    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - lastTick).count());
                    lastTick = now;
                });
                link->addToRunLoop(platform::RunLoop::main());
                const auto start = SteadyClock::now();
                // Restarting lastTick at start measures the first gap from the transfer's start
                // rather than from the link's creation.
                lastTick = start;
                if (oursNow) {
                    auto delegate = std::make_shared<Completion>();
                    auto request = LFHTTPRequest::initWithHTTPClient(client);
                    request->setDelegate(delegate);
                    if (!request->performMethod_onURL_withData("GET", url, std::nullopt)) {
                        state.SkipWithError("the download did not start");
                        return;
                    }
                    runMainLoopUntil([&] { return delegate->ended; });
                    ours.push_back(millisecondsSince(start));
                    gaps.push_back(longest);
                    // Besides failure, a receivedData length other than kBodyBytes also counts as
                    // a failed download.
                    if (delegate->failed || request->receivedData().size() != kBodyBytes) {
                        state.SkipWithError("the download failed");
                        return;
                    }
                } else {
                    bool done = false;
                    size_t got = 0;
                    platform::HTTPRequest get;
                    get.url = url;
                    // The error argument is ignored; a failed reference download shows up as got
                    // differing from kBodyBytes.
                    client.dataTaskWithRequest(get, [&](platform::HTTPResponse response, std::optional<platform::Error>) {
                        got = response.body.size();
                        done = true;
                    });
                    runMainLoopUntil([&] { return done; });
                    reference.push_back(millisecondsSince(start));
                    referenceGaps.push_back(longest);
                    if (got != kBodyBytes) {
                        state.SkipWithError("the reference download failed");
                        return;
                    }
                }
                // The link's block refers to this pair's locals, so it is stopped before they go
                // out of scope and before the next pair adds its own link.
                link->invalidate();
            }
        }
    }
    fresh_process::setRange(state, "download_ms", ours);
    fresh_process::setRange(state, "data_task_ms", reference);
    fresh_process::setRange(state, "longest_tick_gap_ms", gaps);
    fresh_process::setRange(state, "data_task_longest_tick_gap_ms", referenceGaps);
}
// Same single-iteration setup as the upload benchmark.
BENCHMARK(BM_TransportDownload64MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
