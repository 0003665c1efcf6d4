// Usage analytics (the state table, the replay, the bounded queue, the interval labels, the local
// recorder) and the user-action statistics.

#include "ServerServicesFixture.h"

#include "NSNotificationCenter.h"
#include "SystemLog.h"
#include "UIApplication.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace platform;
using namespace tavric::test;

namespace {

// Adds analytics helpers to ServerServicesTest, whose loop, clock, recorder, folder and
// resetServices are used below. Before each case it stores an analytics key in user defaults under
// analyticsKeySettingKey.
class AnalyticsTest : public ServerServicesTest {
protected:
    void SetUp() override
    {
        ServerServicesTest::SetUp();
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value("ABCDEFGHIJ0123456789"),
                                                                AnalyticsManager::analyticsKeySettingKey);
    }

    // Replaces the server-synced settings with a dictionary holding only GATHER_ANALYTICS. A null
    // value leaves that key out, which is the absent case.
    static void setGather(const Value& value)
    {
        Value settings = Value::dictionary();
        if (!value.isNull())
            settings.set("GATHER_ANALYTICS", value);
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(settings);
    }

    // Reads the recorder's file one line at a time; the first line written is the session start
    // and each later one an event.
    std::vector<std::string> recordedLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(recorder.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    size_t recordedEvents(const std::string& name) const
    {
        size_t count = 0;
        for (const auto& line : recordedLines())
            count += line.find("\"event\":\"" + name + "\"") != std::string::npos;
        return count;
    }
};

TEST_F(AnalyticsTest, QueuedEventsAreReplayedATenthOfASecondAfterTheSettingTurnsOn)
{
    auto& analytics = AnalyticsManager::sharedAnalyticsManager();
    // Before any settings arrive, analytics is off but events are kept to be sent later.
    EXPECT_FALSE(analytics.analyticsEnabled());
    EXPECT_TRUE(analytics.keepEventsForLaterLogging());
    analytics.logEvent_attributes("firstLaunch", { { "numSessions", "(10 ... 15]" } });
    analytics.logEvent("second");
    EXPECT_EQ(analytics.storedEventCount(), 2u);

    // Turning the setting on starts a session at once. The stored events are replayed only after
    // 0.1 seconds: nothing at 0.09, both at 0.10.
    setGather(Value(true));
    EXPECT_TRUE(analytics.analyticsEnabled());
    EXPECT_EQ(recorder.sessionsStarted(), 1);
    loop.advance(0.09);
    EXPECT_EQ(recordedEvents("firstLaunch"), 0u);
    loop.advance(0.01);
    // Lets the replay that has just fallen due run to completion.
    loop.runUntilIdle();
    EXPECT_EQ(recordedEvents("firstLaunch"), 1u);
    EXPECT_EQ(recordedEvents("second"), 1u);
    const auto lines = recordedLines();
    // Three lines: the session start, then the two events in the order they were logged.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"session\":\"start\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"sessionContinueSeconds\":30"), std::string::npos);
    EXPECT_NE(lines[0].find("\"crashReporting\":false"), std::string::npos);
    EXPECT_NE(lines[0].find("\"logLevel\":1"), std::string::npos);
    EXPECT_EQ(lines[0].find("ABCDEFGHIJ"), std::string::npos); // the key never reaches the file
    EXPECT_NE(lines[1].find("\"parameters\":{\"numSessions\":\"(10 ... 15]\"}"), std::string::npos);
    // After the replay, new events are no longer queued.
    EXPECT_FALSE(analytics.keepEventsForLaterLogging());

    // Sent at once while on; a change that keeps it on does nothing.
    analytics.logEvent("direct");
    EXPECT_EQ(recordedEvents("direct"), 1u);
    // "YES" also counts as on, so this changes nothing: no second session and no replay scheduled.
    setGather(Value("YES"));
    EXPECT_EQ(recorder.sessionsStarted(), 1);
    EXPECT_EQ(loop.pendingCount(), 0u);

    // Off drops everything, also what is logged later; on again starts a second session.
    setGather(Value(false));
    analytics.logEvent("whileOff");
    // Turning off empties the queue, and the event logged afterwards is not stored either.
    EXPECT_EQ(analytics.storedEventCount(), 0u);
    setGather(Value(true));
    EXPECT_EQ(recorder.sessionsStarted(), 2);
    loop.advance(0.1);
    // Even after the replay delay, the event logged while off never reaches the file.
    EXPECT_EQ(recordedEvents("whileOff"), 0u);
}

TEST_F(AnalyticsTest, AbsentOrOffDropsEventsEvenBeforeASessionStarted)
{
    // Absent, false, "NO" and an array all count as off. resetServices gives each value a fresh
    // manager that is still keeping events for later.
    for (const Value& off : { Value(), Value(false), Value("NO"), Value::array({ true }) }) {
        resetServices();
        auto& analytics = AnalyticsManager::sharedAnalyticsManager();
        analytics.logEvent("early");
        setGather(off);
        // An off setting stops the keeping even before any session: the early event is dropped and
        // the late one is never stored.
        EXPECT_FALSE(analytics.keepEventsForLaterLogging()) << off.description();
        EXPECT_EQ(analytics.storedEventCount(), 0u);
        analytics.logEvent("late");
        EXPECT_EQ(analytics.storedEventCount(), 0u);
    }
    loop.advance(1);
    EXPECT_EQ(recorder.sessionsStarted(), 0);
    EXPECT_TRUE(recordedLines().empty());
}

TEST_F(AnalyticsTest, ACachedOnSettingStartsTheSessionAtCreation)
{
    // The cached settings are in defaults before the services are rebuilt. The new manager reads
    // them when it is created and starts a session without any download.
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value::dictionary({ { "GATHER_ANALYTICS", 1 } }),
                                                            ServerSyncedSettings::cachedSettingsKey);
    resetServices();
    EXPECT_TRUE(AnalyticsManager::sharedAnalyticsManager().analyticsEnabled());
    EXPECT_EQ(recorder.sessionsStarted(), 1);
}

