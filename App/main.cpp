// tavric-editor [--headless] [--script FOLDER] [FILE|URL]...
//
// The editor in a desktop window (or, with --headless, the same run loop with no window, for
// tests). People start `tavric` (Launcher.cpp), which hands its files to a running editor or
// becomes this program with the same arguments. Each FILE or URL is handed to the application as
// a request to open it once the launch has finished; the last one is the one opened.

#include "AppDelegate.h"
#include "AppScript.h"
#include "BackgroundWarmUp.h"
#include "CameraSource.h"
#include "DataStore.h"
#include "DesktopWindowHost.h"
#include "EAGLContext.h"
#include "FileHostingCallbackScheme.h"
#include "IPadTavricViewController.h"
#include "LaunchArguments.h"
#include "LeftoverFileCleaner.h"
#include "MFMailComposeViewController.h"
#include "MainInterfaceFile.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "PHPhotoLibrary.h"
#include "PangoTextContext.h"
#include "PasteboardSource.h"
#include "RunLoop.h"
#include "SecretServiceKeychain.h"
#include "SingleInstance.h"
#include "SystemLog.h"
#include "SystemMemoryPressureMonitor.h"
#include "UIApplication.h"
#include "V4L2CameraSource.h"
#include "X11PasteboardSource.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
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

// One editor of the user's sessions: the editor lock beside them is taken before anything of them
// is read. A later start hands its URLs to the instance already running and ends (the caller then
// returns 0); the first keeps the channel open while it runs. The headless program (tests) and a
// scripted run (which must write its own results) take the lock alone, with no channel.
std::unique_ptr<SingleInstance> claimSingleInstance(const std::vector<std::string>& urls, bool withChannel)
{
    SingleInstance::Options options = SingleInstance::Options::fromEnvironment();
    if (!withChannel) {
        options.runtimeDirectory.clear();
        options.channelFolder.clear();
    }
    const std::string documents = DataStore::userDocumentsDirectory();
    if (!documents.empty()) {
        NSFileManager::defaultManager().createDirectoryAtPath(documents, true);
        options.editorLockPath = DataStore::editorLockPathIn(documents);
    }
    return SingleInstance::claim(urls, options);
}

// The processes this one started, from every thread's list.
std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;)
            children.push_back(child);
    }
    return children;
}

// The dialog runs in a process of its own (the toolkit forks one for it), which a quit signal sent
// to this launch alone, as `timeout` or `kill` sends it, would leave on the screen after the launch
// ended. While the dialog shows, such a signal ends the dialog's process first, then the launch as
// the signal's default does. A signal this launch was started ignoring stays ignored.
void endDialogWithTheLaunchOnQuitSignals()
{
    sigset_t watched;
    sigemptyset(&watched);
    for (int number : { SIGTERM, SIGINT, SIGHUP }) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&watched, number);
    }
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    std::thread([watched] {
        int number = 0;
        if (sigwait(&watched, &number) != 0)
            return;
        // The dialog's process has these signals blocked, as this thread had them when it was
        // forked, and holds nothing to save.
        for (pid_t child : childProcesses())
            ::kill(child, SIGKILL);
        ::signal(number, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(number);
        ::_exit(128 + number);
    }).detach();
}

// Says on standard error and in a dialog that another instance is busy, for a launch that ends
// without opening anything.
void sayBusy(const std::vector<std::string>& urls)
{
    const std::string text = urls.empty()
        ? "Tavric is busy: the Tavric already running did not answer in time. Try again in a moment."
        : "Tavric is busy: the Tavric already running did not answer in time, so it has not opened what you asked for. "
          "Try again in a moment.";
    std::fprintf(stderr, "tavric: %s\n", text.c_str());
    endDialogWithTheLaunchOnQuitSignals();
    DesktopWindowHost::showMessage("Tavric is busy", text);
}

struct Arguments {
    bool headless = false;
    std::optional<std::string> scriptFolder;
    std::vector<std::string> urls;
};

