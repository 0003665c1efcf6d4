/*
 * Checks on one launched editor that the red mask explanation alert appears only for a user new to
 * the red mask, on the Pad idiom. Each case clears the stored statistics and restores the Pad
 * idiom, applies its own setup, asks the controller to show the explanation, then checks the
 * alert's text and single action and dismisses it.
 */
#include "EditorTestSupport.h"

#include "ModalManager.h"
#include "UIAlertController.h"
#include "UIDevice.h"
#include "UserActionStatistics.h"

using namespace platform;
using namespace tavric::test;

namespace {

class EditorRedMaskExplanationGLTest : public EditorAppTest {
protected:
    void TearDown() override
    {
        EditorAppTest::TearDown();
        // Restored after the base teardown, so a case that switched to the Phone idiom does not
        // carry into other tests.
        UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Pad);
        UserActionStatistics::resetSharedInstanceForTesting();
    }
};

} // namespace

// The explanation of the red mask is shown only to a user new to it, on the iPad idiom.
TEST_F(EditorRedMaskExplanationGLTest, TheExplanationIsShownOnlyToAUserNewToTheRedMask)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool shown;
    };
    const Case cases[] = {
        { "new user", [] {}, true },
        { "has used the red mask", [] { UserActionStatistics::sharedUserActionStatistics().logUserAction("rubylithMode"); },
          false },
        { "has watched the tutorial",
          [] { UserActionStatistics::sharedUserActionStatistics().logUserAction("watchedMovie"); }, false },
        { "installed before the statistics",
          [] {
              // A stored legacy launch count marks an install from before the statistics.
              NSUserDefaults::standardUserDefaults().setObject_forKey(Value(int64_t(4)),
                                                                      UserActionStatistics::legacyLaunchCountKey);
              // Reset after the key is set, so the statistics are made again with that key already
              // in place.
              UserActionStatistics::resetSharedInstanceForTesting();
          },
          false },
        { "phone idiom",
          [] { UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Phone); }, false },
    };
    launch();
    for (const Case& c : cases) {
        // Every case starts from empty stored statistics, so an action logged by an earlier case
        // cannot hide the alert in a later one.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(UserActionStatistics::actionStatDictKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(UserActionStatistics::installedBeforeKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(UserActionStatistics::legacyLaunchCountKey);
        UserActionStatistics::resetSharedInstanceForTesting();
        UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Pad);
        c.arrange();

        controller->showRubylithExplanationIfNecessary();
        auto alert = std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->presentedViewController());
        // Compares whether an alert is presented against the case's expectation, naming the case
        // on failure.
        EXPECT_EQ(alert != nullptr, c.shown) << c.what;
        if (!alert)
            continue;
        EXPECT_EQ(alert->title(), "Red Mask Mode");
        EXPECT_TRUE(alert->message().starts_with("This mode makes it easy to see what you have colored already"));
        ASSERT_EQ(alert->actions().size(), 1u);
        // Dismissed and the loop advanced, so the next case starts with nothing presented;
        // otherwise this alert would still count as presented in the next case.
        controller->modalManager()->dismissTopViewControllerAnimated_completion(false, nullptr);
        loop.advance(1);
        ASSERT_FALSE(controller->modalManager()->presentedViewController()) << c.what;
    }
}
