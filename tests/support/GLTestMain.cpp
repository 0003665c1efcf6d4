#include "EAGLContext.h"

#include <cstdio>
#include <gtest/gtest.h>

// Test programs that draw share one headless GL context, current on the main thread for the
// whole run, as the application has it.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    auto context = platform::EAGLContext::initWithAPI_ES2();
    if (!context || !platform::EAGLContext::setCurrentContext(context)) {
        std::fprintf(stderr, "cannot make a headless OpenGL ES context\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    platform::EAGLContext::setCurrentContext(nullptr);
    return result;
}
