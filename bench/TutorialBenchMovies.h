#pragma once

// What the tutorial's benchmarks share: the movie they play (the bundle's first tutorial movie, or
// a stand-in of the same encoding made with ffmpeg's test source when the bundle has none), a
// bundle folder holding a five-slide tutorial around it, the references measured beside our
// figures (ffmpeg's single-threaded decode of the whole movie, and a bare libavformat open and
// first-frame decode), and a count of the players alive and ready.

#include "AVPlayer.h"
#include "ExternalTools.h"
#include "NSBundle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tutorial_bench {

namespace fs = std::filesystem;

inline constexpr double kDisplayFrameMs = 1000.0 / 60;
inline constexpr int kSlides = 5;

inline double processCPUSeconds(int who = RUSAGE_SELF)
{
    rusage usage {};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The calling thread's CPU, the time it was ready to run but waited for a core (the scheduler's
// run-queue delay), and its context switches: voluntary (it waited for work, a lock, a join) and
// involuntary (the scheduler gave its core to another thread).
struct ThreadUsage {
    double cpuMs = 0;
    double runDelayMs = 0;
    long waits = 0;
    long preemptions = 0;

    static ThreadUsage now()
    {
        ThreadUsage result;
        // Nanoseconds on a core and waiting for one, with a finer grain than getrusage's.
        std::ifstream schedstat("/proc/thread-self/schedstat");
        double onCore = 0, waiting = 0;
        if (schedstat >> onCore >> waiting) {
            result.cpuMs = onCore / 1e6;
            result.runDelayMs = waiting / 1e6;
        }
        rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        result.waits = usage.ru_nvcsw;
        result.preemptions = usage.ru_nivcsw;
        return result;
    }
    ThreadUsage operator-(const ThreadUsage& earlier) const
    {
        return { cpuMs - earlier.cpuMs, runDelayMs - earlier.runDelayMs, waits - earlier.waits, preemptions - earlier.preemptions };
    }
};

// The heap's bytes in use (small blocks and those mapped on their own), in MiB.
inline double heapInUseMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024 * 1024);
}

inline double loadAverage()
{
    double averages[1] = { -1 };
    return getloadavg(averages, 1) == 1 ? averages[0] : -1;
}

inline std::string fileURL(const std::string& path) { return "file://" + path; }

