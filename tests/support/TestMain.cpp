#include "PlatformResetListener.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The thread that runs the tests is the main thread of the run loop.
    platform::RunLoop::main();
    testing::InitGoogleTest(&argc, argv);
    tavric::test::PlatformResetListener::install();
    return RUN_ALL_TESTS();
}
