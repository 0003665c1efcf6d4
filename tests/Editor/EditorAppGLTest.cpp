/*
 * Tests that drive the editor through a simulated application lifecycle and simulated input. They
 * check how the application delegate hands activation states and URLs to the editor controller,
 * and how the controller builds and runs its collaborators. Each test works on the EditorAppTest
 * fixture's application, delegate, recording controller, run loop and temporary folder, and most
 * begin with launch() and, where a picture is needed, loadPhoto(). Many checks depend on timing:
 * some effects happen inside a callback, and others only after loop.runUntilIdle(), loop.runOnce()
 * or loop.advance() turns the main queue. The OpenGL gate and the data store's asynchronous write
 * queue are checked across the resign, background, foreground and terminate steps.
 */
#include "EditorTestSupport.h"

#include "CAEAGLLayer.h"
#include "FileURL.h"
#include "HUDManager.h"
#include "ImageAcquisitionManager.h"
#include "ModalManager.h"
#include "NSOperationQueue.h"
#include "NSUserDefaults.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "TouchGestureHandler.h"
#include "TouchSynthesizer.h"
#include "TransformFunctions.h"

#include <thread>

using namespace platform;
using namespace tavric::test;

namespace {

using Activation = RecordingEditorController::Activation;

// Shared URL that several lifecycle tests open and then expect to find, unchanged, in the
// controller's recorded activations.
const std::string photoURL = "file:///photos/a.jpg";

// Both fixtures are empty subclasses that only give the two groups of tests their own names over
// the shared fixture.
class ApplicationLifeCycleGLTest : public EditorAppTest { };
class EditorScreenGLTest : public EditorAppTest { };

} // namespace

// ---- The application delegate ---------------------------------------------------------------

TEST_F(ApplicationLifeCycleGLTest, LaunchHandsOnStateOneAtTheFirstBecomeActiveWithTheURLThatLaunchedIt)
{
    // Finishing launch sets up the window and the launching state (1) but defers the hand-on until
    // the first become-active.
    application.finishLaunching();
    EXPECT_EQ(delegate->activationState(), ActivationStateLaunching);
    ASSERT_TRUE(delegate->window());
    EXPECT_EQ(delegate->window()->rootViewController(), controller);
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_TRUE(controller->activations.empty()) << "finishing launch hands nothing on";

    // Several URLs before the first activation: the last one is the one handed on.
    application.openURL_options("file:///photos/first.jpg");
    // This second URL replaces the first while launch is held, so only photoURL appears in the
    // single activation expected below.
    application.openURL_options(photoURL);
    EXPECT_TRUE(controller->activations.empty()) << "held in state 1";
    // This call reaches become-active, and the next check runs before any queue turn, so the
    // launch activation must be made inside that callback.
    application.enterForeground();
    // Synchronously, within become-active.
    EXPECT_EQ(controller->activations, (std::vector<Activation> { { ActivationStateLaunching, photoURL } }));
    // Turning the queue shows that no deferred second call follows the launch hand-on, unlike the
    // interruption case in the next test.
    loop.runUntilIdle();
    EXPECT_EQ(controller->activations.size(), 1u) << "no state-0 call for the launch URL";
    EXPECT_EQ(delegate->activationState(), ActivationStateRunning);
    // Once handed on, the held URL is cleared, so a later activation does not repeat it.
    EXPECT_FALSE(delegate->activationURL());
}

TEST_F(ApplicationLifeCycleGLTest, AURLOpenedWhileActiveIsHandedOnOnceAndTheNextBecomeActiveHandsOnNothing)
{
    // launch() leaves the launch activation recorded, so clearing it leaves only what this test
    // triggers.
    launch();
    controller->activations.clear();
    application.openURL_options(photoURL);
    // While running, an opened URL is handed on at once with state 0 instead of being held for the
    // next activation.
    EXPECT_EQ(controller->activations, (std::vector<Activation> { { ActivationStateRunning, photoURL } }));
    EXPECT_FALSE(delegate->activationURL()) << "handed on, so no longer held";

    // An interruption that does not reach the background: on the next main-queue turn, (0, nil).
    delegate->applicationWillResignActive(application);
    delegate->applicationDidBecomeActive(application);
    // The (0, nil) call is queued rather than made inside didBecomeActive, so until the queue runs
    // only the earlier URL activation is recorded.
    EXPECT_EQ(controller->activations.size(), 1u) << "not inside the become-active callback";
    loop.runUntilIdle();
    EXPECT_EQ(controller->activations,
              (std::vector<Activation> { { ActivationStateRunning, photoURL }, { ActivationStateRunning, std::nullopt } }));
}

