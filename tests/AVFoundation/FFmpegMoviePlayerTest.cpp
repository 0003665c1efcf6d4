#include "../Platform/VirtualTimeFixture.h"

#include "AVFoundationErrors.h"
#include "AVPlayer.h"
#include "FFmpegMoviePlayer.h"
#include "AVVideoFrame.h"
#include "Clock.h"
#include "FileURL.h"
#include "NSNotificationCenter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <future>
#include <thread>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The fixture movie: 64 x 48, 10 frames at 10 fps, frame n a flat grey of 16 + 22 n.
constexpr int movieWidth = 64;
constexpr int movieHeight = 48;
constexpr int movieFrames = 10;
constexpr double frameInterval = 0.1;
// Steps of the virtual clock add up with rounding; a little more makes sure a deadline is passed.
constexpr double clockSlack = 1e-6;

int greyOfFrame(int64_t index) { return 16 + 22 * int(index); }

std::string fixtureURL(const std::string& name = "grey-levels.mov")
{
    return fileURLWithPath((tavric::test::testDataDirectory() / "AVFoundation" / "fixtures" / name).string());
}

// The B, G, R, A bytes of the frame's centre pixel.
std::array<int, 4> centrePixel(const AVVideoFrame& frame)
{
    const uint8_t* pixel = frame.pixels.data() + size_t(frame.height / 2) * size_t(frame.stride) + size_t(frame.width / 2) * 4;
    return { pixel[0], pixel[1], pixel[2], pixel[3] };
}

class FFmpegMoviePlayerTest : public VirtualTimeFixture {
protected:
    void TearDown() override
    {
        endObservation.reset();
        player.reset();
        AVPlayer::setOpenAttemptObserver(nullptr);
        loop.runUntilIdle();
        VirtualTimeFixture::TearDown();
    }

    void openFixture(const std::string& url = fixtureURL())
    {
        player = AVPlayer::playerWithURL(url);
        ASSERT_TRUE(player);
        endObservation = NSNotificationCenter::defaultCenter().addObserverForName(
            AVPlayer::AVPlayerItemDidPlayToEndTimeNotification, player.get(), [this](const NSNotification&) {
                ++endNotifications;
                if (seekToStartAtEnd)
                    player->seekToTime(0);
            });
        ASSERT_TRUE(runUntil([&] { return player->status() != AVPlayerStatus::Unknown; }));
    }

    // Waits (in real time, the clock standing still) for the worker to have decoded the frame
    // due now, and returns it.
    std::shared_ptr<const AVVideoFrame> frameNumbered(int64_t index)
    {
        std::shared_ptr<const AVVideoFrame> frame;
        runUntil([&] {
            frame = player->copyFrameForCurrentTime();
            return frame && frame->index == index;
        });
        return frame;
    }

    void expectFrame(int64_t index, const char* where)
    {
        SCOPED_TRACE(where);
        const auto frame = frameNumbered(index);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->index, index);
        EXPECT_NEAR(frame->time, double(index) * frameInterval, 1e-6);
        const auto [b, g, r, a] = centrePixel(*frame);
        EXPECT_NEAR(b, greyOfFrame(index), 2);
        EXPECT_NEAR(g, greyOfFrame(index), 2);
        EXPECT_NEAR(r, greyOfFrame(index), 2);
        EXPECT_EQ(a, 255);
    }

    // Plays the fixture to its sixth frame, then stops it as a slide paged away from is: paused
    // and rewound.
    void playThenStop()
    {
        openFixture();
        if (HasFatalFailure())
            return;
        player->play();
        loop.advance(0.5);
        expectFrame(5, "playing");
        player->setRate(0);
        player->seekToTime(0);
    }

    std::shared_ptr<AVPlayer> player;
    std::unique_ptr<NotificationObserverToken> endObservation;
    int endNotifications = 0;
    bool seekToStartAtEnd = false;
};

