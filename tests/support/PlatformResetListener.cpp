/*
 * After every test, puts the process-wide platform state back to its defaults: screen, run loop
 * wait source, application, device, user defaults path, clock and preferred languages.
 */
#include "PlatformResetListener.h"

#include "Clock.h"
#include "NSLocale.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UIScreen.h"

namespace tavric::test {

namespace {

// Once keepWindowHostState sets this, it stays set for the rest of the run, since nothing clears
// it.
bool keepsWindowHostState = false;

} // namespace

void PlatformResetListener::install()
{
    // gtest takes ownership of an appended listener, so it is never deleted here.
    testing::UnitTest::GetInstance()->listeners().Append(new PlatformResetListener);
}

void PlatformResetListener::keepWindowHostState() { keepsWindowHostState = true; }

void PlatformResetListener::OnTestEnd(const testing::TestInfo&)
{
    if (!keepsWindowHostState) {
        platform::UIScreen::mainScreen().resetForTesting();
        platform::RunLoop::main().setWaitSource(nullptr);
        platform::UIApplication::sharedApplication().resetForTesting();
    }
    platform::UIDevice::currentDevice().resetForTesting();
    platform::NSUserDefaults::setStandardUserDefaultsPathForTesting({});
    platform::Clock::setCurrent(nullptr);
    platform::NSLocale::setPreferredLanguagesForTesting({});
}

} // namespace tavric::test
