/*
 * Decides whether to show the review prompt, and shows it. requestReview checks that no prompt is
 * up and that an https page is set. It then reads the recorded dates through recentPromptDates,
 * records the new date before showing, and keeps the window in promptSlot. Both buttons call
 * dismissPrompt, which empties the slot and gives the key window back, so a later request can show
 * again once the dates allow.
 */
#include "SKStoreReviewController.h"

#include "Clock.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "SKStoreReviewPromptWindow.h"
#include "UIApplication.h"
#include "UIButton.h"
#include "UIKitMainThread.h"
#include "URLScheme.h"


namespace platform {

namespace {

// Holds the one prompt on screen. It is non-null from requestReview until dismissPrompt, and that
// is what stops a second prompt.
std::shared_ptr<SKStoreReviewPromptWindow>& promptSlot()
{
    static std::shared_ptr<SKStoreReviewPromptWindow> prompt;
    return prompt;
}

// The prompt dates of the last period; older ones and values that are not dates fall away.
std::vector<Date> recentPromptDates(double now)
{
    std::vector<Date> dates;
    const Value stored = NSUserDefaults::standardUserDefaults().objectForKey(SKStoreReviewController::promptDatesKey);
    if (const ValueArray* array = stored.asArray()) {
        for (const Value& element : *array) {
            auto date = element.asDate();
            // The period is 365 days, or 31,536,000 seconds. A date 400 days old is dropped, and
            // so is a date later than now, as after the clock was set back.
            if (date && now - date->secondsSinceReferenceDate < SKStoreReviewController::promptPeriodDays * 86400
                && date->secondsSinceReferenceDate <= now)
                dates.push_back(*date);
        }
    }
    return dates;
}

} // namespace

std::string SKStoreReviewController::storePageURL()
{
    std::string url = NSUserDefaults::standardUserDefaults().stringForKey(storePageURLSettingKey).value_or("");
    return urlHasScheme(url, "https") ? url : std::string();
}

bool SKStoreReviewController::openStorePage()
{
    UIKIT_ASSERT_MAIN_THREAD();
    const std::string url = storePageURL();
    if (url.empty())
        return false;
    return UIApplication::sharedApplication().openURL(url);
}

void SKStoreReviewController::requestReview()
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (promptSlot() || storePageURL().empty())
        return;
    const double now = Clock::current()->now();
    std::vector<Date> dates = recentPromptDates(now);
    // With three recent dates the request ends here, and nothing is written.
    if (dates.size() >= size_t(maxPromptsPerPeriod))
        return;
    dates.push_back(Date { now });
    ValueArray stored;
    for (const Date& date : dates)
        stored.emplace_back(date);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Writing the filtered list back also drops the dates that have fallen out of the period.
    defaults.setObject_forKey(Value(std::move(stored)), promptDatesKey);
    defaults.synchronize();

    auto prompt = SKStoreReviewPromptWindow::initCovering(UIWindow::keyWindow());
    promptSlot() = prompt;
    prompt->notNowButton()->addTarget_forControlEvents([](UIControl&, UIEvent*) { dismissPrompt(); },
                                                       UIControlEventTouchUpInside);
    prompt->rateButton()->addTarget_forControlEvents(
        [](UIControl&, UIEvent*) {
            openStorePage();
            dismissPrompt();
        },
        UIControlEventTouchUpInside);
    prompt->makeKeyAndVisible();
    prompt->layoutIfNeeded();
}

std::shared_ptr<SKStoreReviewPromptWindow> SKStoreReviewController::visiblePrompt()
{
    return promptSlot();
}

void SKStoreReviewController::dismissPrompt()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // The slot is emptied first, so visiblePrompt reads null and a repeated call returns at once.
    auto prompt = std::move(promptSlot());
    promptSlot() = nullptr;
    if (!prompt)
        return;
    prompt->setHidden(true);
    if (auto covered = prompt->coveredWindow())
        covered->makeKeyWindow();
    // The prompt's own buttons call this: the window lives until their action has returned.
    RunLoop::main().post([prompt] { });
}

} // namespace platform
