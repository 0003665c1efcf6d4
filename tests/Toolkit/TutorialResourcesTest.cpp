// The tutorial's committed resources (made by scripts/make-tutorial.py): every slide has its movie
// and poster, each movie is what the player accepts and within its size budget, and each poster is
// its movie's first frame. The movies are read with libavformat and libavcodec directly, only
// their headers and first frames, so the test stays fast under the sanitizers.

#include "Image.h"
#include "ImageDecoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tavric::test::testDataDirectory;

namespace {

constexpr uintmax_t movieByteBudget = 1536 * 1024;
constexpr int gridWidth = 64, gridHeight = 48;
// Mean absolute difference allowed between poster and first frame, in 8-bit levels on the grid:
// the poster's JPEG and the colour conversions differ by a level or two; another picture by tens.
constexpr double posterTolerance = 4;

fs::path tutorialFolder() { return testDataDirectory().parent_path() / "Resources" / "tutorial"; }

std::optional<nlohmann::json> readJSON(const fs::path& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPointer openMovie(const fs::path& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    return FormatPointer(context);
}

// RGB averaged over a grid of cells: a picture's content, blind to compression's fine detail.
using Grid = std::vector<double>;

Grid gridOfRGBA(const uint8_t* pixels, int width, int height, size_t bytesPerRow)
{
    Grid grid(size_t(gridWidth) * gridHeight * 3, 0.0);
    std::vector<int> counts(size_t(gridWidth) * gridHeight, 0);
    for (int y = 0; y < height; ++y) {
        const int gy = y * gridHeight / height;
        const uint8_t* row = pixels + size_t(y) * bytesPerRow;
        for (int x = 0; x < width; ++x) {
            const size_t cell = size_t(gy) * gridWidth + size_t(x * gridWidth / width);
            for (int c = 0; c < 3; ++c)
                grid[cell * 3 + size_t(c)] += row[size_t(x) * 4 + size_t(c)];
            ++counts[cell];
        }
    }
    for (size_t cell = 0; cell < counts.size(); ++cell)
        for (size_t c = 0; c < 3; ++c)
            grid[cell * 3 + c] /= std::max(counts[cell], 1);
    return grid;
}

double meanAbsoluteDifference(const Grid& a, const Grid& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum / double(a.size());
}

struct FirstFrame {
    Grid grid;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// The movie's first frame on the grid, or nothing when it does not decode.
std::optional<FirstFrame> firstFrame(const fs::path& path)
{
    FormatPointer format = openMovie(path);
    if (!format)
        return std::nullopt;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return std::nullopt;
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
        return std::nullopt;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    bool decoded = false, flushing = false;
    while (!decoded) {
        if (!flushing) {
            if (av_read_frame(format.get(), packet.get()) < 0) {
                flushing = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                if (packet->stream_index == streamIndex)
                    avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        const int result = avcodec_receive_frame(decoder.get(), frame.get());
        if (result == 0)
            decoded = true;
        else if (result != AVERROR(EAGAIN) || flushing)
            return std::nullopt;
    }
    const int width = frame->width, height = frame->height;
    SwsContext* scaler = sws_getContext(width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_RGBA,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return std::nullopt;
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    uint8_t* planes[4] = { rgba.data(), nullptr, nullptr, nullptr };
    int strides[4] = { width * 4, 0, 0, 0 };
    sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
    sws_freeContext(scaler);
    return FirstFrame { gridOfRGBA(rgba.data(), width, height, size_t(width) * 4), AVPixelFormat(frame->format) };
}

struct Slides {
    size_t count = 0;
    std::optional<int64_t> unskippable;
};

Slides readSlides()
{
    Slides slides;
    if (auto text = readJSON(tutorialFolder() / "slidesText.json"); text && text->is_object() && (*text)["slides"].is_array())
        slides.count = (*text)["slides"].size();
    if (auto config = readJSON(tutorialFolder() / "slidesConfig.json");
        config && config->is_object() && (*config)["numUnskippableSlides"].is_number_integer())
        slides.unskippable = (*config)["numUnskippableSlides"].get<int64_t>();
    return slides;
}

std::string movieName(size_t i) { return "tutorialMovie_" + std::to_string(i) + ".mov"; }
std::string posterName(size_t i) { return "tutorialPosterimage_" + std::to_string(i) + ".jpg"; }

} // namespace

// Five slides with a title and a text each, two of them to page through on the first launch,
// and a movie and a poster for each slide, named by its index.
TEST(TutorialResourcesTest, EverySlideHasItsTextsMovieAndPoster)
{
    const auto text = readJSON(tutorialFolder() / "slidesText.json");
    ASSERT_TRUE(text && text->is_object() && (*text)["slides"].is_array()) << "slidesText.json is not {\"slides\": [...]}";
    const auto& slides = (*text)["slides"];
    EXPECT_EQ(slides.size(), 5u);
    for (const auto& slide : slides) {
        ASSERT_TRUE(slide.is_object());
        for (const char* key : { "title", "text" }) {
            ASSERT_TRUE(slide.contains(key) && slide[key].is_string()) << key;
            EXPECT_FALSE(slide[key].get<std::string>().empty()) << key;
        }
    }
    const Slides read = readSlides();
    ASSERT_TRUE(read.unskippable) << "slidesConfig.json holds no integer numUnskippableSlides";
    EXPECT_EQ(*read.unskippable, 2);
    EXPECT_LT(*read.unskippable, int64_t(read.count)) << "\"Done\" would never be offered";
    for (size_t i = 0; i < read.count; ++i) {
        EXPECT_TRUE(fs::is_regular_file(tutorialFolder() / movieName(i))) << movieName(i);
        EXPECT_TRUE(fs::is_regular_file(tutorialFolder() / posterName(i))) << posterName(i);
    }
    // Nothing beyond the slides: a stray movie would be a slide without its text.
    EXPECT_FALSE(fs::exists(tutorialFolder() / movieName(read.count)));
}

// What the player accepts: one H.264 video stream in a QuickTime file, no audio, 4:3 at 30 frames
// a second, 6 to 8 seconds long; and at most 1.5 MiB, the budget each movie has in the bundle.
TEST(TutorialResourcesTest, EachMovieIsSilentH264At30FramesASecondIn4To3WithinItsBudget)
{
    const Slides slides = readSlides();
    ASSERT_GT(slides.count, 0u);
    for (size_t i = 0; i < slides.count; ++i) {
        const fs::path path = tutorialFolder() / movieName(i);
        SCOPED_TRACE(path.filename().string());
        std::error_code error;
        const uintmax_t bytes = fs::file_size(path, error);
        ASSERT_FALSE(error);
        EXPECT_LE(bytes, movieByteBudget);
        FormatPointer format = openMovie(path);
        ASSERT_TRUE(format);
        EXPECT_NE(std::string(format->iformat->name).find("mov"), std::string::npos) << format->iformat->name;
        const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0);
        ASSERT_TRUE(brand);
        EXPECT_EQ(std::string(brand->value), "qt  ") << "a QuickTime file, not MP4";
        ASSERT_EQ(format->nb_streams, 1u) << "one video stream, no audio";
        const AVStream* stream = format->streams[0];
        const AVCodecParameters* codec = stream->codecpar;
        EXPECT_EQ(codec->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(codec->codec_id, AV_CODEC_ID_H264);
        EXPECT_GT(codec->width, 0);
        EXPECT_EQ(int64_t(codec->width) * 3, int64_t(codec->height) * 4) << codec->width << " x " << codec->height;
        EXPECT_LE(codec->width, 4096);
        EXPECT_EQ(av_cmp_q(stream->avg_frame_rate, AVRational { 30, 1 }), 0)
            << stream->avg_frame_rate.num << "/" << stream->avg_frame_rate.den;
        const double seconds = double(stream->duration) * av_q2d(stream->time_base);
        EXPECT_GE(seconds, 6.0);
        EXPECT_LE(seconds, 8.0);
    }
}

// Each poster is its own movie's first frame (within the JPEG's loss), so nothing jumps when the
// movie takes the poster's place; and it is not another slide's. The frames are 4:2:0, the one
// chroma layout every H.264 decoder takes.
TEST(TutorialResourcesTest, EachPosterIsItsMoviesFirstFrame)
{
    const Slides slides = readSlides();
    ASSERT_GT(slides.count, 0u);
    std::vector<Grid> frames, posters;
    for (size_t i = 0; i < slides.count; ++i) {
        SCOPED_TRACE(i);
        auto frame = firstFrame(tutorialFolder() / movieName(i));
        ASSERT_TRUE(frame) << "the first frame of " << movieName(i) << " does not decode";
        EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
        auto poster = platform::ImageDecoder::imageWithContentsOfFile((tutorialFolder() / posterName(i)).string());
        ASSERT_TRUE(poster) << posterName(i) << " does not decode";
        EXPECT_EQ(int64_t(poster->pixelWidth()) * 3, int64_t(poster->pixelHeight()) * 4);
        frames.push_back(frame->grid);
        posters.push_back(gridOfRGBA(poster->pixels().data(), int(poster->pixelWidth()), int(poster->pixelHeight()),
                                     size_t(poster->bytesPerRow())));
        EXPECT_LE(meanAbsoluteDifference(frames.back(), posters.back()), posterTolerance);
    }
    // The tolerance tells pictures apart: the first two scenes start from different screens.
    if (slides.count >= 2) {
        EXPECT_GT(meanAbsoluteDifference(frames[0], posters[1]), posterTolerance);
    }
}