TEST_F(AnalyticsTest, TheQueueHoldsTenThousandEventsAndSaysOnceThatItDropped)
{
    auto& analytics = AnalyticsManager::sharedAnalyticsManager();
    SystemLogCapture log;
    // Logs 50 events past the limit. The extra 50 are dropped, with one log line when the queue
    // first fills rather than one per event.
    for (size_t i = 0; i < AnalyticsManager::maximumStoredEvents + 50; ++i)
        analytics.logEvent("e");
    EXPECT_EQ(analytics.storedEventCount(), AnalyticsManager::maximumStoredEvents);
    EXPECT_EQ(log.count("the analytics queue is full"), 1u);
    setGather(Value(true));
    loop.advance(0.1);
    loop.runUntilIdle();
    // The number dropped is reported once, at replay, and exactly maximumStoredEvents events reach
    // the file.
    EXPECT_EQ(log.count("dropped 50 analytics events"), 1u);
    EXPECT_EQ(recordedEvents("e"), AnalyticsManager::maximumStoredEvents);
}

TEST_F(AnalyticsTest, EventsFromOtherThreadsAreNeverStrandedByAFlushOrAClear)
{
    // Loggers run while the setting turns on (the flush) and off (the clear); afterwards nothing
    // may be left queued, since nothing would ever send or clear it again.
    for (bool turnOn : { true, false }) {
        resetServices();
        auto& analytics = AnalyticsManager::sharedAnalyticsManager();
        std::atomic<bool> go { false };
        std::vector<std::thread> loggers;
        for (int t = 0; t < 4; ++t) {
            loggers.emplace_back([&analytics, &go] {
                // Spins until go is set, so the threads start logging close to the setting change.
                while (!go.load()) { }
                for (int i = 0; i < 2000; ++i)
                    analytics.logEvent("race");
            });
        }
        go = true;
        setGather(Value(turnOn));
        if (turnOn)
            analytics.logAllStoredEvents();
        for (auto& logger : loggers)
            logger.join();
        EXPECT_EQ(analytics.storedEventCount(), 0u) << (turnOn ? "flush" : "clear");
        // Lets any scheduled replay run before the next round resets the services.
        loop.advance(0.1);
        loop.runUntilIdle();
    }
}

