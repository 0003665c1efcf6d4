/*
 * Checks the shared application's life-cycle transitions by writing two kinds of entry into one
 * log: each delegate callback, tagged with the state the application reports during it, and each
 * notification posted for the step. SetUp resets the singleton, installs a LoggingDelegate and
 * subscribes to five notifications sent by the application. It then brings the application to the
 * foreground and clears the log, so each test starts Active with nothing logged. TearDown drops
 * the observers before moving to the foreground again, so that move logs nothing, and then
 * detaches the delegate.
 */
#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "UIApplication.h"
#include "UIApplicationDelegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

class LoggingDelegate : public UIApplicationDelegate {
public:
    explicit LoggingDelegate(std::vector<std::string>& log)
        : m_log(log)
    {
    }
    void applicationDidBecomeActive(UIApplication& a) override { record("didBecomeActive", a); }
    void applicationWillResignActive(UIApplication& a) override { record("willResignActive", a); }
    void applicationDidEnterBackground(UIApplication& a) override { record("didEnterBackground", a); }
    void applicationWillEnterForeground(UIApplication& a) override { record("willEnterForeground", a); }
    void applicationWillTerminate(UIApplication& a) override { record("willTerminate", a); }

private:
    // The state the application is in while the delegate hears of a step.
    void record(const std::string& step, UIApplication& application)
    {
        // The state is logged as its integer value; the expected logs read 0 as active, 1 as
        // inactive and 2 as background.
        m_log.push_back(step + " " + std::to_string(int(application.applicationState())));
    }
    // Refers to the fixture's log, which outlives the delegate.
    std::vector<std::string>& m_log;
};

class UIApplicationLifeCycleTest : public testing::Test {
protected:
    void SetUp() override
    {
        delegate = std::make_shared<LoggingDelegate>(log);
        // The application is a process-wide singleton, so state left by an earlier test is cleared
        // before anything is attached.
        application.resetLifeCycleForTesting();
        application.setDelegate(delegate);
        // Each step's notification goes out after the delegate has heard of it.
        for (const char* name : { UIApplication::UIApplicationDidBecomeActiveNotification,
                                  UIApplication::UIApplicationWillResignActiveNotification,
                                  UIApplication::UIApplicationDidEnterBackgroundNotification,
                                  UIApplication::UIApplicationWillEnterForegroundNotification,
                                  UIApplication::UIApplicationWillTerminateNotification })
            observers.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
                name, &application, [this, name](const NSNotification&) { log.push_back(name); }));
        // Whatever state the reset left, this brings the application to Active; the entries it
        // produces are discarded on the next line.
        application.enterForeground();
        log.clear();
    }
    void TearDown() override
    {
        observers.clear();
        application.enterForeground();
        application.setDelegate(nullptr);
    }

    // Every test works on this one shared object, not on an instance of its own.
    UIApplication& application = UIApplication::sharedApplication();
    std::vector<std::string> log;
    std::shared_ptr<LoggingDelegate> delegate;
    std::vector<std::unique_ptr<NotificationObserverToken>> observers;
};

} // namespace

TEST_F(UIApplicationLifeCycleTest, BackgroundAndForegroundGoThroughInactiveInThePlatformsOrder)
{
    ASSERT_EQ(application.applicationState(), UIApplicationState::Active);
    application.enterBackground();
    // The repeated call is expected to add nothing to the log, as is the second enterForeground
    // below.
    application.enterBackground();
    EXPECT_EQ(application.applicationState(), UIApplicationState::Background);
    application.enterForeground();
    application.enterForeground();
    EXPECT_EQ(application.applicationState(), UIApplicationState::Active);
    application.terminate();
    // Will resign active and will enter foreground are heard while inactive (1).
    EXPECT_EQ(log, (std::vector<std::string> {
                       "willResignActive 1", UIApplication::UIApplicationWillResignActiveNotification,
                       "didEnterBackground 2", UIApplication::UIApplicationDidEnterBackgroundNotification,
                       "willEnterForeground 1", UIApplication::UIApplicationWillEnterForegroundNotification,
                       "didBecomeActive 0", UIApplication::UIApplicationDidBecomeActiveNotification,
                       // A process ended in the foreground still passes through the background.
                       "willResignActive 1", UIApplication::UIApplicationWillResignActiveNotification,
                       "didEnterBackground 2", UIApplication::UIApplicationDidEnterBackgroundNotification,
                       "willTerminate 2", UIApplication::UIApplicationWillTerminateNotification,
                   }));
    application.terminate();
    // Seven steps, each logged once by the delegate and once by its notification, make 14 entries.
    EXPECT_EQ(log.size(), 14u) << "a second request to end is ignored";
}

TEST_F(UIApplicationLifeCycleTest, ADelegateThatIsGoneHearsNothingWhileObserversStillDo)
{
    // This was the delegate's only owner outside the application; the test expects the application
    // not to keep it alive, so only the observers log the move to the background.
    delegate.reset();
    application.enterBackground();
    EXPECT_EQ(log, (std::vector<std::string> { UIApplication::UIApplicationWillResignActiveNotification,
                                               UIApplication::UIApplicationDidEnterBackgroundNotification }));
}
