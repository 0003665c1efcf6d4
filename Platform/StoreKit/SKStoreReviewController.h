#pragma once

#include <memory>
#include <string>

namespace platform {

class SKStoreReviewPromptWindow;
class UIWindow;

// The store's review prompt. Like the tablet's, it decides by itself whether to show: at most
// maxPromptsPerPeriod times in promptPeriodDays, and never when the product page address (the
// user-defaults setting "TavricStorePageURL", empty by default) is empty or not https. The prompt
// is a SKStoreReviewPromptWindow over the key window; its "Rate" button opens the product page
// outside. Main thread.
class SKStoreReviewController {
public:
    static constexpr const char* storePageURLSettingKey = "TavricStorePageURL";
    // When the prompt was shown, as an array of dates (the platform's own record).
    static constexpr const char* promptDatesKey = "SKStoreReviewPromptDates";
    static constexpr int maxPromptsPerPeriod = 3;
    static constexpr double promptPeriodDays = 365;

    // Shows the prompt when the rules allow; says nothing either way.
    static void requestReview();
    // The product page address when it is set and https, else empty.
    static std::string storePageURL();
    // Opens the product page outside; false when no usable address is set.
    static bool openStorePage();
    // The prompt on screen, or null.
    static std::shared_ptr<SKStoreReviewPromptWindow> visiblePrompt();
    static void dismissPrompt();
};

} // namespace platform
