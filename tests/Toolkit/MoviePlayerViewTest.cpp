#include "ToolkitFixture.h"

#include "AVFoundationErrors.h"
#include "AVPlayer.h"
#include "AVVideoFrame.h"
#include "CADisplayLink.h"
#include "Clock.h"
#include "Image.h"
#include "NSNotificationCenter.h"
#include "QMMoviePlayerView.h"
#include "TestSupport.h"
#include "UIApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

// A player whose status, play position and frames the test sets: each display frame gets
// `dueFrame`. Rates and seeks go through the base class, so "rate" is announced as for real.
class FakePlayer final : public AVPlayer {
public:
    FakePlayer()
        : AVPlayer("file:///fake.mov")
    {
    }

    void becomeReady() { setStatus(AVPlayerStatus::ReadyToPlay); }
    void fail() { setStatus(AVPlayerStatus::Failed, Error::make("test", 1, "broken")); }
    void endItem()
    {
        if (actionAtItemEnd() == AVPlayerActionAtItemEnd::Pause)
            changeRate(0);
        NSNotificationCenter::defaultCenter().postNotificationName(AVPlayerItemDidPlayToEndTimeNotification, this);
    }

    void seekToTime(double seconds) override
    {
        seeks.push_back(seconds);
        position = seconds;
    }
    double currentTime() const override { return position; }
    double duration() const override { return movieDuration; }
    double itemTimeForHostTime(double uptime) const override
    {
        const double time = position + (uptime - Clock::current()->uptime()) * rate();
        return loopsPastEnd ? time : AVPlayer::itemTimeForHostTime(uptime);
    }
    std::shared_ptr<const AVVideoFrame> copyFrameForItemTime(double seconds) override
    {
        askedItemTimes.push_back(seconds);
        return copyFrameForCurrentTime();
    }
    CGSize presentationSize() const override { return movieSize; }
    void setOutputPixelSize(int width, int height) override { outputSize = { width, height }; }
    std::shared_ptr<const AVVideoFrame> copyFrameForCurrentTime() override
    {
        ++frameRequests;
        return dueFrame;
    }

    std::vector<double> seeks;
    std::vector<double> askedItemTimes;
    double position = 0;
    double movieDuration = 0;
    bool loopsPastEnd = false; // as a looping player: item times go on past the end
    CGSize movieSize {};
    std::pair<int, int> outputSize { -1, -1 };
    int frameRequests = 0;
    std::shared_ptr<const AVVideoFrame> dueFrame;
};

