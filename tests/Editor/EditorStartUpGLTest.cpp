/*
 * Tests the editor's start-up paths: first run, same-version relaunch, updates, migrations, a
 * photo handed at launch, server settings and launch-time alerts. Each test builds the application
 * from the recording interface file, where a StartUpController counts Load menu openings, can hold
 * migrations in a suspended queue and can claim a handed photo is still arriving. Tests seed user
 * defaults, server settings or bundle resources, then call makeApplication to stand in for a new
 * process over the same documents and settings. They then drive finishLaunching and
 * enterForeground (directly or through launch()) and advance the run loop to see what the launch
 * presented. TutorialBundle redirects the main bundle to a copy whose tutorial folder the test
 * controls, and passesAloneInAFreshProcess reruns one test in a child process when it needs
 * untouched process-wide state.
 */
#include "EditorTestSupport.h"

#include "AnalyticsManager.h"
#include "AnalyticsRecorder.h"
#include "BackgroundWarmUp.h"
#include "CrashReporter.h"
#include "FileURL.h"
#include "HUDManager.h"
#include "HelpViewController.h"
#include "JPEGTestSupport.h"
#include "ModalManager.h"
#include "NSLocale.h"
#include "UIAlertController.h"
#include "NSBundle.h"
#include "NSOperationQueue.h"
#include "RateAndReviewManager.h"
#include "Reachability.h"
#include "ServerSyncedSettings.h"
#include "TavricSavedSession.h"
#include "SwitchedNetwork.h"
#include "TouchGestureHandler.h"
#include "TutorialViewController.h"
#include "UIBarButtonItem.h"
#include "UIKeyCommand.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIDevice.h"
#include "WebNotificationManager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <vector>

// The process environment, copied into the child's environment by passesAloneInAFreshProcess with
// the gtest sharding variables left out.
extern char** environ;

using namespace platform;
using namespace tavric::test;

namespace {

// The recording controller that counts the Load menu's openings and can say that a handed photo
// is still on its way.
class StartUpController : public RecordingEditorController {
public:
    // Builds the controller the way the interface file would: base TavricViewController decoding
    // first, then the two outlets from the coder keys "glView" and "toolBar". makeApplication
    // registers this under the interface file's class name, so every instantiated editor is this
    // subclass.
    static std::shared_ptr<StartUpController> initWithCoder(const InterfaceCoder& coder)
    {
        std::shared_ptr<StartUpController> controller(new StartUpController);
        // Qualified call, so the base initialiser runs on the new object without any override in
        // between.
        controller->TavricViewController::initWithCoder(coder);
        controller->setOutlets(coder.decodeObjectForKey<IPadMainEditorView>("glView"),
                               coder.decodeObjectForKey<UIToolbar>("toolBar"));
        return controller;
    }
    // Stands in for the real popover: the launch's decision to open the Load menu only bumps the
    // counter, which tests compare against 0 or 1.
    void presentLoadMenuPopover() override { ++loadMenuOpenings; }
    // The inherited migration queue; on a first run with nothing to migrate the launch leaves it
    // null, which the first-run test checks.
    const std::shared_ptr<NSOperationQueue>& migrationQueue() const { return m_migrationQueue; }
    // Migrations wait, queued, until the test lets them run: however quick the machine, the
    // launch then finds them still to do.
    void holdMigrations()
    {
        // A new queue replaces any earlier one, and starting it suspended means queued migrations
        // stay counted in operationCount until the test calls setSuspended(false).
        m_migrationQueue = std::make_shared<NSOperationQueue>();
        m_migrationQueue->setSuspended(true);
    }

    // Read after each launch: 0 means the launch never reached the Load menu, 1 means it reached
    // it once.
    int loadMenuOpenings = 0;
    // Set by tests to make handedPhotoIsOnItsWay report true; while it is true the Load menu stays
    // closed.
    bool photoOnItsWay = false;

protected:
    // Overrides the check the launch makes before opening the Load menu, so a test can pretend a
    // handed photo is still arriving.
    bool handedPhotoIsOnItsWay() const override { return photoOnItsWay; }
};

// The program's resources, with a "tutorial" folder of the test's own: two slides, "Done" from
// the second; or no slide texts at all.
class TutorialBundle {
public:
    // Symlinks every entry of the real resource directory except "tutorial" into a temporary
    // folder, writes that folder's own tutorial files, and only then points the main bundle there.
    // The real directory is read through m_original before the redirect, so the links point at the
    // real resources and not at the copy itself.
    explicit TutorialBundle(bool withSlides)
        : m_original(NSBundle::mainBundle().resourceDirectory())
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_original))
            if (entry.path().filename() != "tutorial")
                std::filesystem::create_directory_symlink(entry.path(), m_folder / entry.path().filename().string());
        const auto tutorial = m_folder / "tutorial";
        std::filesystem::create_directories(tutorial);
        // Without slides, slidesText.json is absent, which the no-slides test expects the launch
        // to log and skip.
        if (withSlides)
            writeTextFile(tutorial / "slidesText.json",
                          R"({"slides": [{"title": "Paint", "text": "Paint colour back."}, {"title": "Grey", "text": "Paint grey back."}]})");
        // One unskippable slide: the first slide shows no Done button, and the second one does, as
        // the first-run test checks.
        writeTextFile(tutorial / "slidesConfig.json", R"({"numUnskippableSlides": 1})");
        NSBundle::mainBundle().setResourceDirectory(m_folder.path().string());
    }
    // Points the bundle back before m_folder is destroyed, so the bundle never refers to a deleted
    // folder.
    ~TutorialBundle() { NSBundle::mainBundle().setResourceDirectory(m_original); }

private:
    std::string m_original;
    TemporaryFolder m_folder;
};

class StartUpGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        // Installed before the base SetUp so any Reachability made during setup already reads this
        // fixture's SwitchedNetwork. The lambda captures this, which is why TearDown clears the
        // factory.
        Reachability::setSourceFactoryForTesting([this] { return network; });
        EditorAppTest::SetUp();
        // The launch roads are this suite's subject: each test records the earlier run it needs.
        defaults().removeObjectForKey("LastLaunchedVersionKey");
        defaults().removeObjectForKey("SavedSessionSchemeVersion");
        // A first run goes on without the bundle's tutorial (whose movies would still be playing
        // when the test ends); the tests of the tutorial's road put in slides of their own.
        withoutTutorial.emplace(false);
        // Each test starts with a built but not yet launched application.
        makeApplication();
    }
    void TearDown() override
    {
        // The base teardown runs first, while the delegate and the redirected bundle still exist.
        // The rest follows in order: the subclass pointer, the network factory, the bundle
        // redirect, and finally the shared server settings, emptied so the next test starts
        // without them.
        EditorAppTest::TearDown();
        startUp.reset();
        Reachability::setSourceFactoryForTesting(nullptr);
        withoutTutorial.reset();
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(Value::dictionary());
    }

    // The application as a new process makes it, over the same documents and settings.
    void makeApplication()
    {
        // An earlier instance is torn down and detached, and the loop runs idle and pending disk
        // writes finish. The next instance then reads the settings and sessions the previous one
        // left behind, as a new process would.
        if (delegate) {
            delegate->tearDown();
            application.setDelegate(nullptr);
            loop.runUntilIdle();
            DataStore::waitForAllAsyncWriteTasksToFinish();
        }
        // Maps the interface file's controller class name to StartUpController's initialiser, so
        // instantiate builds the subclass.
        MainInterfaceFile::registerClass("RecordingEditorController", [](const InterfaceCoder& coder) {
            return StartUpController::initWithCoder(coder);
        });
        delegate = MainInterfaceFile::instantiate(recordingInterface());
        ASSERT_TRUE(delegate);
        // controller is the base view that shared helpers use; startUp is the same object seen as
        // the subclass. The ASSERT fails if the file produced any other class.
        controller = std::dynamic_pointer_cast<RecordingEditorController>(delegate->mainViewController());
        startUp = std::dynamic_pointer_cast<StartUpController>(controller);
        ASSERT_TRUE(startUp);
        // Resets the application's life cycle so finishLaunching and enterForeground can run again
        // on the same application object.
        application.resetLifeCycleForTesting();
        application.setDelegate(delegate);
    }
    // A run that painted a photo, saved it as a saved session and left through the background.
    void runWithAPhotoThenQuit()
    {
        launch();
        loadPhoto();
        // The session must reach the saved-sessions store for the next launch to restore it.
        ASSERT_TRUE(controller->saveSessionNoHUD());
        application.enterBackground();
        // Leaving through the background is what records the quit; waiting for the writes makes
        // them visible to the next makeApplication.
        DataStore::waitForAllAsyncWriteTasksToFinish();
    }
    NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }
    std::string currentVersion() const { return MainViewController::bundleVersion(); }
    // The server requests of a launch or return: each ends with the file-hosting login check,
    // still a logged step of its own.
    size_t serverRequests(const SystemLogCapture& log) const { return log.count("checking the file-hosting login"); }

    // Starts with SwitchedNetwork's own default status; the offline test sets NotReachable before
    // launching and later calls change to report new statuses.
    std::shared_ptr<SwitchedNetwork> network = std::make_shared<SwitchedNetwork>();
    std::shared_ptr<StartUpController> startUp;
    // Optional, so SetUp can install the redirect and a test that needs the real bundle can drop
    // it with reset.
    std::optional<TutorialBundle> withoutTutorial;
};

// Present only in the child's environment; a test sees it and runs its body instead of spawning
// again.
constexpr const char* freshProcessVariable = "TAVRIC_TEST_IN_FRESH_PROCESS";

