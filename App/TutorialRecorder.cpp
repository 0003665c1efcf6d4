// tavric-tutorial-recorder PHOTO SCENE FOLDER
//
// Records one scene of the tutorial's movies from the editor itself: the editor runs headless on
// a virtual clock, opens PHOTO, and plays a scripted scene with synthetic touches while its window
// is rendered every 1/30 s to FOLDER/0000.png, 0001.png, ... at 1024 x 768 pixels, with a
// translucent circle where each finger is. scripts/make-tutorial.py runs it once per scene and
// encodes the frames. Scenes: 0 paint colour back, 1 paint grey back, 2 zoom and pan,
// 3 adjustments, 4 save.
//
// Deterministic in what it shows: the clock only moves between frames, and work that runs on a
// background thread (opening the photo, saving it) is waited for with the clock standing still.

#include "AdjustmentSlider.h"
#include "AdjustmentsPanelController.h"
#include "AppDelegate.h"
#include "BackgroundWarmUp.h"
#include "Clock.h"
#include "DataStore.h"
#include "EAGLContext.h"
#include "IPadTavricViewController.h"
#include "Image.h"
#include "ImageEncoder.h"
#include "MainEditorView.h"
#include "MainInterfaceFile.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "QMUISliderSwitch.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "TouchSynthesizer.h"
#include "UIBarButtonItem.h"
#include "UIApplication.h"
#include "UILabel.h"
#include "UIPopoverController.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr int framesPerSecond = 30;
// Touches move twice a frame, as a hand's samples would arrive.
constexpr int ticksPerFrame = 2;
constexpr double tick = 1.0 / (framesPerSecond * ticksPerFrame);
constexpr double touchCircleRadius = 24;
constexpr CGSize screenSize { 1024, 768 };

// Everything a scene drives: the editor, its window's touches, the frames written so far.
struct Stage {
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<IPadTavricViewController> controller;
    std::shared_ptr<UIWindow> window;
    std::unique_ptr<TouchSynthesizer> touches;
    // Where each finger is, for the circles drawn over the frames.
    std::map<int, CGPoint> fingers;
    std::string folder;
    bool recording = false;
    int tickCount = 0;
    int frameCount = 0;
    bool failed = false;
};

// Premultiplied RGBA: a white disc at 35 % with a darker ring at its edge, antialiased by the
// distance to the edge, so a finger reads on grey and on colour alike.
void drawTouchCircle(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, CGPoint centre)
{
    const double r = touchCircleRadius;
    const int x0 = std::max(0, int(std::floor(centre.x - r - 2))), x1 = std::min(int(width) - 1, int(std::ceil(centre.x + r + 2)));
    const int y0 = std::max(0, int(std::floor(centre.y - r - 2))), y1 = std::min(int(height) - 1, int(std::ceil(centre.y + r + 2)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double d = std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y);
            const double inside = std::clamp(r - d + 0.5, 0.0, 1.0);
            if (inside <= 0)
                continue;
            // The ring: the outer 2.5 points.
            const double ring = std::clamp(d - (r - 2.5) + 0.5, 0.0, 1.0);
            const double grey = 255 * (1 - ring) + 60 * ring;
            const double alpha = inside * (0.35 * (1 - ring) + 0.6 * ring);
            uint8_t* p = &pixels[(size_t(y) * width + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::lround(grey * alpha + p[c] * (1 - alpha)));
            p[3] = uint8_t(std::lround(255 * alpha + p[3] * (1 - alpha)));
        }
    }
}