// A frame of one colour (cairo's byte order: B, G, R, A), its rows padded as decoders pad them.
std::shared_ptr<const AVVideoFrame> solidFrame(int64_t index, int width = 4, int height = 3,
                                               uint8_t r = 0, uint8_t g = 0, uint8_t b = 0)
{
    auto frame = std::make_shared<AVVideoFrame>();
    frame->index = index;
    frame->time = double(index) / 30;
    frame->width = width;
    frame->height = height;
    frame->stride = width * 4 + 16;
    frame->pixels.assign(size_t(frame->stride) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = frame->pixels.data() + size_t(y) * size_t(frame->stride) + size_t(x) * 4;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    return frame;
}

class MoviePlayerViewTest : public tavric::test::ToolkitTest {
protected:
    void TearDown() override
    {
        // A playing view keeps its display link on the loop; every test ends with none running.
        view->setPlayer(nullptr);
        CADisplayLink::forgetPresentationDelays();
        ToolkitTest::TearDown();
    }

    // Lets the clock run for `frames` display frames.
    void letDisplayFramesPass(int frames) { loop.advance(frames * CADisplayLink::frameInterval); }

    // Runs the clock on to the player's next display frame: in half intervals, since the link's
    // deadlines and the clock's readings need not add up to the same rounding.
    void nextDisplayFrame(const FakePlayer& player)
    {
        const int before = player.frameRequests;
        for (int i = 0; i < 4 && player.frameRequests == before; ++i)
            loop.advance(CADisplayLink::frameInterval / 2);
        ASSERT_EQ(player.frameRequests, before + 1) << "the display link did not run";
    }

    // Shows `frame` on the next display frame, with the play position at its time.
    void showFrame(FakePlayer& player, std::shared_ptr<const AVVideoFrame> frame)
    {
        player.position = frame->time;
        player.dueFrame = std::move(frame);
        nextDisplayFrame(player);
    }

    std::shared_ptr<FakePlayer> readyPlayer()
    {
        auto player = std::make_shared<FakePlayer>();
        player->becomeReady();
        return player;
    }

    std::shared_ptr<QMMoviePlayerView> view = QMMoviePlayerView::initWithFrame(CGRectMake(0, 0, 80, 30));
};

TEST_F(MoviePlayerViewTest, PlaysWhenTheMovieIsReadyAndNeverWhenItFails)
{
    auto ready = readyPlayer();
    view->setPlayer(ready);
    view->play();
    EXPECT_TRUE(view->isPlaying()) << "a ready player plays at once";
    view->pause();
    EXPECT_FALSE(view->isPlaying());

    auto opening = std::make_shared<FakePlayer>();
    view->setPlayer(opening);
    view->play();
    EXPECT_FALSE(view->isPlaying());
    opening->becomeReady();
    EXPECT_TRUE(view->isPlaying()) << "plays once ready";
    view->pause();
    opening->becomeReady();
    EXPECT_FALSE(view->isPlaying()) << "the ready observation ended when it played";

    auto failing = std::make_shared<FakePlayer>();
    view->setPlayer(failing);
    view->play();
    failing->fail();
    EXPECT_FALSE(view->isPlaying());
    EXPECT_FALSE(view->isPresenting());
}

TEST_F(MoviePlayerViewTest, OnlyTheCurrentPlayersReadyReportPlays)
{
    auto old = std::make_shared<FakePlayer>();
    view->setPlayer(old);
    view->play();
    // The new player is ready but not asked to play.
    auto current = readyPlayer();
    view->setPlayer(current);

    old->becomeReady();
    EXPECT_EQ(old->rate(), 0) << "a replaced player's late report plays nothing";
    EXPECT_EQ(current->rate(), 0);
    EXPECT_FALSE(view->isPresenting());

    current = std::make_shared<FakePlayer>();
    view->setPlayer(current);

    // A pause or stop withdraws a play that waits for readiness (a slide scrolled away while its
    // movie opened must not start on its own).
    view->play();
    view->stop();
    current->becomeReady();
    EXPECT_EQ(current->rate(), 0);
}

TEST_F(MoviePlayerViewTest, AViewDestroyedWhileWaitingIsNotCalled)
{
    auto player = std::make_shared<FakePlayer>();
    view->setPlayer(player);
    view->play();
    view.reset();
    player->becomeReady();
    player->endItem();
    EXPECT_EQ(player->rate(), 0);
    EXPECT_TRUE(player->seeks.empty());
    view = QMMoviePlayerView::initWithFrame(CGRectMake(0, 0, 1, 1)); // for TearDown
}

TEST_F(MoviePlayerViewTest, LoopingSeeksBackAtTheItemsEnd)
{
    struct Case {
        bool loops;
        bool setBeforePlayer;
        AVPlayerActionAtItemEnd action;
        bool seeksToZero;
    };
    const Case cases[] = {
        { true, true, AVPlayerActionAtItemEnd::None, true },
        { true, false, AVPlayerActionAtItemEnd::None, true },
        { false, true, AVPlayerActionAtItemEnd::Pause, false },
        { false, false, AVPlayerActionAtItemEnd::Pause, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loops " << c.loops << ", set before the player " << c.setBeforePlayer);
        auto player = readyPlayer();
        view->setPlaybackLoops(!c.loops);
        if (c.setBeforePlayer)
            view->setPlaybackLoops(c.loops);
        view->setPlayer(player);
        if (!c.setBeforePlayer)
            view->setPlaybackLoops(c.loops);
        EXPECT_EQ(player->actionAtItemEnd(), c.action);

        view->play();
        player->position = 2.5;
        player->endItem();
        EXPECT_EQ(player->seeks, c.seeksToZero ? std::vector<double> { 0.0 } : std::vector<double> {});
        EXPECT_EQ(view->isPlaying(), c.loops) << "looping keeps the rate; otherwise the movie pauses at its end";

        // Another player's end is not this view's business.
        FakePlayer other;
        NSNotificationCenter::defaultCenter().postNotificationName(AVPlayer::AVPlayerItemDidPlayToEndTimeNotification, &other);
        EXPECT_EQ(player->seeks.size(), c.seeksToZero ? 1u : 0u);
        auto next = readyPlayer();
        view->setPlayer(next);
        player->endItem();
        EXPECT_EQ(player->seeks.size(), c.seeksToZero ? 1u : 0u) << "a replaced player is no longer observed";
        EXPECT_TRUE(next->seeks.empty());
        view->setPlayer(nullptr);
    }
}

TEST_F(MoviePlayerViewTest, StopRewindsAndPausesOnlyWhenPlaying)
{
    view->setFrame(CGRectMake(0, 0, 80, 60));
    auto player = readyPlayer();
    view->setPlayer(player);
    view->pause();
    EXPECT_EQ(player->rate(), 0);
    view->play();
    std::weak_ptr<const AVVideoFrame> stoppedOn;
    {
        auto frame = solidFrame(36, 4, 3, 255, 0, 0);
        stoppedOn = frame;
        showFrame(*player, std::move(frame));
        player->dueFrame.reset();
    }
    ASSERT_TRUE(view->drawsEveryPixelOpaque());
    view->stop();
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(player->seeks, std::vector<double> { 0.0 });
    EXPECT_EQ(player->position, 0);
    // The rewound movie's first frame is the poster behind: the frame it stopped on neither stays
    // on screen nor is held, and the counts stay.
    EXPECT_EQ(view->currentFrame(), nullptr);
    EXPECT_TRUE(stoppedOn.expired());
    EXPECT_FALSE(view->drawsEveryPixelOpaque());
    auto image = view->renderToImage(1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixel(40, 30)[3], 0) << "nothing drawn over the poster";
    EXPECT_EQ(view->framesShown(), 1);
    // Playing again shows the first frame.
    player->dueFrame = solidFrame(0);
    view->play();
    nextDisplayFrame(*player);
    ASSERT_NE(view->currentFrame(), nullptr);
    EXPECT_EQ(view->currentFrame()->index, 0);
    view->pause();

    // Nothing to do without a player.
    view->setPlayer(nullptr);
    view->play();
    view->pause();
    view->stop();
    EXPECT_FALSE(view->isPlaying());
}

TEST_F(MoviePlayerViewTest, TheDisplayLinkRunsOnlyWhilePlaying)
{
    auto player = readyPlayer();
    player->dueFrame = solidFrame(0);
    view->setPlayer(player);
    letDisplayFramesPass(3);
    EXPECT_EQ(player->frameRequests, 0) << "no frames are asked for before playing";
    EXPECT_FALSE(view->isPresenting());

    view->play();
    EXPECT_TRUE(view->isPresenting());
    for (int i = 0; i < 3; ++i)
        nextDisplayFrame(*player);
    EXPECT_EQ(view->framesShown(), 1) << "the same frame again is not shown again";

    view->pause();
    EXPECT_FALSE(view->isPresenting());
    letDisplayFramesPass(3);
    EXPECT_EQ(player->frameRequests, 3) << "no frames are asked for while paused";
    EXPECT_EQ(loop.pendingCount(), 0u) << "a paused view keeps nothing on the loop";

    // The player's own pause (the end of a movie that does not loop) stops the link too, and
    // its play starts it again.
    player->play();
    nextDisplayFrame(*player);
    player->endItem();
    letDisplayFramesPass(3);
    EXPECT_EQ(player->frameRequests, 4);

    // The application's going inactive or into the background pauses the movie.
    for (const char* name : { UIApplication::UIApplicationWillResignActiveNotification,
                              UIApplication::UIApplicationDidEnterBackgroundNotification }) {
        view->play();
        EXPECT_TRUE(view->isPlaying());
        NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr);
        EXPECT_FALSE(view->isPlaying()) << name;
    }
}

TEST_F(MoviePlayerViewTest, CountsSkippedFramesButNotTheLoopsJumpBack)
{
    auto player = readyPlayer();
    view->setPlaybackLoops(true);
    view->setPlayer(player);
    std::vector<std::pair<int64_t, double>> told;
    view->setFramePresentationObserver([&](const AVVideoFrame& frame, double lateness) { told.emplace_back(frame.index, lateness); });
    view->play();

    showFrame(*player, solidFrame(0));
    showFrame(*player, solidFrame(1));
    showFrame(*player, solidFrame(4));
    EXPECT_EQ(view->framesShown(), 3);
    EXPECT_EQ(view->framesDropped(), 2) << "frames 2 and 3 came due and were never shown";
    EXPECT_EQ(view->currentFrame()->index, 4);

    player->endItem();
    showFrame(*player, solidFrame(0));
    EXPECT_EQ(view->framesDropped(), 2) << "the loop back to the start is not a drop";
    player->endItem();
    showFrame(*player, solidFrame(1));
    EXPECT_EQ(view->framesDropped(), 3) << "after the loop, frame 0 was due first";

    // Someone else's seek back (a lower index without the view rewinding) drops nothing either.
    showFrame(*player, solidFrame(9));
    showFrame(*player, solidFrame(5));
    EXPECT_EQ(view->framesDropped(), 10);

    // Lateness: the play position less the frame's time.
    player->position = 6.0 / 30 + 0.004;
    player->dueFrame = solidFrame(6);
    nextDisplayFrame(*player);
    ASSERT_EQ(told.size(), 8u);
    EXPECT_EQ(told.back().first, 6);
    EXPECT_NEAR(told.back().second, 0.004, 1e-9);

    // A new player starts its counts afresh and shows nothing of the old movie.
    view->setPlayer(readyPlayer());
    EXPECT_EQ(view->currentFrame(), nullptr);
    EXPECT_EQ(view->framesShown(), 0);
    EXPECT_EQ(view->framesDropped(), 0);
}

TEST_F(MoviePlayerViewTest, AsksForTheFrameDueWhenItsPictureReachesTheScreen)
{
    auto player = readyPlayer();
    view->setPlayer(player);
    view->play();
    player->position = 0.5;
    player->dueFrame = solidFrame(15);
    // The presenter's delays from request to screen, and the display frames from the tick to the
    // one that shows what the tick drew: never fewer than one.
    struct {
        std::vector<double> delays;
        int displayFrames;
    } cases[] = {
        { {}, 1 },
        { { 0.010 }, 1 },
        { { 0.020 }, 2 },
        { { 0.040, 0.005 }, 3 }, // the slowest of the recent frames counts
        { {}, 1 }, // filled below: a slow one, then enough quick ones after it
    };
    std::vector<double>& slowThenQuick = cases[std::size(cases) - 1].delays;
    slowThenQuick.assign(CADisplayLink::presentationDelaySamples + 1, 0.005);
    slowThenQuick.front() = 0.040;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayFrames);
        CADisplayLink::forgetPresentationDelays();
        for (double delay : c.delays)
            CADisplayLink::notePresentationDelay(delay);
        nextDisplayFrame(*player);
        ASSERT_FALSE(player->askedItemTimes.empty());
        EXPECT_NEAR(player->askedItemTimes.back(), 0.5 + c.displayFrames * CADisplayLink::frameInterval, 1e-6);
    }
}

