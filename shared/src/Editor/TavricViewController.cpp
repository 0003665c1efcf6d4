#include "TavricViewController.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "BackgroundWarmUp.h"
#include "DataStore.h"
#include "DispatchQueue.h"
#include "FileURL.h"
#include "FlickrManager.h"
#include "HandedPhotoFile.h"
#include "HUDManager.h"
#include "ImageAcquisitionManager.h"
#include "InterfaceCoder.h"
#include "MainEditorView.h"
#include "NSBundle.h"
#include "NSBundleAdditions.h"
#include "NSFileManager.h"
#include "NSOperationQueue.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "OpenGLUtils.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"
#include "TouchGestureHandler.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UIToolbar.h"
#include "URLScheme.h"
#include "UserActionStatistics.h"
#include "WebNotificationManager.h"

#include <limits>


using namespace platform;

namespace {

constexpr std::string_view logCategory = "editor";
constexpr const char* lastLaunchedVersionKey = "LastLaunchedVersionKey";
constexpr const char* savedSessionSchemeVersionKey = "SavedSessionSchemeVersion";
constexpr const char* showLoupeKey = "ShowLoupeKey";
constexpr const char* userSpeaksJapaneseKey = "userSpeaksJapanese";
// The layout of the session folders this version writes.
constexpr int64_t currentSessionScheme = 4;

} // namespace

void TavricViewController::markLaunchedBefore()
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    if (defaults.objectForKey(savedSessionSchemeVersionKey).isNull())
        defaults.setInteger_forKey(currentSessionScheme, savedSessionSchemeVersionKey);
    storeCurrentVersionAsLastLaunched();
}

void TavricViewController::initWithCoder(const InterfaceCoder&) { m_interactionMode = -1; }

void TavricViewController::setupHandlersAndManagers()
{
    auto self = std::static_pointer_cast<TavricViewController>(shared_from_this());
    m_dataStore = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>());
    m_editSession = TavricEditSession::initWithDataStore(m_dataStore);
    m_editSession->setAnimationController(m_glView);
    m_glView->setEditSession(m_editSession);
    m_gestureHandler = TouchGestureHandler::initWithEditorView(m_glView);
    m_gestureHandler->setTapDelegate(std::static_pointer_cast<TouchGestureHandlerTapDelegate>(self));
    m_glView->setGestureHandler(m_gestureHandler);
    // Painting and transforms reach the canvas once there is a picture to paint on.
    std::weak_ptr<TouchGestureHandler> weakHandler = m_gestureHandler;
    std::weak_ptr<MainEditorView> weakCanvas = m_glView;
    std::weak_ptr<TavricEditSession> weakSession = m_editSession;
    m_readyForDrawingObservation = m_editSession->addObserverForKeyPath(
        "isReadyForDrawing", KeyValueObservable::None, [weakHandler, weakCanvas, weakSession](const std::string&, bool) {
            auto handler = weakHandler.lock();
            auto canvas = weakCanvas.lock();
            auto session = weakSession.lock();
            if (!handler || !canvas || !session || !session->isReadyForDrawing())
                return;
            handler->setTransformDelegate(canvas);
            handler->setPaintDelegate(canvas);
        });
    m_hudManager = HUDManager::initWithMainViewController(self);
    MainViewController::setupHandlersAndManagers();
}

void TavricViewController::viewDidLoad()
{
    MainViewController::viewDidLoad();
    initUIEnabledStates();
    setInteractionMode(InteractionModeColor);
}

void TavricViewController::viewDidAppear(bool animated)
{
    MainViewController::viewDidAppear(animated);
    // The canvas redraws as it resumes: it takes its size first.
    if (auto view = viewIfLoaded())
        view->layoutIfNeeded();
    if (m_glView)
        m_glView->setInBackground(false);
}

void TavricViewController::viewDidDisappear(bool animated)
{
    MainViewController::viewDidDisappear(animated);
    if (m_glView)
        m_glView->setInBackground(true);
}