TEST_F(ApplicationLifeCycleGLTest, ReturnFromTheBackgroundHandsOnStateTwoWithTheURLThatBroughtItBack)
{
    launch();
    controller->activations.clear();
    // Entering the background moves the delegate to state 2, and a URL opened there is held.
    application.enterBackground();
    EXPECT_EQ(delegate->activationState(), ActivationStateBackground);
    application.openURL_options(photoURL);
    EXPECT_TRUE(controller->activations.empty()) << "held in state 2";
    application.enterForeground();
    // Unlike the first launch, a return from the background is not handed on inside become-active.
    EXPECT_TRUE(controller->activations.empty());
    // The state-2 activation with its URL arrives only on a queue turn, after which the delegate
    // is running again.
    loop.runUntilIdle();
    EXPECT_EQ(controller->activations, (std::vector<Activation> { { ActivationStateBackground, photoURL } }));
    EXPECT_EQ(delegate->activationState(), ActivationStateRunning);
}

TEST_F(ApplicationLifeCycleGLTest, EnteringTheBackgroundSavesTheSessionOnceAndOpensTheGLGateOnlyForTheSave)
{
    launch();
    loadPhoto();
    auto store = controller->dataStore();
    // This snapshot of presented frames lets the later checks tell whether drawView actually drew.
    const uint64_t framesBefore = framesPresented();

    EXPECT_TRUE(OpenGLUtils::canWeMakeOpenGLCalls()) << "active";
    application.enterBackground();
    // The recording controller notes, for each save, whether GL calls were allowed at that moment,
    // so a single true entry means one save with the gate open.
    EXPECT_EQ(controller->glAllowedDuringSave, (std::vector<bool> { true })) << "the save may use the GPU";
    EXPECT_FALSE(OpenGLUtils::canWeMakeOpenGLCalls()) << "prohibited again after the save";
    // The session is written asynchronously, so the write queue is drained before the stored
    // session is checked.
    DataStore::waitForAllAsyncWriteTasksToFinish();
    EXPECT_TRUE(store->hasValidLastSession()) << "the background save wrote a complete session";

    // While prohibited, the canvas draws nothing.
    canvas().drawView();
    EXPECT_EQ(framesPresented(), framesBefore);

    // A second enter-background without an activation between saves nothing.
    store->deleteCurrentSession();
    // Calling the delegate directly means no resign or become-active runs between the two
    // background entries.
    delegate->applicationDidEnterBackground(application);
    EXPECT_EQ(controller->glAllowedDuringSave.size(), 1u);
    EXPECT_FALSE(store->hasValidLastSession());

    // Will enter foreground opens the gate; the canvas draws again.
    application.enterForeground();
    EXPECT_TRUE(OpenGLUtils::canWeMakeOpenGLCalls());
    canvas().drawView();
    EXPECT_GT(framesPresented(), framesBefore);
    // This turn runs the deferred activation work, so the test ends with the delegate's queued
    // calls done.
    loop.runUntilIdle();
}

TEST_F(ApplicationLifeCycleGLTest, ResigningActiveSynchronisesTheDefaultsAndClosesTheGLGate)
{
    launch();
    // A changed default gives the synchronisation something to write to Preferences.plist in the
    // test folder.
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value("kept"), "SomeSettingKey");
    delegate->applicationWillResignActive(application);
    EXPECT_FALSE(OpenGLUtils::canWeMakeOpenGLCalls());
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "Preferences.plist")) << "written by the synchronisation";
    // An inversion while resigning active does nothing.
    loadPhoto();
    // Because the app has resigned active, this inversion records no undo step.
    controller->invertMask();
    EXPECT_FALSE(controller->editSession()->canUndo());
    // Becoming active and turning the queue return the app to the running state before the test
    // ends.
    delegate->applicationDidBecomeActive(application);
    loop.runUntilIdle();
}

