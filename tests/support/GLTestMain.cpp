#include "EAGLContext.h"
#include "PlatformResetListener.h"
#include "RunLoop.h"

#include <cstdio>
#include <gtest/gtest.h>

// Test programs that draw share one headless GL context, current on the main thread for the
// whole run, as the application has it.
int main(int argc, char** argv)
{
    // The thread that runs the tests is the main thread of the run loop.
    platform::RunLoop::main();
    testing::InitGoogleTest(&argc, argv);
    tavric::test::PlatformResetListener::install();
    auto context = platform::EAGLContext::initWithAPI_ES2();
    if (!context || !platform::EAGLContext::setCurrentContext(context)) {
        std::fprintf(stderr, "cannot make a headless OpenGL ES context\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    platform::EAGLContext::setCurrentContext(nullptr);
    return result;
}