TEST_F(MoviePlayerViewTest, ShowsTheNextPassOfALoopBeforeItsEndIsReported)
{
    auto player = readyPlayer();
    player->movieDuration = 1.0;
    player->loopsPastEnd = true;
    view->setPlaybackLoops(true);
    view->setPlayer(player);
    std::vector<std::pair<int64_t, double>> told;
    view->setFramePresentationObserver([&](const AVVideoFrame& frame, double lateness) { told.emplace_back(frame.index, lateness); });
    view->play();
    showFrame(*player, solidFrame(29));
    const int64_t droppedBefore = view->framesDropped();

    // Just before the end, the display frame to come falls into the next pass: the player hands
    // its first frame, which is due a millisecond from now, not a whole movie ago.
    player->position = 0.999;
    player->dueFrame = solidFrame(0);
    nextDisplayFrame(*player);
    EXPECT_GT(player->askedItemTimes.back(), 1.0);
    ASSERT_EQ(view->currentFrame()->index, 0);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NEAR(told.back().second, -0.001, 1e-6);

    // The end and the seek back: frame 0 was shown already, so frame 1 drops nothing.
    player->endItem();
    EXPECT_EQ(player->seeks, std::vector<double> { 0 });
    showFrame(*player, solidFrame(1));
    EXPECT_EQ(view->framesDropped(), droppedBefore);
    EXPECT_NEAR(told.back().second, 0, 1e-9);
    // The loop after it counts from its own start again.
    player->position = 0.999;
    player->dueFrame = solidFrame(29);
    nextDisplayFrame(*player);
    player->endItem();
    showFrame(*player, solidFrame(1));
    EXPECT_EQ(view->framesDropped() - droppedBefore, 27 + 1) << "frames 2 to 28, then frame 0 of the loop after";

    // The next pass's first frame handed for a display frame at the end itself, the item time
    // asked a little short of the duration (the player's clock rounds), is that pass's too.
    showFrame(*player, solidFrame(29));
    const double displayFrame = CADisplayLink::frameInterval;
    player->position = 0.999 - displayFrame;
    player->dueFrame = solidFrame(0);
    nextDisplayFrame(*player);
    ASSERT_LT(player->askedItemTimes.back(), 1.0);
    ASSERT_EQ(view->currentFrame()->index, 0);
    EXPECT_LT(std::fabs(told.back().second), 2 * displayFrame) << "not a whole movie late";
    const int64_t droppedAtEnd = view->framesDropped();
    player->endItem();
    showFrame(*player, solidFrame(1));
    EXPECT_EQ(view->framesDropped(), droppedAtEnd) << "frame 0 was shown before the seek back";
}