// Runs the current test alone in a new process of this program; true when it passed there.
bool passesAloneInAFreshProcess()
{
    // The filter names exactly this suite and test, so the child runs nothing else.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // The Linux path of the running executable, so the child is this same test program.
    std::string program = "/proc/self/exe";
    std::vector<std::string> environment { std::string(freshProcessVariable) + "=1" };
    for (char** entry = environ; *entry; ++entry) {
        // A shard's share of the cases might not hold this one.
        const std::string_view variable(*entry);
        // Under sharding, the child could find this test outside its share, run nothing and still
        // exit with 0, so both sharding variables are dropped.
        if (!variable.starts_with("GTEST_TOTAL_SHARDS=") && !variable.starts_with("GTEST_SHARD_INDEX="))
            environment.emplace_back(variable);
    }
    // envp holds pointers into the strings of environment, which must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = { program.data(), filter.data(), nullptr };
    pid_t child = 0;
    // A failed spawn counts as a failed run.
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    // Passes only on a normal exit with status 0; a crash, signal or failing test in the child
    // gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// ---- The bundle's settings ------------------------------------------------------------------

TEST_F(StartUpGLTest, TheBundleHoldsADefaultForEverySettingAndTheBrushStartsAtItsUsualSize)
{
    // Checks that every listed key has a bundled default, and that launching leaves the brush at
    // 2.2 (within 1e-4), the loupe on, left-handed mode off, and SavePhotosKey at 1. The build
    // must also have written a non-empty currentGitSHA resource.
    launch();
    const Value settings = controller->defaultSettings();
    for (const char* key : { "BrushSizeKey", "ShowLoupeKey", "LeftieModeKey", "ShowBrushKey", "TransparentBrushKey",
                             "SmoothBrushKey", "3DTouchBrushControlEnabledKey", "3DTouchThresholdKey",
                             "3DTouchUpperThresholdKey", "3DTouchMaxSizeIncreaseKey", "SavePhotosKey",
                             "PreserveMetadataKey", "ApplePencilDetectedKey" })
        EXPECT_TRUE(settings.find(key)) << key;
    EXPECT_NEAR(controller->editSession()->brushScale(), 2.2f, 1e-4) << "the size the session had before the settings";
    EXPECT_TRUE(canvas().showLoupe());
    EXPECT_FALSE(canvas().leftieMode());
    EXPECT_EQ(defaults().integerForKey("SavePhotosKey"), 1) << "ask before saving a camera photo";
    auto sha = NSBundle::mainBundle().contentsOfResource("currentGitSHA");
    ASSERT_TRUE(sha) << "written by the build";
    EXPECT_FALSE(sha->empty());
}

// Only the iPad file is valid in all three cases, so its two keys (LeftieModeKey, SmoothBrushKey)
// are all that is registered, and the log names the base file that failed.
TEST_F(StartUpGLTest, MissingOrMalformedDefaultSettingsFilesRegisterWhatIsValid)
{
    launch();
    TemporaryFolder bundle;
    const std::string original = NSBundle::mainBundle().resourceDirectory();
    auto write = [&](const char* name, const std::string& text) { std::ofstream(bundle.path() / name) << text; };
    const std::string iPad = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LeftieModeKey</key><true/>"
                             "<key>SmoothBrushKey</key><true/></dict></plist>";
    struct Case {
        const char* what;
        std::optional<std::string> base;
        size_t expectedKeys;
    };
    for (const Case& c : std::vector<Case> { { "base missing", std::nullopt, 2 },
                                             { "base not a property list", "<plist><dict><key>", 2 },
                                             { "base an array", "<plist version=\"1.0\"><array/></plist>", 2 } }) {
        // Removed before each case, so "base missing" really has no base file left over from the
        // previous case.
        std::filesystem::remove(bundle.path() / "defaultSettings-base.plist");
        if (c.base)
            write("defaultSettings-base.plist", *c.base);
        write("defaultSettings-iPad.plist", iPad);
        NSBundle::mainBundle().setResourceDirectory(bundle.path().string());
        SystemLogCapture log;
        const Value settings = controller->defaultSettings();
        // Restored right after the call, before any ASSERT can end the test with the bundle still
        // redirected.
        NSBundle::mainBundle().setResourceDirectory(original);
        ASSERT_TRUE(settings.asDictionary()) << c.what;
        EXPECT_EQ(settings.asDictionary()->size(), c.expectedKeys) << c.what;
        EXPECT_TRUE(log.contains("defaultSettings-base.plist")) << c.what;
    }
    // Both missing: nothing registered, nothing breaks.
    std::filesystem::remove(bundle.path() / "defaultSettings-iPad.plist");
    NSBundle::mainBundle().setResourceDirectory(bundle.path().string());
    // With neither file present, applying settings must only run without failing; nothing is
    // asserted.
    controller->applySettings();
    NSBundle::mainBundle().setResourceDirectory(original);
}

// ---- Launch roads ----------------------------------------------------------------------------

TEST_F(StartUpGLTest, AFirstRunShowsTheTutorialAndLaunchesOnlyAfterDone)
{
    TutorialBundle bundle(true);
    // finishLaunching and enterForeground are called directly instead of through launch(), so the
    // state between them and after each loop turn can be checked.
    application.finishLaunching();
    EXPECT_TRUE(defaults().objectForKey("firstLaunchDate").isDate());
    application.enterForeground();
    EXPECT_EQ(defaults().objectForKey("SavedSessionSchemeVersion"), Value(4)) << "before it is read";
    EXPECT_FALSE(startUp->migrationQueue()) << "nothing to migrate";
    // The tutorial appears a turn after the foreground, and developer notices are held back while
    // it is up.
    loop.advance(1);
    EXPECT_TRUE(controller->webNotificationManager()->prohibitNotificationDisplay());

    auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller->modalManager()->presentedViewController());
    ASSERT_TRUE(navigation) << "the tutorial is presented";
    EXPECT_EQ(navigation->modalPresentationStyle(), UIModalPresentationStyle::FullScreen);
    auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(navigation->topViewController());
    ASSERT_TRUE(tutorial);
    EXPECT_FALSE(tutorial->navigationItem()->rightBarButtonItem()) << "one slide to see before Done";
    loop.advance(1);
    // The first run records the launched version only when the tutorial ends; until then a
    // relaunch would still count as a first run.
    EXPECT_FALSE(defaults().stringForKey("LastLaunchedVersionKey")) << "not before the tutorial's end";
    EXPECT_EQ(startUp->loadMenuOpenings, 0) << "the normal launch waits for Done";

    // The right-arrow key goes through the application's key handling and moves to slide index 1,
    // the first slide past the unskippable one, where Done appears.
    ASSERT_TRUE(UIApplication::sharedApplication().sendKeyInput(UIKeyInputRightArrow, 0));
    loop.advance(1);
    EXPECT_EQ(tutorial->currentSlideIndex(), 1);
    ASSERT_EQ(tutorial->navigationItem()->rightBarButtonItem(), tutorial->doneButton());
    tutorial->doneButton()->performAction();
    loop.advance(1);
    EXPECT_FALSE(controller->modalManager()->presentedViewController());
    EXPECT_EQ(defaults().stringForKey("LastLaunchedVersionKey"), currentVersion()) << "stored by the tutorial's end";
    // The Load menu opens half a second after Done, because without a session the normal launch
    // has nothing to restore.
    loop.advance(0.5);
    EXPECT_EQ(startUp->loadMenuOpenings, 1) << "no session: the normal launch opens the Load menu";

    // A return allows the developer notices again.
    application.enterBackground();
    EXPECT_TRUE(defaults().objectForKey("DateWhenLastEnteredBG").isDate());
    application.enterForeground();
    loop.runUntilIdle();
    EXPECT_FALSE(controller->webNotificationManager()->prohibitNotificationDisplay());

    // The next start is not a first run.
    makeApplication();
    launch();
    loop.advance(1);
    EXPECT_FALSE(controller->modalManager()->presentedViewController());
}