TEST_F(FFmpegMoviePlayerTest, OpensTheMovieAndShowsTheFrameDueAtEachTime)
{
    std::vector<std::pair<std::string, bool>> attempts;
    AVPlayer::setOpenAttemptObserver([&](const std::string& url, bool allowed) { attempts.emplace_back(url, allowed); });
    openFixture();
    ASSERT_EQ(player->status(), AVPlayerStatus::ReadyToPlay) << (player->error() ? player->error()->description : "");
    EXPECT_EQ(player->presentationSize(), (CGSize { movieWidth, movieHeight }));
    EXPECT_NEAR(player->duration(), 1.0, 1e-6);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(attempts[0].second);

    // Ready means the first frame is there, before anything plays.
    const auto first = player->copyFrameForCurrentTime();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(first->width, movieWidth);
    EXPECT_EQ(first->height, movieHeight);
    EXPECT_EQ(first->stride, movieWidth * 4);
    EXPECT_EQ(first->pixels.size(), size_t(movieWidth * 4 * movieHeight));

    player->setActionAtItemEnd(AVPlayerActionAtItemEnd::Pause);
    player->play();
    for (int n = 0; n < movieFrames; ++n) {
        const std::string at = "at frame " + std::to_string(n);
        expectFrame(n, at.c_str());
        loop.advance(frameInterval / 2);
        expectFrame(n, (at + " and a half").c_str());
        loop.advance(frameInterval / 2);
    }
    loop.advance(clockSlack);
    // At the end: announced once, paused there, the last frame kept.
    EXPECT_EQ(endNotifications, 1);
    EXPECT_EQ(player->rate(), 0);
    EXPECT_NEAR(player->currentTime(), 1.0, 1e-9);
    loop.advance(1);
    EXPECT_EQ(endNotifications, 1);
    EXPECT_NEAR(player->currentTime(), 1.0, 1e-9);
    expectFrame(movieFrames - 1, "after the end");
    // Nothing but the movie itself was ever opened.
    for (const auto& [url, allowed] : attempts)
        EXPECT_EQ(url, "file:" + (tavric::test::testDataDirectory() / "AVFoundation" / "fixtures" / "grey-levels.mov").string());
}

TEST_F(FFmpegMoviePlayerTest, LoopsBackToTheFirstFrameWhenSeekingToStartAtTheEnd)
{
    openFixture();
    ASSERT_EQ(player->status(), AVPlayerStatus::ReadyToPlay);
    player->setActionAtItemEnd(AVPlayerActionAtItemEnd::None);
    seekToStartAtEnd = true;
    player->play();
    for (int loopNumber = 1; loopNumber <= 2; ++loopNumber) {
        for (int n = 1; n < movieFrames; ++n) {
            loop.advance(frameInterval);
            expectFrame(n, "playing");
        }
        loop.advance(frameInterval + clockSlack);
        EXPECT_EQ(endNotifications, loopNumber);
        EXPECT_EQ(player->rate(), 1);
        EXPECT_NEAR(player->currentTime(), 0, 1e-5);
        // The seam: the first frame is there at once, with no wait for the decoder.
        const auto restart = player->copyFrameForCurrentTime();
        ASSERT_TRUE(restart);
        EXPECT_EQ(restart->index, 0);
        EXPECT_NEAR(centrePixel(*restart)[0], greyOfFrame(0), 2);
    }
}

