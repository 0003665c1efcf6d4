// The Help screen from the editor's Help button: from IPadTavricViewController::showHelpScreen to
// the first frame of the window that shows the bundle's help page laid out and drawn in the web
// view; and, after following its link to shortcuts.html, from UIWebView::goBack to the first frame
// that shows the help page again. Milliseconds of wall time.
//
// The presentation slides the screen in; that animation is excluded from the timed figure: while
// the screen is being presented the loop runs on a virtual clock, moved frame by frame (1/60 s)
// until the presentation has ended, so its frames cost only their layout work and none of its
// duration (reported apart, on that clock: first_presentation_animation_s and
// presentation_animation_s). The frame is then drawn with the window's own displayIfNeeded into
// its cairo backing, as the desktop host does.
//
// Reference, in the same process: litehtml's own parse (with its master style sheet: the page has
// no other), layout and draw of the same help.html into a cairo image surface of the web view's
// size and the window's scale, through the repository's WebDocumentContainer (its pango text and
// cairo boxes; the page has no images), given a web view that is in no window only for its size.
//
// Each run is a new process of this program (FreshProcess.h) with the editor headless as the
// program runs it (interface file, launch, first activation) in a private folder: the first
// opening and the first going back of the process, each with a reference first in the same
// process, then kRounds warm rounds of both alternating with the reference.
//
// Reported (milliseconds): first_open_ms, first_back_ms, first_reference_ms (after the first
// opening); cold_reference_ms (the reference first in a process of its own, the editor launched
// alike, for the first opening to be set against); open_ms, back_ms, reference_ms (medians of a
// process's warm rounds); each with _min and _max over the run's processes.
// Aim: opening and going back each at most 1.5 x the reference, plus the animation.
#include "AppDelegate.h"
#include "BackgroundWarmUp.h"
#include "Clock.h"
#include "FileURL.h"
#include "FreshProcess.h"
#include "HeadlessEditor.h"
#include "HelpViewController.h"
#include "IPadTavricViewController.h"
#include "NSBundle.h"
#include "RunLoop.h"
#include "UIWebView.h"
#include "UIWindow.h"
#include "WebDocumentContainer.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;
using namespace platform;

constexpr int kRounds = 10;
constexpr int kProcesses = 3;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Scene {
    std::shared_ptr<IPadTavricViewController> controller;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<HelpViewController> help;
    double animationSeconds = -1;

    RunLoop& loop() { return RunLoop::main(); }

    // Whether the frame just drawn shows the page at `name`, laid out, in the web view.
    bool frameShowsPage(const std::string& name) const
    {
        if (!help || !help->webView())
            return false;
        const auto& web = *help->webView();
        if (web.isLoading() || !endsWith(web.currentURL(), "/" + name) || web.contentHeight() <= 0)
            return false;
        const CGRect inWindow = web.convertRect_toView(web.bounds(), nullptr);
        for (const CGRect& damage : window->lastFrameDamage())
            if (CGRectIntersectsRect(damage, inWindow))
                return true;
        return false;
    }

    // Lays out and draws frames until one shows the page (the loop's due work between them).
    bool drawUntilShown(const std::string& name)
    {
        for (int frame = 0; frame < 60; ++frame) {
            loop().runUntilIdle();
            if (window->displayIfNeeded() && frameShowsPage(name))
                return true;
            loop().advance(1.0 / 60);
        }
        return false;
    }

    // From the Help button's action to the first frame showing the help page; -1 when it never came.
    double open()
    {
        window->displayIfNeeded();
        const auto start = Clock::now();
        controller->showHelpScreen();
        help = std::dynamic_pointer_cast<HelpViewController>(controller->presentedViewController());
        if (!help)
            return -1;
        loop().runUntilIdle();
        // The slide in, played out on the virtual clock.
        const double animationStart = clock->uptime();
        for (int frame = 0; help->isBeingPresented() && frame < 600; ++frame)
            loop().advance(1.0 / 60);
        animationSeconds = clock->uptime() - animationStart;
        if (!drawUntilShown("help.html"))
            return -1;
        return millisecondsSince(start);
    }

    // Follows the page's link to the shortcuts page, shows it, then times going back.
    double followLinkAndGoBack()
    {
        auto web = help->webView();
        const std::string shortcuts = WebDocumentContainer::resolveReference("shortcuts.html", web->currentURL());
        if (!help->webView_shouldStartLoadWithRequest_navigationType(*web, shortcuts, UIWebViewNavigationType::LinkClicked))
            return -1;
        web->loadRequest(shortcuts);
        if (!drawUntilShown("shortcuts.html") || !web->canGoBack())
            return -1;
        const auto start = Clock::now();
        web->goBack();
        if (!drawUntilShown("help.html"))
            return -1;
        return millisecondsSince(start);
    }

    void dismiss()
    {
        controller->dismissViewControllerAnimated_completion(false, nullptr);
        help.reset();
        loop().advance(1);
        window->displayIfNeeded();
    }
};

// Ends the editor: the background warm-up draws in the canvas's share group, so it ends first.
void end(headless_editor::Launched& editor)
{
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    editor.tearDown();
}

// litehtml's own parse, layout and draw of the page into an image surface of the given size.
double reference(const std::string& html, const std::string& url, UIWebView& sizer, double scale)
{
    const CGSize size = sizer.bounds().size;
    const auto start = Clock::now();
    WebDocumentContainer container(sizer);
    if (container.load(html, url))
        return -1;
    container.render(int(size.width));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(size.width * scale)),
                                                          int(std::ceil(size.height * scale)));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    container.draw(cr, 0, 0, int(std::ceil(size.width)), int(std::ceil(size.height)));
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const double milliseconds = millisecondsSince(start);
    const bool drew = container.height() > 0;
    cairo_surface_destroy(surface);
    return drew ? milliseconds : -1;
}

