#include "X11PasteboardSource.h"

#include "Clock.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TestClipboardOwner.h"
#include "TestSupport.h"
#include "UIPasteboard.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>

using namespace platform;
using tavric::test::TestClipboardOwner;

namespace {

// Runs the main loop (real waiting, virtual time standing still) until the condition holds.
bool runUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 400 && !condition(); ++i)
        RunLoop::main().runOnce(0.05);
    return condition();
}

struct ReadResult {
    bool done = false;
    std::optional<std::vector<uint8_t>> bytes;
    // The pieces handed on as they came, joined, and how many there were; written by the
    // source's thread before the completion is posted.
    std::mutex mutex;
    std::vector<uint8_t> pieces;
    size_t pieceCount = 0;
};

std::shared_ptr<ReadResult> read(PasteboardSource& source, const std::string& type)
{
    auto result = std::make_shared<ReadResult>();
    source.requestDataForType_handingOnPieces(
        type,
        [result](std::shared_ptr<const void> storage, std::span<const uint8_t> bytes) {
            EXPECT_TRUE(storage);
            std::lock_guard lock(result->mutex);
            result->pieces.insert(result->pieces.end(), bytes.begin(), bytes.end());
            ++result->pieceCount;
        },
        [result](std::optional<std::vector<uint8_t>> bytes) {
            EXPECT_FALSE(result->done) << "a completion ran twice";
            result->done = true;
            result->bytes = std::move(bytes);
        });
    return result;
}

// Bytes that look like nothing: the source hands on what the owner sends, decoding comes later.
std::vector<uint8_t> patternedBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

class X11PasteboardSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An X server resets when its last client leaves, refusing connections meanwhile; one
        // connection held for the whole program keeps it from doing so between the owners.
        static xcb_connection_t* keepServer = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(keepServer));
        // Time stands still unless a test moves it, so no timeout fires on a loaded machine.
        Clock::setCurrent(std::make_shared<VirtualClock>());
    }

    std::shared_ptr<X11PasteboardSource> makeSource(X11PasteboardSource::Options options = {})
    {
        auto source = X11PasteboardSource::create({}, options);
        if (source)
            source->setChangeHandler([this] { ++changes; });
        return source;
    }

    int changes = 0;
};

