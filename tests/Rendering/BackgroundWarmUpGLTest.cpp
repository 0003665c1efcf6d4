#include "BackgroundWarmUp.h"
#include "EAGLContext.h"
#include "GLES.h"
#include "RenderingGLTestSupport.h"
#include "RunLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using tavric::test::makeTexture;

namespace {

// What a background part saw of the GL and the thread it ran on.
struct BackgroundView {
    std::thread::id thread;
    bool sameContext = false;
    bool sharedTextureVisible = false;
};

TEST(BackgroundWarmUpGLTest, JobsWaitForTheFirstFrameThenRunOffTheMainThreadInTheShareGroupAndFinishOnTheRunLoop)
{
    const auto mainContext = EAGLContext::currentContext();
    ASSERT_TRUE(mainContext);
    // A texture of the main context: the warm-up's context sees it only if it shares with it.
    const std::vector<uint8_t> texel { 1, 2, 3, 255 };
    auto texture = makeTexture(1, 1, texel);
    const GLuint name = texture->name();
    glFinish();

    BackgroundWarmUp warmUp;
    std::vector<std::string> order;
    BackgroundView seen;
    warmUp.addJob(
        [&] {
            seen.thread = std::this_thread::get_id();
            seen.sameContext = EAGLContext::currentContext() == mainContext;
            seen.sharedTextureVisible = glIsTexture(name) == GL_TRUE;
        },
        [&] { order.push_back("first"); });
    warmUp.addJob(nullptr, [&] { order.push_back("second"); });

    // Before the first frame nothing runs, whatever the run loop does.
    RunLoop::main().runUntilIdle();
    warmUp.waitUntilBackgroundWorkIsDone();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(warmUp.hasFirstFramePresented());

    warmUp.firstFramePresented();
    warmUp.waitUntilBackgroundWorkIsDone();
    EXPECT_TRUE(order.empty()) << "follow-ups run on the main run loop, not on the warm-up's thread";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string> { "first", "second" }));
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_FALSE(seen.sameContext);
    EXPECT_TRUE(seen.sharedTextureVisible);
    // The main thread keeps its own context current throughout.
    EXPECT_EQ(EAGLContext::currentContext(), mainContext);

    // After the first frame a job starts at once, on a new thread once the last one has ended.
    std::atomic<bool> ranInBackground = false;
    warmUp.addJob([&] { ranInBackground = true; }, [&] { order.push_back("later"); });
    warmUp.waitUntilBackgroundWorkIsDone();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(ranInBackground);
    EXPECT_EQ(order.back(), "later");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(BackgroundWarmUpGLTest, FirstTurnJobsRunOnTheMainThreadWithItsContextBeforeTheBackgroundStarts)
{
    const auto mainContext = EAGLContext::currentContext();
    ASSERT_TRUE(mainContext);
    BackgroundWarmUp warmUp;
    std::vector<std::string> order;
    std::atomic<bool> backgroundRan = false;
    bool firstTurnSawBackground = true, firstTurnOnMainContext = false;
    warmUp.addJob([&] { backgroundRan = true; }, [&] { order.push_back("follow-up"); });
    warmUp.addFirstTurnJob([&] {
        order.push_back("first turn");
        firstTurnSawBackground = backgroundRan;
        firstTurnOnMainContext = EAGLContext::currentContext() == mainContext;
    });

    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(order.empty()) << "nothing before the first frame";

    warmUp.firstFramePresented();
    EXPECT_EQ(order, std::vector<std::string> { "first turn" }) << "run within the call, not posted";
    EXPECT_FALSE(firstTurnSawBackground);
    EXPECT_TRUE(firstTurnOnMainContext);
    warmUp.waitUntilBackgroundWorkIsDone();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string> { "first turn", "follow-up" }));

    // Once that turn has passed, a first-turn job goes to the run loop.
    warmUp.addFirstTurnJob([&] { order.push_back("late"); });
    EXPECT_EQ(order.back(), "follow-up");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(order.back(), "late");
}

TEST(BackgroundWarmUpGLTest, WithoutAContextToShareOnlyTheFollowUpsRun)
{
    const auto mainContext = EAGLContext::currentContext();
    ASSERT_TRUE(mainContext);
    BackgroundWarmUp warmUp;
    bool backgroundRan = false, finished = false;
    warmUp.addJob([&] { backgroundRan = true; }, [&] { finished = true; });
    EAGLContext::setCurrentContext(nullptr);
    warmUp.firstFramePresented();
    EAGLContext::setCurrentContext(mainContext);
    warmUp.waitUntilBackgroundWorkIsDone();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(backgroundRan);
    EXPECT_TRUE(finished);
}