TEST_F(MoviePlayerViewTest, SkipsFramesWhosePixelsDoNotFitTheirSize)
{
    auto player = readyPlayer();
    view->setPlayer(player);
    view->play();
    auto shortRows = std::make_shared<AVVideoFrame>(*solidFrame(0));
    shortRows->stride = 8; // narrower than 4 pixels
    auto truncated = std::make_shared<AVVideoFrame>(*solidFrame(1));
    truncated->pixels.resize(truncated->pixels.size() - 1);
    auto empty = std::make_shared<AVVideoFrame>(*solidFrame(2));
    empty->width = 0;
    for (const auto& bad : { shortRows, truncated, empty }) {
        player->dueFrame = bad;
        nextDisplayFrame(*player);
    }
    EXPECT_EQ(view->currentFrame(), nullptr);
    EXPECT_EQ(view->framesShown(), 0);
    showFrame(*player, solidFrame(3));
    EXPECT_EQ(view->framesShown(), 1);
}

TEST_F(MoviePlayerViewTest, TellsThePlayerTheSizeItDraws)
{
    auto player = readyPlayer();
    view->setPlayer(player);
    // 80 x 30 points at the screen's scale 2; the movie's aspect unknown yet.
    EXPECT_EQ(player->outputSize, std::make_pair(160, 60));
    player->movieSize = CGSizeMake(640, 480);
    view->play();
    nextDisplayFrame(*player);
    EXPECT_EQ(player->outputSize, std::make_pair(80, 60)) << "4:3 fitted into 160 x 60 pixels";
    view->setFrame(CGRectMake(0, 0, 400, 600));
    nextDisplayFrame(*player);
    EXPECT_EQ(player->outputSize, std::make_pair(800, 600));
    view->pause();
}

