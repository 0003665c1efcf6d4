// Touch to photon in the desktop window: a 24 MP photo faded to grey on the tablet's canvas
// (1024 x 768 points at scale 2) in a real window, and a quick mouse stroke pushed into SDL's queue
// at 120 events a second, 40 points between events, in rows across the photo. For each event, the
// time from the moment it was due until the window, read back from the X server, shows colour
// painted at its position: what a user waits between moving and seeing the stroke there. The
// read-back of a few pixels is part of every figure, as is the wait for the X server.
//
// References in the same run: a frame of the whole window (every view redrawn, uploaded and
// composited, then presented and read back), and a bare present of the window (the swap alone,
// nothing drawn, then read back). Needs an X display; scripts/run-benchmarks.sh gives it a
// private Xvfb.
#include "CanvasBenchScene.h"
#include "DesktopWindowHost.h"
#include "EAGLContext.h"
#include "GLES.h"
#include "ImageEncoder.h"
#include "TouchGestureHandler.h"
#include "UIWindow.h"

#include <EGL/egl.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

using namespace platform;

namespace {

constexpr uint32_t kPhotoWidth = 6000, kPhotoHeight = 4000;
constexpr double kEventsPerSecond = 120;
constexpr double kPointsBetweenEvents = 40;
// Rows of the stroke, far enough apart that no event lands on paint of an earlier one.
constexpr double kFirstRow = 120, kRowSpacing = 40, kLastRow = 520;
constexpr double kRowStart = 120, kRowEnd = 880;
// Events at the start of the drag, before the pan is recognised and the stroke begins.
constexpr int kUnmeasuredEvents = 3;
// Window pixels per point.
constexpr double kScale = 2;

int colourfulness(const uint8_t* p)
{
    return std::max({ std::abs(p[0] - p[1]), std::abs(p[1] - p[2]), std::abs(p[0] - p[2]) });
}

// A vivid picture, far from grey everywhere, so that painted colour shows at once wherever it lands.
std::shared_ptr<Image> vividPhoto()
{
    std::vector<uint8_t> rgba(size_t(kPhotoWidth) * kPhotoHeight * 4);
    for (uint32_t y = 0; y < kPhotoHeight; ++y) {
        uint8_t* row = rgba.data() + size_t(y) * kPhotoWidth * 4;
        for (uint32_t x = 0; x < kPhotoWidth; ++x) {
            row[4 * x] = 230;
            row[4 * x + 1] = uint8_t(30 + (x / 8) % 64);
            row[4 * x + 2] = uint8_t(40 + (y / 8) % 80);
            row[4 * x + 3] = 255;
        }
    }
    return Image::imageWithPixels(kPhotoWidth, kPhotoHeight, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
}

struct Scene {
    std::unique_ptr<canvas_bench::ScratchFolders> folders;
    std::unique_ptr<DesktopWindowHost> host;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<TavricEditSession> session;
    std::shared_ptr<IPadMainEditorView> canvas;
    std::shared_ptr<TouchGestureHandler> handler;

    ~Scene()
    {
        if (canvas) {
            canvas->cancelCurrentAnimation();
            canvas->setGestureHandler(nullptr);
            canvas->removeFromSuperview();
        }
        handler.reset();
        canvas.reset();
        session.reset();
        window.reset();
        host.reset();
    }

    std::string setUp()
    {
        folders = std::make_unique<canvas_bench::ScratchFolders>("touch-to-photon");
        NSUserDefaults::standardUserDefaults().setDouble_forKey(canvas_bench::kBrushSize, "BrushSizeKey");
        DesktopWindowHost::Options options;
        options.sizeInPoints = { 1024, 768 };
        options.extraScale = kScale;
        host = DesktopWindowHost::create(options);
        if (!host)
            return "no window (is DISPLAY set?)";
        window = UIWindow::init();
        window->makeKeyAndVisible();
        host->show();
        for (int i = 0; i < 200 && !host->readWindowPixels(CGRectMake(0, 0, 8, 8)); ++i)
            host->waitForEvents(0.05);

        session = TavricEditSession::initWithDataStore(nullptr);
        session->loadNewImage_withMetadata_onCompletion(vividPhoto(), Value(), nullptr);
        if (!session->isReadyForDrawing())
            return "the photo did not load";
        session->setDrawingErasesAlpha(true);
        canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, 1024, 768));
        canvas->setEditSession(session);
        window->addSubview(canvas);
        window->layoutIfNeeded();
        canvas->fitViewWithDuration_timingFunction(0, nullptr);
        canvas->resetBrushSizeFromUserDefaults(NSUserDefaults::standardUserDefaults());
        session->setAnimationController(canvas);
        session->scheduleColorToGrayFade();
        // The fade starts after a pause; once it runs, it is told to finish at once.
        for (int i = 0; i < 100 && !canvas->isAnimationRunning(); ++i)
            host->waitForEvents(0.02);
        canvas->cancelCurrentAnimation();
        if (session->colorToGrayFadeValue() != 1.0f)
            return "the photo did not fade to grey";
        canvas->drawView();
        handler = TouchGestureHandler::initWithEditorView(canvas);
        canvas->setGestureHandler(handler);
        handler->setRecognitionMode(1);
        handler->setPaintDelegate(canvas);
        handler->setTransformDelegate(canvas);
        // The application's first idle turn, as a user's first touch finds it after.
        for (int i = 0; i < 20; ++i)
            host->waitForEvents(0.01);
        return {};
    }