// What a first launch records waits for the disk, which the first frame does not need: the
// program writes it once the frame is on screen, so the launch itself leaves the file alone.
TEST_F(StartUpGLTest, AFirstRunRecordsItsSettingsWithoutWritingThem)
{
    TutorialBundle bundle(true);
    // Reads the fixture folder's Preferences.plist as raw text, so the test sees only what is on
    // disk and not the in-memory defaults.
    auto fileHolds = [&](const std::string& key) {
        std::ifstream in(folder.path() / "Preferences.plist");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(key) != std::string::npos;
    };
    application.finishLaunching();
    application.enterForeground();
    loop.advance(1);
    EXPECT_TRUE(defaults().objectForKey("firstLaunchDate").isDate());
    EXPECT_EQ(defaults().objectForKey("SavedSessionSchemeVersion"), Value(4));
    EXPECT_FALSE(fileHolds("firstLaunchDate"));
    // Only an explicit synchronize writes the first-run keys; before it the in-memory defaults
    // hold them and the file does not.
    ASSERT_TRUE(defaults().synchronize());
    EXPECT_TRUE(fileHolds("firstLaunchDate"));
}

TEST_F(StartUpGLTest, AFirstRunWithoutTutorialSlidesGoesOnAtTheNextTurn)
{
    TutorialBundle bundle(false);
    SystemLogCapture log;
    application.finishLaunching();
    application.enterForeground();
    // Not yet recorded right after the foreground: skipping the empty tutorial happens on a later
    // loop turn.
    EXPECT_FALSE(defaults().stringForKey("LastLaunchedVersionKey"));
    loop.runUntilIdle();
    EXPECT_FALSE(controller->modalManager()->presentedViewController());
    EXPECT_EQ(log.count("the tutorial has no slides"), 1u);
    EXPECT_EQ(defaults().stringForKey("LastLaunchedVersionKey"), currentVersion());
    // The Load menu opens 0.05 seconds after the skip, because no session was there to restore.
    loop.advance(0.05);
    EXPECT_EQ(startUp->loadMenuOpenings, 1);
}

TEST_F(StartUpGLTest, TheLoadMenuWaitsForTheWindowAndForAPhotoStillOnItsWay)
{
    launch();
    auto view = controller->view();
    auto window = delegate->window();
    // Taking the view out of its window for 0.3 seconds must keep the Load menu closed.
    view->removeFromSuperview();
    loop.advance(0.3);
    EXPECT_EQ(startUp->loadMenuOpenings, 0) << "not in a window";
    window->addSubview(view);
    startUp->photoOnItsWay = true;
    loop.advance(0.3);
    EXPECT_EQ(startUp->loadMenuOpenings, 0) << "a handed photo counts as the photo of the launch";
    // Once the handed photo is no longer on its way, the menu opens within 0.05 seconds.
    startUp->photoOnItsWay = false;
    loop.advance(0.05);
    EXPECT_EQ(startUp->loadMenuOpenings, 1) << "it never arrived: the user chooses another";
}

TEST_F(StartUpGLTest, ALaunchOfTheSameVersionRestoresTheLastSessionWithoutNotesOrLoadMenu)
{
    // The earlier run saved a session and stored the current version, so this launch takes the
    // same-version path: restore, no release notes, no Load menu.
    runWithAPhotoThenQuit();
    makeApplication();
    launch();
    EXPECT_TRUE(controller->editSession()->isReadyForDrawing()) << "restored";
    loop.advance(2);
    EXPECT_EQ(startUp->loadMenuOpenings, 0);
    EXPECT_FALSE(controller->presentedViewController()) << "no release notes";
}

TEST_F(StartUpGLTest, TheLaunchRestoresTheLastSessionBeforeTheBackgroundWarmUpStarts)
{
    // The warm-up is the process's one, and an earlier test of this process may have started it.
    if (!std::getenv(freshProcessVariable)) {
        EXPECT_TRUE(passesAloneInAFreshProcess());
        return;
    }
    auto& warmUp = BackgroundWarmUp::shared();
    ASSERT_FALSE(warmUp.hasFirstFramePresented());
    // The last session, saved by a session of its own: no canvas of this process has drawn yet.
    {
        // The saved session is built with a store and session of its own, so no editor canvas of
        // this process draws before the launch under test.
        auto store = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>());
        auto session = TavricEditSession::initWithDataStore(store);
        session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(300, 200), Value(), nullptr);
        ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    }
    DataStore::waitForAllAsyncWriteTasksToFinish();
    // The current version and scheme 4 make the launch a plain same-version restore, with no notes
    // and no migration.
    defaults().setObject_forKey(Value(currentVersion()), "LastLaunchedVersionKey");
    defaults().setInteger_forKey(4, "SavedSessionSchemeVersion");
    makeApplication();

    std::optional<bool> startedAtRestore;
    uint64_t framesBeforeRestore = 0;
    // The launch as launch() does it, with the session (made with the editor screen) watched.
    application.finishLaunching();
    auto session = controller->editSession();
    ASSERT_TRUE(session);
    // Records the warm-up state and the presented frame count at the first change of
    // isReadyForDrawing to true; later notifications are ignored because startedAtRestore is then
    // set.
    auto observation = session->addObserverForKeyPath("isReadyForDrawing", KeyValueObservable::None, [&](const std::string&, bool prior) {
        if (!prior && session->isReadyForDrawing() && !startedAtRestore) {
            startedAtRestore = warmUp.hasFirstFramePresented();
            framesBeforeRestore = framesPresented();
        }
    });
    application.enterForeground();
    loop.runUntilIdle();
    ASSERT_TRUE(startedAtRestore) << "restored";
    // Order checked: a frame was presented, then the session was restored with the warm-up not yet
    // started, and the warm-up started once that loop turn was over.
    EXPECT_GT(framesBeforeRestore, 0u) << "the window's first frame came before the restore";
    EXPECT_FALSE(*startedAtRestore) << "the restore ran with the warm-up still waiting";
    EXPECT_TRUE(warmUp.hasFirstFramePresented()) << "started once the launch's turn was over";
    // Background work must finish before the test ends, because the warm-up outlives the
    // application.
    warmUp.waitUntilBackgroundWorkIsDone();
    loop.advance(2);
    EXPECT_EQ(startUp->loadMenuOpenings, 0);
}