inline bool runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A private scratch folder, removed with everything in it when the object goes.
struct ScratchFolder {
    fs::path path;
    ScratchFolder()
    {
        std::string name = (fs::temp_directory_path() / "tavric-tutorial-bench-XXXXXX").string();
        if (mkdtemp(name.data()))
            path = name;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// The movie and poster the benchmarks play, and whether they are the bundle's own.
struct Movie {
    std::string path;
    std::string posterPath;
    bool fromBundle = false;
};

// The bundle's "tutorial/tutorialMovie_0.mov" when it is there; else a stand-in encoded as the
// bundle's movies are (1024 x 768, H.264, 30 fps, a key frame a second, no audio, 7 s) into the
// folder, with its first frame as the poster.
inline std::optional<Movie> benchmarkMovie(const fs::path& folder)
{
    const auto& bundle = platform::NSBundle::mainBundle();
    if (auto movie = bundle.pathForResource("tutorialMovie_0", "mov", "tutorial")) {
        Movie found { *movie, bundle.pathForResource("tutorialPosterimage_0", "jpg", "tutorial").value_or(""), true };
        return found;
    }
    Movie made { (folder / "standInMovie.mov").string(), (folder / "standInPoster.jpg").string(), false };
    const std::string encode = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=1024x768:rate=30:duration=7"
                               " -c:v libx264 -pix_fmt yuv420p -g 30 -an -movflags +faststart -threads 1 '"
        + made.path + "'";
    const std::string poster = "ffmpeg -nostdin -y -loglevel error -i '" + made.path + "' -frames:v 1 -q:v 3 '" + made.posterPath + "'";
    if (!runQuietly(encode) || !runQuietly(poster))
        return std::nullopt;
    return made;
}

// Points the main bundle at a folder that holds every resource of the present one and a
// "tutorial" folder of five slides, each with the movie and its poster. With the bundle's own
// tutorial, nothing changes.
inline bool useBundleWithTutorial(const fs::path& folder, const Movie& movie)
{
    if (movie.fromBundle)
        return true;
    auto& bundle = platform::NSBundle::mainBundle();
    const fs::path original = bundle.resourceDirectory();
    const fs::path root = folder / "Resources";
    std::error_code error;
    fs::create_directories(root / "tutorial", error);
    if (error)
        return false;
    for (const auto& entry : fs::directory_iterator(original, error)) {
        if (entry.path().filename() != "tutorial")
            fs::create_symlink(entry.path(), root / entry.path().filename(), error);
        if (error)
            return false;
    }
    std::ofstream text(root / "tutorial" / "slidesText.json");
    text << "{\"slides\": [";
    for (int i = 0; i < kSlides; ++i)
        text << (i ? "," : "") << "{\"title\": \"Slide " << i << "\", \"text\": \"The text of slide " << i << ".\"}";
    text << "]}\n";
    std::ofstream config(root / "tutorial" / "slidesConfig.json");
    config << "{\"numUnskippableSlides\": 2}\n";
    if (!text.flush() || !config.flush())
        return false;
    for (int i = 0; i < kSlides; ++i) {
        // Links of the files themselves, not symbolic ones: the player opens the movie's own path.
        fs::create_hard_link(movie.path, root / "tutorial" / ("tutorialMovie_" + std::to_string(i) + ".mov"), error);
        if (!error)
            fs::create_hard_link(movie.posterPath, root / "tutorial" / ("tutorialPosterimage_" + std::to_string(i) + ".jpg"), error);
        if (error)
            return false;
    }
    bundle.setResourceDirectory(root.string());
    return true;
}

// ffmpeg decoding the whole movie on one thread to nothing: its CPU seconds (its own and GNU
// time's, which starts it) and the movie's length. Negative when it failed.
inline double ffmpegCPUSeconds(const std::string& movie)
{
    const double before = processCPUSeconds(RUSAGE_CHILDREN);
    const ToolRun run = runTool({ "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", movie, "-f", "null", "-" });
    return run.ok ? processCPUSeconds(RUSAGE_CHILDREN) - before : -1;
}

// A bare libavformat open of the file and the decode of its first video frame, as a player
// without any checks of its own would do it: milliseconds, or -1 when it failed. `seconds`
// gets the movie's length.
inline double bareOpenAndFirstFrameMs(const std::string& path, double* seconds = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    bool decoded = false;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
        ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
        : -1;
    if (stream >= 0) {
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (codec && avcodec_parameters_to_context(codec, parameters) >= 0) {
            codec->thread_count = 1;
            if (avcodec_open2(codec, decoder, nullptr) >= 0) {
                while (!decoded && av_read_frame(format, packet) >= 0) {
                    if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0)
                        decoded = avcodec_receive_frame(codec, frame) >= 0;
                    av_packet_unref(packet);
                }
                if (!decoded && avcodec_send_packet(codec, nullptr) >= 0)
                    decoded = avcodec_receive_frame(codec, frame) >= 0;
            }
        }
        if (seconds && format->duration > 0)
            *seconds = double(format->duration) / AV_TIME_BASE;
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return decoded ? milliseconds : -1;
}

// Keeps an eye on every player the program makes, through the player factory: the real player
// is made with the factory out of the way, then the factory goes back. Main thread.
class PlayerCensus {
public:
    PlayerCensus() { install(); }
    ~PlayerCensus() { platform::AVPlayer::setFactory({}); }
    PlayerCensus(const PlayerCensus&) = delete;
    PlayerCensus& operator=(const PlayerCensus&) = delete;

    // Players alive and ready to play: each holds decoded frames (its first, at least).
    int readyPlayersAlive()
    {
        std::erase_if(m_players, [](const std::weak_ptr<platform::AVPlayer>& p) { return p.expired(); });
        int ready = 0;
        for (const auto& weak : m_players)
            if (auto player = weak.lock(); player && player->status() == platform::AVPlayerStatus::ReadyToPlay)
                ++ready;
        return ready;
    }
    int playersAlive()
    {
        std::erase_if(m_players, [](const std::weak_ptr<platform::AVPlayer>& p) { return p.expired(); });
        return int(m_players.size());
    }
    int playersMade() const { return m_made; }

private:
    // The factory is replaced while it runs, which destroys the closure running: nothing of the
    // closure is used after that but the census pointer, copied out first.
    void install()
    {
        platform::AVPlayer::setFactory([this](const std::string& url) {
            PlayerCensus* census = this;
            platform::AVPlayer::setFactory({});
            auto player = platform::AVPlayer::playerWithURL(url);
            census->install();
            census->m_players.push_back(player);
            ++census->m_made;
            return player;
        });
    }

    std::vector<std::weak_ptr<platform::AVPlayer>> m_players;
    int m_made = 0;
};

// The resident set now, in MiB (VmRSS).
inline double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return double(std::stoll(line.substr(6))) / 1024;
    return -1;
}

} // namespace tutorial_bench