// A desktop ends a program that is in the foreground; it still goes through the background, whose
// save runs, before will terminate, which returns once the writes have finished.
TEST_F(ApplicationLifeCycleGLTest, QuittingFromTheForegroundSavesThroughTheBackgroundFirst)
{
    launch();
    loadPhoto();
    // The capture collects log lines from here on, and the loop below keeps only the three
    // lifecycle steps.
    SystemLogCapture log;
    application.terminate();
    // Each step must appear only once in the filtered list, so this repeated quit must not run the
    // sequence again.
    application.terminate(); // a second signal while quitting
    std::vector<std::string> steps;
    for (const std::string& line : log.lines()) {
        if (line == "will resign active" || line == "did enter background" || line == "will terminate")
            steps.push_back(line);
    }
    EXPECT_EQ(steps, (std::vector<std::string> { "will resign active", "did enter background", "will terminate" }));
    // An empty write queue at this point means terminate waited for the background save's writes.
    EXPECT_EQ(DataStore::asyncWriteTasksQueue().operationCount(), 0u) << "the writes finished before will terminate returned";
    EXPECT_TRUE(controller->dataStore()->hasValidLastSession());
}

TEST_F(ApplicationLifeCycleGLTest, QuittingWaitsForBegunBackgroundTasksThenExpiresThoseStillRunning)
{
    launch();
    // A task that ends while the quit waits for it: not expired.
    const auto ending = application.beginBackgroundTaskWithExpirationHandler([] { ADD_FAILURE() << "expired"; });
    // The worker waits until terminate has begun and then ends the task from another thread while
    // terminate is waiting for it.
    std::thread worker([this, ending] {
        while (!application.isTerminating())
            std::this_thread::yield();
        application.endBackgroundTask(ending);
    });
    application.terminate();
    worker.join();
    EXPECT_EQ(application.backgroundTaskCount(), 0u);

    // A task that never ends is expired once the limit has passed (0 here).
    application.resetLifeCycleForTesting();
    application.enterForeground();
    loop.runUntilIdle();
    // With a limit of 0, the wait for the stuck task expires at once.
    delegate->setBackgroundTaskTimeLimit(0);
    int expired = 0;
    // The handler captures stuck by reference, so it reads the identifier assigned on the next
    // line when it runs during terminate.
    UIBackgroundTaskIdentifier stuck = UIBackgroundTaskInvalid;
    stuck = application.beginBackgroundTaskWithExpirationHandler([&] {
        ++expired;
        application.endBackgroundTask(stuck);
    });
    application.terminate();
    // The handler ran once and ended its own task, which leaves no background task counted.
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
}

TEST_F(ApplicationLifeCycleGLTest, TheMainInterfaceFileRefusesWhatItCannotMake)
{
    // The interface contents name classes by string, so the editor classes are registered before
    // any instantiation.
    MainInterfaceFile::registerEditorClasses();
    // The bundle's own file makes the delegate with the iPad controller and its canvas.
    auto shipped = MainInterfaceFile::instantiateFromMainBundle();
    ASSERT_TRUE(shipped);
    auto screen = std::dynamic_pointer_cast<IPadTavricViewController>(shipped->mainViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->interactionMode(), -1) << "decoded with the sentinel";
    EXPECT_TRUE(std::dynamic_pointer_cast<IPadMainEditorView>(screen->glView()));
    EXPECT_TRUE(screen->toolBar());

    struct Case {
        const char* what;
        Value contents;
    };
    // Starts from a working recording interface and replaces only the editorScreen object, so each
    // case differs from a valid file in one place.
    auto withScreen = [](Value screenDescription) {
        Value contents = recordingInterface();
        (*(*contents.asDictionary())["Objects"].asDictionary())["editorScreen"] = std::move(screenDescription);
        return contents;
    };
    // Each case should be rejected: no delegate, unknown classes, an outlet naming no object, an
    // outlet to an object of the wrong class, and an outlet back to its own object.
    const Case cases[] = {
        { "no delegate", Value::dictionary() },
        { "unknown delegate class",
          Value::dictionary({ { "ApplicationDelegate", Value::dictionary({ { "class", "NoSuchDelegate" } }) } }) },
        { "unknown object class", withScreen(Value::dictionary({ { "class", "NoSuchController" } })) },
        { "outlet to a missing object",
          withScreen(Value::dictionary(
              { { "class", "IPadTavricViewController" }, { "outlets", Value::dictionary({ { "glView", "nowhere" } }) } })) },
        { "canvas of the wrong class",
          withScreen(Value::dictionary(
              { { "class", "IPadTavricViewController" }, { "outlets", Value::dictionary({ { "glView", "toolbar" } }) } })) },
        { "outlets in a cycle",
          withScreen(Value::dictionary({ { "class", "IPadTavricViewController" },
                                         { "outlets", Value::dictionary({ { "glView", "editorScreen" } }) } })) },
    };
    // A fresh log capture for each case ties the non-empty check to that case's own explanation.
    for (const Case& c : cases) {
        SystemLogCapture log;
        EXPECT_FALSE(MainInterfaceFile::instantiate(c.contents)) << c.what;
        EXPECT_FALSE(log.lines().empty()) << c.what << ": said why";
    }
}