TEST_F(MoviePlayerViewTest, DrawsTheFrameFittedWithBlackBars)
{
    auto before = view->renderToImage(1);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->pixel(40, 15)[3], 0) << "clear before the first frame, so the poster behind shows";
    EXPECT_FALSE(view->drawsEveryPixelOpaque()) << "the poster behind must still be drawn";

    auto player = readyPlayer();
    view->setPlayer(player);
    view->play();
    // A 4 x 3 frame, red on the left half and blue on the right, in an 80 x 30 view: the picture
    // is 40 x 30 in the middle, with black bars of 20 either side.
    auto frame = std::make_shared<AVVideoFrame>(*solidFrame(0, 4, 3, 255, 0, 0));
    for (int y = 0; y < 3; ++y)
        for (int x = 2; x < 4; ++x) {
            uint8_t* p = frame->pixels.data() + size_t(y) * size_t(frame->stride) + size_t(x) * 4;
            p[0] = 255;
            p[2] = 0;
        }
    showFrame(*player, frame);
    view->pause();
    EXPECT_TRUE(view->drawsEveryPixelOpaque()) << "picture and bars hide the poster, which need not be drawn";
    auto image = view->renderToImage(1);
    ASSERT_NE(image, nullptr);

    struct Probe {
        uint32_t x, y;
        uint8_t r, g, b, a;
    };
    const Probe probes[] = {
        { 2, 15, 0, 0, 0, 255 }, // left bar
        { 77, 15, 0, 0, 0, 255 }, // right bar
        { 25, 5, 255, 0, 0, 255 }, // left half of the picture
        { 25, 27, 255, 0, 0, 255 },
        { 55, 15, 0, 0, 255, 255 }, // right half
    };
    for (const Probe& p : probes) {
        const uint8_t* px = image->pixel(p.x, p.y);
        EXPECT_EQ((std::vector<int> { px[0], px[1], px[2], px[3] }), (std::vector<int> { p.r, p.g, p.b, p.a }))
            << "at " << p.x << ", " << p.y;
    }
}

} // namespace