TEST(AnalyticsLabelTest, IntervalLabels)
{
    // The same labels are expected for ascending and descending endpoints, so the order of the
    // endpoints does not matter.
    const std::vector<double> ends { 0.25, 0.5, 1 };
    const std::vector<double> descending { 1, 0.5, 0.25 };
    struct Case {
        float number;
        const char* label;
    } cases[] = { { 0.1f, "<= 0.25" }, { 0.25f, "<= 0.25" }, { 0.3f, "(0.25 ... 0.5]" }, { 0.5f, "(0.25 ... 0.5]" },
                  { 0.75f, "(0.5 ... 1]" }, { 2, "> 1" } };
    for (const auto& test : cases) {
        EXPECT_EQ(AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(test.number, ends), test.label);
        EXPECT_EQ(AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(test.number, descending), test.label);
    }
    EXPECT_EQ(AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(5, { 5 }), "<= 5");
    EXPECT_EQ(AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(6, { 5 }), "> 5");
    // An empty endpoint list yields an error text instead of a label.
    EXPECT_EQ(AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(6, {}), "ERROR: Empty partitioning array");
    const std::vector<double> sessions { 10, 15, 20, 30, 40, 50, 75, 100 };
    // 12 lies in (10, 15], the same label form used for numSessions earlier in this file.
    EXPECT_EQ(AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(12, sessions), "(10 ... 15]");
    EXPECT_EQ(AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(101, sessions), "> 100");
}