// ---- The editor screen controller -------------------------------------------------------------

TEST_F(EditorScreenGLTest, LoadingTheViewBuildsTheObjectGraphInItsOrder)
{
    // Before launch the mode is still -1, so the later check shows that the first mode set during
    // loading took effect.
    EXPECT_EQ(controller->interactionMode(), -1);
    // The log is captured across launch so the loop below can look for any collaborator that
    // reports being made.
    SystemLogCapture log;
    launch();
    auto session = controller->editSession();
    auto handler = controller->gestureHandler();
    ASSERT_TRUE(controller->dataStore() && session && handler);
    // The session reaches the data store through a weak reference, so lock() is compared with the
    // controller's own store.
    EXPECT_EQ(session->dataStore().lock(), controller->dataStore());
    EXPECT_EQ(canvas().editSession(), session);
    EXPECT_EQ(canvas().gestureHandler(), handler);
    // Comparing pointers through the delegate interface type checks that the controller itself is
    // the tap delegate.
    EXPECT_EQ(handler->tapDelegate().get(), static_cast<TouchGestureHandlerTapDelegate*>(controller.get()));
    ASSERT_TRUE(controller->hudManager());
    EXPECT_EQ(controller->hudManager()->displayView(), controller->view());
    ASSERT_TRUE(controller->modalManager());
    EXPECT_EQ(AlertManager::sharedAlertManager().modalManager(), controller->modalManager());
    ASSERT_TRUE(controller->imageAcquisitionManager());
    EXPECT_EQ(controller->imageAcquisitionManager()->delegate().get(),
              static_cast<ImageAcquisitionDelegate*>(controller.get()));
    // Every collaborator is made; none is reported missing.
    EXPECT_TRUE(controller->emailComposer());
    ASSERT_TRUE(controller->exportManager());
    EXPECT_TRUE(controller->flickrManager());
    EXPECT_TRUE(controller->dropboxManager());
    ASSERT_TRUE(controller->webNotificationManager());
    // Collects each collaborator name whose log line starts with that name and contains ":
    // making", and expects none.
    std::vector<std::string> seams;
    for (const std::string& line : log.lines()) {
        for (const char* name : { "EmailComposer", "FlickrManager", "DropboxManager", "ExportManager" }) {
            if (line.starts_with(name) && line.find(": making") != std::string::npos)
                seams.push_back(name);
        }
    }
    EXPECT_TRUE(seams.empty());
    // Nothing reaches the canvas's painting or transforms until a photo is ready.
    EXPECT_FALSE(handler->paintDelegate());
    EXPECT_FALSE(handler->transformDelegate());
    // The first mode after loading takes effect: painting, strokes bring the colour back.
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
    // Recognition mode 1 goes with the painting modes and 0 with navigate, as the next test shows.
    EXPECT_EQ(handler->recognitionMode(), 1);
    EXPECT_TRUE(session->drawingErasesAlpha());
    EXPECT_TRUE(controller->viewHasAppeared());
    EXPECT_FALSE(canvas().inBackground());

    loadPhoto();
    EXPECT_EQ(handler->paintDelegate().get(), static_cast<TouchGestureHandlerPaintDelegate*>(&canvas()));
    EXPECT_EQ(handler->transformDelegate().get(), static_cast<TouchGestureHandlerTransformDelegate*>(&canvas()));
}