void writeFrame(Stage& stage)
{
    stage.window->layoutIfNeeded();
    auto image = UIViewRenderer::renderToImage(*stage.window, 1);
    if (!image) {
        std::fprintf(stderr, "tavric-tutorial-recorder: the window could not be rendered\n");
        stage.failed = true;
        return;
    }
    std::vector<uint8_t> pixels = image->pixels();
    for (const auto& [identifier, location] : stage.fingers)
        drawTouchCircle(pixels, image->pixelWidth(), image->pixelHeight(), location);
    auto png = ImageEncoder::PNGRepresentation(pixels.data(), image->pixelWidth(), image->pixelHeight(), image->bytesPerRow(),
                                               EncoderPixelLayout::RGBAPremultipliedLast, 1);
    char name[32];
    std::snprintf(name, sizeof name, "/%04d.png", stage.frameCount);
    if (!png || !NSFileManager::defaultManager().writeDataAtomically(*png, stage.folder + name)) {
        std::fprintf(stderr, "tavric-tutorial-recorder: %s could not be written\n", name + 1);
        stage.failed = true;
        return;
    }
    ++stage.frameCount;
}

// One tick of the clock; every second tick of a recording writes a frame.
void step(Stage& stage)
{
    RunLoop::main().advance(tick);
    if (stage.recording && stage.tickCount++ % ticksPerFrame == 0)
        writeFrame(stage);
}

void wait(Stage& stage, double seconds)
{
    for (int i = 0, n = int(std::lround(seconds / tick)); i < n; ++i)
        step(stage);
}

// Runs the loop in real time, the clock standing still, until `done` (background work: the
// photo's decode, a save). False when it did not come within the time.
bool waitForBackgroundWork(const std::function<bool()>& done, double giveUpSeconds = 120)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(giveUpSeconds))
            return false;
        RunLoop::main().runOnce(0.01);
    }
    return true;
}

CGPoint lerp(CGPoint a, CGPoint b, double t) { return CGPointMake(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }
// Eased, so fingers start and stop as a hand does.
double ease(double t) { return t * t * (3 - 2 * t); }

// One finger along a path of points (window points), each leg taking `secondsPerLeg`.
void drag(Stage& stage, const std::vector<CGPoint>& path, double secondsPerLeg)
{
    if (path.empty())
        return;
    stage.touches->down(1, path[0]);
    stage.fingers[1] = path[0];
    step(stage);
    for (size_t leg = 1; leg < path.size(); ++leg) {
        const int n = std::max(1, int(std::lround(secondsPerLeg / tick)));
        for (int i = 1; i <= n; ++i) {
            const CGPoint at = lerp(path[leg - 1], path[leg], double(i) / n);
            stage.touches->move(1, at);
            stage.fingers[1] = at;
            step(stage);
        }
    }
    stage.touches->up(1);
    stage.fingers.erase(1);
    step(stage);
}

void tap(Stage& stage, CGPoint at)
{
    stage.touches->down(1, at);
    stage.fingers[1] = at;
    wait(stage, 0.1);
    stage.touches->up(1);
    wait(stage, 0.1);
    stage.fingers.erase(1);
}

// Both fingers beginning or ending together, in one event.
void sendBoth(Stage& stage, UITouchPhase phase, CGPoint a, CGPoint b)
{
    TouchSynthesizer::Input first, second;
    first.identifier = 1;
    second.identifier = 2;
    first.phase = second.phase = phase;
    first.sample.location = a;
    second.sample.location = b;
    stage.touches->send({ first, second });
}

// Two fingers from (a0, b0) to (a1, b1) over the time: a pinch when they part or close, a pan
// when they move together.
void twoFingers(Stage& stage, CGPoint a0, CGPoint b0, CGPoint a1, CGPoint b1, double seconds)
{
    sendBoth(stage, UITouchPhase::Began, a0, b0);
    stage.fingers[1] = a0;
    stage.fingers[2] = b0;
    wait(stage, 0.1);
    const int n = std::max(1, int(std::lround(seconds / tick)));
    for (int i = 1; i <= n; ++i) {
        const double t = ease(double(i) / n);
        const CGPoint a = lerp(a0, a1, t), b = lerp(b0, b1, t);
        stage.touches->moveAll({ { 1, a }, { 2, b } });
        stage.fingers[1] = a;
        stage.fingers[2] = b;
        step(stage);
    }
    wait(stage, 0.1);
    sendBoth(stage, UITouchPhase::Ended, a1, b1);
    stage.fingers.clear();
    step(stage);
}

// The point of the photo at (u, v), each from 0 to 1, in window points, before any zoom: where the
// editor fits a 4:3 photo below the toolbar of the 1024 x 768 window (read off a recorded frame).
CGPoint onPhoto(Stage&, double u, double v)
{
    constexpr CGRect fitted { { 60, 79 }, { 904, 678 } };
    return CGPointMake(fitted.origin.x + u * fitted.size.width, fitted.origin.y + v * fitted.size.height);
}

std::vector<CGPoint> onPhoto(Stage& stage, const std::vector<std::pair<double, double>>& points)
{
    std::vector<CGPoint> path;
    for (const auto& [u, v] : points)
        path.push_back(onPhoto(stage, u, v));
    return path;
}

CGPoint centreInWindow(const UIView& view)
{
    const CGRect b = view.bounds();
    return view.convertPoint_toView(CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b)), nullptr);
}