std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments arguments;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            operands.push_back(argument);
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
    std::error_code error;
    arguments.urls = LaunchArguments::urlsFromArguments(operands, std::filesystem::current_path(error).string());
    return arguments;
}

// Once this launch is the editor, the signals that end the program are taken off every thread
// (the mask is inherited, so this comes before any thread starts) and waited for by one thread,
// which only posts the quit to the main run loop: nothing runs in a signal handler.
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
    auto arguments = parseArguments(argc, argv);
    if (!arguments)
        return 2;
    // Until it is the editor, a launch has nothing to save: a quit signal while it waits to hand
    // over, or shows that Tavric is busy, ends it at once as the signal's default does (the
    // running editor opens only a whole message whose launch still waits for the answer).
    std::unique_ptr<SingleInstance> instance = claimSingleInstance(arguments->urls, !arguments->headless && !arguments->scriptFolder);
    if (instance->role() == SingleInstance::Role::HandedOff)
        return 0;
    if (instance->role() == SingleInstance::Role::Busy) {
        sayBusy(arguments->urls);
        return 75; // EX_TEMPFAIL: try again later
    }
    const sigset_t signals = quitSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection whose other end has gone (the X server's, after it ended) fails
    // with EPIPE rather than ending the process before the session is saved.
    signal(SIGPIPE, SIG_IGN);

    // Fontconfig reads its configuration and the lists of fonts the first time text is laid
    // out, which the editor's first screen does; on a thread of its own that runs while the
    // window system and GL start, instead of after them on the main thread (which waits for it
    // only if it gets there first). Ended before main returns, whichever way.
    std::future<void> fontsReady = std::async(std::launch::async, [] { PangoTextContext::shared(); });

    // What runs cut short left behind goes before anything is read.
    std::vector<std::string> folders = DataStore::sessionFoldersIn(DataStore::userDocumentsDirectory());
    // The settings file (NSUserDefaults keeps it in "<XDG_CONFIG_HOME or ~/.config>/Tavric") is
    // written atomically too: a run killed while writing it leaves its temporary file beside it.
    if (const std::string config = userBaseDirectory("XDG_CONFIG_HOME", ".config"); !config.empty())
        folders.push_back(config + "/Tavric");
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
        options.followDesktopScale = true;
        host = DesktopWindowHost::create(options);
        if (!host) {
            std::fprintf(stderr, "tavric: no window could be opened (is DISPLAY set?); --headless runs without one\n");
            return 1;
        }
    }
    // Logins kept in the desktop's secret store; the headless program (tests) never touches the
    // user's, and without a store a login lasts until quit.
    if (!arguments->headless)
        installSecretServiceKeychain();
    // Mail goes out through the account in the settings or the desktop's mail program; the
    // headless program offers neither, so no test reaches a real mail program.
    if (!arguments->headless)
        MFMailComposeViewController::installDesktopRoads();
    // The clipboard is the window's display's CLIPBOARD selection (headless, the board in memory
    // stays); the camera the first video device, looked for whenever the Load menu is built, so
    // that one plugged in later is found.
    if (host) {
        if (auto clipboard = X11PasteboardSource::create())
            PasteboardSource::setGeneral(std::move(clipboard));
    }
    CameraSource::setShared(std::make_shared<V4L2CameraSource>());
    // The canvas the interface file makes adopts the GL context current then: the window's.
    MainInterfaceFile::registerEditorClasses();
    auto delegate = MainInterfaceFile::instantiateFromMainBundle();
    if (!delegate)
        return 1;
    UIApplication& application = UIApplication::sharedApplication();
    application.setDelegate(delegate);
    // Web pages (a sign-in, the store, help links) open in the desktop's browser for a person at
    // the window; the headless and scripted runs only record them, so no browser starts in tests.
    if (host && !arguments->scriptFolder)
        application.setURLOpener(&UIApplication::openURLWithDesktopHandler);

    SystemMemoryPressureMonitor::shared().start();
    // The file-hosting sign-in returns to a scheme made of a setting: the desktop learns it now
    // and whenever the setting changes. The headless program (tests) leaves the desktop alone.
    std::unique_ptr<NotificationObserverToken> callbackSchemeFollower;
    if (!arguments->headless)
        callbackSchemeFollower = FileHostingCallbackScheme::followSetting();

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
    // The end of the X server ends the process from within the X library: the session is saved
    // first, from what the program holds, as a quit signal saves it (the save draws nothing: its
    // GL work reads the mask and the photo's textures, which need no window), and the process
    // ends there with the quit's status, its window and the rest let go with it. An end already
    // under way (the save of a close or a signal, which met the broken connection) goes on.
    if (host)
        host->setDisplayLostHandler([quit, &application, &exitStatus] {
            if (application.isTerminating())
                return;
            quit(0);
            std::fflush(nullptr);
            _exit(exitStatus);
        });

    // A scripted run paints on the photo it was handed: no first-run tutorial and no release
    // notes may stand between the launch and the editor.
    if (arguments->scriptFolder)
        TavricViewController::markLaunchedBefore();
    application.finishLaunching();
    for (const std::string& url : arguments->urls)
        application.openURL_options(url);
    std::unique_ptr<AppScript> script;
    if (arguments->scriptFolder) {
        script = std::make_unique<AppScript>(*arguments->scriptFolder, delegate, host.get(), quit);
        script->start();
    }
    if (host) {
        if (instance->role() == SingleInstance::Role::First) {
            DesktopWindowHost* shownHost = host.get();
            instance->startServing([&application](const std::string& url) { application.openURL_options(url); },
                                   [shownHost] { shownHost->raiseWindow(); });
        }
        // The pen's barrel button is the pencil's double tap.
        std::weak_ptr<IPadTavricViewController> editor
            = std::dynamic_pointer_cast<IPadTavricViewController>(delegate->mainViewController());
        host->setPencilBarrelButtonHandler([editor] {
            if (auto controller = editor.lock())
                controller->pencilInteractionDidTap();
        });
        // A window closed while the session cannot be saved asks first.
        DesktopWindowHost* closingHost = host.get();
        host->setCloseRequestHandler([editor, closingHost] {
            auto controller = editor.lock();
            return !controller || controller->sessionMayBeClosed([closingHost] { closingHost->closeWindow(); });
        });
        // What the launch recorded in the settings (a first run's date and session scheme) is
        // written once the first frame is on screen: the write waits for the disk.
        host->runAfterNextFrame([] { NSUserDefaults::standardUserDefaults().synchronize(); });
        host->show();
        host->run();
        storeWindowFrame(*host);
    } else {
        application.enterForeground();
        RunLoop::main().post([] { NSUserDefaults::standardUserDefaults().synchronize(); });
        RunLoop::main().run();
    }

    // A quit whose save failed kept the session saved before; the status says the last work is
    // not in it.
    if (auto controller = delegate->mainViewController(); controller && controller->quitSaveFailure()) {
        std::fprintf(stderr, "tavric: the session could not be saved: %s\n", controller->quitSaveFailure()->description.c_str());
        if (exitStatus == 0)
            exitStatus = 1;
    }

    // The background warm-up draws in a context of the window's share group: it ends before the
    // views, the window's context and the display go.
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    // The views leave the window (and drop the GL objects they hold) before the window host and
    // its GL context go.
    script.reset();
    delegate->tearDown();
    application.setDelegate(nullptr);
    delegate.reset();
    RunLoop::main().runUntilIdle();
    // Nothing may keep the window's context once the host goes, not even as the current one.
    EAGLContext::setCurrentContext(nullptr);
    SystemMemoryPressureMonitor::shared().stop();
    // What the user copied outlives the program when a clipboard manager takes it.
    if (auto clipboard = std::dynamic_pointer_cast<X11PasteboardSource>(PasteboardSource::general()))
        clipboard->handOverToClipboardManager();
    // The clipboard's thread ends while the run loop it posts to is still there.
    PasteboardSource::setGeneral(nullptr);
    host.reset();
    // The socket and the editor lock go last: nothing of the sessions is written after this.
    instance.reset();
    return exitStatus;
}
