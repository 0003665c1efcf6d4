#pragma once

#include <gtest/gtest.h>

namespace tavric::test {

// Puts every process-wide piece of the platform back as the program starts after each test, so
// no test sees what an earlier one set: the screen, the device, the user defaults' file, the
// clock, the preferred languages, the run loop's wait and the application. The test mains
// install it, so every test program has it and a fixture resets nothing of this by hand.
class PlatformResetListener : public testing::EmptyTestEventListener {
public:
    // Adds the listener to the running program's listeners.
    static void install();
    // The window tests' host owns the screen (its size and scale follow the window), the run
    // loop's wait (the window's events) and the application's life cycle (the window's state)
    // for the whole run: they are left alone from then on.
    static void keepWindowHostState();

    // Runs after the test's fixture is gone.
    void OnTestEnd(const testing::TestInfo& test) override;
};

} // namespace tavric::test