CGPoint itemCentre(const std::shared_ptr<UIBarButtonItem>& item)
{
    auto view = UIPopoverController::viewForBarButtonItem(item);
    return view ? centreInWindow(*view) : CGPointMake(0, 0);
}

// The first label showing `text` in the tree, visible.
std::shared_ptr<UILabel> findLabel(const std::shared_ptr<UIView>& view, const std::string& text)
{
    if (!view || view->isHidden())
        return nullptr;
    if (auto label = std::dynamic_pointer_cast<UILabel>(view); label && label->text() == text)
        return label;
    for (const auto& subview : view->subviews())
        if (auto found = findLabel(subview, text))
            return found;
    return nullptr;
}

CGPoint sliderThumb(AdjustmentSlider& slider)
{
    const CGRect thumb = slider.thumbRectForBounds_trackRect_value(slider.bounds(), slider.trackRectForBounds(slider.bounds()),
                                                                   slider.value());
    return slider.convertPoint_toView(CGPointMake(CGRectGetMidX(thumb), CGRectGetMidY(thumb)), nullptr);
}

void dragSlider(Stage& stage, AdjustmentsPanelController::Row row, double byPoints, double seconds)
{
    auto panel = stage.controller->adjustmentsPanelController();
    if (!panel || size_t(row) >= panel->allSliders().size()) {
        std::fprintf(stderr, "tavric-tutorial-recorder: the adjustments panel is not open\n");
        stage.failed = true;
        return;
    }
    const CGPoint start = sliderThumb(*panel->allSliders()[size_t(row)]);
    std::vector<CGPoint> path;
    const int legs = 12;
    for (int i = 0; i <= legs; ++i)
        path.push_back(CGPointMake(start.x + byPoints * ease(double(i) / legs), start.y));
    drag(stage, path, seconds / legs);
}

void tapInteractionModeSwitch(Stage& stage)
{
    auto modeSwitch = stage.controller->interactionModeSelector();
    const CGPoint other = modeSwitch->centerForThumbInPosition(modeSwitch->position() == 0 ? 1 : 0);
    tap(stage, modeSwitch->convertPoint_toView(other, nullptr));
}

// Colour painted back over most of the photo, before a scene that needs some.
void paintColourOffCamera(Stage& stage)
{
    const bool recording = stage.recording;
    stage.recording = false;
    for (double v = 0.12; v < 0.95; v += 0.07)
        drag(stage, onPhoto(stage, { { 0.05, v }, { 0.95, v } }), 0.4);
    wait(stage, 0.5);
    stage.recording = recording;
}

// The door, the flowers and the sun painted back.
void sceneColour(Stage& stage)
{
    wait(stage, 0.8);
    drag(stage, onPhoto(stage, { { 0.235, 0.63 }, { 0.285, 0.63 }, { 0.285, 0.68 }, { 0.235, 0.68 }, { 0.235, 0.73 }, { 0.285, 0.73 },
                                  { 0.285, 0.78 }, { 0.235, 0.78 } }),
         0.3);
    wait(stage, 0.4);
    drag(stage, onPhoto(stage, { { 0.40, 0.86 }, { 0.55, 0.80 }, { 0.70, 0.88 }, { 0.85, 0.80 }, { 0.95, 0.88 } }), 0.35);
    wait(stage, 0.3);
    drag(stage, onPhoto(stage, { { 0.70, 0.14 }, { 0.82, 0.14 }, { 0.82, 0.24 }, { 0.70, 0.24 }, { 0.76, 0.19 } }), 0.3);
    wait(stage, 1.0);
}