    // Whether the window shows colour at a point (window points), read back from the X server.
    bool showsColourAt(CGPoint point) const
    {
        auto pixels = host->readWindowPixels(CGRectMake(point.x * kScale - 1, point.y * kScale - 1, 3, 3));
        return pixels && colourfulness(pixels->pixel(1, 1)) > 40;
    }

    SDL_Event mouse(uint32_t type, CGPoint point) const
    {
        SDL_Event e {};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.windowID = host->sdlWindowID();
            e.motion.x = int(std::lround(point.x * kScale));
            e.motion.y = int(std::lround(point.y * kScale));
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.windowID = host->sdlWindowID();
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = int(std::lround(point.x * kScale));
            e.button.y = int(std::lround(point.y * kScale));
        }
        return e;
    }
};

std::unique_ptr<Scene> g_scene;

Scene* scene(benchmark::State& state)
{
    if (!g_scene) {
        g_scene = std::make_unique<Scene>();
        if (const std::string failure = g_scene->setUp(); !failure.empty()) {
            g_scene.reset();
            state.SkipWithError(failure.c_str());
            return nullptr;
        }
    }
    return g_scene.get();
}

// The stroke's event positions: rows across the photo, back and forth.
std::vector<CGPoint> strokePoints()
{
    std::vector<CGPoint> points;
    bool forward = true;
    for (double y = kFirstRow; y <= kLastRow; y += kRowSpacing, forward = !forward) {
        for (double t = kRowStart; t <= kRowEnd; t += kPointsBetweenEvents)
            points.push_back(CGPointMake(forward ? t : kRowStart + kRowEnd - t, y));
    }
    return points;
}

using Clock = fresh_process::Clock;

