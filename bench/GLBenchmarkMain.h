#pragma once

#include "EAGLContext.h"

#include <benchmark/benchmark.h>
#include <cstdio>

// The main of a benchmark program that draws: makes the headless GL context current, prints which
// renderer it got (the figures mean little without it) and runs the benchmarks.
inline int runBenchmarksWithGLContext(int argc, char** argv)
{
    auto context = platform::EAGLContext::initWithAPI_ES2();
    if (!context || !platform::EAGLContext::setCurrentContext(context)) {
        std::fprintf(stderr, "cannot make a headless OpenGL ES context\n");
        return 1;
    }
    std::printf("GL renderer: %s\n", context->renderer().c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::EAGLContext::setCurrentContext(nullptr);
    return 0;
}
