// The desktop window host: the CPU an idle window uses over 10 s of the main run loop (aim:
// under 1 % of one core), and the time of a frame at 1024 x 768 points at scale 2 after the
// whole window was damaged (cairo redraw, upload, composite, present) and after one 100 x 100
// point rectangle was; and the window's frame after one touch event painted the canvas (a GL
// view under the labels that presents), which should upload none of the window's cairo backing.
// Needs an X display; scripts/setup-and-run.sh gives it a private Xvfb.
#include "DesktopWindowHost.h"
#include "EAGLContext.h"
#include "EAGLView.h"
#include "GLES.h"
#include "RunLoop.h"
#include "UIApplication.h"
#include "UIColor.h"
#include "UILabel.h"
#include "UIScreen.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

using namespace platform;

namespace {

double processCPUSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Scene {
    std::unique_ptr<DesktopWindowHost> host;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIView> panel;
};

std::unique_ptr<Scene> g_scene;

Scene& scene()
{
    if (g_scene)
        return *g_scene;
    g_scene = std::make_unique<Scene>([] {
        Scene made;
        DesktopWindowHost::Options options;
        options.sizeInPoints = { 1024, 768 };
        options.extraScale = 2;
        made.host = DesktopWindowHost::create(options);
        if (!made.host)
            return made;
        std::printf("GL renderer: %s\n", made.host->context()->renderer().c_str());
        made.window = UIWindow::init();
        made.window->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.15, 0.15, 0.15, 1));
        for (int i = 0; i < 60; ++i) {
            auto label = UILabel::initWithFrame(CGRectMake(20 + (i % 6) * 165, 20 + (i / 6) * 70, 150, 50));
            label->setText("Label " + std::to_string(i));
            label->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.3, 0.4, 0.5, 1));
            made.window->addSubview(label);
        }
        made.panel = UIView::initWithFrame(CGRectMake(400, 300, 100, 100));
        made.window->addSubview(made.panel);
        made.window->makeKeyAndVisible();
        made.host->show();
        for (int i = 0; i < 100 && !made.host->readWindowPixels(); ++i)
            made.host->waitForEvents(0.05);
        made.host->processEvents();
        return made;
    }());
    return *g_scene;
}

void BM_IdleWindowCPU(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.host) {
        state.SkipWithError("no window (is DISPLAY set?)");
        return;
    }
    double percent = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        s.host->processEvents();
        const uint64_t framesBefore = s.host->presentedFrameCount();
        const double cpuBefore = processCPUSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        RunLoop::main().runFor(10);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        percent = 100 * (processCPUSeconds() - cpuBefore) / wall;
        frames = s.host->presentedFrameCount() - framesBefore;
    }
    state.counters["cpu_percent_of_one_core"] = percent;
    state.counters["frames_while_idle"] = double(frames);
}
BENCHMARK(BM_IdleWindowCPU)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowFrameWholeWindowDamaged(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.host) {
        state.SkipWithError("no window (is DISPLAY set?)");
        return;
    }
    for (auto _ : state) {
        s.window->setNeedsDisplayAll();
        s.host->displayFrameIfNeeded();
        glFinish();
    }
    state.counters["uploaded_megapixels"] = double(s.host->lastFrameUploadedPixels()) / 1e6;
}
BENCHMARK(BM_WindowFrameWholeWindowDamaged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowFrameOneRectangleDamaged(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.host) {
        state.SkipWithError("no window (is DISPLAY set?)");
        return;
    }
    bool light = false;
    for (auto _ : state) {
        light = !light;
        s.panel->setBackgroundColor(UIColor::colorWithWhite_alpha(light ? 0.9 : 0.1, 1));
        s.host->displayFrameIfNeeded();
        glFinish();
    }
    state.counters["uploaded_megapixels"] = double(s.host->lastFrameUploadedPixels()) / 1e6;
}
BENCHMARK(BM_WindowFrameOneRectangleDamaged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The canvas fills the window under the labels and presents, as it does after every touch event
// of a stroke; the frame composites its retained layer with the window's backing.
void BM_WindowFrameAfterACanvasPresent(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.host) {
        state.SkipWithError("no window (is DISPLAY set?)");
        return;
    }
    auto canvas = EAGLView::initWithFrame(s.window->bounds());
    s.window->insertSubview_atIndex(canvas, 0);
    s.host->displayFrameIfNeeded();
    for (auto _ : state) {
        canvas->swapBuffers();
        s.host->displayFrameIfNeeded();
        glFinish();
    }
    state.counters["uploaded_megapixels"] = double(s.host->lastFrameUploadedPixels()) / 1e6;
    canvas->removeFromSuperview();
    s.host->displayFrameIfNeeded();
}
BENCHMARK(BM_WindowFrameAfterACanvasPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    RunLoop::main();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The views go before the host, whose context they drew with.
    if (g_scene) {
        g_scene->panel.reset();
        g_scene->window.reset();
        g_scene->host.reset();
    }
    return 0;
}