TEST_F(EditorScreenGLTest, ModesSetTheRecognitionAndTheBrushAndTheTapsSwitchAndFit)
{
    launch();
    loadPhoto();
    auto session = controller->editSession();
    auto handler = controller->gestureHandler();
    int announced = 0;
    // The observer counts every announced change of interactionMode. The resulting count of 4 is
    // the two double taps, grey, then navigate.
    auto observation = controller->addObserverForKeyPath("interactionMode", KeyValueObservable::None,
                                                         [&](const std::string&, bool) { ++announced; });
    // Setting the current mode again announces nothing.
    controller->setInteractionMode(InteractionModeColor);
    EXPECT_EQ(announced, 0) << "the current mode again changes nothing";

    // In a painting mode, a double tap toggles between colour and grey, and only colour makes
    // drawing erase alpha.
    controller->doubleTap();
    EXPECT_EQ(controller->interactionMode(), InteractionModeGrey);
    EXPECT_FALSE(session->drawingErasesAlpha());
    EXPECT_EQ(handler->recognitionMode(), 1);
    controller->doubleTap();
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
    EXPECT_TRUE(session->drawingErasesAlpha());

    controller->setInteractionMode(InteractionModeGrey);
    controller->setInteractionMode(InteractionModeNavigate);
    EXPECT_EQ(handler->recognitionMode(), 0);
    EXPECT_FALSE(session->drawingErasesAlpha()) << "navigating leaves the brush as it was";
    controller->doubleTap();
    // The double tap does not change the mode while navigating.
    EXPECT_EQ(controller->interactionMode(), InteractionModeNavigate) << "the double tap leaves mode 2";
    EXPECT_EQ(announced, 4);

    // Single and three-finger taps do nothing; the two-finger tap fits the picture, animated.
    canvas().applyToViewTransform(CGAffineTransformMakeTranslation(40, 10));
    canvas().setViewIsFitToImage(false);
    controller->singleTap();
    controller->threeFingerTap();
    EXPECT_FALSE(canvas().viewIsFitToImage());
    controller->twoFingerTap();
    // The fit is animated, so loop time is advanced before the flag is checked.
    loop.advance(0.2);
    EXPECT_TRUE(canvas().viewIsFitToImage());
}

TEST_F(EditorScreenGLTest, FinishingASessionSetupRunsItsStepsInOrder)
{
    launch();
    loadPhoto();
    // Grey mode, an offset view and a displayed HUD are the state that finishSessionSetup is
    // expected to reset.
    controller->setInteractionMode(InteractionModeGrey);
    canvas().applyToViewTransform(CGAffineTransformMakeTranslation(40, 10));
    canvas().setViewIsFitToImage(false);
    controller->hudManager()->displayMessageHUDWithText("Loading");
    ASSERT_TRUE(controller->hudManager()->isHUDBeingDisplayed());
    const uint64_t frames = framesPresented();

    controller->finishSessionSetup();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("LastLaunchedVersionKey"), "20261213")
        << "the launched version counts as seen";
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
    EXPECT_TRUE(canvas().viewIsFitToImage()) << "fitted at once";
    EXPECT_GT(framesPresented(), frames) << "redrawn";
    // The colour-to-grey fade: colour first, grey once it has run.
    EXPECT_EQ(controller->editSession()->colorToGrayFadeValue(), 0.0f);
    loop.advance(2);
    EXPECT_EQ(controller->editSession()->colorToGrayFadeValue(), 1.0f);
}

TEST_F(EditorScreenGLTest, UndoAndInversionRedrawOnlyWhenTheyChangeSomething)
{
    launch();
    loadPhoto();
    const uint64_t frames = framesPresented();
    // With nothing to undo, undo presents no frame.
    controller->undo();
    EXPECT_EQ(framesPresented(), frames) << "nothing to undo: no redraw";
    controller->invertMask();
    EXPECT_TRUE(controller->editSession()->canUndo());
    EXPECT_GT(framesPresented(), frames);
    // Undo removes the single inversion step, leaving nothing more to undo.
    controller->undo();
    EXPECT_FALSE(controller->editSession()->canUndo());
}