void TavricViewController::setInteractionMode(int32_t mode)
{
    if (mode == m_interactionMode)
        return;
    willChangeValueForKey("interactionMode");
    m_interactionMode = mode;
    if (m_gestureHandler)
        m_gestureHandler->setRecognitionMode(mode == InteractionModeNavigate ? 0 : 1);
    if (m_editSession && mode != InteractionModeNavigate)
        m_editSession->setDrawingErasesAlpha(mode != InteractionModeGrey);
    didChangeValueForKey("interactionMode");
}

void TavricViewController::twoFingerTap()
{
    if (m_glView)
        m_glView->fitView();
}

void TavricViewController::acquisitionManagerDidAcquireImage_withMetadata(const std::shared_ptr<Image>& image,
                                                                          const Value& metadata)
{
    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    replaceSessionOnceUnsavedWorkIsDealtWith([weakSelf, image, metadata] {
        auto self = weakSelf.lock();
        if (!self || !self->m_editSession)
            return;
        self->m_editSession->loadNewImage_withMetadata_onCompletion(image, metadata, [weakSelf] {
            if (auto self = weakSelf.lock())
                self->finishSessionSetup();
        });
    });
}

void TavricViewController::acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(
    const Data& data, int32_t orientation, const std::optional<std::string>& extension)
{
    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    auto load = [weakSelf, orientation, extension = extension.value_or("")](const Data& bytes) {
        auto self = weakSelf.lock();
        if (!self || !self->m_editSession)
            return;
        const bool loaded = self->m_editSession->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
            bytes, orientation, extension, [weakSelf] {
                if (auto self = weakSelf.lock())
                    self->finishSessionSetup();
            });
        // Bytes whose header read but whose pixels did not: the current photo stays, and the user
        // is told why nothing else came. A load that was not tried at all has no reason to give.
        const std::string& reason = self->m_editSession->loadFailureReason();
        if (!loaded && !reason.empty()) {
            SystemLog::notice(logCategory, "the photo could not be loaded; the current photo stays: ", reason);
            if (self->m_imageAcquisitionManager)
                self->m_imageAcquisitionManager->presentAlertForImageThatDidNotDecode(reason);
        }
    };
    if (!m_editSession->hasUnsavedChanges()) {
        load(data);
        return;
    }
    // Copied only to wait for the answer; shared, so that both answers hold the one copy.
    auto bytes = std::make_shared<const Data>(data);
    replaceSessionOnceUnsavedWorkIsDealtWith([load, bytes] { load(*bytes); });
}

void TavricViewController::replaceSessionOnceUnsavedWorkIsDealtWith(std::function<void()> replace)
{
    // Whatever the photo's source, the work in hand is not replaced unasked. Left unanswered,
    // the question drops the photo.
    if (m_imageAcquisitionManager)
        m_imageAcquisitionManager->checkForUnsavedAndPerformBlock(std::move(replace));
    else
        replace();
}

void TavricViewController::dontSaveOriginalPhoto()
{
    m_glView->fitViewWithDuration_timingFunction(0, nullptr);
    m_glView->drawView();
}

void TavricViewController::finishSessionSetup()
{
    MainViewController::finishSessionSetup();
    if (m_hudManager)
        m_hudManager->dismissHUD();
    setInteractionMode(InteractionModeColor);
    m_glView->fitViewWithDuration_timingFunction(0, nullptr);
    m_editSession->scheduleColorToGrayFade();
    m_glView->drawView();
    SystemLog::info(logCategory, "the session is set up");
}

void TavricViewController::invertMask()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    m_editSession->invertMask();
    m_glView->drawView();
    logAnalyticsEvent("InvertMask");
}

void TavricViewController::undo()
{
    if (!m_editSession->canUndo())
        return;
    m_editSession->undo();
    m_glView->drawView();
}