TEST_F(AnalyticsTest, TheRecorderKeepsItsFilePrivateAndRotatesAtOneMebibyte)
{
    // An event logged before any session is not written. A recorder started with an empty key
    // never creates its file.
    recorder.logEvent("beforeSession");
    AnalyticsRecorder keyless((folder / "keyless.jsonl").string());
    keyless.startSession("", {});
    keyless.logEvent("x");
    EXPECT_FALSE(std::filesystem::exists(keyless.path()));

    // The session start creates the file with permission bits 0600.
    recorder.startSession("KEY", {});
    EXPECT_EQ(recordedEvents("beforeSession"), 0u);
    struct stat status {};
    ASSERT_EQ(stat(recorder.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string padding(1000, 'p');
    // 2200 events with 1000 bytes of padding come to more than 2 MB. The file rotates to ".1", no
    // ".2" is kept, and neither file exceeds rotationBytes.
    for (int i = 0; i < 2200; ++i)
        recorder.logEvent_withParameters("fill", { { "p", padding } });
    EXPECT_TRUE(std::filesystem::exists(recorder.path() + ".1"));
    EXPECT_FALSE(std::filesystem::exists(recorder.path() + ".2"));
    EXPECT_LE(std::filesystem::file_size(recorder.path()), AnalyticsRecorder::rotationBytes);
    EXPECT_LE(std::filesystem::file_size(recorder.path() + ".1"), AnalyticsRecorder::rotationBytes);
    ASSERT_EQ(stat((recorder.path() + ".1").c_str(), &status), 0);
    // The rotated file keeps the same private mode.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(AnalyticsTest, AnEventLoggedBeforeTheSettingsReachesTheRecorderOnceADownloadTurnsAnalyticsOn)
{
    // Logged before any settings exist, so the event is queued.
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("upgradedSessionsFromV1.9.x", { { "numSessions", "4" } });
    serve("/settings/tavric_ipad.plist", plistReply(Value::dictionary({ { "GATHER_ANALYTICS", true } })));
    // The downloaded settings turn analytics on, and the queued event is replayed after
    // replayDelay.
    downloadSettings(server.url("/settings/tavric_ipad.plist"));
    loop.advance(AnalyticsManager::replayDelay);
    loop.runUntilIdle();
    const auto lines = recordedLines();
    // Two lines: the session start and the queued event with its attribute.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"event\":\"upgradedSessionsFromV1.9.x\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"numSessions\":\"4\""), std::string::npos);
}

TEST_F(AnalyticsTest, ActionStatisticsSeedFromTheOldLaunchCounterAndSurviveTheBackground)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(UserActionStatistics::sharedUserActionStatistics().occurrencesOfUserAction("appLaunched"), 0u);
    EXPECT_FALSE(UserActionStatistics::sharedUserActionStatistics().wasAppInstalledBeforeThisClassExisted());

    // A stored numberLaunches of 7 seeds appLaunched when the statistics are created. It also
    // marks the install as older than the statistics.
    defaults.setInteger_forKey(7, "numberLaunches");
    resetServices();
    auto* statistics = &UserActionStatistics::sharedUserActionStatistics();
    EXPECT_EQ(statistics->occurrencesOfUserAction("appLaunched"), 7u);
    EXPECT_TRUE(statistics->wasAppInstalledBeforeThisClassExisted());

    statistics->logUserAction("appLaunched");
    statistics->logUserAction("watchedMovie");
    // The last-occurrence date is the fixture clock's time at logging.
    EXPECT_EQ(statistics->dateForLastOccurenceOfUserAction("watchedMovie")->secondsSinceReferenceDate, clock->now());
    // The background notification saves the statistics, so everything logged before it survives
    // resetServices.
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplication::UIApplicationDidEnterBackgroundNotification, nullptr);
    statistics->logUserAction("rubylithMode"); // logged after the last save: lost with a crash
    resetServices();
    statistics = &UserActionStatistics::sharedUserActionStatistics();
    // 7 seeded + 1 logged = 8, so the old counter is not added again on the second start.
    EXPECT_EQ(statistics->occurrencesOfUserAction("appLaunched"), 8u);
    EXPECT_EQ(statistics->occurrencesOfUserAction("watchedMovie"), 1u);
    EXPECT_EQ(statistics->occurrencesOfUserAction("rubylithMode"), 0u);
    EXPECT_TRUE(statistics->wasAppInstalledBeforeThisClassExisted());
}

TEST_F(AnalyticsTest, MalformedStoredActionRecordsAreIgnored)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Four stored records: one that is not a dictionary, one with a text count, a good one, and
    // one with a text date.
    defaults.setObject_forKey(Value::dictionary({ { "notADictionary", Value("5") },
                                                  { "countIsText", Value::dictionary({ { "kCountKey", "5" } }) },
                                                  { "good", Value::dictionary({ { "kCountKey", 4 }, { "kDateKey", Value(Date { 1 }) } }) },
                                                  { "badDate", Value::dictionary({ { "kCountKey", 2 }, { "kDateKey", "yesterday" } }) } }),
                              UserActionStatistics::actionStatDictKey);
    resetServices();
    auto& statistics = UserActionStatistics::sharedUserActionStatistics();
    EXPECT_EQ(statistics.occurrencesOfUserAction("notADictionary"), 0u);
    EXPECT_EQ(statistics.occurrencesOfUserAction("countIsText"), 0u);
    // "good" keeps its count of 4. "badDate" keeps its count of 2 but loses its date. The first
    // two read as 0.
    EXPECT_EQ(statistics.occurrencesOfUserAction("good"), 4u);
    EXPECT_EQ(statistics.occurrencesOfUserAction("badDate"), 2u);
    EXPECT_FALSE(statistics.dateForLastOccurenceOfUserAction("badDate"));
    // Logging over an ignored record starts again from 0, giving 1.
    statistics.logUserAction("countIsText");
    EXPECT_EQ(statistics.occurrencesOfUserAction("countIsText"), 1u);

    // A stored value that is not a dictionary at all holds no records.
    defaults.setObject_forKey(Value::array({ 1 }), UserActionStatistics::actionStatDictKey);
    resetServices();
    EXPECT_EQ(UserActionStatistics::sharedUserActionStatistics().occurrencesOfUserAction("good"), 0u);
}

} // namespace