TEST_F(StartUpGLTest, AnUpdateFromTheFirstTabletVersionResetsTheSessionsAdjustmentsOnceAndShowsTheNotes)
{
    runWithAPhotoThenQuit();
    // Recorder output goes to a file in the fixture folder; the shared analytics instance is
    // pointed at it and gathering is switched on through server settings, so launch events are
    // written there.
    AnalyticsRecorder recorder((folder.path() / "analytics.jsonl").string());
    defaults().setObject_forKey(Value("ABCDEFGHIJ0123456789"), AnalyticsManager::analyticsKeySettingKey);
    ServerSyncedSettings::sharedServerSyncedSettings().setSettings(
        Value::dictionary({ { AnalyticsManager::gatherAnalyticsKey, Value(true) } }));
    AnalyticsManager::resetSharedInstanceForTesting(&recorder);
    // An earlier version string stored over the saved run makes this launch an update, which
    // resets the sessions' adjustments and turns the loupe off.
    defaults().setObject_forKey(Value("20120829"), "LastLaunchedVersionKey");
    makeApplication();
    launch();
    // The shared analytics instance goes back to the default recorder right after the launch, so
    // the file holds only this launch's events.
    AnalyticsManager::resetSharedInstanceForTesting(&AnalyticsRecorder::shared());
    std::ifstream in(recorder.path());
    const std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(events.find("upgradedSessionsFromV1.9.x"), std::string::npos);
    // Two sessions counted: the current session and the one saved by runWithAPhotoThenQuit.
    EXPECT_NE(events.find("\"numSessions\":\"2\""), std::string::npos) << "the current session and the saved one";
    EXPECT_FALSE(canvas().showLoupe()) << "an update from before the loupe";

    // The major notes, then the normal launch once they are closed.
    loop.advance(0.1);
    auto notes = std::dynamic_pointer_cast<HelpViewController>(controller->presentedViewController());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->pageTitle(), "Update Notes");
    EXPECT_NE(notes->contentURL().find("/help/majorreleasenotes.html"), std::string::npos);
    EXPECT_TRUE(controller->webNotificationManager()->prohibitNotificationDisplay());
    // The session is restored only after the notes are dismissed; until then it is not ready for
    // drawing.
    EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
    notes->dismiss();
    loop.advance(1);
    EXPECT_TRUE(controller->editSession()->isReadyForDrawing()) << "restored after the notes";
    EXPECT_EQ(startUp->loadMenuOpenings, 0);

    // The next launch is an ordinary one.
    application.enterBackground();
    makeApplication();
    SystemLogCapture log;
    launch();
    EXPECT_EQ(defaults().stringForKey("LastLaunchedVersionKey"), currentVersion());
    EXPECT_FALSE(controller->presentedViewController());
    loop.advance(2);
}

TEST_F(StartUpGLTest, TheLoupeFixTouchesOnlyUsersWhoNeverChoseAndOnlyUpdatesFromBeforeIt)
{
    struct Case {
        const char* last;
        std::optional<bool> chosen;
        bool loupeAfter;
    };
    // The first case has an earlier version and no stored choice: only that combination turns the
    // loupe off and stores false. A stored choice (true) or either of the two later versions keeps
    // the loupe on.
    for (const Case& c : std::vector<Case> { { "20131031", std::nullopt, false },
                                             { "20131031", true, true },
                                             { "20131101", std::nullopt, true },
                                             { "20140301", std::nullopt, true } }) {
        // Removed each time, so a choice stored by the previous case does not leak into the next
        // one.
        defaults().removeObjectForKey("ShowLoupeKey");
        if (c.chosen)
            defaults().setBool_forKey(*c.chosen, "ShowLoupeKey");
        defaults().setObject_forKey(Value(c.last), "LastLaunchedVersionKey");
        defaults().setInteger_forKey(4, "SavedSessionSchemeVersion");
        makeApplication();
        launch();
        EXPECT_EQ(canvas().showLoupe(), c.loupeAfter) << c.last;
        EXPECT_EQ(defaults().boolForKey("ShowLoupeKey"), c.loupeAfter) << c.last;
        // A persistent value exists when the user had chosen or when the fix wrote false; a later
        // version with no choice leaves the key unset.
        EXPECT_EQ(defaults().hasPersistentValueForKey("ShowLoupeKey"), c.chosen || !c.loupeAfter) << c.last;
        EXPECT_FALSE(controller->presentedViewController()) << c.last << ": no notes after 2013-09-01";
        loop.advance(0.1);
    }
}

TEST_F(StartUpGLTest, AMissingOrUnreadableSchemeMigratesFromZeroAndTheLaunchWaitsForIt)
{
    struct Case {
        const char* what;
        Value last;
        Value scheme;
        bool migrates;
    };
    // Each case corrupts the stored version, the scheme, or both, and every case still ends with a
    // migration from scheme 0 up to 4.
    const Value current(MainViewController::bundleVersion());
    for (const Case& c : std::vector<Case> { { "no scheme", current, Value(), true },
                                             { "scheme of another type", current, Value(Data { 1, 2 }), true },
                                             { "scheme out of range", current, Value(int64_t(1) << 40), true },
                                             // The sessions of the earlier run still migrate.
                                             { "version of another type", Value(20261213), Value(2), true },
                                             { "both of another type", Value(Data { 1 }), Value("x"), true } }) {
        defaults().setObject_forKey(c.last, "LastLaunchedVersionKey");
        defaults().setObject_forKey(c.scheme, "SavedSessionSchemeVersion");
        makeApplication();
        // Held before launch() so the queued migrations are still counted when launch() returns,
        // however fast they would run.
        startUp->holdMigrations();
        // Baseline for the background-task count: one migration run should end exactly one
        // background task.
        const uint64_t tasksEnded = application.endedBackgroundTaskCount();
        launch();
        EXPECT_EQ(startUp->migrationQueue()->operationCount() > 0, c.migrates) << c.what;
        // Resuming lets the queued migrations run on the next loop turns, after which the overlay
        // must be gone.
        startUp->migrationQueue()->setSuspended(false);
        if (c.migrates) {
            EXPECT_TRUE(controller->hudManager()->isHUDBeingDisplayed()) << c.what << ": the overlay while it waits";
            loop.advance(0.01);
            EXPECT_EQ(startUp->migrationQueue()->operationCount(), 0u) << c.what;
            EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed()) << c.what;
            EXPECT_EQ(application.endedBackgroundTaskCount(), tasksEnded + 1) << c.what;
        }
        EXPECT_EQ(defaults().objectForKey("SavedSessionSchemeVersion"), Value(4)) << c.what;
        // The launch carries on after the migration, and since no session was saved, it reaches
        // the Load menu once.
        loop.advance(0.05);
        EXPECT_EQ(startUp->loadMenuOpenings, 1) << c.what << ": the launch goes on";
    }
}

