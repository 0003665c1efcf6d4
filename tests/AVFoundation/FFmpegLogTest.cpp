/*
 * Tests how FFmpegLog turns av_log output into system log entries: it filters by level, joins
 * pieces into whole lines, keeps a per-second limit with a count of dropped lines, and takes calls
 * from many threads. Each test starts in a second of the virtual clock of its own, and only
 * entries of FFmpegLog's category are checked.
 */
#include "../Platform/VirtualTimeFixture.h"

#include "FFmpegLog.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

using namespace platform;

namespace {

class FFmpegLogTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        FFmpegLog::install();
        // A second of the log's clock that no earlier test wrote in (the limit is process-wide),
        // with whatever they left reported before the capture starts.
        static double testStart = 100'000;
        // Steps of 100 keep this test's second apart from any second an earlier test reached,
        // including by advancing the clock itself.
        testStart += 100;
        clock->advanceTo(testStart);
        // This line also uses one of this second's lines, so the limits below expect one fewer.
        av_log(nullptr, AV_LOG_WARNING, "start\n");
        capture.clear();
    }

    std::vector<SystemLogEntry> fromFFmpeg() const
    {
        std::vector<SystemLogEntry> entries;
        for (const auto& entry : capture.entries())
            if (entry.category == FFmpegLog::category)
                entries.push_back(entry);
        return entries;
    }

    SystemLogCapture capture;
};

TEST_F(FFmpegLogTest, WritesWarningsAndAboveAsWholeLines)
{
    // Info and verbose fall below warning and are dropped. The two warning pieces join into one
    // line at its newline, and warnings are written as notices.
    av_log(nullptr, AV_LOG_INFO, "information\n");
    av_log(nullptr, AV_LOG_VERBOSE, "chatter\n");
    av_log(nullptr, AV_LOG_WARNING, "a warning in %d ", 2);
    av_log(nullptr, AV_LOG_WARNING, "pieces\n");
    av_log(nullptr, AV_LOG_ERROR, "an error\n");
    const auto entries = fromFFmpeg();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "a warning in 2 pieces");
    EXPECT_EQ(entries[0].severity, LogSeverity::notice);
    EXPECT_EQ(entries[1].message, "an error");
    EXPECT_EQ(entries[1].severity, LogSeverity::error);
}

TEST_F(FFmpegLogTest, KeepsToTenLinesASecondAndCountsTheRest)
{
    // "start" took one line of this second.
    for (int i = 0; i < 30; ++i)
        av_log(nullptr, AV_LOG_WARNING, "warning %d\n", i);
    auto entries = fromFFmpeg();
    // With ten lines a second, "start" plus nine lines are kept: warnings 0 to 8.
    ASSERT_EQ(entries.size(), size_t(FFmpegLog::linesPerSecond - 1));
    EXPECT_EQ(entries.back().message, "warning 8");

    clock->advance(1);
    capture.clear();
    av_log(nullptr, AV_LOG_WARNING, "next second\n");
    entries = fromFFmpeg();
    ASSERT_EQ(entries.size(), 2u);
    // 30 written minus 9 kept gives 21, reported in the next second before that second's first
    // line.
    EXPECT_EQ(entries[0].message, "21 FFmpeg log lines dropped");
    EXPECT_EQ(entries[1].message, "next second");
}

TEST_F(FFmpegLogTest, IsSafeFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                av_log(nullptr, AV_LOG_WARNING, "thread %d line %d\n", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    // The clock stands still, so all 800 lines fall in one second and the limit holds across the
    // threads.
    EXPECT_EQ(fromFFmpeg().size(), size_t(FFmpegLog::linesPerSecond - 1));
}

} // namespace