TEST_F(EditorScreenGLTest, SavingWithoutOverlayCopiesTheSessionOnlyWhenThereIsOne)
{
    launch();
    // Without a loaded photo there is no session to save, so the call returns false.
    EXPECT_FALSE(controller->saveSessionNoHUD()) << "no photo yet";
    loadPhoto();
    EXPECT_TRUE(controller->saveSessionNoHUD());
    // The store rescans before counting, so the session just copied is listed.
    controller->dataStore()->detectSavedSessions();
    EXPECT_EQ(controller->dataStore()->allSavedSessions().size(), 1u);
}

TEST_F(EditorScreenGLTest, AFileURLHandedOnOpensThePhotoThroughTheDataRoad)
{
    // The name, with a space and a non-ASCII letter, exercises the path's conversion to a file URL
    // and back.
    const auto photo = folder.path() / "a photo é.jpg";
    std::filesystem::copy_file(testDataDirectory() / "../Resources/Photos/sample.jpg", photo);
    application.finishLaunching();
    application.openURL_options(fileURLWithPath(photo.string()));
    application.enterForeground();
    // The bytes are decoded off the main thread; the session is set up when the result comes back.
    for (int turn = 0; turn < 600 && !controller->editSession()->isReadyForDrawing(); ++turn)
        loop.runOnce(0.1);
    EXPECT_TRUE(controller->editSession()->isReadyForDrawing());
    // Advancing two seconds lets the setup steps finish before the mode is checked.
    loop.advance(2);
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
}

// Input that reaches the canvas while the session holds no picture (cleared, or a restore that
// failed) is dropped: nothing is painted and nothing breaks.
TEST_F(EditorScreenGLTest, PaintAndTransformsAreIgnoredWhileTheSessionIsNotReady)
{
    launch();
    loadPhoto();
    auto session = controller->editSession();
    auto window = delegate->window();
    // Clearing the session leaves no picture, so the session is not ready for drawing.
    session->clearSession();
    ASSERT_FALSE(session->isReadyForDrawing());
    TouchSynthesizer touches(window);
    // A one-finger drag of six 20-point steps, one frame apart, would paint a stroke if paint
    // input were accepted.
    touches.down(0, CGPointMake(300, 300));
    for (int i = 1; i <= 6; ++i) {
        touches.move(0, CGPointMake(300 + 20 * i, 300));
        loop.advance(1.0 / 60);
    }
    touches.up(0);
    loop.advance(0.5);
    // No undo step after the drag means the stroke painted nothing.
    EXPECT_FALSE(session->canUndo());
    // Two fingers: a pan and pinch.
    const CGAffineTransform before = canvas().viewTransform();
    // The two fingers move apart and shift down together, so the gesture is both a pinch and a
    // pan.
    touches.downAll({ CGPointMake(300, 300), CGPointMake(500, 300) });
    touches.moveAll({ { 0, CGPointMake(250, 320) }, { 1, CGPointMake(560, 320) } });
    loop.advance(1.0 / 60);
    touches.upAll();
    loop.advance(0.5);
    const CGAffineTransform after = canvas().viewTransform();
    // All six transform fields are compared, so any change of scale, rotation or offset fails the
    // test.
    EXPECT_EQ((std::vector<double> { after.a, after.b, after.c, after.d, after.tx, after.ty }),
              (std::vector<double> { before.a, before.b, before.c, before.d, before.tx, before.ty }));
}