// ---- A photo handed to a starting editor -------------------------------------------------------

// Work left unsaved at the last quit comes back with the session, and a photo handed to the
// starting editor asks about it once that session is on screen (after the update notes too):
// "Don't save" opens the photo, Return saves the session first, Escape keeps the painting and
// opens nothing. Work saved as a session is replaced without a question.
TEST_F(StartUpGLTest, AColdStartWithAPhotoOverWorkLeftUnsavedAsksOnceTheLastSessionIsBack)
{
    struct Case {
        const char* what;
        bool savedAsSession;
        bool afterUpdate;
        std::optional<std::string> answer; // a button's title or a key; none: no question
        bool opens;
    };
    // No launch here is a first run, and the update notes load from the bundle as it is: the
    // copy without a tutorial links its folders, and the help page refuses what lies outside it.
    withoutTutorial.reset();
    const auto photo = folder.path() / "other.jpg";
    ASSERT_TRUE(writeTestJPEG(photo, 240, 180, smoothTestPicture(240, 180)));
    // Counts entries in the saved-sessions folder, or 0 if the folder does not exist yet.
    const auto savedSessions = [this] {
        const std::filesystem::path saved = controller->dataStore()->savedSessionsDir();
        return std::filesystem::exists(saved) ? size_t(std::distance(std::filesystem::directory_iterator(saved), {})) : 0;
    };
    // The width of the picture on screen tells the two images apart: 300 for the photo from
    // loadPhoto, 240 for the handed one.
    const auto shownWidth = [this] { return controller->editSession()->bottomTextureContentSize().width; };
    const auto question = [this] {
        return std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->topModalViewController());
    };
    for (const Case& c : std::vector<Case> { { "unsaved, Don't save", false, false, "Don't save", true },
                                             { "unsaved, Return", false, false, "\r", true },
                                             { "unsaved, Escape", false, false, UIKeyInputEscape, false },
                                             { "unsaved, after the update notes", false, true, "Don't save", true },
                                             { "saved as a session", true, false, std::nullopt, true } }) {
        SCOPED_TRACE(c.what);
        // The earlier run: a painted photo, perhaps saved as a session, and a quit.
        TavricViewController::markLaunchedBefore();
        makeApplication();
        launch();
        loadPhoto();
        auto painted = controller->editSession();
        painted->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 70, 40 }, CGAffineTransformIdentity);
        painted->finishBrushStroke();
        if (c.savedAsSession) {
            ASSERT_TRUE(controller->saveSessionNoHUD());
        }
        // terminate rather than background: the painting is left as unsaved work unless the case
        // saved it as a session.
        application.terminate();
        DataStore::waitForAllAsyncWriteTasksToFinish();
        if (c.afterUpdate)
            defaults().setObject_forKey(Value("20130101"), "LastLaunchedVersionKey");
        const size_t savedBefore = savedSessions();

        makeApplication();
        SystemLogCapture log;
        application.finishLaunching();
        // The photo is handed between finishLaunching and enterForeground, so it reaches an editor
        // that is still starting.
        application.openURL_options(fileURLWithPath(photo.string()));
        application.enterForeground();
        if (c.afterUpdate) {
            auto notes = [this] { return std::dynamic_pointer_cast<HelpViewController>(controller->presentedViewController()); };
            // Waits until the notes are up and either the handed photo has logged that it waits
            // for the launch or the session turned ready. The next line fails if the session got
            // ready behind the notes.
            ASSERT_TRUE(runUntil([&] {
                return notes() && (log.contains("waits for the launch") || controller->editSession()->isReadyForDrawing());
            }));
            EXPECT_FALSE(controller->editSession()->isReadyForDrawing()) << "nothing opens behind the notes";
            ASSERT_FALSE(notes()->presentedViewController());
            notes()->dismiss();
        }
        // Done either when a question is shown or when the handed photo has finished opening at
        // width 240.
        ASSERT_TRUE(runUntil([&] { return question() || (!controller->isOpeningHandedPhoto() && shownWidth() == 240); }));
        if (c.answer) {
            auto asked = question();
            ASSERT_TRUE(asked);
            EXPECT_EQ(asked->title(), "Unsaved changes");
            EXPECT_EQ(shownWidth(), 300u) << "the last session is on screen behind the question";
            // Return and Escape are sent as keys through the application; the button title is
            // tapped directly.
            if (*c.answer == "\r" || *c.answer == UIKeyInputEscape)
                EXPECT_TRUE(application.sendKeyInput(*c.answer, 0));
            else
                EXPECT_TRUE(asked->tapButtonForTesting(*c.answer));
            // Dropping the last reference lets runUntil see the question gone instead of kept
            // alive by this test.
            asked.reset();
            ASSERT_TRUE(runUntil([&] {
                return !question() && !controller->isOpeningHandedPhoto() && !controller->hudManager()->isHUDBeingDisplayed();
            }));
        } else {
            EXPECT_FALSE(question());
        }
        loop.advance(2); // the colour-to-grey fade
        EXPECT_EQ(shownWidth(), c.opens ? 240u : 300u);
        EXPECT_EQ(controller->editSession()->hasUnsavedChanges(), !c.opens);
        // Only Return saves the session before opening the photo; every other answer leaves the
        // saved-sessions count unchanged.
        EXPECT_EQ(savedSessions(), savedBefore + (c.answer == "\r" ? 1 : 0));
        EXPECT_FALSE(controller->modalManager()->presentedViewController());
        EXPECT_EQ(startUp->loadMenuOpenings, 0);
    }
}

