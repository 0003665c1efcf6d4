// The rating prompt: the rule at 24 h and 744 h, the store review prompt window it leads to, the
// limits from the server settings and the product page.

#include "ServerServicesFixture.h"

#include "SKStoreReviewPromptWindow.h"
#include "UIApplication.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UILabel.h"
#include "UIViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace platform;
using namespace tavric::test;

namespace {

// The product page address that SetUp stores in user defaults; the first test expects "Rate" to
// open exactly this address.
constexpr const char* storePage = "https://store.invalid/app/tavric";

// Each test starts with a first launch date of now on the virtual clock, a valid product page, no
// opened URLs and a key editor window that the prompt takes and later gives back.
class RatingPromptTest : public ServerServicesTest {
protected:
    void SetUp() override
    {
        ServerServicesTest::SetUp();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        // The first launch date is the clock's current time, so only advanceHours moves
        // hoursSinceFirstLaunch: 23.99 plus 0.01 hours gives exactly 24 in the first test.
        defaults.setObject_forKey(Value(Date { clock->now() }), RateAndReviewManager::firstLaunchDateKey);
        defaults.setObject_forKey(Value(storePage), SKStoreReviewController::storePageURLSettingKey);
        // Opened URLs are kept by the shared application across tests; clearing them lets the
        // equality and empty checks see only this test's opens.
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        auto root = UIViewController::init();
        root->view()->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.85, 0.9, 0.95, 1));
        auto label = UILabel::initWithFrame(CGRectMake(40, 40, 400, 40));
        label->setText("The editor");
        root->view()->addSubview(label);
        // Kept as a member so a test can check that it becomes key again once the prompt has
        // closed.
        window = keyWindowShowing(root);
    }
    void TearDown() override
    {
        // A prompt still open is closed before the window and the services are torn down, so the
        // next test starts with none visible.
        SKStoreReviewController::dismissPrompt();
        window.reset();
        ServerServicesTest::TearDown();
    }

    // Hours become seconds for the virtual clock: 24 hours advance it by 86400.
    static void advanceHours(VirtualClock& clock, double hours) { clock.advance(hours * 3600); }
    // Counts the prompts actually shown, read from user defaults rather than from the manager.
    static int64_t timesAsked() { return NSUserDefaults::standardUserDefaults().integerForKey(RateAndReviewManager::timesAskedKey); }

    std::shared_ptr<UIWindow> window;
};

// Both limits are checked at each action: the tenth action at 23.99 hours reaches the count but
// not the time, and the eleventh at 24 hours asks.
TEST_F(RatingPromptTest, TheTenthActionAsksOnlyOnceADayHasPassedThenNotFor744Hours)
{
    auto& manager = RateAndReviewManager::sharedRateAndReviewManager();
    for (int i = 0; i < 9; ++i)
        manager.recordSignificantActionAndPossiblyRequestReview();
    EXPECT_FALSE(SKStoreReviewController::visiblePrompt());
    advanceHours(*clock, 23.99);
    manager.recordSignificantActionAndPossiblyRequestReview();
    EXPECT_EQ(manager.numberOfSignificantActions(), 10);
    EXPECT_FALSE(SKStoreReviewController::visiblePrompt());

    advanceHours(*clock, 0.01);
    EXPECT_DOUBLE_EQ(manager.hoursSinceFirstLaunch(), 24);
    // Before any request the hours since the last one are infinite, so that limit never blocks the
    // first prompt.
    EXPECT_TRUE(std::isinf(manager.hoursSinceLastReviewRequest()));
    manager.recordSignificantActionAndPossiblyRequestReview();
    auto prompt = SKStoreReviewController::visiblePrompt();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->isKeyWindow());
    EXPECT_EQ(timesAsked(), 1);
    // The stored last asked date is the clock's time when the prompt was shown; the 744 hour wait
    // counts from it.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey(RateAndReviewManager::lastAskedDateKey).asDate()->secondsSinceReferenceDate,
              clock->now());
    // The snapshot is written beside the test executable, found through /proc/self/exe, which
    // exists on Linux.
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "StoreReviewPrompt.png";
    EXPECT_TRUE(prompt->renderToPNG(png.string(), 1)) << png;

    // "Not Now" gives the window back; nothing is asked for 744 hours, however many actions.
    prompt->notNowButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // The button's action runs on the main loop, so the loop is drained before the prompt can be
    // seen closed.
    loop.runUntilIdle();
    EXPECT_FALSE(SKStoreReviewController::visiblePrompt());
    EXPECT_TRUE(window->isKeyWindow());
    // 743.9 hours after the request, 20 actions ask nothing; 0.1 more hours reach 744 and the next
    // action asks.
    advanceHours(*clock, 743.9);
    for (int i = 0; i < 20; ++i)
        manager.recordSignificantActionAndPossiblyRequestReview();
    EXPECT_FALSE(SKStoreReviewController::visiblePrompt());
    EXPECT_EQ(timesAsked(), 1);
    advanceHours(*clock, 0.1);
    manager.recordSignificantActionAndPossiblyRequestReview();
    ASSERT_TRUE(SKStoreReviewController::visiblePrompt());
    EXPECT_EQ(timesAsked(), 2);

    // "Rate" opens the product page outside.
    SKStoreReviewController::visiblePrompt()->rateButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    loop.runUntilIdle();
    EXPECT_EQ(UIApplication::sharedApplication().openedURLs(), std::vector<std::string> { storePage });
}

