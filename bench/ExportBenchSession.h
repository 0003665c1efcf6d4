#pragma once

// The edit session the export-action benchmarks start from: the editor launched headless in a
// private folder (HeadlessEditor.h), the 24-megapixel camera-style photo (BenchPhotos.h) opened
// as a user opens a file, and one painted stroke, so that an export renders the picture rather
// than handing the photo's file back. Beside it, the reference every export row is set against in
// the same run: the offscreen renderer's `fullSizeJPEGImageData` alone, with nothing around it.
//
// Use in a fresh process (FreshProcess.h): the parent makes the photo with `photo()` and hands
// its path to the child, which calls `openPaintedSession`.

#include "BackgroundWarmUp.h"
#include "BenchPhotos.h"
#include "FreshProcess.h"
#include "GLES.h"
#include "HeadlessEditor.h"
#include "OffscreenRenderer.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "TavricViewController.h"

#include <optional>
#include <string>

namespace export_bench {

// The photo every export benchmark uses: 6000 x 4000, as a camera writes it.
inline const bench_photos::Photo* photo() { return bench_photos::photo(bench_photos::Kind::Camera24MP); }

// A stroke across the photo's top left, in view coordinates; `offset` moves it so that a second
// stroke changes the picture again (an export after it cannot be served from the last one).
inline void paintStroke(TavricEditSession& session, double offset = 0)
{
    session.setDrawingErasesAlpha(true);
    session.addBrushStrokeSegmentFrom_To_withViewTransform({ 100 + offset, 100 }, { 600 + offset, 400 },
                                                           platform::CGAffineTransformIdentity);
    session.finishBrushStroke();
}

// The editor left alone until the drawing it readies in the background after its first frame is
// done, so that it lands in no figure.
inline void settle()
{
    platform::RunLoop::main().runFor(0.3);
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    platform::RunLoop::main().runUntilIdle();
    glFinish();
}

// The editor launched in a new private folder (named after `folderPrefix` under /tmp), the photo
// at `photoPath` opened and painted once, the editor settled; nothing when any step failed. The
// caller ends it with `tearDown()`.
inline std::optional<headless_editor::Launched> openPaintedSession(const std::string& photoPath, const std::string& folderPrefix)
{
    auto editor = headless_editor::launchInPrivateFolder(folderPrefix);
    if (!editor)
        return std::nullopt;
    auto& controller = *editor->controller;
    controller.openImageFileAtPath(photoPath);
    if (!headless_editor::runMainLoopUntil([&] { return !controller.isOpeningHandedPhoto(); })
        || !controller.editSession()->isReadyForDrawing()) {
        editor->tearDown();
        return std::nullopt;
    }
    paintStroke(*controller.editSession());
    platform::RunLoop::main().runUntilIdle();
    settle();
    return editor;
}

// The reference: the session's full-resolution JPEG from the offscreen renderer, nothing else.
inline std::optional<platform::Data> fullSizeJPEGImageData(TavricViewController& controller)
{
    return OffscreenRenderer::initWithCompositedImageSource(controller.editSession())->fullSizeJPEGImageData();
}

// The reference timed, in milliseconds; -1 when it produced nothing.
inline double timeFullSizeJPEGImageData(TavricViewController& controller)
{
    const auto start = fresh_process::Clock::now();
    const auto data = fullSizeJPEGImageData(controller);
    const double milliseconds = fresh_process::millisecondsSince(start);
    return data && !data->empty() ? milliseconds : -1;
}

} // namespace export_bench