void TavricViewController::showRubylithExplanationIfNecessary()
{
    if (UIDevice::currentDevice().userInterfaceIdiom() != UIDevice::UserInterfaceIdiom::Pad)
        return;
    // Only for a user new to the mode: one who has used it or watched the tutorial knows it,
    // and an installation older than the statistics cannot tell.
    const auto& statistics = UserActionStatistics::sharedUserActionStatistics();
    if (statistics.occurrencesOfUserAction("rubylithMode") > 0 || statistics.occurrencesOfUserAction("watchedMovie") > 0
        || statistics.wasAppInstalledBeforeThisClassExisted())
        return;
    AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(
        NSLocalizedString("Red Mask Mode"),
        NSLocalizedString("This mode makes it easy to see what you have colored already and which parts you have missed.\n\n"
                          "While this mode is active, regions of the image that you have colored in will be shown in red.\n\n"
                          "Note that this red overlay is just a visual aid. The final saved image will be black & white with "
                          "selected regions in their original color."));
}

void TavricViewController::activateWithState_url_options(int32_t state, const std::optional<std::string>& url,
                                                         const Value& options)
{
    SystemLog::info(logCategory, "activated in state ", std::to_string(state));
    if (state == ActivationStateLaunching || state == ActivationStateBackground)
        serverRefresh();
    if (m_toolBar)
        m_toolBar->setUserInteractionEnabled(true);
    if ((state == ActivationStateRunning || state == ActivationStateBackground) && m_glView)
        m_glView->drawView();

    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    if (state == ActivationStateLaunching) {
        m_launchRestorePending = true;
        auto& defaults = NSUserDefaults::standardUserDefaults();
        // A value of another type than text names no version: taken as a first run.
        const std::optional<std::string> last = defaults.stringForKey(lastLaunchedVersionKey);
        if (last) {
            applyUpgradeFixesFromVersion(*last);
        } else if (defaults.objectForKey(savedSessionSchemeVersionKey).isNull()) {
            // A first run has no sessions to bring up to date. A scheme already recorded means
            // sessions of an earlier run (the version's record is damaged): they still migrate.
            // Written by the program once its first frame is on screen (or when it resigns active).
            defaults.setInteger_forKey(currentSessionScheme, savedSessionSchemeVersionKey);
        }
        int64_t scheme = defaults.integerForKey(savedSessionSchemeVersionKey);
        if (scheme < 0 || scheme > std::numeric_limits<int32_t>::max())
            scheme = 0;
        if (scheme != currentSessionScheme) {
            RunLoop::main().post([weakSelf, scheme] {
                if (auto self = weakSelf.lock())
                    self->migrateSessionsFromScheme(int32_t(scheme));
            });
        }
        // The launch's restore of the last session, in the turn below, has the processor and the
        // memory to itself: the background warm-up, which would compile and allocate beside it,
        // starts after that turn. A road that waits for the user (notes, the tutorial, a question)
        // lets it start then too.
        auto warmUpHold = BackgroundWarmUp::shared().holdStart();
        RunLoop::main().post([weakSelf, last, warmUpHold] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            std::weak_ptr<TavricViewController> again = self;
            self->showLocalizationWarningIfNecessaryThenContinueWithBlock([again, last] {
                if (auto self = again.lock())
                    self->startAppWithCurrentVersion_lastLaunchedVersion(bundleVersion(), last);
            });
        });
    }
    if (state == ActivationStateBackground) {
        prohibitDeveloperNotifications(false);
        if (!url)
            normalProgramLaunch();
    }

    if (url) {
        if (auto path = pathOfFileURL(*url)) {
            openImageFileAtPath(*path);
        } else if (!handleActivationURL_withOptions(*url, options)) {
            // Only its scheme and path: an unrecognised sign-in callback still carries its code.
            SystemLog::notice(logCategory, "\nWARNING: activated with unexpected URL:\n\n", urlSchemeAndPath(*url),
                              "\n\nURL was ignored.");
            normalProgramLaunch();
        }
    } else {
        // Back without a login callback: a photo-sharing login that waits for one is over.
        if (m_flickrManager && m_flickrManager->canHandleAuthorizationURL())
            m_flickrManager->cancelAuthorizationURLHandling();
    }
}

