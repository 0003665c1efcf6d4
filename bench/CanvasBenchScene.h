#pragma once

// What the canvas benchmarks share: their scratch folders, and the tablet's canvas (1024 x 768
// points at scale 2, a 2048 x 1536 retained buffer) showing an edit session that holds a
// 4096 x 3072 photo, so a 4096 x 3072 mask, with a stroke begun as the user's first touch finds it.
#include "BackgroundWarmUp.h"
#include "FreshProcess.h"
#include "IPadMainEditorView.h"
#include "Image.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "PhotoLikePixels.h"
#include "RunLoop.h"
#include "SingleChannelTexture.h"
#include "TavricEditSession.h"
#include "UIDevice.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace canvas_bench {

constexpr uint32_t kPhotoWidth = 4096, kPhotoHeight = 3072;
// A brush of a usual size: about 20 points across on this canvas.
constexpr float kBrushSize = 1.5f;

// The settings, the kept original and the checkpoint files of a process go to a folder of its
// own, never the user's, removed when the process ends.
class ScratchFolders {
public:
    // The folder is made under /tmp with the name and a unique ending.
    explicit ScratchFolders(const std::string& name)
    {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (const char* made = mkdtemp(pattern.data()))
            m_folder = made;
        platform::setTemporaryDirectoryForTesting(m_folder);
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting(m_folder + "/Preferences.plist");
    }
    ~ScratchFolders()
    {
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting({});
        platform::setTemporaryDirectoryForTesting("");
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    ScratchFolders(const ScratchFolders&) = delete;
    ScratchFolders& operator=(const ScratchFolders&) = delete;

private:
    std::string m_folder;
};

// The work timed as a frame is: from its first GL call until glFinish returns, so the rasteriser's
// share counts. In milliseconds.
template <typename Work>
double millisecondsUntilFinished(Work&& work)
{
    const auto start = fresh_process::Clock::now();
    work();
    glFinish();
    return fresh_process::millisecondsSince(start);
}

struct CanvasScene {
    std::shared_ptr<TavricEditSession> session;
    std::shared_ptr<IPadMainEditorView> canvas;
    // Where the finger is; it goes back and forth along a line across the photo.
    double x = 300, direction = 1;
    double idleTurnMilliseconds = 0;

    CanvasScene() = default;
    CanvasScene(const CanvasScene&) = delete;
    CanvasScene& operator=(const CanvasScene&) = delete;
    // The background warm-up may still be compiling in a context shared with the scene's: it must
    // finish before the scene's context and display go, or the driver's compiler crashes under it.
    ~CanvasScene() { BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone(); }

    // The session with the photo, the canvas fitted to it and drawn, the run loop turned once (the
    // session's and the canvas's idle warm-ups run in it) and a stroke begun. False when the
    // session holds no mask of the photo's size, or the loupe asked for does not show.
    bool setUp(bool showLoupe)
    {
        using namespace platform;
        std::vector<uint8_t> rgba(size_t(kPhotoWidth) * kPhotoHeight * 4);
        fillPhotoLikePixels(rgba.data(), kPhotoWidth, kPhotoHeight);
        auto photo = Image::imageWithPixels(kPhotoWidth, kPhotoHeight, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
        session = TavricEditSession::initWithDataStore(nullptr);
        session->loadNewImage_withMetadata_onCompletion(photo, Value(), nullptr);
        if (!session->isReadyForDrawing())
            return false;
        const QMSize mask = session->blendMaskTexture()->contentSize();
        if (mask.width != kPhotoWidth || mask.height != kPhotoHeight)
            return false;
        session->setDrawingErasesAlpha(true);
        session->setBrushScale(kBrushSize * UIDevice::currentDevice().pointSizeRelativeToiPhone());

        canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, 1024, 768));
        canvas->setEditSession(session);
        canvas->setStatusBarAndToolbarHeight(64);
        if (showLoupe) {
            canvas->setShowLoupe(true);
            canvas->setShowBrushTip(true);
        }
        canvas->layoutIfNeeded();
        canvas->fitViewWithDuration_timingFunction(0, nullptr);
        canvas->drawView();
        glFinish();
        // What the application does before the user's first touch: the run loop turns.
        const auto idle = fresh_process::Clock::now();
        RunLoop::main().runUntilIdle();
        glFinish();
        idleTurnMilliseconds = fresh_process::millisecondsSince(idle);
        canvas->paintStrokeBeganAtPoint(CGPointMake(x, 400));
        return !showLoupe || canvas->currentlyDrawingLoupe();
    }

    // setUp, or the benchmark skipped with the reason.
    bool setUp(bool showLoupe, benchmark::State& state)
    {
        if (setUp(showLoupe))
            return true;
        state.SkipWithError("no session with a 4096 x 3072 mask");
        return false;
    }

    // The finger turns back at either end of its line.
    void turnAtTheEnds()
    {
        if (x > 700 || x < 300)
            direction = -direction;
    }
};

// A first-use benchmark's figures: each iteration starts one child that does the whole (its first
// figure below negative or missing when it failed) and one that times the parts alone.
struct FirstUseRuns {
    std::string whole, split;
    std::vector<std::string> wholeFigures, splitFigures;
    // Figures of the whole that do not vary between runs: the last run's value as it is.
    std::vector<std::string> counters;
    std::string failure;
};

// Every figure as a range over the iterations (fresh_process::setRange); the benchmark is
// skipped with the failure when a child fails.
inline void measureFirstUse(benchmark::State& state, const FirstUseRuns& runs)
{
    std::map<std::string, std::vector<double>> figures;
    for (auto _ : state) {
        const fresh_process::Run whole = fresh_process::run({ runs.whole });
        const fresh_process::Run split = fresh_process::run({ runs.split });
        if (!whole.ok || whole[runs.wholeFigures.front()] < 0 || !split.ok) {
            state.SkipWithError(runs.failure.c_str());
            return;
        }
        for (const std::string& name : runs.wholeFigures)
            figures[name].push_back(whole[name]);
        for (const std::string& name : runs.splitFigures)
            figures[name].push_back(split[name]);
        for (const std::string& name : runs.counters)
            state.counters[name] = whole[name];
    }
    for (const auto& [name, values] : figures)
        fresh_process::setRange(state, name, values);
}

} // namespace canvas_bench