// ---- Server settings and the network ---------------------------------------------------------

TEST_F(StartUpGLTest, OfflineTheServerRequestsWaitForTheFirstChangeAndAreSentOnceHoweverOftenTheUserReturns)
{
    // Offline from the start: launch and three background-foreground returns must send no server
    // requests.
    network->status = NetworkStatus::NotReachable;
    SystemLogCapture log;
    launch();
    for (int i = 0; i < 3; ++i) {
        application.enterBackground();
        application.enterForeground();
        loop.runUntilIdle();
    }
    EXPECT_EQ(serverRequests(log), 0u);
    // Still offline: the change itself is the moment.
    network->change(NetworkStatus::NotReachable);
    loop.runUntilIdle();
    EXPECT_EQ(serverRequests(log), 1u) << "one wait, one set of requests";
    EXPECT_FALSE(network->report) << "the monitor has stopped";
    // With the monitor stopped, a later change to WiFi sends nothing more.
    network->change(NetworkStatus::ReachableViaWiFi);
    loop.runUntilIdle();
    EXPECT_EQ(serverRequests(log), 1u);
    // Online, each return asks at once.
    application.enterBackground();
    application.enterForeground();
    loop.runUntilIdle();
    EXPECT_EQ(serverRequests(log), 2u);
    loop.advance(0.1);
}

TEST_F(StartUpGLTest, CachedServerSettingsDecideTheCrashReportsAndTheRatingLimitsFollowEveryChange)
{
    struct Case {
        const char* what;
        Value crashReporting;
        bool reports;
    };
    const std::string system = UIDevice::currentDevice().systemVersion();
    // A missing or non-dictionary setting leaves reports on. A dictionary turns them off when it
    // says "off" for this system version, or when it only covers other versions; here "1" for this
    // version turns them back on.
    for (const Case& c : std::vector<Case> {
             { "no setting", Value(), true },
             { "not a dictionary", Value("off"), true },
             { "off for this system", Value::dictionary({ { system, "off" }, { "other", "on" } }), false },
             { "off for others", Value::dictionary({ { "other", "off" } }), false },
             { "on for this system", Value::dictionary({ { system, "1" }, { "other", "off" } }), true } }) {
        Value settings = Value::dictionary();
        // A null value leaves CRASH_REPORTING out of the settings entirely.
        if (!c.crashReporting.isNull())
            settings.set("CRASH_REPORTING", c.crashReporting);
        settings.set("rating_requests", Value::dictionary({ { "MIN_SIGNIFICANT_ACTIONS", Value(3) } }));
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(settings);
        // Both shared instances are reset before each launch, so each case reads its own cached
        // settings.
        RateAndReviewManager::resetSharedInstanceForTesting();
        CrashReporter::shared().reset();
        makeApplication();
        launch();
        EXPECT_EQ(!CrashReporter::shared().userIdentifier().empty(), c.reports) << c.what;
        if (c.reports) {
            // When reports are on, the crash reporter's user identifier matches the stored
            // g_userUUID and its git_SHA key matches the bundled resource.
            EXPECT_EQ(CrashReporter::shared().userIdentifier(), defaults().stringForKey("g_userUUID")) << c.what;
            EXPECT_EQ(CrashReporter::shared().customKeys()["git_SHA"], *NSBundle::mainBundle().contentsOfResource("currentGitSHA"))
                << c.what;
        }
        EXPECT_EQ(RateAndReviewManager::sharedRateAndReviewManager().minNumberOfSignificantActions(), 3) << c.what;
        loop.advance(0.1);
    }
    // The identifier made in the first case is reused by later launches rather than made again.
    const std::string identifier = *defaults().stringForKey("g_userUUID");
    EXPECT_EQ(controller->crashReportUserID(), identifier) << "made once";

    // A change to server settings after launch must reach the rating limits at once; disabling in
    // "all" countries makes the hours-since-first-launch limit infinite.
    ServerSyncedSettings::sharedServerSyncedSettings().setSettings(Value::dictionary(
        { { "rating_requests", Value::dictionary({ { "DISABLE_IN_COUNTRIES", Value::array({ Value("all") }) } }) } }));
    EXPECT_EQ(RateAndReviewManager::sharedRateAndReviewManager().minHoursSinceFirstLaunch(),
              std::numeric_limits<double>::infinity());
    // Shared instances are reset so later tests see neither this test's crash identifier nor its
    // rating limits.
    CrashReporter::shared().reset();
    RateAndReviewManager::resetSharedInstanceForTesting();
}

// ---- The Japanese-localisation warning -------------------------------------------------------