void TavricViewController::applyUpgradeFixesFromVersion(const std::string& last)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Older versions showed no loupe; whoever never chose one keeps it that way.
    if (WebNotificationManager::compareVersions(last, "20131101") < 0 && !defaults.hasPersistentValueForKey(showLoupeKey)) {
        if (m_glView)
            m_glView->setShowLoupe(false);
        defaults.setBool_forKey(false, showLoupeKey);
        defaults.synchronize();
    }
    const bool pad = UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad;
    if (pad && (last == "20120829" || last == "20121017") && m_dataStore) {
        const int32_t sessions = TavricSavedSession::resetSavedManipSettingsInAllSessionsInDataStore(*m_dataStore);
        const std::string count = sessions <= 10
            ? std::to_string(sessions)
            : AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(float(sessions),
                                                                                    { 10, 15, 20, 30, 40, 50, 75, 100 });
        logAnalyticsEvent("upgradedSessionsFromV1.9.x", Value::dictionary({ { "numSessions", Value(count) } }));
    }
}

void TavricViewController::migrateSessionsFromScheme(int32_t scheme)
{
    auto& application = UIApplication::sharedApplication();
    const UIBackgroundTaskIdentifier task = application.beginBackgroundTaskWithExpirationHandler(nullptr);
    if (!m_migrationQueue) {
        m_migrationQueue = std::make_shared<NSOperationQueue>();
        m_migrationQueue->setName("SessionMigration");
    }
    // The store lives as long as the operation needs it, whatever happens to the screen.
    std::shared_ptr<DataStore> store = m_dataStore;
    m_migrationQueue->addOperationWithBlock([store, scheme, task] {
        if (store)
            TavricSavedSession::migrateSessionsFromSchemaVersion_inDataStore(scheme, *store);
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setInteger_forKey(currentSessionScheme, savedSessionSchemeVersionKey);
        defaults.synchronize();
        UIApplication::sharedApplication().endBackgroundTask(task);
    });
}

void TavricViewController::showLocalizationWarningIfNecessaryThenContinueWithBlock(std::function<void()> continuation)
{
    const std::string native = NSBundleAdditions::usersNativeLanguageCode();
    const std::string active = NSBundleAdditions::activeLocalizationCode();
    if (NSUserDefaults::standardUserDefaults().boolForKey(userSpeaksJapaneseKey) || active != "ja" || active == native) {
        if (continuation)
            continuation();
        return;
    }
    // Shown as written: whoever reads this may not read the language the rest is shown in.
    std::string settingsApp = "Settings", path = "\"General\" > \"Language & Region\"";
    if (native == "de") {
        settingsApp = "Einstellungen";
        path = "\"Allgemein\" > \"Sprache & Region\"";
    }
    const std::string message = "Text in the app is currently displayed in Japanese, because you have Japanese configured "
                                "as a preferred language in iOS, ranked above English.\nIf you do not speak Japanese, "
                                "please open the \"" + settingsApp + "\" app, navigate to " + path
        + " and remove Japanese from your list of preferred languages.";
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle("Do you speak Japanese?", message,
                                                                                   UIAlertControllerStyle::Alert);
    auto shared = std::make_shared<std::function<void()>>(std::move(continuation));
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("I do speak Japanese", UIAlertActionStyle::Default,
                                                                  [shared](UIAlertAction&) {
                                                                      auto& defaults = NSUserDefaults::standardUserDefaults();
                                                                      defaults.setBool_forKey(true, userSpeaksJapaneseKey);
                                                                      if (*shared)
                                                                          (*shared)();
                                                                  }));
    alert->addAction(UIAlertAction::actionWithTitle_style_handler("OK, I will do that", UIAlertActionStyle::Default,
                                                                  [shared](UIAlertAction&) {
                                                                      if (*shared)
                                                                          (*shared)();
                                                                  }));
    presentViewController_animated_completion(alert, true, nullptr);
}

void TavricViewController::tearDown()
{
    m_photosAwaitingLaunchRestore.clear();
    m_readyForDrawingObservation.reset();
    MainViewController::tearDown();
}

// ---- Opening a photo file the application was handed ----

std::shared_ptr<void> TavricViewController::markHandedPhotoOpening()
{
    ++m_handedPhotosOpening;
    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    auto end = [weakSelf] {
        if (auto self = weakSelf.lock())
            --self->m_handedPhotosOpening;
    };
    // The mark may go on the reading queue; the count is the main thread's.
    return std::shared_ptr<void>(nullptr, [end](void*) {
        if (RunLoop::isMainThread())
            end();
        else
            RunLoop::main().post(end);
    });
}