TEST(BackgroundWarmUpGLTest, AHoldKeepsEverythingFromStartingUntilATurnAfterTheLastHoldHasGone)
{
    ASSERT_TRUE(EAGLContext::currentContext());
    BackgroundWarmUp warmUp;
    std::vector<std::string> order;
    std::atomic<bool> backgroundRan = false;
    warmUp.addJob([&] { backgroundRan = true; }, [&] { order.push_back("follow-up"); });
    warmUp.addFirstTurnJob([&] { order.push_back("first turn"); });

    auto restore = warmUp.holdStart();
    auto other = warmUp.holdStart();
    EXPECT_TRUE(warmUp.isStartHeld());
    warmUp.firstFramePresented();
    RunLoop::main().runUntilIdle();
    warmUp.waitUntilBackgroundWorkIsDone();
    EXPECT_TRUE(order.empty()) << "held at the first frame";
    EXPECT_FALSE(backgroundRan);
    EXPECT_FALSE(warmUp.hasFirstFramePresented());

    restore.reset();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(order.empty()) << "another hold is still kept";

    other.reset();
    EXPECT_FALSE(warmUp.isStartHeld());
    EXPECT_TRUE(order.empty()) << "not within the turn that let go";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(order, std::vector<std::string> { "first turn" });
    warmUp.waitUntilBackgroundWorkIsDone();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(backgroundRan);
    EXPECT_EQ(order, (std::vector<std::string> { "first turn", "follow-up" }));

    // Once started, a hold keeps nothing back.
    auto late = warmUp.holdStart();
    EXPECT_FALSE(warmUp.isStartHeld());
    warmUp.addFirstTurnJob([&] { order.push_back("late"); });
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(order.back(), "late");
}

TEST(BackgroundWarmUpGLTest, APauseStopsTheJobsAtTheirNextPausePointUntilTheLastPauseHasGone)
{
    ASSERT_TRUE(EAGLContext::currentContext());
    BackgroundWarmUp warmUp;
    std::atomic<int> step = 0;
    std::atomic<bool> paused = false, secondRan = false;
    warmUp.addJob(
        [&] {
            step = 1;
            step.notify_all();
            paused.wait(false); // until the main thread has paused the jobs
            BackgroundWarmUp::pausePoint();
            step = 2;
        },
        nullptr);
    warmUp.addJob([&] { secondRan = true; }, nullptr);
    warmUp.firstFramePresented();
    step.wait(0);

    auto stroke = warmUp.pause();
    auto other = warmUp.pause();
    EXPECT_TRUE(warmUp.isPaused());
    paused = true;
    paused.notify_all();
    warmUp.waitUntilThreadIsPaused();
    BackgroundWarmUp::pausePoint(); // off the warm-up's thread: returns at once
    EXPECT_EQ(step, 1) << "stopped within its job";
    stroke.reset();
    warmUp.waitUntilThreadIsPaused();
    EXPECT_EQ(step, 1) << "another pause still lives";
    EXPECT_FALSE(secondRan);

    other.reset();
    EXPECT_FALSE(warmUp.isPaused());
    warmUp.waitUntilBackgroundWorkIsDone();
    EXPECT_EQ(step, 2);
    EXPECT_TRUE(secondRan);

    // Waiting for the jobs (as the end of the program does) is not stopped by a pause.
    auto late = warmUp.pause();
    std::atomic<bool> thirdRan = false;
    warmUp.addJob([&] { thirdRan = true; }, nullptr);
    warmUp.waitUntilBackgroundWorkIsDone();
    EXPECT_TRUE(thirdRan);
}

TEST(BackgroundWarmUpGLTest, AHoldReleasedBeforeTheFirstFrameLeavesTheStartToItAndOneMayOutliveItsWarmUp)
{
    ASSERT_TRUE(EAGLContext::currentContext());
    std::vector<std::string> order;
    BackgroundWarmUp warmUp;
    warmUp.addFirstTurnJob([&] { order.push_back("first turn"); });
    warmUp.holdStart().reset();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(order.empty()) << "no frame yet";
    warmUp.firstFramePresented();
    EXPECT_EQ(order, std::vector<std::string> { "first turn" }) << "within the call, as without holds";

    // A hold kept by a launch step that outlives the warm-up (the end of the program) lets go
    // of nothing that has gone.
    auto shortLived = std::make_unique<BackgroundWarmUp>();
    bool ran = false;
    shortLived->addFirstTurnJob([&] { ran = true; });
    auto hold = shortLived->holdStart();
    shortLived->firstFramePresented();
    shortLived.reset();
    hold.reset();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(ran);
}

} // namespace