TEST_F(X11PasteboardSourceTest, ReadsWholeAndIncrementalTransfersAndFollowsTheOwner)
{
    const auto picture = patternedBytes(300'000);
    const std::string notAPicture = "\x89PNG\r\n\x1a\n but garbage after the signature";
    for (size_t chunk : { size_t(0), size_t(16'384) }) {
        SCOPED_TRACE(chunk ? "incremental" : "whole");
        auto source = makeSource();
        ASSERT_TRUE(source);
        ASSERT_TRUE(runUntil([&] { return source->typeRefreshCount() == 1; }));
        EXPECT_TRUE(source->availableTypes().empty());

        auto owner = std::make_unique<TestClipboardOwner>(
            TestClipboardOwner::Behaviour::Answer,
            std::map<std::string, std::vector<uint8_t>> { { "image/png", picture },
                                                          { "image/x-garbage", tavric::test::bytesOf(notAPicture) },
                                                          { "UTF8_STRING", tavric::test::bytesOf("text") } },
            chunk);
        changes = 0;
        ASSERT_TRUE(runUntil([&] { return changes == 1; }));
        EXPECT_EQ(source->availableTypes(), (std::vector<std::string> { "image/png", "image/x-garbage" }));

        auto png = read(*source, "image/png");
        auto garbage = read(*source, "image/x-garbage");
        auto absent = read(*source, "image/jpeg");
        ASSERT_TRUE(runUntil([&] { return png->done && garbage->done && absent->done; }));
        EXPECT_EQ(png->bytes, picture);
        EXPECT_EQ(garbage->bytes, tavric::test::bytesOf(notAPicture));
        EXPECT_FALSE(absent->bytes);
        // Each piece was handed on as it came, a whole answer as one.
        {
            std::lock_guard lock(png->mutex);
            EXPECT_TRUE(png->pieces == picture);
            EXPECT_EQ(png->pieceCount, chunk ? (picture.size() + chunk - 1) / chunk : 1);
        }
        EXPECT_TRUE(absent->pieces.empty());

        owner.reset(); // the owner's program ends
        ASSERT_TRUE(runUntil([&] { return changes == 2; }));
        EXPECT_TRUE(source->availableTypes().empty());
    }
}

TEST_F(X11PasteboardSourceTest, OwnerThatNeverAnswersTimesOutAndLoadsNothing)
{
    TestClipboardOwner owner(TestClipboardOwner::Behaviour::Silent,
                             { { "image/png", patternedBytes(10) } });
    auto source = makeSource();
    ASSERT_TRUE(source);
    auto png = read(*source, "image/png");
    // The types asked at start wait for the owner too; neither ends before its time.
    RunLoop::main().advance(X11PasteboardSource::defaultSilenceTimeout - 0.5);
    EXPECT_EQ(source->typeRefreshCount(), 0u);
    RunLoop::main().advance(0.5);
    EXPECT_EQ(source->typeRefreshCount(), 1u);
    EXPECT_TRUE(source->availableTypes().empty());
    EXPECT_FALSE(png->done);
    RunLoop::main().advance(X11PasteboardSource::defaultSilenceTimeout);
    ASSERT_TRUE(png->done);
    EXPECT_FALSE(png->bytes);
}

TEST_F(X11PasteboardSourceTest, AQuestionToAnOwnerThatGoesIsAskedOfTheNext)
{
    // Time stands still, so only the owner's going can end the questions.
    auto silent = std::make_unique<TestClipboardOwner>(TestClipboardOwner::Behaviour::Silent,
                                                       std::map<std::string, std::vector<uint8_t>> {
                                                           { "image/png", patternedBytes(10) } });
    auto source = makeSource();
    ASSERT_TRUE(source);
    ASSERT_TRUE(runUntil([&] { return silent->requestsSeen() == 1; }));
    silent.reset(); // quits without answering
    ASSERT_TRUE(runUntil([&] { return source->typeRefreshCount() >= 1; }));
    EXPECT_TRUE(source->availableTypes().empty());

    silent = std::make_unique<TestClipboardOwner>(TestClipboardOwner::Behaviour::Silent,
                                                  std::map<std::string, std::vector<uint8_t>> {
                                                      { "image/png", patternedBytes(10) } });
    ASSERT_TRUE(runUntil([&] { return silent->requestsSeen() == 1; }));
    auto png = read(*source, "image/png");
    TestClipboardOwner successor(TestClipboardOwner::Behaviour::Answer, { { "image/png", patternedBytes(20) } });
    ASSERT_TRUE(runUntil([&] { return png->done; }));
    EXPECT_EQ(png->bytes, patternedBytes(20));
    EXPECT_EQ(source->availableTypes(), std::vector<std::string> { "image/png" });
}

TEST_F(X11PasteboardSourceTest, TransfersOverTheCapLoadNothingAndTheNextReadWorks)
{
    constexpr uint64_t cap = 1 << 20;
    struct Case {
        const char* name;
        TestClipboardOwner::Behaviour behaviour;
        size_t size;
        size_t chunk;
    };
    const Case cases[] = {
        { "whole", TestClipboardOwner::Behaviour::Answer, cap + 1, 0 },
        { "incremental", TestClipboardOwner::Behaviour::Answer, cap + 1, 65'536 },
        { "endless incremental", TestClipboardOwner::Behaviour::EndlessIncremental, 10, 65'536 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto source = makeSource({ .sizeCap = cap });
        ASSERT_TRUE(source);
        auto greedy = std::make_unique<TestClipboardOwner>(test.behaviour,
                                                           std::map<std::string, std::vector<uint8_t>> {
                                                               { "image/png", patternedBytes(test.size) } },
                                                           test.chunk);
        auto png = read(*source, "image/png");
        ASSERT_TRUE(runUntil([&] { return png->done; }));
        EXPECT_FALSE(png->bytes);

        // Exactly the cap still fits, from an owner that takes over.
        greedy.reset();
        TestClipboardOwner fair(TestClipboardOwner::Behaviour::Answer,
                                { { "image/png", patternedBytes(cap) }, { "image/x-fair", {} } }, 65'536);
        ASSERT_TRUE(runUntil([&] { return source->availableTypes().size() == 2; }));
        auto next = read(*source, "image/png");
        ASSERT_TRUE(runUntil([&] { return next->done; }));
        EXPECT_EQ(next->bytes, patternedBytes(cap));
    }
}

TEST_F(X11PasteboardSourceTest, ReadsWhatXclipPutsOnTheClipboard)
{
    if (std::system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xclip is not installed";
    tavric::test::TemporaryFolder folder;
    const auto picture = patternedBytes(2'000'000);
    std::ofstream(folder / "picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    auto source = makeSource();
    ASSERT_TRUE(source);
    // xclip serves from the background until another owner takes the selection, or the display ends.
    const std::string command = "xclip -selection clipboard -t image/png -i '" + (folder / "picture.png").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(runUntil([&] {
        const auto types = source->availableTypes();
        return std::find(types.begin(), types.end(), "image/png") != types.end();
    }));
    auto png = read(*source, "image/png");
    ASSERT_TRUE(runUntil([&] { return png->done; }));
    EXPECT_EQ(png->bytes, picture);
    // Taking the selection back ends xclip.
    TestClipboardOwner successor(TestClipboardOwner::Behaviour::Answer, {});
}

} // namespace

// A PNG pasted from another program is decoded as its pieces come; the image is the whole
// bytes' decode, and a transfer that breaks off (here: over the cap) gives no image, with the
// clipboard's own log line, rather than the part that came.
TEST_F(X11PasteboardSourceTest, APastedPNGIsTheWholeBytesDecodeAndABrokenTransferGivesNone)
{
    constexpr uint32_t width = 301, height = 203;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 13 + i / 997);
    const auto png = ImageEncoder::PNGRepresentation(pixels.data(), width, height, size_t(width) * 4,
                                                     EncoderPixelLayout::RGBXSkipLast, 1);
    ASSERT_TRUE(png);
    const auto whole = ImageDecoder::imageWithData(*png);
    ASSERT_TRUE(whole);
    const uint64_t cap = png->size() - 1;
    for (bool overTheCap : { false, true }) {
        SCOPED_TRACE(overTheCap ? "over the cap" : "within the cap");
        auto source = makeSource({ .sizeCap = overTheCap ? cap : X11PasteboardSource::defaultSizeCap });
        ASSERT_TRUE(source);
        TestClipboardOwner owner(TestClipboardOwner::Behaviour::Answer, { { "image/png", *png } }, 4096);
        ASSERT_TRUE(runUntil([&] { return source->availableTypes().size() == 1; }));
        SystemLogCapture log;
        bool done = false;
        std::shared_ptr<Image> image;
        UIPasteboard(source).requestImage([&](std::shared_ptr<Image> pasted) {
            done = true;
            image = std::move(pasted);
        });
        ASSERT_TRUE(runUntil([&] { return done; }));
        if (overTheCap) {
            EXPECT_FALSE(image);
            EXPECT_TRUE(log.contains("the clipboard gave no bytes for image/png"));
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), width);
        EXPECT_EQ(image->pixelHeight(), height);
        EXPECT_TRUE(image->pixels() == whole->pixels());
    }
}