void TavricViewController::openImageFileAtPath(const std::string& path)
{
    if (!m_handedFileQueue)
        m_handedFileQueue = DispatchQueue::makeSerial("HandedPhotoFiles");
    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    m_handedFileQueue->async([weakSelf, path, opening = markHandedPhotoOpening()]() mutable {
        auto file = std::make_shared<HandedPhotoFile>(HandedPhotoFile::readAtPath(path));
        // Posted from one serial queue, the files reach the main thread in the order handed.
        RunLoop::main().post([weakSelf, file, opening = std::move(opening)] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (!file->isPhoto()) {
                SystemLog::notice(logCategory, "the file handed to the application was ignored: it ", file->refusal());
                return;
            }
            self->startWithHandedFile(file);
        });
    });
}

void TavricViewController::startWithImage(Data data, std::string fileExtension)
{
    // Shared, so that the question's answers can hold the bytes without copying them.
    auto bytes = std::make_shared<const Data>(std::move(data));
    startWithPhoto([bytes, fileExtension = std::move(fileExtension)](TavricEditSession& session) {
        return session.loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(*bytes, 0, fileExtension,
                                                                                                       nullptr);
    });
}

void TavricViewController::startWithHandedFile(std::shared_ptr<HandedPhotoFile> file)
{
    // The file is read again from its descriptor, by the decoder, so that its bytes are never held
    // whole beside the pixels.
    startWithPhoto([file = std::move(file)](TavricEditSession& session) {
        return session.loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(
            file->examinedFilePath(), 0, file->fileExtension(), nullptr);
    });
}

void TavricViewController::launchRestoreHasRun()
{
    m_launchRestorePending = false;
    std::vector<std::function<void()>> waiting = std::move(m_photosAwaitingLaunchRestore);
    m_photosAwaitingLaunchRestore.clear();
    for (const auto& open : waiting)
        open();
}

void TavricViewController::startWithPhoto(std::function<bool(TavricEditSession&)> loadPhoto)
{
    if (!m_editSession)
        return;
    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    if (m_launchRestorePending && !m_editSession->isReadyForDrawing() && m_dataStore && m_dataStore->hasValidLastSession()) {
        SystemLog::info(logCategory, "the handed photo waits for the launch to restore the last session");
        m_photosAwaitingLaunchRestore.push_back([weakSelf, loadPhoto = std::move(loadPhoto), opening = markHandedPhotoOpening()] {
            if (auto self = weakSelf.lock())
                self->startWithPhoto(loadPhoto);
        });
        return;
    }
    // The photo counts as opening until it has loaded or failed; a load that never runs (the
    // question left, a save that failed) ends the count when it is dropped.
    auto opening = std::make_shared<std::shared_ptr<void>>(markHandedPhotoOpening());
    auto load = [weakSelf, loadPhoto = std::move(loadPhoto), opening] {
        if (auto self = weakSelf.lock())
            self->loadHandedPhoto(loadPhoto);
        opening->reset();
    };
    // A file can arrive while the user is painting: the work in hand is not replaced unasked. The
    // question shows its own overlay and waits a turn before it loads; left unanswered or ended
    // by a failed save, it drops the load and with it the opening mark.
    if (m_editSession->hasUnsavedChanges() && m_imageAcquisitionManager) {
        m_imageAcquisitionManager->checkForUnsavedAndPerformBlock(std::move(load));
        return;
    }
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText("");
    RunLoop::main().post(std::move(load));
}

void TavricViewController::loadHandedPhoto(const std::function<bool(TavricEditSession&)>& loadPhoto)
{
    // The load sets the adjustments to their defaults and clears the edit only once the new photo
    // has decoded.
    if (!loadPhoto(*m_editSession)) {
        SystemLog::notice(logCategory, "the photo file handed to the application could not be loaded; the current photo stays");
        if (m_hudManager)
            m_hudManager->dismissHUD();
        return;
    }
    finishSessionSetup();
}