// The reference first in a process of its own: the editor launched alike, the help page never
// opened, so that litehtml, pango and fontconfig meet the page as cold as the first opening does.
// Arguments: the web view's width, height and scale.
bool referenceFirstInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 3)
        return false;
    auto editor = headless_editor::launchInPrivateFolder("tavric-help-bench");
    if (!editor)
        return false;
    const std::string path = NSBundle::mainBundle().resourceDirectory() + "/help/help.html";
    const std::string html = fileText(path);
    auto sizer = UIWebView::initWithFrame(CGRectMake(0, 0, std::stod(arguments[0]), std::stod(arguments[1])));
    const double milliseconds = reference(html, fileURLWithPath(path), *sizer, std::stod(arguments[2]));
    end(*editor);
    if (html.empty() || milliseconds < 0)
        return false;
    fresh_process::report("cold_reference_ms", milliseconds);
    return true;
}

bool helpScreenInFreshProcess(const std::vector<std::string>& arguments)
{
    if (!arguments.empty() && arguments[0] == "reference-first")
        return referenceFirstInFreshProcess(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    auto editor = headless_editor::launchInPrivateFolder("tavric-help-bench");
    if (!editor)
        return false;
    Scene scene;
    scene.controller = std::dynamic_pointer_cast<IPadTavricViewController>(editor->controller);
    scene.window = editor->delegate->window();
    if (!scene.controller || !scene.window)
        return false;
    // As in the desktop window: the host draws the photo's GL canvas itself, so a frame of the
    // window's backing leaves its area clear rather than reading the canvas back.
    scene.window->setExternalContentCompositedByHost(true);
    // The virtual clock takes over from the present readings, so the timers already set keep their places.
    const auto system = platform::Clock::current();
    scene.clock = std::make_shared<VirtualClock>(system->now(), system->uptime());
    platform::Clock::setCurrent(scene.clock);
    RunLoop::main().runUntilIdle();

    const double firstOpen = scene.open();
    if (firstOpen < 0) {
        std::fprintf(stderr, "the help page was not drawn\n");
        return false;
    }
    const std::string helpURL = scene.help->webView()->currentURL();
    const auto helpFile = UIWebView::bundleFileForURL(helpURL);
    if (!helpFile) {
        std::fprintf(stderr, "the help page is not a bundle file\n");
        return false;
    }
    const std::string html = fileText(*helpFile);
    // Only its size is asked of it: it is in no window.
    auto sizer = UIWebView::initWithFrame(scene.help->webView()->bounds());
    const double scale = scene.window->backingScale();
    const double firstReference = reference(html, helpURL, *sizer, scale);
    const double firstBack = scene.followLinkAndGoBack();
    if (firstBack < 0 || firstReference < 0) {
        std::fprintf(stderr, "going back or the reference failed\n");
        return false;
    }
    const double animation = scene.animationSeconds;
    const CGSize size = sizer->bounds().size;
    scene.dismiss();

    std::vector<double> opens, backs, references, animations;
    for (int round = 0; round < kRounds; ++round) {
        references.push_back(reference(html, helpURL, *sizer, scale));
        opens.push_back(scene.open());
        animations.push_back(scene.animationSeconds);
        backs.push_back(scene.followLinkAndGoBack());
        scene.dismiss();
        if (opens.back() < 0 || backs.back() < 0 || references.back() < 0) {
            std::fprintf(stderr, "a warm round failed\n");
            return false;
        }
    }
    platform::Clock::setCurrent(nullptr);
    end(*editor);

    fresh_process::report("first_open_ms", firstOpen);
    fresh_process::report("first_back_ms", firstBack);
    fresh_process::report("first_reference_ms", firstReference);
    fresh_process::report("open_ms", median(opens));
    fresh_process::report("back_ms", median(backs));
    fresh_process::report("reference_ms", median(references));
    fresh_process::report("first_presentation_animation_s", animation);
    fresh_process::report("presentation_animation_s", median(animations));
    fresh_process::report("web_view_width", size.width);
    fresh_process::report("web_view_height", size.height);
    fresh_process::report("backing_scale", scale);
    return true;
}

void BM_HelpScreen(benchmark::State& state)
{
    std::map<std::string, std::vector<double>> figures;
    for (auto _ : state) {
        for (int process = 0; process < kProcesses; ++process) {
            const fresh_process::Run run = fresh_process::run({ "help" });
            if (!run.ok) {
                state.SkipWithError("the help screen run failed");
                return;
            }
            for (const auto& [name, value] : run.figures)
                figures[name].push_back(value);
        }
        const auto size = [&](const char* name) { return std::to_string(figures[name].front()); };
        for (int process = 0; process < kProcesses; ++process) {
            const fresh_process::Run run
                = fresh_process::run({ "help", "reference-first", size("web_view_width"), size("web_view_height"), size("backing_scale") });
            if (!run.ok) {
                state.SkipWithError("the reference's first run failed");
                return;
            }
            figures["cold_reference_ms"].push_back(run["cold_reference_ms"]);
        }
    }
    for (const auto& [name, values] : figures)
        setRange(state, name, values);
    state.SetLabel("bundle help.html, presentation animation excluded (virtual clock); aim 1.5 x litehtml");
}
BENCHMARK(BM_HelpScreen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    RunLoop::main();
    return fresh_process::benchmarkMain(argc, argv, "help", helpScreenInFreshProcess);
}