void BM_TouchToPhotonInTheWindow(benchmark::State& state)
{
    Scene* s = scene(state);
    if (!s)
        return;
    const std::vector<CGPoint> points = strokePoints();
    std::vector<double> latencies, references, bare;
    double firstMeasured = -1;
    int missed = 0;
    for (auto _ : state) {
        // The references: a whole-window frame and a bare present, each until the X server has it.
        for (int i = 0; i < 10; ++i) {
            s->window->setNeedsDisplayAll();
            const auto start = Clock::now();
            s->host->displayFrameIfNeeded();
            s->showsColourAt(CGPointMake(10, 10));
            references.push_back(fresh_process::millisecondsSince(start));
        }
        for (int i = 0; i < 10; ++i) {
            const auto start = Clock::now();
            eglSwapBuffers(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW));
            s->showsColourAt(CGPointMake(10, 10));
            bare.push_back(fresh_process::millisecondsSince(start));
        }

        SDL_Event down = s->mouse(SDL_MOUSEBUTTONDOWN, points.front());
        SDL_PushEvent(&down);
        s->host->processEvents();
        const auto begin = Clock::now();
        const auto dueAt = [&](size_t i) { return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(i) / kEventsPerSecond)); };
        size_t pushed = 1, shown = 1;
        while (shown < points.size()) {
            const auto now = Clock::now();
            // Every event that is due goes into the queue, as the window system delivers them.
            while (pushed < points.size() && dueAt(pushed) <= now) {
                SDL_Event motion = s->mouse(SDL_MOUSEMOTION, points[pushed]);
                SDL_PushEvent(&motion);
                ++pushed;
            }
            s->host->processEvents();
            while (shown < pushed && s->showsColourAt(points[shown])) {
                const double latency = std::chrono::duration<double, std::milli>(Clock::now() - dueAt(shown)).count();
                if (int(shown) > kUnmeasuredEvents) {
                    if (firstMeasured < 0)
                        firstMeasured = latency;
                    latencies.push_back(latency);
                }
                ++shown;
            }
            if (shown < pushed && fresh_process::millisecondsSince(dueAt(shown)) > 1000) {
                // Never shown within a second: counted, and the stroke goes on.
                ++missed;
                ++shown;
            }
            if (shown == pushed && pushed < points.size())
                std::this_thread::sleep_until(dueAt(pushed));
        }
        SDL_Event up = s->mouse(SDL_MOUSEBUTTONUP, points.back());
        SDL_PushEvent(&up);
        s->host->processEvents();
        // The next round paints on grey again.
        s->session->undoWithError(nullptr);
        s->canvas->drawView();
        s->host->processEvents();
    }
    fresh_process::setRange(state, "touch_to_photon_ms", latencies);
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty())
        state.counters["touch_to_photon_p90_ms"] = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.9))];
    state.counters["first_measured_event_ms"] = firstMeasured;
    fresh_process::setRange(state, "whole_window_frame_ms", references);
    fresh_process::setRange(state, "bare_present_ms", bare);
    state.counters["events_measured"] = double(latencies.size());
    state.counters["events_never_shown"] = missed;
    state.counters["drawn_only_damage"] = s->host->drawsOnlyDamage() ? 1 : 0;
    state.SetLabel("24 MP photo, 120 Hz mouse events 40 points apart, read back from X");
}
BENCHMARK(BM_TouchToPhotonInTheWindow)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// With --screenshots=FOLDER instead of the benchmark: a quick scribble as a new user makes one (a
// zigzag across the photo, 120 mouse events a second), and a picture of the window's stroke area
// every 1/60 s while it goes on, each with a red ring where the pointer was when it was taken (the
// ring is drawn into the picture file, not the window). Files shot-NN-Tms.png, halved in size,
// T the stroke's time.
int scribbleWithScreenshots(const std::string& folder)
{
    Scene s;
    if (const std::string failure = s.setUp(); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    std::vector<CGPoint> points;
    for (int i = 0; i < 40; ++i)
        points.push_back(CGPointMake(120 + 20.0 * i, 300 + ((i / 3) % 2 ? 60.0 : -60.0) + 20.0 * std::sin(i * 0.9)));
    const CGRect area = CGRectMake(80 * kScale, 200 * kScale, 880 * kScale, 200 * kScale);
    struct Shot {
        double milliseconds;
        CGPoint pointer;
        std::shared_ptr<Image> pixels;
    };
    std::vector<Shot> shots;
    SDL_Event down = s.mouse(SDL_MOUSEBUTTONDOWN, points.front());
    SDL_PushEvent(&down);
    s.host->processEvents();
    // The stroke's own clock: a picture takes longer than a frame to read back from the X server,
    // so the stroke is paced in steps of 1/60 s of its own time. Each step pushes the events due
    // by then, lets the program handle them as its run loop does in a frame (timed: that is what
    // a user would wait for), and takes the picture.
    size_t pushed = 1;
    double slowestStep = 0;
    for (int frame = 1; frame <= int(points.size() / 2) + 3; ++frame) {
        while (pushed < points.size() && double(pushed) / kEventsPerSecond <= frame / 60.0) {
            SDL_Event motion = s.mouse(SDL_MOUSEMOTION, points[pushed]);
            SDL_PushEvent(&motion);
            ++pushed;
        }
        const auto start = Clock::now();
        s.host->processEvents();
        const double step = fresh_process::millisecondsSince(start);
        slowestStep = std::max(slowestStep, step);
        shots.push_back({ frame * 1000 / 60.0, points[pushed - 1], s.host->readWindowPixels(area) });
        std::printf("step %d at %.1f ms: %zu events pushed, handled and presented in %.1f ms\n", frame,
                    frame * 1000 / 60.0, pushed, step);
    }
    std::printf("slowest step %.1f ms (a frame is 16.7 ms)\n", slowestStep);
    SDL_Event up = s.mouse(SDL_MOUSEBUTTONUP, points.back());
    SDL_PushEvent(&up);
    s.host->processEvents();

    for (size_t i = 0; i < shots.size(); ++i) {
        const Shot& shot = shots[i];
        if (!shot.pixels)
            continue;
        const uint32_t w = shot.pixels->pixelWidth() / 2, h = shot.pixels->pixelHeight() / 2;
        std::vector<uint8_t> half(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(&half[(size_t(y) * w + x) * 4], shot.pixels->pixel(2 * x, 2 * y), 4);
        const double px = (shot.pointer.x * kScale - area.minX()) / 2, py = (shot.pointer.y * kScale - area.minY()) / 2;
        for (int a = 0; a < 360; ++a) {
            const int x = int(std::lround(px + 12 * std::cos(a * M_PI / 180))), y = int(std::lround(py + 12 * std::sin(a * M_PI / 180)));
            if (x >= 0 && y >= 0 && uint32_t(x) < w && uint32_t(y) < h) {
                uint8_t* p = &half[(size_t(y) * w + uint32_t(x)) * 4];
                p[0] = 255, p[1] = 0, p[2] = 0;
            }
        }
        auto png = ImageEncoder::PNGRepresentation(half.data(), w, h, size_t(w) * 4, EncoderPixelLayout::RGBXSkipLast, 3);
        char name[64];
        std::snprintf(name, sizeof name, "/shot-%02zu-%04.0fms.png", i, shot.milliseconds);
        if (png) {
            std::ofstream out(folder + name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        }
    }
    std::printf("%zu pictures in %s\n", shots.size(), folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    RunLoop::main();
    if (argc == 2 && std::strncmp(argv[1], "--screenshots=", 14) == 0)
        return scribbleWithScreenshots(argv[1] + 14);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The views go before the host, whose context they drew with.
    g_scene.reset();
    return 0;
}