// The browser setting is read once at launch: the Load menu's photo row and the intake follow it.
TEST_F(ApplicationLifeCycleGLTest, OwnPhotoBrowserKeyChoosesTheOwnBrowserAndItsMomentWalkAtLaunch)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The destructor resets the picker setting, the key and the shared library even when an
    // assertion ends the test early.
    struct Restore {
        ~Restore()
        {
            MainViewController::setUsesSystemPhotoPicker(true);
            NSUserDefaults::standardUserDefaults().removeObjectForKey(MainViewController::ownPhotoBrowserKey);
            setSharedPicturesLibraryForTesting(nullptr);
        }
    } restore;
    // A pictures library rooted in the test folder, with no file-event thread, stands in as the
    // shared library.
    setSharedPicturesLibraryForTesting(PicturesLibrary::libraryAtRoot((folder / "Pictures").string(), PicturesLibrary::FileEventThread::None));
    // The key is set before launch because the setting is read only at launch.
    defaults.setBool_forKey(true, MainViewController::ownPhotoBrowserKey);
    launch();
    EXPECT_FALSE(MainViewController::usesSystemPhotoPicker());
    EXPECT_FALSE(controller->photoPickerOpensModally()) << "the row shows a disclosure indicator";
    EXPECT_TRUE(controller->imageAcquisitionManager()->momentPrefetcher());

    // Changed while running: nothing changes until the next launch.
    defaults.setBool_forKey(false, MainViewController::ownPhotoBrowserKey);
    EXPECT_FALSE(MainViewController::usesSystemPhotoPicker());
    // Reading the setting explicitly applies the changed key as the next launch would.
    MainViewController::readPhotoBrowserSettingAtLaunch();
    EXPECT_TRUE(MainViewController::usesSystemPhotoPicker());
}

// The keyboard zooms the photo about the middle of its area, in steps, within the smallest zoom
// a pinch reaches; Ctrl+0 fits it as a two-finger tap does.
TEST_F(EditorScreenGLTest, ZoomKeysScaleThePhotoAboutItsCentreWithinTheBoundsAndCtrlZeroFits)
{
    launch();
    loadPhoto();
    // Key input is sent through the shared application, and this local name shadows the fixture's
    // member.
    auto& application = UIApplication::sharedApplication();
    const CGAffineTransform fit = canvas().transformToFitContentToView();
    const QMSize content = controller->editSession()->fitTextureContentSize();
    // The middle of the content mapped through the fit transform is the screen point that keyboard
    // zoom should keep fixed.
    const CGPoint centre = CGPointApplyAffineTransform({ double(content.width) / 2, double(content.height) / 2 }, fit);
    const double fitScale = affine_transform_scale(fit);

    ASSERT_TRUE(application.sendKeyInput("=", UIKeyModifierControl));
    EXPECT_NEAR(affine_transform_scale(canvas().viewTransform()), fitScale * IPadTavricViewController::keyZoomStep, 1e-4);
    EXPECT_FALSE(canvas().viewIsFitToImage());
    const CGPoint stays = CGPointApplyAffineTransform({ double(content.width) / 2, double(content.height) / 2 },
                                                      canvas().viewTransform());
    EXPECT_NEAR(stays.x, centre.x, 1e-3);
    EXPECT_NEAR(stays.y, centre.y, 1e-3);
    // Plus without a modifier zooms in, and both minus keys zoom out, so two steps in and two out
    // return to the fit scale.
    ASSERT_TRUE(application.sendKeyInput("+", 0));
    ASSERT_TRUE(application.sendKeyInput("-", UIKeyModifierControl));
    ASSERT_TRUE(application.sendKeyInput("-", 0));
    EXPECT_NEAR(affine_transform_scale(canvas().viewTransform()), fitScale, 1e-4);

    // Forty zoom-out steps go past the range, so the scale stops at the canvas's smallest zoom.
    for (int i = 0; i < 40; ++i)
        application.sendKeyInput("-", 0);
    EXPECT_NEAR(affine_transform_scale(canvas().viewTransform()), canvas().minZoomFactor(), 1e-4) << "held at the smallest";
    // Eighty zoom-in steps reach the upper bound of largestKeyZoomOverFit times the fit scale,
    // checked to a looser tolerance.
    for (int i = 0; i < 80; ++i)
        application.sendKeyInput("=", UIKeyModifierShift);
    EXPECT_NEAR(affine_transform_scale(canvas().viewTransform()), fitScale * IPadTavricViewController::largestKeyZoomOverFit,
                1e-2);

    ASSERT_TRUE(application.sendKeyInput("0", UIKeyModifierControl));
    // Ctrl+0 fits with an animation, so half a second of loop time passes before the check.
    loop.advance(0.5);
    EXPECT_TRUE(canvas().viewIsFitToImage());
    EXPECT_NEAR(affine_transform_scale(canvas().viewTransform()), fitScale, 1e-4);
}