// Grey painted back over colour: the switch flipped to grey, the sky and hills made grey again
// around the door.
void sceneGrey(Stage& stage)
{
    paintColourOffCamera(stage);
    wait(stage, 0.8);
    tapInteractionModeSwitch(stage);
    wait(stage, 0.6);
    drag(stage, onPhoto(stage, { { 0.05, 0.15 }, { 0.95, 0.15 }, { 0.95, 0.27 }, { 0.05, 0.27 }, { 0.05, 0.39 }, { 0.95, 0.39 } }),
         0.55);
    wait(stage, 0.3);
    drag(stage, onPhoto(stage, { { 0.45, 0.55 }, { 0.95, 0.55 }, { 0.95, 0.65 }, { 0.45, 0.65 } }), 0.45);
    wait(stage, 1.0);
    tapInteractionModeSwitch(stage);
    wait(stage, 0.5);
}

// Two fingers apart to zoom in on the door, together to pan, closer to zoom out again.
void sceneZoom(Stage& stage)
{
    paintColourOffCamera(stage);
    wait(stage, 0.8);
    const CGPoint door = onPhoto(stage, 0.26, 0.68);
    twoFingers(stage, CGPointMake(door.x - 50, door.y - 30), CGPointMake(door.x + 50, door.y + 30),
               CGPointMake(door.x - 200, door.y - 120), CGPointMake(door.x + 200, door.y + 120), 1.5);
    wait(stage, 0.5);
    const CGPoint mid = onPhoto(stage, 0.5, 0.5);
    twoFingers(stage, CGPointMake(mid.x - 60, mid.y), CGPointMake(mid.x + 60, mid.y), CGPointMake(mid.x + 140, mid.y - 90),
               CGPointMake(mid.x + 260, mid.y - 90), 1.5);
    wait(stage, 0.5);
    twoFingers(stage, CGPointMake(mid.x - 220, mid.y - 150), CGPointMake(mid.x + 220, mid.y + 150),
               CGPointMake(mid.x - 60, mid.y - 40), CGPointMake(mid.x + 60, mid.y + 40), 1.5);
    wait(stage, 0.7);
}

// The adjustments opened from the toolbar, saturation and colour temperature moved.
void sceneAdjustments(Stage& stage)
{
    paintColourOffCamera(stage);
    wait(stage, 0.8);
    tap(stage, itemCentre(stage.controller->adjustmentsToggleButton()));
    wait(stage, 0.8);
    dragSlider(stage, AdjustmentsPanelController::Saturation, 90, 1.4);
    wait(stage, 0.6);
    dragSlider(stage, AdjustmentsPanelController::ColorTemperature, -70, 1.4);
    wait(stage, 0.6);
    dragSlider(stage, AdjustmentsPanelController::Brightness, 40, 1.0);
    wait(stage, 0.8);
}

// The Save / Share menu opened, "Save image" chosen, the picture saved.
void sceneSave(Stage& stage)
{
    paintColourOffCamera(stage);
    wait(stage, 0.8);
    tap(stage, itemCentre(stage.controller->menuButton()));
    wait(stage, 1.4);
    auto row = findLabel(stage.window, "Save image");
    if (!row) {
        std::fprintf(stderr, "tavric-tutorial-recorder: the Save / Share menu shows no \"Save image\"\n");
        stage.failed = true;
        return;
    }
    tap(stage, centreInWindow(*row));
    wait(stage, 0.3);
    auto session = stage.controller->editSession();
    if (!waitForBackgroundWork([&] { return !session->hasUnsavedChanges(); }, 60))
        std::fprintf(stderr, "tavric-tutorial-recorder: the save did not finish\n");
    wait(stage, 3.5);
}

