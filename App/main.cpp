// tavric [--headless] [--script FOLDER] [FILE|URL]...
//
// The program people start: the editor in a desktop window (or, with --headless, the same run
// loop with no window, for tests). Each FILE or URL is handed to the application as a request to
// open it once the launch has finished; the last one is the one opened.

#include "AppDelegate.h"
#include "AppScript.h"
#include "DataStore.h"
#include "DesktopWindowHost.h"
#include "EAGLContext.h"
#include "FileURL.h"
#include "LeftoverFileCleaner.h"
#include "MainInterfaceFile.h"
#include "NSUserDefaults.h"
#include "PHPhotoLibrary.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIApplication.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "tavric";
constexpr const char* windowFrameKey = "TavricWindowFrame";
constexpr CGSize firstWindowSize { 1024, 768 };
constexpr CGSize minimumWindowSize { 768, 600 };

// Single instance: a later start hands its URLs to the instance already running and ends; true
// when it did. Every start stands alone until then.
static bool startSingleInstance(const std::vector<std::string>& urls)
{
    (void)urls;
    return false;
}

// Memory pressure: the system's memory warnings reach the application. None until then.
static void startMemoryPressureWatch() { }

// Display scale: the desktop's density (and TAVRIC_SCALE) sets the window's pixels per point.
static void applyDisplayScale(DesktopWindowHost::Options& options) { (void)options; }

struct Arguments {
    bool headless = false;
    std::optional<std::string> scriptFolder;
    std::vector<std::string> urls;
};

// "scheme:" as URLs begin: a letter, then letters, digits, "+", "-" or ".".
bool hasURLScheme(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.begin() + long(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// A path becomes an absolute file URL here, against this process's working directory; whether
// the file exists and can be read is the application's to find out.
std::string urlOfArgument(const std::string& argument)
{
    std::error_code error;
    if (hasURLScheme(argument) && !std::filesystem::exists(argument, error))
        return argument;
    auto path = std::filesystem::absolute(argument, error);
    if (error)
        path = std::filesystem::path(argument);
    return fileURLWithPath(path.lexically_normal().string());
}

std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            arguments.urls.push_back(urlOfArgument(argument));
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--headless") {
            arguments.headless = true;
        } else if (argument == "--script" && i + 1 < argc) {
            arguments.scriptFolder = std::filesystem::absolute(argv[++i]).string();
        } else {
            std::fprintf(stderr, "usage: tavric [--headless] [--script FOLDER] [FILE|URL]...\n");
            return std::nullopt;
        }
    }
    return arguments;
}

// The signals that end the program are taken off every thread (the mask is inherited, so this
// comes before any thread starts) and waited for by one thread, which only posts the quit to the
// main run loop: nothing runs in a signal handler.
sigset_t quitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void startSignalWatch(std::function<void()> quit)
{
    std::thread([quit = std::move(quit)] {
        const sigset_t set = quitSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                return;
            RunLoop::main().post(quit);
        }
    }).detach();
}

std::optional<CGRect> storedWindowFrame()
{
    const Value frame = NSUserDefaults::standardUserDefaults().objectForKey(windowFrameKey);
    if (!frame.isDictionary())
        return std::nullopt;
    const double width = frame["width"].doubleValue(), height = frame["height"].doubleValue();
    if (!(width > 0 && height > 0 && width < 100000 && height < 100000))
        return std::nullopt;
    return CGRectMake(frame["x"].doubleValue(), frame["y"].doubleValue(), std::max(width, minimumWindowSize.width),
                      std::max(height, minimumWindowSize.height));
}

void storeWindowFrame(const DesktopWindowHost& host)
{
    const CGRect frame = host.windowFrameInPoints();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(Value::dictionary({ { "x", frame.origin.x },
                                                  { "y", frame.origin.y },
                                                  { "width", frame.size.width },
                                                  { "height", frame.size.height } }),
                              windowFrameKey);
    defaults.synchronize();
}

} // namespace

int main(int argc, char** argv)
{
    const sigset_t signals = quitSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto arguments = parseArguments(argc, argv);
    if (!arguments)
        return 2;
    if (startSingleInstance(arguments->urls))
        return 0;

    // What runs cut short left behind goes before anything is read.
    std::vector<std::string> folders = DataStore::sessionFoldersIn(DataStore::userDocumentsDirectory());
    LeftoverFileCleaner::removeLeftovers(folders, { PHPhotoLibrary::sharedPhotoLibrary() });

    std::unique_ptr<DesktopWindowHost> host;
    std::shared_ptr<EAGLContext> headlessContext;
    if (arguments->headless) {
        headlessContext = EAGLContext::initWithAPI_ES2();
        if (!headlessContext || !EAGLContext::setCurrentContext(headlessContext)) {
            SystemLog::error(logCategory, "no GL context could be made");
            return 1;
        }
    } else {
        DesktopWindowHost::Options options;
        const auto frame = storedWindowFrame();
        options.sizeInPoints = frame ? frame->size : firstWindowSize;
        if (frame)
            options.position = frame->origin;
        options.minimumSizeInPoints = minimumWindowSize;
        applyDisplayScale(options);
        host = DesktopWindowHost::create(options);
        if (!host) {
            std::fprintf(stderr, "tavric: no window could be opened (is DISPLAY set?); --headless runs without one\n");
            return 1;
        }
    }
    // The canvas the interface file makes adopts the GL context current then: the window's.
    MainInterfaceFile::registerEditorClasses();
    auto delegate = MainInterfaceFile::instantiateFromMainBundle();
    if (!delegate)
        return 1;
    UIApplication& application = UIApplication::sharedApplication();
    application.setDelegate(delegate);

    startMemoryPressureWatch();

    int exitStatus = 0;
    // Every way out (a signal, the script's end) ends the process as closing the window does:
    // through the background, whose save runs, then will terminate, which waits for the writes.
    auto quit = [&application, &exitStatus](int status) {
        if (application.isTerminating())
            return;
        exitStatus = status;
        application.terminate();
        RunLoop::main().stop();
    };
    startSignalWatch([quit] { quit(0); });

    application.finishLaunching();
    for (const std::string& url : arguments->urls)
        application.openURL_options(url);
    std::unique_ptr<AppScript> script;
    if (arguments->scriptFolder) {
        script = std::make_unique<AppScript>(*arguments->scriptFolder, delegate, host.get(), quit);
        script->start();
    }
    if (host) {
        host->show();
        host->run();
        storeWindowFrame(*host);
    } else {
        application.enterForeground();
        RunLoop::main().run();
    }

    // The views leave the window (and drop the GL objects they hold) before the window host and
    // its GL context go.
    script.reset();
    delegate->tearDown();
    application.setDelegate(nullptr);
    delegate.reset();
    RunLoop::main().runUntilIdle();
    // Nothing may keep the window's context once the host goes, not even as the current one.
    EAGLContext::setCurrentContext(nullptr);
    host.reset();
    return exitStatus;
}