TEST_F(FFmpegMoviePlayerTest, ALoopingPlayerHasItsNextPassReadyBeforeTheEnd)
{
    openFixture();
    ASSERT_EQ(player->status(), AVPlayerStatus::ReadyToPlay);
    player->setActionAtItemEnd(AVPlayerActionAtItemEnd::None);
    seekToStartAtEnd = true;
    player->play();
    loop.advance(0.95);
    // A display frame 0.1 s ahead falls 0.05 s into the next pass; its frames are decoded before
    // the end comes.
    const double ahead = player->itemTimeForHostTime(Clock::current()->uptime() + 0.1);
    EXPECT_NEAR(ahead, 1.05, 1e-6);
    std::shared_ptr<const AVVideoFrame> next;
    ASSERT_TRUE(runUntil([&] {
        next = player->copyFrameForItemTime(ahead);
        return next && next->index == 0;
    }));
    EXPECT_NEAR(centrePixel(*next)[0], greyOfFrame(0), 2);
    ASSERT_TRUE(runUntil([&] {
        next = player->copyFrameForItemTime(1.15);
        return next && next->index == 1;
    }));
    EXPECT_NEAR(centrePixel(*next)[0], greyOfFrame(1), 2);
    EXPECT_EQ(endNotifications, 0);
    EXPECT_NEAR(player->currentTime(), 0.95, 1e-9) << "asking ahead moves nothing";

    // The seek back at the end takes those frames: frame 1 is there at its time at once.
    loop.advance(0.05 + clockSlack);
    EXPECT_EQ(endNotifications, 1);
    loop.advance(frameInterval);
    const auto afterSeam = player->copyFrameForCurrentTime();
    ASSERT_TRUE(afterSeam);
    EXPECT_EQ(afterSeam->index, 1);
    for (int n = 2; n < movieFrames; ++n) {
        loop.advance(frameInterval);
        expectFrame(n, "the pass after the seam");
    }
    // Without looping, the position stops at the end however far ahead is asked.
    player->setActionAtItemEnd(AVPlayerActionAtItemEnd::Pause);
    EXPECT_LE(player->itemTimeForHostTime(Clock::current()->uptime() + 5), 1.0 + 1e-9);
}

TEST_F(FFmpegMoviePlayerTest, WithoutASeekTheEndHoldsThePositionAndTheRate)
{
    openFixture();
    player->setActionAtItemEnd(AVPlayerActionAtItemEnd::None);
    player->play();
    loop.advance(1.0);
    EXPECT_EQ(endNotifications, 1);
    loop.advance(2.0);
    EXPECT_EQ(endNotifications, 1);
    EXPECT_EQ(player->rate(), 1);
    EXPECT_NEAR(player->currentTime(), 1.0, 1e-9);
    expectFrame(movieFrames - 1, "at the end");
}

TEST_F(FFmpegMoviePlayerTest, PauseHoldsTheFrameAndThePosition)
{
    openFixture();
    player->play();
    loop.advance(0.35);
    expectFrame(3, "before the pause");
    player->pause();
    loop.advance(5);
    EXPECT_NEAR(player->currentTime(), 0.35, 1e-9);
    EXPECT_EQ(endNotifications, 0);
    expectFrame(3, "paused");
    player->play();
    loop.advance(0.1);
    expectFrame(4, "resumed");
    loop.advance(0.55 + clockSlack);
    EXPECT_EQ(endNotifications, 1);
}

TEST_F(FFmpegMoviePlayerTest, StoppingRewindsToTheFirstFrame)
{
    ASSERT_NO_FATAL_FAILURE(playThenStop());
    EXPECT_EQ(player->currentTime(), 0);
    // The first frame until the worker lets the frames go with the decoder, which it may do at
    // once: never the frame it stopped on.
    if (auto rewound = player->copyFrameForCurrentTime()) {
        EXPECT_EQ(rewound->index, 0);
    }
    loop.advance(3);
    EXPECT_EQ(endNotifications, 0);
    auto* ffmpegPlayer = dynamic_cast<FFmpegMoviePlayer*>(player.get());
    ASSERT_TRUE(ffmpegPlayer);
    EXPECT_TRUE(runUntil([&] { return !ffmpegPlayer->holdsDecoder(); })) << "a stopped movie lets its decoder go";
    // Its frames too (a slide paged away from shows its poster, the same picture), and it decodes
    // none again while it stays stopped.
    EXPECT_FALSE(player->copyFrameForCurrentTime());
    loop.advance(1);
    EXPECT_FALSE(player->copyFrameForCurrentTime());
    EXPECT_FALSE(ffmpegPlayer->holdsDecoder());
    player->play();
    expectFrame(0, "playing again from the start");
    loop.advance(0.1);
    expectFrame(1, "playing again");
    loop.advance(0.25);
    expectFrame(3, "later");
}