// Ends the editor as the program does.
void endEditor(Stage& stage)
{
    stage.touches.reset();
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    stage.delegate->tearDown();
    UIApplication::sharedApplication().setDelegate(nullptr);
    RunLoop::main().runUntilIdle();
    DataStore::waitForAllAsyncWriteTasksToFinish();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavric-tutorial-recorder PHOTO SCENE(0-4) FOLDER\n");
        return 2;
    }
    const std::string photo = std::filesystem::absolute(argv[1]).string();
    const int scene = std::atoi(argv[2]);
    const std::vector<std::function<void(Stage&)>> scenes = { sceneColour, sceneGrey, sceneZoom, sceneAdjustments, sceneSave };
    if (scene < 0 || size_t(scene) >= scenes.size() || !std::filesystem::is_regular_file(photo)) {
        std::fprintf(stderr, "tavric-tutorial-recorder: no scene %s or no photo %s\n", argv[2], photo.c_str());
        return 2;
    }
    Stage stage;
    stage.folder = std::filesystem::absolute(argv[3]).string();
    std::error_code error;
    std::filesystem::create_directories(stage.folder, error);

    // The editor's documents, defaults and temporary files in a private folder of its own, so
    // the user's are never touched.
    std::string root = "/tmp/tavric-tutorial-recorder-XXXXXX";
    if (!::mkdtemp(root.data()))
        return 1;
    // The saved picture too: its pictures folder is found under the home folder.
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    NSUserDefaults::setStandardUserDefaultsPathForTesting(root + "/Preferences.plist");
    setTemporaryDirectoryForTesting(root);
    // Not a first launch: the editor starts straight away, without the tutorial.
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(Value(MainViewController::bundleVersion()), "LastLaunchedVersionKey");
    defaults.synchronize();

    auto clock = std::make_shared<VirtualClock>();
    Clock::setCurrent(clock);
    auto context = EAGLContext::initWithAPI_ES2();
    if (!context || !EAGLContext::setCurrentContext(context)) {
        std::fprintf(stderr, "tavric-tutorial-recorder: no GL context could be made\n");
        return 1;
    }
    MainInterfaceFile::registerEditorClasses();
    stage.delegate = MainInterfaceFile::instantiateFromMainBundle();
    if (!stage.delegate)
        return 1;
    auto& application = UIApplication::sharedApplication();
    application.setDelegate(stage.delegate);
    application.finishLaunching();
    application.enterForeground();
    RunLoop::main().runUntilIdle();
    stage.controller = std::dynamic_pointer_cast<IPadTavricViewController>(stage.delegate->mainViewController());
    stage.window = stage.delegate->window();
    if (!stage.controller || !stage.window || stage.window->bounds().size != screenSize) {
        std::fprintf(stderr, "tavric-tutorial-recorder: the editor's window is not the tablet's 1024 x 768 points\n");
        return 1;
    }
    stage.touches = std::make_unique<TouchSynthesizer>(stage.window);
    stage.window->layoutIfNeeded();
    wait(stage, 0.5);
    stage.controller->dismissPopovers();
    wait(stage, 0.5);

    // The photo opens, shows in colour, then fades to grey.
    stage.controller->openImageFileAtPath(photo);
    const bool opened = waitForBackgroundWork([&] {
        if (!stage.controller->isOpeningHandedPhoto())
            return true;
        RunLoop::main().advance(0.02);
        return false;
    });
    if (!opened || !stage.controller->editSession()->isReadyForDrawing()) {
        std::fprintf(stderr, "tavric-tutorial-recorder: the photo did not open\n");
        endEditor(stage);
        return 1;
    }
    wait(stage, 3);
    stage.controller->dismissPopovers();
    wait(stage, 0.5);

    stage.recording = true;
    scenes[size_t(scene)](stage);
    stage.recording = false;
    std::printf("%d frames in %s\n", stage.frameCount, stage.folder.c_str());

    endEditor(stage);
    std::filesystem::remove_all(root, error);
    return stage.failed ? 1 : 0;
}
