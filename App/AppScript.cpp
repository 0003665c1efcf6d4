/*
 * Runs a scripted session as three steps chained through delayed posts on the main run loop.
 * waitForPhoto checks every 0.1 s until the handed photo's edit session is ready for drawing,
 * pressing Return once on an "Unsaved changes" alert that shows while the photo is opening.
 * playStroke sends one synthetic finger drag across the window's middle. writeResults saves the
 * window's pixels as screenshot.png and a full-size JPEG export into the folder, then hands a
 * status to the quit callback. The posted lambdas capture `this`, so the object must outlive the
 * run loop's pending tasks.
 */
#include "AppScript.h"

#include "AppDelegate.h"
#include "DesktopWindowHost.h"
#include "Image.h"
#include "ImageEncoder.h"
#include "MainEditorView.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "OffscreenRenderer.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TavricViewController.h"
#include "TouchSynthesizer.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIScreen.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <cstdio>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "script";
// The photo's fade to grey starts 0.7 s after it shows and takes a second.
constexpr double fadeWait = 2.2;
// 24 moves at one per 1/60 s make the drag last 0.4 s.
constexpr int strokeSteps = 24;

} // namespace

AppScript::AppScript(std::string folder, std::shared_ptr<AppDelegate> delegate, DesktopWindowHost* host,
                     std::function<void(int)> quit)
    : m_folder(std::move(folder))
    , m_delegate(delegate)
    , m_host(host)
    , m_quit(std::move(quit))
{
}

// 100 checks 0.1 s apart give the photo about ten seconds to open before the run quits with status
// 1.
void AppScript::start() { waitForPhoto(100); }

void AppScript::waitForPhoto(int attemptsLeft)
{
    auto delegate = m_delegate.lock();
    auto controller = delegate ? std::dynamic_pointer_cast<TavricViewController>(delegate->mainViewController()) : nullptr;
    auto session = controller ? controller->editSession() : nullptr;
    if (controller && controller->isOpeningHandedPhoto()) {
        // Nobody answers at a scripted run's window: work an earlier run left unsaved is kept in
        // the saved-session list (Return, "Save") rather than left in the handed photo's way.
        auto question = std::dynamic_pointer_cast<UIAlertController>(controller->presentedViewController());
        // The alert stays presented during later checks, so remembering the answered one keeps it
        // from getting a second Return.
        if (question && question->title() == NSLocalizedString("Unsaved changes") && question != m_answeredQuestion.lock()) {
            SystemLog::notice(logCategory, "the work an earlier run left unsaved is saved as a session first");
            m_answeredQuestion = question;
            UIApplication::sharedApplication().sendKeyInput("\r", 0);
        }
    } else if (session && session->isReadyForDrawing()) {
        // Counted from readiness, 2.2 s is the 1.7 s the fade needs plus half a second.
        RunLoop::main().postAfter(fadeWait, [this] { playStroke(); });
        return;
    }
    if (attemptsLeft <= 0) {
        SystemLog::error(logCategory, "no photo was opened: nothing to paint on");
        m_quit(1);
        return;
    }
    RunLoop::main().postAfter(0.1, [this, attemptsLeft] { waitForPhoto(attemptsLeft - 1); });
}

void AppScript::playStroke()
{
    auto delegate = m_delegate.lock();
    if (!delegate || !delegate->window())
        return;
    auto window = delegate->window();
    auto touches = std::make_shared<TouchSynthesizer>(window);
    const CGRect bounds = window->bounds();
    const CGFloat y = bounds.size.height / 2;
    // On a 1000-point-wide window the stroke runs from x 300 to x 700, and move 12 lands at 300 +
    // 400 × 12 / 24 = 500.
    const CGFloat left = bounds.size.width * 0.3, right = bounds.size.width * 0.7;
    touches->down(1, CGPointMake(left, y));
    // One move a frame, as a hand would make them.
    for (int step = 1; step <= strokeSteps; ++step) {
        RunLoop::main().postAfter(step / 60.0, [touches, step, left, right, y] {
            touches->move(1, CGPointMake(left + (right - left) * step / strokeSteps, y));
        });
    }
    // The lift comes one frame after the last move, and the results are taken half a second after
    // the lift.
    RunLoop::main().postAfter((strokeSteps + 1) / 60.0, [touches] { touches->up(1); });
    RunLoop::main().postAfter((strokeSteps + 1) / 60.0 + 0.5, [this] { writeResults(); });
}

void AppScript::writeResults()
{
    auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    int status = 0;
    // What the window shows; headless, the window drawn as the window would draw it.
    std::shared_ptr<Image> screen;
    // With a window host, any pending frame is drawn first and the displayed pixels are read back;
    // headless, the window's views are rendered at the screen scale.
    if (m_host) {
        m_host->displayFrameIfNeeded();
        screen = m_host->readWindowPixels();
    } else if (auto window = delegate->window()) {
        window->layoutIfNeeded();
        screen = UIViewRenderer::renderToImage(*window, UIScreen::mainScreen().scale());
    }
    const std::string screenshot = m_folder + "/screenshot.png";
    auto png = screen ? ImageEncoder::PNGRepresentation(screen->pixels().data(), screen->pixelWidth(), screen->pixelHeight(),
                                                        screen->bytesPerRow(), EncoderPixelLayout::RGBAPremultipliedLast, 6)
                      : std::nullopt;
    if (png && NSFileManager::defaultManager().writeDataAtomically(*png, screenshot)) {
        std::printf("screenshot: %s\n", screenshot.c_str());
    } else {
        SystemLog::error(logCategory, "the screenshot could not be written");
        // A failed screenshot does not stop the export, and either failure makes the quit status
        // 1.
        status = 1;
    }
    const std::string exported = m_folder + "/export.jpg";
    auto renderer = OffscreenRenderer::initWithCompositedImageSource(delegate->mainViewController()->editSession());
    auto jpeg = renderer->fullSizeJPEGImageData();
    if (jpeg && NSFileManager::defaultManager().writeDataAtomically(*jpeg, exported)) {
        std::printf("export: %s\n", exported.c_str());
    } else {
        SystemLog::error(logCategory, "the export could not be written");
        status = 1;
    }
    // The printed paths are flushed before the quit callback starts terminating the application.
    std::fflush(stdout);
    m_quit(status);
}