TEST_F(FFmpegMoviePlayerTest, TheNextPlayerDecodesIntoTheFramePagesAStoppedOneLetGo)
{
    ASSERT_NO_FATAL_FAILURE(playThenStop());
    auto* stopped = dynamic_cast<FFmpegMoviePlayer*>(player.get());
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(runUntil([&] { return !stopped->holdsDecoder(); }));
    // As a tutorial page turn ends: the slide paged away from stops, the next one opens.
    const int64_t kept = FramePixelAllocator<uint8_t>::bytesAlive().load();
    EXPECT_GT(kept, 0) << "the stopped player's frame pages wait for the next player";
    auto first = std::move(player);
    endObservation.reset();
    openFixture();
    player->play();
    loop.advance(0.2);
    expectFrame(2, "the next player");
    EXPECT_LE(FramePixelAllocator<uint8_t>::bytesAlive().load(), kept) << "no page more was mapped";
    // Pages nobody takes are let go, and all of them once the players are gone.
    first.reset();
    endObservation.reset();
    player.reset();
    EXPECT_TRUE(runUntil([] { return FramePixelAllocator<uint8_t>::bytesAlive().load() == 0; }));
}

TEST_F(FFmpegMoviePlayerTest, SeekingWhilePausedShowsTheFrameAtThatTime)
{
    openFixture();
    player->seekToTime(0.55);
    EXPECT_NEAR(player->currentTime(), 0.55, 1e-9);
    expectFrame(5, "after the seek");
    player->seekToTime(7);
    EXPECT_NEAR(player->currentTime(), 1.0, 1e-9);
    expectFrame(9, "past the end");
}

TEST_F(FFmpegMoviePlayerTest, AnnouncesStatusAndRateChanges)
{
    // The opening is held inside the file's opening until the movie has been played.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    AVPlayer::setOpenAttemptObserver([released](const std::string&, bool) { released.wait_for(std::chrono::seconds(10)); });
    player = AVPlayer::playerWithURL(fixtureURL());
    std::vector<AVPlayerStatus> statuses;
    std::vector<float> rates;
    auto statusObservation = player->addObserverForKeyPath("status", KeyValueObservable::Initial,
                                                           [&](const std::string&, bool) { statuses.push_back(player->status()); });
    auto rateObservation
        = player->addObserverForKeyPath("rate", KeyValueObservable::None, [&](const std::string&, bool) { rates.push_back(player->rate()); });
    // Playing before the movie is ready: the rate is taken, the position waits for the movie.
    player->play();
    loop.advance(0.3);
    EXPECT_EQ(player->status(), AVPlayerStatus::Unknown);
    EXPECT_EQ(player->currentTime(), 0);
    release.set_value();
    ASSERT_TRUE(runUntil([&] { return player->status() != AVPlayerStatus::Unknown; }));
    EXPECT_EQ(statuses, (std::vector { AVPlayerStatus::Unknown, AVPlayerStatus::ReadyToPlay }));
    player->play();
    player->pause();
    player->pause();
    EXPECT_EQ(rates, (std::vector<float> { 1, 0 }));
    EXPECT_FALSE(player->error());
}

TEST_F(FFmpegMoviePlayerTest, FailsWhatItCannotOpen)
{
    const struct {
        std::string url;
        AVError code;
    } cases[] = {
        { fixtureURL("no-such-movie.mov"), AVErrorFileNotFound },
        { "https://example.com/grey-levels.mov", AVErrorUnsupportedURL },
        { "grey-levels.mov", AVErrorUnsupportedURL },
        { "file://otherhost/grey-levels.mov", AVErrorUnsupportedURL },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.url);
        openFixture(item.url);
        EXPECT_EQ(player->status(), AVPlayerStatus::Failed);
        ASSERT_TRUE(player->error());
        EXPECT_EQ(player->error()->domain, AVFoundationErrorDomain);
        EXPECT_EQ(player->error()->code, item.code);
        player->play();
        loop.advance(2);
        EXPECT_EQ(endNotifications, 0);
        EXPECT_FALSE(player->copyFrameForCurrentTime());
        endObservation.reset();
    }
}

TEST_F(FFmpegMoviePlayerTest, PausesWhenTheApplicationLeavesTheForeground)
{
    openFixture();
    for (const char* name : { "UIApplicationWillResignActiveNotification", "UIApplicationDidEnterBackgroundNotification" }) {
        SCOPED_TRACE(name);
        player->play();
        loop.advance(0.1);
        const double position = player->currentTime();
        NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr);
        EXPECT_EQ(player->rate(), 0);
        loop.advance(1);
        EXPECT_NEAR(player->currentTime(), position, 1e-9);
    }
}