TEST_F(StartUpGLTest, JapaneseShownToSomeoneWhoPrefersAnotherLanguageFirstAsksOnceAndGoesOn)
{
    launch();
    TemporaryFolder bundle;
    // The temporary bundle holds only a Japanese strings file, so Japanese is the language the app
    // would show.
    std::ofstream(bundle.path() / "Localizable_ja.strings")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>OK</key><string>OK</string></dict></plist>";
    const std::string original = NSBundle::mainBundle().resourceDirectory();
    // Sets the preferred languages, redirects the bundle only for the call, and returns whatever
    // alert is presented a second later. The block counts how often the launch continued.
    auto warn = [&](std::vector<std::string> languages, int& continued) {
        NSLocale::setPreferredLanguagesForTesting(std::move(languages));
        NSBundle::mainBundle().setResourceDirectory(bundle.path().string());
        controller->showLocalizationWarningIfNecessaryThenContinueWithBlock([&continued] { ++continued; });
        NSBundle::mainBundle().setResourceDirectory(original);
        loop.advance(1);
        return std::dynamic_pointer_cast<UIAlertController>(controller->presentedViewController());
    };

    int continued = 0;
    // Japanese first in the preference list: no alert, and the launch continues at once.
    EXPECT_FALSE(warn({ "ja", "en" }, continued)) << "a Japanese speaker";
    EXPECT_EQ(continued, 1);

    auto alert = warn({ "de", "ja" }, continued);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Do you speak Japanese?");
    // German preferred first: the message names the Settings app and its menus in German.
    EXPECT_NE(alert->message().find("open the \"Einstellungen\" app, navigate to \"Allgemein\" > \"Sprache & Region\""),
              std::string::npos)
        << alert->message();
    EXPECT_EQ(continued, 1) << "waits for the answer";
    EXPECT_TRUE(alert->tapButtonForTesting("OK, I will do that"));
    loop.advance(1);
    EXPECT_EQ(continued, 2);
    EXPECT_FALSE(defaults().boolForKey("userSpeaksJapanese"));

    alert = warn({ "fr", "ja" }, continued);
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->message().find("open the \"Settings\" app, navigate to \"General\" > \"Language & Region\""),
              std::string::npos);
    EXPECT_TRUE(alert->tapButtonForTesting("I do speak Japanese"));
    loop.advance(1);
    EXPECT_EQ(continued, 3);
    EXPECT_TRUE(defaults().boolForKey("userSpeaksJapanese"));
    EXPECT_FALSE(warn({ "fr", "ja" }, continued)) << "asked once";
    EXPECT_EQ(continued, 4);
    // Clears the overridden preferred languages for later tests.
    NSLocale::setPreferredLanguagesForTesting({});
}


// ---- Roads of the launch ----------------------------------------------------------------------

// An update from a version the major notes already covered shows the minor notes, but only until
// their date has passed; either way the normal launch follows.
TEST_F(StartUpGLTest, AMinorUpdateShowsTheMinorNotesOnlyUntilTheirDate)
{
    struct Case {
        const char* what;
        double now;
        bool notes;
    };
    // The first time lies before the notes' cutoff and the second after it, so only the first case
    // shows the minor notes.
    const Case cases[] = {
        { "before the notes' date", 391'780'800.0, true },
        { "after it", 399'902'400.0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock->setNow(c.now);
        // A stored version already covered by the major notes routes this update to the minor
        // notes.
        defaults().setObject_forKey(Value("20130601"), "LastLaunchedVersionKey");
        makeApplication();
        launch();
        loop.advance(0.1);
        auto notes = std::dynamic_pointer_cast<HelpViewController>(controller->presentedViewController());
        EXPECT_EQ(bool(notes), c.notes);
        if (notes) {
            EXPECT_NE(notes->contentURL().find("/help/minorreleasenotes.html"), std::string::npos);
            EXPECT_EQ(notes->pageTitle(), "Update Notes");
            // Like Help: may turn, and its tutorial link asks the editor for the tutorial.
            EXPECT_TRUE(notes->allowRotation());
            // The notes use the editor as their delegate, the same link Help uses to open the
            // tutorial.
            EXPECT_EQ(notes->delegate(), dynamic_cast<HelpViewControllerDelegate*>(controller.get()));
            EXPECT_TRUE(controller->webNotificationManager()->prohibitNotificationDisplay());
            EXPECT_EQ(startUp->loadMenuOpenings, 0);
            notes->dismiss();
        }
        loop.advance(1);
        EXPECT_EQ(startUp->loadMenuOpenings, 1) << "the normal launch";
        // Leaving for the background ends the case before the next makeApplication.
        application.enterBackground();
    }
}

// An address nobody takes is logged and the normal launch runs, even for an address handed on
// while the application is active.
TEST_F(StartUpGLTest, AnUnexpectedAddressIsLoggedAndTheNormalLaunchRuns)
{
    launch();
    loop.advance(1);
    // Counted after the launch's own Load menu opening; the ignored address is expected to run the
    // normal launch once more.
    const int openings = startUp->loadMenuOpenings;
    SystemLogCapture log;
    application.openURL_options("mailto:someone@example.com");
    loop.advance(1);
    // The exact log text is checked, including its line breaks and the address as received.
    EXPECT_TRUE(log.contains("\nWARNING: activated with unexpected URL:\n\nmailto:someone@example.com\n\nURL was ignored."));
    EXPECT_EQ(startUp->loadMenuOpenings, openings + 1);
}

// Back from the background with a photo in the editor, the pending developer notice is offered,
// and shown only while the screen is idle.
TEST_F(StartUpGLTest, APendingNoticeIsShownOnReturnOnlyWhileTheScreenIsIdle)
{
    launch();
    loadPhoto();
    auto notices = controller->webNotificationManager();
    const Value notice = Value::dictionary({ { "uid", 7 }, { "type", "alert" }, { "title", "Hello" }, { "message", "News" } });
    auto shownAlert = [&] {
        return std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->topModalViewController());
    };
    // The same notice is offered twice: with unsaved changes it stays pending, and with none it is
    // shown as an alert.
    for (const bool busy : { true, false }) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        notices->setNotification(notice);
        application.enterBackground();
        application.enterForeground();
        // Edited again by the time the screen is back in its window.
        controller->editSession()->setHasUnsavedChanges(busy);
        loop.advance(0.1);
        // Waits for the notice manager's queue between loop turns, so the offer has been decided
        // before the alert is looked up.
        notices->waitForQueueForTesting();
        loop.advance(0.1);
        auto alert = shownAlert();
        EXPECT_EQ(bool(alert), !busy);
        EXPECT_EQ(bool(notices->notification()), busy) << "kept for a later offer while busy";
        if (alert) {
            EXPECT_EQ(alert->title(), "Hello");
        }
    }
}