// With all three limits at zero every action may ask, yet five asks a day apart show only three
// prompts.
TEST_F(RatingPromptTest, TheStorePromptShowsAtMostThreeTimesAYearAndNeverWithoutAProductPage)
{
    auto& manager = RateAndReviewManager::sharedRateAndReviewManager();
    manager.setMinNumberOfSignificantActions(0);
    manager.setMinHoursSinceFirstLaunch(0);
    manager.setMinHoursSinceLastReviewRequest(0);
    for (int i = 0; i < 5; ++i) {
        manager.recordSignificantActionAndPossiblyRequestReview();
        SKStoreReviewController::dismissPrompt();
        loop.runUntilIdle();
        // Five asks 24 hours apart span 120 hours, well inside one year.
        advanceHours(*clock, 24);
    }
    EXPECT_EQ(timesAsked(), 3);
    // The clock is now 8880 hours past the first prompt, so all three earlier prompts are more
    // than a year old.
    advanceHours(*clock, 365 * 24);
    manager.recordSignificantActionAndPossiblyRequestReview();
    EXPECT_EQ(timesAsked(), 4);
    SKStoreReviewController::dismissPrompt();
    loop.runUntilIdle();

    // An empty, a plain http and a javascript address each stop both the prompt and
    // openAppStoreReviewPage; a year passes before each, so the yearly cap is not what blocks
    // them.
    for (const char* address : { "", "http://store.invalid/app", "javascript:alert(1)" }) {
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value(address), SKStoreReviewController::storePageURLSettingKey);
        advanceHours(*clock, 365 * 24);
        manager.recordSignificantActionAndPossiblyRequestReview();
        EXPECT_FALSE(SKStoreReviewController::visiblePrompt()) << address;
        manager.openAppStoreReviewPage();
    }
    EXPECT_EQ(timesAsked(), 4);
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());

    // The desktop opener hands xdg-open web and mail addresses only, never an option.
    for (const char* refused : { "--help", "file:///etc/passwd", "javascript:alert(1)", "https://a\nb", "" })
        EXPECT_FALSE(UIApplication::openURLWithDesktopHandler(refused)) << refused;
}

// The count follows the window class name passed to the notification: an alert window leaves
// timesAsked at 0, a store review window raises it to 1.
TEST_F(RatingPromptTest, OnlyAStoreReviewWindowCountsAsADisplayedPrompt)
{
    auto& manager = RateAndReviewManager::sharedRateAndReviewManager();
    auto other = UIWindow::init();
    other->makeKeyAndVisible();
    manager.windowDidBecomeVisibleNotification("platform::UIAlertWindow");
    EXPECT_EQ(timesAsked(), 0);
    manager.windowDidBecomeVisibleNotification("platform::SKStoreReviewPromptWindow");
    EXPECT_EQ(timesAsked(), 1);
    // Makes the editor window key again after the extra window took over.
    window->makeKeyWindow();
}

TEST_F(RatingPromptTest, ServerLimitsApplyInOrderAndWrongTypesAreIgnored)
{
    auto& manager = RateAndReviewManager::sharedRateAndReviewManager();
    // Five actions recorded beforehand; applying settings changes the limits but not this count.
    manager.setNumberOfSignificantActions(5);
    // A numeric string, an integer and a double are all taken; "DE" is the country the limits are
    // applied for.
    manager.applyServerSettings(Value::dictionary({ { "rating_requests", Value::dictionary({ { "MIN_SIGNIFICANT_ACTIONS", "3" },
                                                                                             { "MIN_HOURS_SINCE_FIRST_LAUNCH", 2 },
                                                                                             { "MIN_HOURS_SINCE_LAST_REQUEST", 48.5 } }) } }),
                                "DE");
    EXPECT_EQ(manager.minNumberOfSignificantActions(), 3);
    EXPECT_EQ(manager.minHoursSinceFirstLaunch(), 2);
    EXPECT_EQ(manager.minHoursSinceLastReviewRequest(), 48.5);
    EXPECT_EQ(manager.numberOfSignificantActions(), 5);

    // Wrong types and a settings dictionary without the entry change nothing.
    manager.applyServerSettings(Value::dictionary({ { "rating_requests", Value::dictionary({ { "MIN_SIGNIFICANT_ACTIONS", Value::array() },
                                                                                             { "MIN_HOURS_SINCE_FIRST_LAUNCH", "soon" },
                                                                                             { "DISABLE_IN_COUNTRIES", "DE" } }) } }),
                                "DE");
    manager.applyServerSettings(Value::dictionary({ { "rating_requests", Value::array() } }), "DE");
    manager.applyServerSettings(Value::dictionary(), "DE");
    EXPECT_EQ(manager.minNumberOfSignificantActions(), 3);
    EXPECT_EQ(manager.minHoursSinceFirstLaunch(), 2);

    // The country exclusion wins over the hours given beside it.
    manager.applyServerSettings(Value::dictionary({ { "rating_requests", Value::dictionary({ { "MIN_HOURS_SINCE_FIRST_LAUNCH", 1 },
                                                                                             { "DISABLE_IN_COUNTRIES", Value::array({ "JP", "DE" }) } }) } }),
                                "DE");
    // "DE" is in the list, so the first launch limit becomes infinite although 1 was given beside
    // it.
    EXPECT_TRUE(std::isinf(manager.minHoursSinceFirstLaunch()));
    // Even a million hours on, no finite time passes an infinite limit, so no prompt appears.
    advanceHours(*clock, 1e6);
    manager.recordSignificantActionAndPossiblyRequestReview();
    EXPECT_FALSE(SKStoreReviewController::visiblePrompt());
}

} // namespace