TEST_F(FFmpegMoviePlayerTest, ScalesFramesToTheOutputSize)
{
    player = AVPlayer::playerWithURL(fixtureURL());
    player->setOutputPixelSize(96, 72);
    ASSERT_TRUE(runUntil([&] { return player->status() != AVPlayerStatus::Unknown; }));
    auto frame = player->copyFrameForCurrentTime();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 96);
    EXPECT_EQ(frame->height, 72);
    EXPECT_EQ(frame->stride, 96 * 4);
    EXPECT_EQ(player->presentationSize(), (CGSize { movieWidth, movieHeight }));

    // A new size applies to the frames decoded after it; the rewound first frame is made again.
    player->setOutputPixelSize(16, 12);
    player->seekToTime(0);
    frame = frameNumbered(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 16);
    EXPECT_EQ(frame->height, 12);
    EXPECT_EQ(frame->pixels.size(), size_t(16 * 4 * 12));
    EXPECT_NEAR(centrePixel(*frame)[1], greyOfFrame(0), 2);
    player->play();
    loop.advance(0.2);
    frame = frameNumbered(2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 16);
    EXPECT_NEAR(centrePixel(*frame)[2], greyOfFrame(2), 2);

    // A restart shows the first frame at the new size.
    player->pause();
    player->seekToTime(0);
    player->play();
    frame = frameNumbered(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 16);
    player->pause();

    // Back to the movie's own size.
    player->setOutputPixelSize(0, 0);
    player->seekToTime(0);
    frame = frameNumbered(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, movieWidth);
    EXPECT_EQ(frame->height, movieHeight);
}

// Scaled down, up, to odd sizes and to another aspect, each quadrant keeps its colour: the
// channels in cairo's order, and the chroma where its luma is. The size is asked as a view asks
// it, at any moment of the opening, and every frame handed out has the size asked by then.
TEST_F(FFmpegMoviePlayerTest, ScaledFramesKeepTheirColoursInPlace)
{
    struct Quadrant {
        double x, y; // the quadrant's centre, as a share of the frame
        std::array<int, 3> bgr;
    };
    const Quadrant quadrants[] = { { 0.25, 0.25, { 0, 255, 255 } }, { 0.75, 0.25, { 0, 255, 0 } },
                                   { 0.25, 0.75, { 0, 0, 255 } }, { 0.75, 0.75, { 255, 0, 0 } } };
    enum class Asked { WhileTheFileOpens, AfterTheFirstFrameIsDecoded, OnceReady };
    const struct {
        int width, height;
        Asked asked;
    } cases[] = {
        { 64, 48, Asked::WhileTheFileOpens },           { 48, 36, Asked::WhileTheFileOpens },
        { 33, 25, Asked::AfterTheFirstFrameIsDecoded }, { 17, 40, Asked::AfterTheFirstFrameIsDecoded },
        { 96, 72, Asked::OnceReady },                   { 48, 36, Asked::OnceReady },
    };
    for (const auto& [width, height, asked] : cases) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " asked " + std::to_string(int(asked)));
        // The opening waits inside the file's opening until it is let go.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> opening;
        std::atomic<bool> told { false };
        AVPlayer::setOpenAttemptObserver([&, released](const std::string&, bool) {
            if (!told.exchange(true))
                opening.set_value();
            released.wait_for(std::chrono::seconds(10));
        });
        player = AVPlayer::playerWithURL(fixtureURL("colour-quadrants.mov"));
        auto* ffmpegPlayer = dynamic_cast<FFmpegMoviePlayer*>(player.get());
        ASSERT_TRUE(ffmpegPlayer);
        ASSERT_EQ(opening.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        if (asked == Asked::WhileTheFileOpens)
            player->setOutputPixelSize(width, height);
        release.set_value();
        if (asked == Asked::AfterTheFirstFrameIsDecoded) {
            // The opening has scaled its first frame and told the main loop, which has not run.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (loop.pendingCount() == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(ffmpegPlayer->holdsDecoder());
            player->setOutputPixelSize(width, height);
        }
        ASSERT_TRUE(runUntil([&] { return player->status() != AVPlayerStatus::Unknown; }));
        ASSERT_EQ(player->status(), AVPlayerStatus::ReadyToPlay);
        if (asked == Asked::OnceReady)
            player->setOutputPixelSize(width, height);
        std::shared_ptr<const AVVideoFrame> frame;
        ASSERT_TRUE(runUntil([&] {
            frame = player->copyFrameForCurrentTime();
            return frame && (frame->width != width || frame->height != height || frame->index == 0);
        }));
        ASSERT_EQ(frame->width, width);
        ASSERT_EQ(frame->height, height);
        EXPECT_EQ(frame->index, 0);
        for (const Quadrant& quadrant : quadrants) {
            const int x = int(quadrant.x * width), y = int(quadrant.y * height);
            const uint8_t* pixel = frame->pixels.data() + size_t(y) * size_t(frame->stride) + size_t(x) * 4;
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(pixel[channel], quadrant.bgr[size_t(channel)], 8) << "at " << x << ", " << y << " channel " << channel;
            EXPECT_EQ(pixel[3], 255);
        }
        // Playing on (the movie's second and last frame), the frames keep the size asked.
        player->play();
        loop.advance(0.1);
        ASSERT_TRUE(runUntil([&] {
            frame = player->copyFrameForCurrentTime();
            return frame && frame->index == 1;
        }));
        EXPECT_EQ(frame->width, width);
        EXPECT_EQ(frame->height, height);
        AVPlayer::setOpenAttemptObserver(nullptr);
        player.reset();
        loop.runUntilIdle();
    }
}