// The FFmpeg player behind the view: a 64 x 48 movie of 10 frames at 10 fps, frame n a flat grey
// that grows with n, played twice round (the loop included) in a view of its own pixel size.
class MoviePlayerViewMovieTest : public MoviePlayerViewTest {
protected:
    static int greyOf(const AVVideoFrame& frame, int x, int y)
    {
        const uint8_t* p = frame.pixels.data() + size_t(y) * size_t(frame.stride) + size_t(x) * 4;
        return (p[0] + p[1] + p[2]) / 3;
    }
};

TEST_F(MoviePlayerViewMovieTest, ShowsEachFramesGreyAtItsTimeAndLoops)
{
    const std::string path = (tavric::test::testDataDirectory() / "AVFoundation/fixtures/grey-levels.mov").string();
    auto player = AVPlayer::playerWithURL("file://" + path);
    ASSERT_TRUE(runUntil([&] { return player->status() != AVPlayerStatus::Unknown; }));
    if (player->status() == AVPlayerStatus::Failed && player->error() && player->error()->code == AVErrorUnknown)
        GTEST_SKIP() << "this build has no movie player";
    ASSERT_EQ(player->status(), AVPlayerStatus::ReadyToPlay) << (player->error() ? player->error()->description : "");

    view->setFrame(CGRectMake(0, 0, 32, 24)); // 64 x 48 pixels at the screen's scale
    view->setPlaybackLoops(true);
    view->setPlayer(player);
    struct Shown {
        int64_t index;
        double lateness;
        int grey;
        int viewGrey;
    };
    std::vector<Shown> shown;
    view->play();
    // 2.3 s of display frames. Before each, the clock stands still until the decoder has the
    // movie frame due when that display frame comes (however long a busy machine takes), so that
    // what is checked is the view's timing, not the decoder's speed.
    const int displayFrames = int(2.3 / CADisplayLink::frameInterval);
    for (int i = 0; i < displayFrames; ++i) {
        const int64_t before = view->framesShown();
        const double next = player->itemTimeForHostTime(Clock::current()->uptime() + CADisplayLink::frameInterval);
        const double inPass = next >= player->duration() - 1e-4 ? next - player->duration() : next;
        const int64_t dueIndex = std::clamp<int64_t>(int64_t(std::floor(inPass * 10 + 1e-3)), 0, 9);
        ASSERT_TRUE(runUntil([&] {
            const auto ready = player->copyFrameForItemTime(next);
            return ready && ready->index == dueIndex;
        })) << "the decoder never made frame " << dueIndex << " for item time " << next;
        loop.advance(CADisplayLink::frameInterval);
        loop.runUntilIdle();
        if (view->framesShown() == before)
            continue;
        const AVVideoFrame& frame = *view->currentFrame();
        auto image = view->renderToImage(2);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(frame.width, 64);
        ASSERT_EQ(frame.height, 48);
        EXPECT_LE(std::abs(greyOf(frame, 3, 3) - greyOf(frame, 60, 44)), 2) << "frame " << frame.index << " is flat";
        // The next pass's first frame may show at the end itself, before the end is reported.
        const bool nextPass = !shown.empty() && frame.index < shown.back().index && player->currentTime() >= player->duration() - 1e-9;
        const double due = frame.time + (nextPass ? player->duration() : 0);
        shown.push_back({ frame.index, player->currentTime() - due, greyOf(frame, 32, 24), image->pixel(32, 24)[0] });
    }
    view->pause();

    // Frames 0 to 9, then 0 to 9 again after the loop; none shown before its time, none a whole
    // frame late.
    std::vector<int64_t> indexes;
    for (const Shown& s : shown) {
        indexes.push_back(s.index);
        EXPECT_GE(s.lateness, -1e-6) << "frame " << s.index << " shown early";
        EXPECT_LT(s.lateness, 0.1) << "frame " << s.index << " shown late";
        EXPECT_NEAR(s.viewGrey, s.grey, 2) << "the view draws frame " << s.index;
    }
    ASSERT_GE(indexes.size(), 20u);
    const std::vector<int64_t> twoRounds { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    EXPECT_EQ(std::vector<int64_t>(indexes.begin(), indexes.begin() + 20), twoRounds);
    EXPECT_EQ(view->framesDropped(), 0);
    for (size_t i = 1; i < 10; ++i)
        EXPECT_GT(shown[i].grey, shown[i - 1].grey + 10) << "each frame its own grey";
    for (size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(shown[i + 10].grey, shown[i].grey, 2) << "the second round shows the same frames";
}