TEST_F(FFmpegMoviePlayerTest, CanBeDestroyedWhileItOpens)
{
    // The opening thread is held inside the file's opening until the player is gone.
    std::promise<void> destroyed;
    std::shared_future<void> destroyedFuture = destroyed.get_future().share();
    std::promise<void> opening;
    bool told = false;
    AVPlayer::setOpenAttemptObserver([&, destroyedFuture](const std::string&, bool) {
        if (!told) {
            told = true;
            opening.set_value();
        }
        destroyedFuture.wait_for(std::chrono::seconds(5));
    });
    player = AVPlayer::playerWithURL(fixtureURL());
    ASSERT_EQ(opening.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    player.reset();
    destroyed.set_value();
    AVPlayer::setOpenAttemptObserver(nullptr);

    // The abandoned opening goes on without its player (ASan watches it) while another opens.
    openFixture();
    EXPECT_EQ(player->status(), AVPlayerStatus::ReadyToPlay);
}

TEST_F(FFmpegMoviePlayerTest, CanBeDestroyedWhilePlaying)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        openFixture();
        ASSERT_EQ(player->status(), AVPlayerStatus::ReadyToPlay);
        player->setActionAtItemEnd(AVPlayerActionAtItemEnd::None);
        player->play();
        loop.advance(0.1 * round);
        auto held = round % 2 ? frameNumbered(round) : nullptr; // a frame may outlive its player
        endObservation.reset();
        player.reset();
        loop.advance(2);
        if (held) {
            EXPECT_EQ(held->index, round);
        }
        EXPECT_EQ(endNotifications, 0);
    }
}

TEST(FramePixelsTest, GoBackToTheSystemWhenLetGo)
{
    // Pages the allocator would keep for its next blocks: a frame's pages must leave the process
    // with the frame, whichever thread lets it go.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (const size_t bytes : { size_t(1), 3 * page + 1, size_t(768) * 576 * 4 }) {
        SCOPED_TRACE(bytes);
        FramePixels pixels(bytes, 0x5a);
        uint8_t* first = pixels.data();
        ASSERT_EQ(reinterpret_cast<uintptr_t>(first) % page, 0u) << "on pages of its own";
        unsigned char resident = 0;
        ASSERT_EQ(mincore(first, page, &resident), 0);
        std::thread([moved = std::move(pixels)]() mutable { moved = {}; }).join();
        errno = 0;
        EXPECT_EQ(mincore(first, page, &resident), -1) << "the first page is still mapped";
        EXPECT_EQ(errno, ENOMEM);
    }
}

} // namespace
