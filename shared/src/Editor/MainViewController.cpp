/*
 * Runs the editor's main screen. It lays out the canvas and toolbar it is handed, builds its
 * collaborators when its view loads, and drives start-up, backgrounding and quitting. Sessions
 * pass from the edit session, which writes the current one, to the data store. The store either
 * copies that session into the saved list or makes a listed one current for the edit session to
 * restore, and failures come back as Error values that end in alerts. Work that must wait (an
 * overlay's moment on screen, the view's first appearance, the network coming back) is posted to
 * the main run loop or kept as an observation token, and each such callback holds the controller
 * only weakly. setupHandlersAndManagers must run before anything uses its collaborators, and
 * tearDown ends the observations before releasing the collaborators, with the edit session and
 * data store last.
 */
#include "MainViewController.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "Clock.h"
#include "CrashReporter.h"
#include "DataStore.h"
#include "DataStoreIO.h"
#include "DiskCachedImage.h"
#include "EmailComposer.h"
#include "ExportManager.h"
#include "FileHostingCallbackScheme.h"
#include "FileURL.h"
#include "FoundationErrors.h"
#include "HUDManager.h"
#include "HelpViewController.h"
#include "URLScheme.h"
#include "ImageAcquisitionDelegate.h"
#include "ImageAcquisitionManager.h"
#include "IPadMainEditorView.h"
#include "ModalManager.h"
#include "NSFileManager.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "NSNotificationCenter.h"
#include "DropboxManager.h"
#include "FlickrManager.h"
#include "MenuSection.h"
#include "MicroblogClient.h"
#include "NSPropertyListSerialization.h"
#include "NSUUID.h"
#include "NSUserDefaults.h"
#include "NamedException.h"
#include "NotificationObserverToken.h"
#include "OpenGLUtils.h"
#include "PhotoKitMomentPrefetcher.h"
#include "QMUIAppearance.h"
#include "RateAndReviewManager.h"
#include "RenderingErrors.h"
#include "SavedSession.h"
#include "Reachability.h"
#include "RunLoop.h"
#include "ServerPropertyListRequest.h"
#include "ServerSyncedSettings.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"
#include "TouchGestureHandler.h"
#include "TutorialSlidesProvider.h"
#include "TutorialViewController.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UIToolbar.h"
#include "UIView.h"
#include "UserActionStatistics.h"
#include "WebNotificationManager.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Every SystemLog message in this file is filed under this category.
constexpr std::string_view logCategory = "editor";
// storeCurrentVersionAsLastLaunched writes the bundle version under this user-defaults key.
constexpr const char* lastLaunchedVersionKey = "LastLaunchedVersionKey";
// User-defaults key holding the identifier given to the crash reporter; crashReportUserID makes
// and stores one when it is missing or empty.
constexpr const char* crashReportUserIDKey = "g_userUUID";
// Bundle resource whose text, with trailing whitespace trimmed, is handed to the crash reporter at
// start-up.
constexpr const char* currentGitSHAResource = "currentGitSHA";
// Updates from a version before this one show the major release notes.
constexpr const char* majorReleaseNotesVersion = "20130426";
// A default-settings file is a page of keys; anything far larger is not one.
constexpr uintmax_t maximumDefaultSettingsFileSize = 1 << 20;
// The microblogging client's callback schemes all begin with this.
constexpr std::string_view twitterCallbackSchemePrefix = "twitterkit-";
// The photo-sharing service's login returns to this scheme.
constexpr std::string_view photoSharingCallbackScheme = "tavricipad";

// Whether a session's folder is still there as a folder of its own (a link in its place is not).
bool sessionFolderIsPresent(const SavedSession& session)
{
    // Any lstat failure, such as a missing path or a denied lookup, counts as absent as well.
    struct stat status {};
    return ::lstat(session.saveDir().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Uses the Cocoa file-not-found code, so the description is what the load-failure alert shows to
// the user.
Error vanishedSessionError()
{
    return Error::make(NSCocoaErrorDomain, NSFileReadNoSuchFileError, "The saved session is no longer there");
}

// The minor release notes are shown up to the start of 1 September 2013 in the device's time zone.
double minorReleaseNotesEndDate()
{
    // Zero-initialised, so the hour, minute and second left unset make the moment midnight.
    std::tm date {};
    // tm_year counts years from 1900 and tm_mon counts months from zero, hence the subtractions.
    date.tm_year = 2013 - 1900;
    date.tm_mon = 9 - 1;
    date.tm_mday = 1;
    // A negative tm_isdst lets mktime work out whether daylight saving applies, so the local
    // midnight comes out right either way.
    date.tm_isdst = -1;
    // mktime reads the fields in the local time zone. The result is turned into the
    // seconds-since-reference-date count that the start-up check compares with the clock's now.
    return Date::fromUnixTime(double(std::mktime(&date))).secondsSinceReferenceDate;
}

} // namespace

// The static's initializer runs once per process. A missing or unreadable Info.plist, or a
// CFBundleVersion that is not a string, gives an empty string, and that empty value is then kept
// for the whole run.
std::string MainViewController::bundleVersion()
{
    static const std::string version = [] {
        auto path = NSBundle::mainBundle().pathForResource("Info", "plist");
        auto info = path ? NSPropertyListSerialization::propertyListWithContentsOfFile(*path) : std::nullopt;
        // A missing key or a non-string value leaves text null, which the next line turns into the
        // empty string.
        const std::string* text = info ? (*info)["CFBundleVersion"].asString() : nullptr;
        return text ? *text : std::string();
    }();
    return version;
}

// Writes one info line of the form "<collaborator> is not part of this build yet: <what> does
// nothing".
void logMissingCollaborator(const char* collaborator, const char* what)
{
    SystemLog::info(logCategory, collaborator, " is not part of this build yet: ", what, " does nothing");
}

// Attributes that are not a dictionary, including a null Value, log the bare event. For a
// dictionary, only string values are passed on and others are dropped silently: { userSelectedSave
// = "NO"; count = 3 } arrives as { userSelectedSave = "NO" }.
void logAnalyticsEvent(const std::string& name, const Value& attributes)
{
    const ValueDictionary* dictionary = attributes.asDictionary();
    if (!dictionary) {
        AnalyticsManager::sharedAnalyticsManager().logEvent(name);
        return;
    }
    AnalyticsManager::Attributes texts;
    for (const auto& [key, value] : *dictionary) {
        if (const std::string* text = value.asString())
            texts.emplace(key, *text);
    }
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes(name, texts);
}

MainViewController::~MainViewController() = default;

// loadView places whichever of the two is set, so this must come before the view is loaded for
// them to appear.
void MainViewController::setOutlets(std::shared_ptr<MainEditorView> glView, std::shared_ptr<UIToolbar> toolBar)
{
    m_glView = std::move(glView);
    m_toolBar = std::move(toolBar);
}

// Both outlets are optional: without a canvas the view is just the black background, and without a
// toolbar only the canvas is shown.
void MainViewController::loadView()
{
    // The interface file's view: the canvas under the toolbar; the canvas fills the view.
    auto view = UIView::initWithFrame(UIScreen::mainScreen().bounds());
    view->setBackgroundColor(UIColor::blackColor());
    if (m_glView) {
        m_glView->setFrame(view->bounds());
        m_glView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(m_glView);
    }
    // Added after the canvas, so the toolbar is drawn above the canvas it overlaps.
    if (m_toolBar)
        view->addSubview(m_toolBar);
    setView(view);
}

// The collaborators exist only from here on, so anything that uses them needs a loaded view.
void MainViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupHandlersAndManagers();
}

// Draws a one-pixel line just below the toolbar's bounds. Its height is 1/scale points, so on a
// scale-2 screen it is 0.5 points, which is one device pixel.
void MainViewController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    if (!m_toolBar)
        return;
    const CGRect bar = m_toolBar->bounds();
    // Layout passes run often. The line is rebuilt only when the toolbar's width has changed since
    // the last one was made.
    if (m_toolbarHairlineView && m_toolbarHairlineView->frame().size.width == bar.size.width)
        return;
    // The old line goes first, so repeated width changes never stack several lines.
    if (m_toolbarHairlineView)
        m_toolbarHairlineView->removeFromSuperview();
    m_toolbarHairlineView = UIView::initWithFrame(
        CGRectMake(0, bar.size.height, bar.size.width, 1 / UIScreen::mainScreen().scale()));
    m_toolbarHairlineView->setBackgroundColor(QMUIAppearance::barFrameColor());
    m_toolBar->addSubview(m_toolbarHairlineView);
}

void MainViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // Flipping this fires the viewHasAppeared observation that
    // applicationActivatedWithState_url_options may be waiting on.
    setViewHasAppeared(true);
}

void MainViewController::setViewHasAppeared(bool appeared)
{
    // An unchanged value returns before the will/did notifications, so observers hear only real
    // changes.
    if (appeared == m_viewHasAppeared)
        return;
    willChangeValueForKey("viewHasAppeared");
    m_viewHasAppeared = appeared;
    didChangeValueForKey("viewHasAppeared");
}

// The order of creation matters. The modal manager must exist before the image-acquisition,
// service, export and notification managers that take it, and the image-acquisition manager before
// the two service managers that take it. The export seams for e-mail, message, print, clipboard
// and microblogging are dereferenced without a check, so they must already be filled.
void MainViewController::setupHandlersAndManagers()
{
    // shared_from_this requires the controller to be owned by a shared_ptr when its view loads.
    auto self = std::static_pointer_cast<MainViewController>(shared_from_this());
    setCollaborator("emailComposer", m_emailComposer,
                    EmailComposer::initWithHUDManager_presentor_editSession(m_hudManager, self, m_editSession));
    // The e-mail composer supplies the actions for both the e-mail and the message export entries.
    m_exportSeams[ExportActionSeam::Email]->setAction(m_emailComposer->emailActionBlock());
    m_exportSeams[ExportActionSeam::Message]->setAction(m_emailComposer->messageActionBlock());
    setCollaborator("modalManager", m_modalManager, ModalManager::initWithBaseController(self));
    // The shared alert manager presents through this controller's modal manager from now on;
    // tearDown clears it again.
    AlertManager::sharedAlertManager().setModalManager(m_modalManager);
    std::weak_ptr<MainViewController> weakSelf = self;
    // The save callback the acquisition manager calls before it replaces work. It counts as a save
    // the user did not choose, and it returns false once the controller is gone, so nothing is
    // treated as saved.
    auto acquisition = ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(
        m_hudManager, m_modalManager, m_editSession, m_glView, [weakSelf] {
            auto self = weakSelf.lock();
            if (!self)
                return false;
            logAnalyticsEvent("sessionSave", Value::dictionary({ { "userSelectedSave", Value("NO") } }));
            return self->saveSessionNoHUD();
        });
    // Supplies the error of the most recent failed saveSessionNoHUD. saveSessionNoHUD resets that
    // error at each attempt that gets past its preconditions.
    acquisition->setSaveFailureSource([weakSelf]() -> std::optional<Error> {
        auto self = weakSelf.lock();
        return self ? self->m_lastSessionSaveFailure : std::nullopt;
    });
    setCollaborator("imageAcquisitionManager", m_imageAcquisitionManager, std::move(acquisition));
    // The delegate is the controller itself when it implements ImageAcquisitionDelegate, and null
    // otherwise.
    m_imageAcquisitionManager->setDelegate(std::dynamic_pointer_cast<ImageAcquisitionDelegate>(self));
    // The edit session fills two roles here, edit session and full-size fetcher. The logout
    // callback passes 0, where the file-hosting manager's passes 1, and loggedOutOfService ignores
    // both.
    auto flickr = FlickrManager::initWithHUDManager_editSession_fullsizeFetcher_modalManager_logoutCompletion(
        m_hudManager, m_editSession, m_editSession, m_imageAcquisitionManager, m_modalManager, [weakSelf] {
            if (auto self = weakSelf.lock())
                self->loggedOutOfService(0);
        });
    setCollaborator("flickrManager", m_flickrManager, std::move(flickr));
    // This manager also takes the controller itself as the one its account linking is presented
    // from.
    auto dropbox = DropboxManager::
        initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
            m_hudManager, m_editSession, m_editSession, self, m_imageAcquisitionManager, m_modalManager, [weakSelf] {
                if (auto self = weakSelf.lock())
                    self->loggedOutOfService(1);
            });
    setCollaborator("dropboxManager", m_dropboxManager, std::move(dropbox));
    setCollaborator("exportManager", m_exportManager,
                    ExportManager::initWithHUDManager_editSession_modalManager(m_hudManager, m_editSession, m_modalManager));
    // The presenting item is asked for each time printing starts. It is null once the controller
    // has gone.
    m_exportSeams[ExportActionSeam::Print]->setAction(m_exportManager->printActionBlock([weakSelf] {
        auto self = weakSelf.lock();
        return self ? self->exportPresentingItem() : nullptr;
    }));
    m_exportSeams[ExportActionSeam::Clipboard]->setAction(m_exportManager->clipboardActionBlock());
    // The microblogging seam gets its action and its signed-in test from here;
    // webServicesShareSection reads both.
    const auto& microblog = m_exportSeams[ExportActionSeam::Twitter];
    microblog->setAction([weakSelf](const std::shared_ptr<MenuManager>& menu) {
        if (auto self = weakSelf.lock())
            self->postImageToMicroblogFromMenu(menu);
    });
    // The provider is queried each time the share section is built, so the signed-in state is
    // always current.
    microblog->setSignedInProvider([] { return MicroblogClient::sharedInstance()->hasLoggedInUser(); });
    setCollaborator("webNotificationManager", m_webNotificationManager,
                    WebNotificationManager::initWithModalManager(m_modalManager));
    installOpenInExport();
}

void MainViewController::appInit()
{
    // Runs first so the defaults are registered before the appearance set-up or any later code
    // reads them.
    applySettings();
    QMUIAppearance::setupAppearance();
    // viewIfLoaded does not force loading, so the tint is applied only when the view already
    // exists.
    if (auto view = viewIfLoaded())
        view->setTintColor(QMUIAppearance::tintColor());

    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The first launch is recognised by the absence of the first-launch date, which is written
    // just below and never removed here.
    if (defaults.objectForKey(RateAndReviewManager::firstLaunchDateKey).isNull()) {
        // Written by the program once its first frame is on screen (or when it resigns active).
        defaults.setObject_forKey(Value(Date { Clock::current()->now() }), RateAndReviewManager::firstLaunchDateKey);
        const auto& device = UIDevice::currentDevice();
        // Records the device's hardware identifier and system version once, at the first launch
        // only.
        logAnalyticsEvent("firstLaunch", Value::dictionary({ { "device", Value(device.hardwareIdentifier()) },
                                                             { "iOS_version", Value(device.systemVersion()) } }));
    }
    UserActionStatistics::sharedUserActionStatistics().logUserAction("appLaunched");

    // From the settings cached at an earlier run: this run's fetch comes too late for the start.
    auto& serverSettings = ServerSyncedSettings::sharedServerSyncedSettings();
    // The decision depends on the server settings and on this device's system version.
    if (ServerSyncedSettings::crashReportingAllowed(serverSettings.settings(), UIDevice::currentDevice().systemVersion())) {
        auto& reporter = CrashReporter::shared();
        reporter.start();
        reporter.setUserIdentifier(crashReportUserID());
        // A resource missing from the bundle skips the key, and the reporter runs without it.
        if (auto sha = NSBundle::mainBundle().contentsOfResource(currentGitSHAResource)) {
            // Trims trailing whitespace, so "a1b2\n" becomes "a1b2". The cast keeps isspace away
            // from negative char values, for which it is undefined.
            while (!sha->empty() && std::isspace(static_cast<unsigned char>(sha->back())))
                sha->pop_back();
            reporter.setObjectValue_forKey(*sha, "git_SHA");
        }
    }

    // The Initial option applies the rating rules at once from the cached settings, and again
    // after each fetch. The token is kept in a member, and tearDown resets it.
    m_ratingRulesObservation = serverSettings.addObserverForKeyPath(
        ServerSyncedSettings::settingsKey, KeyValueObservable::Initial, [](const std::string&, bool isPrior) {
            // Only the after-change call applies the rules; the prior call comes before the new
            // settings are there.
            if (isPrior)
                return;
            RateAndReviewManager::sharedRateAndReviewManager().applyServerSettings(
                ServerSyncedSettings::sharedServerSyncedSettings().settings(), NSLocale::currentRegionCode());
        });

    // The clean-up runs last, after the settings and reporters are set up.
    cleanupTmpDir();
}

// Merges the base file and then the device file, so a key in both takes the device file's value: a
// base ShowLoupeKey of NO and a device ShowLoupeKey of YES give YES. A missing, oversized,
// unreadable or non-dictionary file is logged and skipped, so the result may be an empty
// dictionary.
platform::Value MainViewController::defaultSettings() const
{
    Value merged = Value::dictionary();
    for (const char* name : { "defaultSettings-base", "defaultSettings-iPad" }) {
        auto path = NSBundle::mainBundle().pathForResource(name, "plist");
        if (!path) {
            SystemLog::error(logCategory, "the default settings file ", name, ".plist is missing");
            continue;
        }
        Error error;
        std::optional<Value> list;
        std::error_code sizeError;
        // The error_code overload of file_size does not throw; a failure such as a vanished file
        // leaves the file unread.
        const auto size = std::filesystem::file_size(*path, sizeError);
        // The size is checked before parsing, so a file over 1 << 20 bytes (1,048,576) is never
        // read.
        if (!sizeError && size <= maximumDefaultSettingsFileSize)
            list = NSPropertyListSerialization::propertyListWithContentsOfFile(*path, &error);
        else
            error.description = "not readable or too large";
        // A property list whose top level is not a dictionary is treated like one that could not
        // be read.
        const ValueDictionary* entries = list ? list->asDictionary() : nullptr;
        if (!entries) {
            // The log tells a list that parsed into another kind of value apart from one that
            // could not be read at all.
            SystemLog::error(logCategory, "the default settings file ", name, ".plist is not a dictionary (",
                             list ? std::string("another value") : error.description, "): its settings keep no default");
            continue;
        }
        // set overwrites an existing key, which is what lets the later file win.
        for (const auto& [key, value] : *entries)
            merged.set(key, value);
    }
    return merged;
}

// Registered defaults are only fallbacks: values the user has stored still win. Without a canvas,
// only the registration happens.
void MainViewController::applySettings()
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    const Value settings = defaultSettings();
    if (const ValueDictionary* entries = settings.asDictionary())
        defaults.registerDefaults(*entries);
    if (!m_glView)
        return;
    // The canvas takes its brush size, loupe, left-handed mode and brush tip from the merged
    // defaults, read after registration so a fresh install gets the file values.
    m_glView->resetBrushSizeFromUserDefaults(defaults);
    m_glView->setShowLoupe(defaults.boolForKey("ShowLoupeKey"));
    m_glView->setLeftieMode(defaults.boolForKey("LeftieModeKey"));
    m_glView->setShowBrushTip(defaults.boolForKey("ShowBrushKey"));
}

void MainViewController::applicationActivatedWithState_url_options(int32_t state, const std::optional<std::string>& url,
                                                                   const Value& options)
{
    // With the view on screen, the activation is handled at once; otherwise it is deferred until
    // the first appearance.
    if (m_viewHasAppeared) {
        activateWithState_url_options(state, url, options);
        return;
    }
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    // With the None option there is no initial call; the callback runs only when viewHasAppeared
    // changes.
    m_activationWaitingForView = addObserverForKeyPath("viewHasAppeared", KeyValueObservable::None,
                                                       [weakSelf, state, url, options](const std::string&, bool) {
                                                           auto self = weakSelf.lock();
                                                           // A change back to false, or a controller already
                                                           // gone, leaves the wait in place.
                                                           if (!self || !self->m_viewHasAppeared)
                                                               return;
                                                           // The token is dropped before activating, so the
                                                           // deferred activation runs once.
                                                           self->m_activationWaitingForView.reset();
                                                           self->activateWithState_url_options(state, url, options);
                                                       });
}

// Cancels the canvas animation, saves the session, stamps the time of entering the background,
// flushes the defaults and clears the overlay and touch state.
void MainViewController::applicationDidEnterBackground()
{
    if (m_glView)
        m_glView->cancelCurrentAnimation();
    if (m_editSession) {
        // At quit the process waits for the writes anyway: written now, the save's outcome is
        // known before the program ends, and a failure can end it with a status that says so.
        const bool quitting = UIApplication::sharedApplication().isTerminating();
        Error failure;
        // std::exchange reads and clears the flag set by a successful sessionMayBeClosed, so the
        // save it already made is not repeated, and the skip happens only once per such success.
        if (quitting && std::exchange(m_savedForQuit, false)) {
            m_quitSaveFailure.reset();
        } else if (!m_editSession->saveSessionToDataStoreAllowingAsyncWriting(!quitting, &failure) && quitting
                   && m_editSession->isReadyForDrawing()) {
            // A failure is recorded only at quit, and only for a session that was ready for
            // drawing; failures when merely going to the background are not recorded here.
            SystemLog::error(logCategory, "the session could not be saved at quit; the one saved before is kept: ", failure.description);
            m_quitSaveFailure = std::move(failure);
        }
    }
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(Value(Date { Clock::current()->now() }), "DateWhenLastEnteredBG");
    // Flushes the defaults, including the time stamp and anything written earlier, before the
    // application may be suspended.
    defaults.synchronize();
    if (m_hudManager)
        m_hudManager->dismissHUD();
    // Cleared so a touch that began before the application left is not taken as handled on return.
    if (m_gestureHandler)
        m_gestureHandler->setTouchHasBeenHandled(false);
}

// restorePreviousSessionWithError calls this after each successful restore.
void MainViewController::finishSessionSetup() { storeLastVersionLaunched(); }

// bundleVersion may be empty, and then the empty string is what is stored.
void MainViewController::storeCurrentVersionAsLastLaunched()
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(Value(bundleVersion()), lastLaunchedVersionKey);
    defaults.synchronize();
}

// Returns true only when the session was written and the data store copied it into the saved list.
// When it returns false, the unsaved-changes flag is back to its old value: with unsaved changes,
// a successful write and a failed copy, the flag ends up true again on both the edit session and
// the current saved session.
bool MainViewController::saveSessionNoHUD()
{
    // No edit session, no data store, a session not ready for drawing, or no usable OpenGL each
    // return false before anything changes, including the last recorded failure.
    if (!m_editSession || !m_dataStore || !m_editSession->isReadyForDrawing() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return false;
    // The work is kept once it is in the list: the folder that is copied there says so already.
    const bool hadUnsavedChanges = m_editSession->hasUnsavedChanges();
    // Cleared before the write, so a write that succeeds leaves it cleared; each failure path
    // below restores it.
    m_editSession->setHasUnsavedChanges(false);
    m_lastSessionSaveFailure.reset();
    // A current session that could not be written must not be reported as saved: the copy
    // would then be of an earlier save, and the caller would go on to replace unsaved work.
    Error failure;
    // false forbids background writing, so the files are complete before the store copies them.
    if (!m_editSession->saveSessionToDataStoreAllowingAsyncWriting(false, &failure)) {
        m_editSession->setHasUnsavedChanges(hadUnsavedChanges);
        m_lastSessionSaveFailure = std::move(failure);
        return false;
    }
    // The store waits for its pending background writes before it copies the folder.
    const bool copied = m_dataStore->saveCurrentSession();
    // When nothing was unsaved before, a failed copy leaves the flags cleared, since there is no
    // work to protect.
    if (!copied && hadUnsavedChanges) {
        // Not in the list after all: the session and its folder hold work kept nowhere else.
        m_editSession->setHasUnsavedChanges(true);
        if (auto current = m_dataStore->currentSessionAs<TavricSavedSession>())
            current->setHasUnsavedChanges(true);
    }
    // Runs whether or not the copy succeeded.
    finishedSavingSession();
    return copied;
}

void MainViewController::saveSession()
{
    // Counted as a save the user chose, before any of the checks that may still make it fail.
    logAnalyticsEvent("sessionSave", Value::dictionary({ { "userSelectedSave", Value("YES") } }));
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText(NSLocalizedString("Saving session"));
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    // The save is posted after the overlay delay so the "Saving" overlay reaches the screen before
    // the synchronous save blocks the main thread.
    RunLoop::main().postAfter(sessionOverlayDelay, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        const bool saved = self->saveSessionNoHUD();
        if (self->m_hudManager)
            self->m_hudManager->dismissHUD();
        if (!saved) {
            // The alert explains the failure from the error that saveSessionNoHUD recorded.
            ImageAcquisitionManager::presentSessionSaveFailureAlert(self->m_lastSessionSaveFailure);
            return;
        }
        if (self->m_hudManager)
            self->m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Session saved"), sessionSavedOverlaySeconds);
        // Counted from the save, not from the end of the overlay.
        RunLoop::main().postAfter(reviewRequestDelayAfterSave,
                                  [] { RateAndReviewManager::sharedRateAndReviewManager().recordSignificantActionAndPossiblyRequestReview(); });
    });
}

// Returns true when closing may go ahead: when there is nothing to save, or when the synchronous
// save succeeded, which also marks the save so the background save at quit is skipped. Otherwise
// it asks the user and returns false, and quitAnyway runs only if the user confirms.
bool MainViewController::sessionMayBeClosed(std::function<void()> quitAnyway)
{
    if (!m_editSession || !m_editSession->isReadyForDrawing() || !m_dataStore)
        return true;
    // While the question is on screen, a repeated close request is refused without a second alert.
    if (m_quitQuestionShown)
        return false;
    Error failure;
    if (m_editSession->saveSessionToDataStoreAllowingAsyncWriting(false, &failure)) {
        m_savedForQuit = true;
        return true;
    }
    // Falls back to the error's own description when no cause is known. A missing final full stop
    // is added, so "The disk is full" reads "The session could not be saved: The disk is full.
    // Quit anyway?".
    std::string cause = ImageAcquisitionManager::sessionSaveFailureCause(failure);
    if (cause.empty())
        cause = failure.description;
    if (!cause.empty() && cause.back() != '.')
        cause += '.';
    SystemLog::error(logCategory, "the session could not be saved before the window closes: ", failure.description);
    // Both buttons clear this flag again, so the next close request can ask afresh.
    m_quitQuestionShown = true;
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        NSLocalizedString("Quit"), AlertManager::localizedStringWithArguments("The session could not be saved: %@ Quit anyway?", { cause }),
        UIAlertControllerStyle::Alert);
    auto stay = UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Cancel"), UIAlertActionStyle::Cancel,
                                                             [weakSelf](UIAlertAction&) {
                                                                 if (auto self = weakSelf.lock())
                                                                     self->m_quitQuestionShown = false;
                                                             });
    alert->addAction(stay);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Quit anyway"), UIAlertActionStyle::Destructive,
                                                                  [weakSelf, quitAnyway = std::move(quitAnyway)](UIAlertAction&) {
                                                                      if (auto self = weakSelf.lock())
                                                                          self->m_quitQuestionShown = false;
                                                                      if (quitAnyway)
                                                                          quitAnyway();
                                                                  }));
    // Return and Escape both choose Cancel, so a key press never quits without a save.
    alert->setReturnKeyAction(stay);
    alert->setEscapeKeyAction(stay);
    AlertManager::sharedAlertManager().presentAlertController(alert);
    return false;
}

// The load is counted before any check, so it is logged even when nothing loads. Asking for the
// session already current and on screen does nothing.
void MainViewController::requestLoadSession(const std::shared_ptr<SavedSession>& session)
{
    logAnalyticsEvent("sessionLoad", Value::dictionary({ { "session", Value("saved") } }));
    if (!session || !m_dataStore)
        return;
    const std::shared_ptr<SavedSession> current = m_dataStore->currentSession();
    // isEqual decides sameness, so another object describing the same saved session also counts as
    // current.
    if (m_editSession && m_editSession->isReadyForDrawing() && current && session->isEqual(*current))
        return;
    if (!session->isComplete()) {
        // A folder that went after the list was shown is a load that failed, and the user is
        // told; one that is there but lacks files was never offered.
        if (!sessionFolderIsPresent(*session)) {
            presentUnusableSavedSession(vanishedSessionError(), false);
            return;
        }
        SystemLog::error(logCategory, "Error: Attempted to load incomplete session");
        return;
    }
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    auto load = [weakSelf, session] {
        if (auto self = weakSelf.lock())
            self->loadSession(session);
    };
    // With an image-acquisition manager the load goes through its unsaved-work check first;
    // without one it runs at once.
    if (m_imageAcquisitionManager)
        m_imageAcquisitionManager->checkForUnsavedAndPerformBlock(std::move(load));
    else
        load();
}

// The completeness check is repeated because this may run later than requestLoadSession, after the
// unsaved-work check, and the folder may have gone meanwhile.
void MainViewController::loadSession(const std::shared_ptr<SavedSession>& session)
{
    if (!session || !m_dataStore)
        return;
    if (!session->isComplete()) {
        if (!sessionFolderIsPresent(*session))
            presentUnusableSavedSession(vanishedSessionError(), false);
        return;
    }
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText(NSLocalizedString("Loading"));
    // Workers decode the session's picture and mask while the overlay gets its moment on screen;
    // the restore takes what they read once the session's files are the current folder's.
    std::shared_ptr<SavedSessionReadAhead> readAhead;
    // Reading ahead starts only for the editor's own saved-session type and only with an edit
    // session; otherwise readAhead stays null.
    if (auto saved = std::dynamic_pointer_cast<TavricSavedSession>(session); saved && m_editSession)
        readAhead = TavricEditSession::startReadingSavedSession(*saved);
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    // mutable, so readAhead can be moved out of the capture into the restore.
    RunLoop::main().postAfter(sessionOverlayDelay, [weakSelf, session, readAhead = std::move(readAhead)]() mutable {
        auto self = weakSelf.lock();
        if (!self || !self->m_dataStore)
            return;
        Error error;
        // The copy lands under a name of its own and is swapped in whole: when it fails, the
        // current folder and the session on screen are those from before.
        const bool madeCurrent = self->m_dataStore->makeSessionCurrent(*session, &error);
        // The restore runs only when the copy was made current. error then holds whichever of the
        // two steps failed.
        const bool restored = madeCurrent && self->restorePreviousSessionWithError(&error, std::move(readAhead));
        // Releases the read-ahead here whether or not the restore took it.
        readAhead.reset();
        if (self->m_hudManager)
            self->m_hudManager->dismissHUD();
        if (restored)
            return;
        logAnalyticsEvent("sessionRestoreFailed", Value::dictionary({ { "error", Value(error.description) } }));
        // A copy that was made current but could not be restored goes: its files are links to
        // the listed session's, which stays as it was.
        self->presentUnusableSavedSession(error, madeCurrent);
    });
}

// Tries to move the current session aside and names its new place in the alert. With no data
// store, or when the move fails, the files stay where they are and the alert reports only the
// restore error.
void MainViewController::setAsideUnrestorableLastSession(const Error& error)
{
    SystemLog::error(logCategory, "ERROR: the last session cannot be restored: ", error.description);
    Error moveFailure;
    const std::optional<std::string> keptIn = m_dataStore ? m_dataStore->setCurrentSessionAside(&moveFailure) : std::nullopt;
    if (!keptIn) {
        // Left where it is, so the next start tries again; nothing of it is deleted.
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(
            AlertManager::localizedStringWithArguments("Sorry, we were unable to load the saved session:%@.", { error.description }));
        return;
    }
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage(
        AlertManager::localizedStringWithArguments("The last session could not be restored; its files were kept in %@.", { *keptIn }));
}

// The current session is deleted only when the caller says so, which loadSession does when the
// copy was already made current. Both paths show the same alert.
void MainViewController::presentUnusableSavedSession(const Error& error, bool dropCurrentSession)
{
    SystemLog::error(logCategory, "ERROR: the saved session cannot be used: ", error.description);
    if (dropCurrentSession && m_dataStore)
        m_dataStore->deleteCurrentSession();
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage(
        AlertManager::localizedStringWithArguments("Sorry, we were unable to load the saved session:%@.", { error.description }));
}

void MainViewController::loggedOutOfService(int32_t)
{
    // Nothing here: the screen layer drops what showed the signed-out account.
}

// The observations and the network wait end first, so no callback reaches a half-released
// controller. The canvas is then cut loose from the gesture handler and the edit session before
// its context goes. The edit session and the data store are released last.
void MainViewController::tearDown()
{
    m_activationWaitingForView.reset();
    m_ratingRulesObservation.reset();
    m_reachabilityWait.reset();
    if (m_reachability)
        m_reachability->stopNotifier();
    m_reachability.reset();
    if (m_glView) {
        m_glView->cancelCurrentAnimation();
        m_glView->setGestureHandler(nullptr);
        m_glView->setEditSession(nullptr);
        m_glView->removeFromSuperview();
        // Callbacks that outlive the editor may still hold the canvas; its GL context is the
        // window's, which goes with the window's host.
        m_glView->releaseContext();
    }
    if (m_editSession)
        m_editSession->setAnimationController({});
    if (auto view = viewIfLoaded())
        view->removeFromSuperview();
    // The shared alert manager is cleared only if it still uses this controller's modal manager,
    // so one set by someone else is left alone.
    if (AlertManager::sharedAlertManager().modalManager() == m_modalManager)
        AlertManager::sharedAlertManager().setModalManager(nullptr);
    m_webNotificationManager.reset();
    // The moment walk runs over the shared pictures library, which outlives the editor; its walk
    // and the library's rescans for it end here rather than with the last holder of the manager.
    if (m_imageAcquisitionManager && m_imageAcquisitionManager->momentPrefetcher())
        m_imageAcquisitionManager->momentPrefetcher()->stopPrefetchingMoments();
    m_imageAcquisitionManager.reset();
    m_exportManager.reset();
    m_modalManager.reset();
    m_hudManager.reset();
    m_gestureHandler.reset();
    m_editSession.reset();
    m_dataStore.reset();
}

// ---- Start-up: the first run, updates, the normal launch, the server ----

void MainViewController::startAppWithCurrentVersion_lastLaunchedVersion(const std::string& current,
                                                                        const std::optional<std::string>& last)
{
    // The three ways in are: no stored version, meaning the first run; the same version; or an
    // update, which may show release notes. Equality is exact, so "2.1" and "2.1.0" count as an
    // update.
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    auto normalLaunch = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->normalProgramLaunch();
    };
    if (!last) {
        // The version is stored only in the tutorial's completion, and the normal launch follows
        // it.
        showTutorialSlidesWithCompletion([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->storeLastVersionLaunched();
                self->normalProgramLaunch();
            }
        });
        // Developer notifications are held back in every branch that shows something modal.
        prohibitDeveloperNotifications(true);
        return;
    }
    if (current == *last) {
        normalProgramLaunch();
        return;
    }
    const auto& bundle = NSBundle::mainBundle();
    auto major = bundle.pathForResource("majorreleasenotes", "html", helpDirectory());
    // The major notes are shown only when the file exists and the last version sorts before
    // majorReleaseNotesVersion; otherwise the minor notes are tried.
    if (major && WebNotificationManager::compareVersions(*last, majorReleaseNotesVersion) < 0) {
        presentReleaseNotes_withCompletion(*major, normalLaunch);
        prohibitDeveloperNotifications(true);
        return;
    }
    auto minor = bundle.pathForResource("minorreleasenotes", "html", helpDirectory());
    // The minor notes are shown up to the end moment, inclusive.
    if (minor && Clock::current()->now() <= minorReleaseNotesEndDate()) {
        presentReleaseNotes_withCompletion(*minor, normalLaunch);
        prohibitDeveloperNotifications(true);
        return;
    }
    normalProgramLaunch();
}

void MainViewController::showTutorialSlidesWithCompletion(std::function<void()> completion)
{
    auto provider = TutorialSlidesProvider::initWithBaseDirectory(tutorialSlidesDirectory());
    // A provider that cannot be made counts the same as one with no slides.
    const bool hasSlides = provider && provider->numSlides() > 0;
    if (!hasSlides || !m_modalManager) {
        // Nothing to page through, or nowhere to show it: the first run must still go on.
        SystemLog::error(logCategory, hasSlides ? "the tutorial has no screen to show on" : "the tutorial has no slides",
                         ": the first run goes on without it");
        // Posted rather than called, so the completion runs after the caller has finished,
        // including its prohibitDeveloperNotifications call, as it would after a dismissal.
        RunLoop::main().post([completion = std::move(completion)] {
            if (completion)
                completion();
        });
        return;
    }
    auto tutorial = TutorialViewController::initWithNibName_bundle(nullptr, nullptr);
    tutorial->setDataSource(std::move(provider));
    // The completion runs when the tutorial is dismissed.
    tutorial->setPostDismissBlock(std::move(completion));
    auto navigation = UINavigationController::initWithRootViewController(tutorial);
    QMUIAppearance::setAppearanceForModalIPadNavigationBar(*navigation->navigationBar());
    navigation->setModalPresentationStyle(UIModalPresentationStyle::FullScreen);
    m_modalManager->presentViewController_animated_completion(navigation, true, nullptr);
}

void MainViewController::presentReleaseNotes_withCompletion(const std::string& path, std::function<void()> completion)
{
    auto notes = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
    if (!notes)
        return;
    notes->setHelpFile(path);
    notes->setAllowRotation(true);
    // The notes' tutorial link asks its owner for the tutorial, as Help's does.
    notes->setDelegate(dynamic_cast<HelpViewControllerDelegate*>(this));
    // The completion, usually the normal launch, runs when the notes are dismissed.
    notes->setPostDismissBlock(std::move(completion));
    notes->setModalPresentationStyle(UIModalPresentationStyle::PageSheet);
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    // Presentation is posted with a short delay, and the page title is set only after presentation
    // has been started.
    RunLoop::main().postAfter(0.1, [weakSelf, notes] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->presentViewController_animated_completion(notes, true, nullptr);
        notes->setPageTitle(NSLocalizedString("Update Notes"));
    });
}

void MainViewController::prohibitDeveloperNotifications(bool prohibit)
{
    // Without a notification manager the request has no effect.
    if (m_webNotificationManager)
        m_webNotificationManager->setProhibitNotificationDisplay(prohibit);
}

void MainViewController::serverRefresh()
{
    auto reachability = Reachability::reachabilityForInternetConnection();
    // Any state other than NotReachable launches the requests at once.
    if (reachability->currentReachabilityStatus() != NetworkStatus::NotReachable) {
        launchServerRequests();
        return;
    }
    // Offline: one wait is enough, however often the application returns meanwhile.
    if (m_reachabilityWait)
        return;
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    m_reachability = reachability;
    // Both the monitor and the token are kept in members until the first change notification, or
    // until tearDown.
    m_reachabilityWait = NSNotificationCenter::defaultCenter().addObserverForName(
        Reachability::kReachabilityChangedNotification, reachability.get(), [weakSelf](const NSNotification&) {
            auto self = weakSelf.lock();
            // Guards against a notification that arrives after the wait was used up or torn down.
            if (!self || !self->m_reachabilityWait)
                return;
            // Whatever the new state: a change is the moment to try.
            auto wait = std::move(self->m_reachabilityWait);
            auto monitor = std::move(self->m_reachability);
            monitor->stopNotifier();
            self->launchServerRequests();
        });
    // Started after the observer is registered, so the first change cannot be missed.
    reachability->startNotifier();
}

void MainViewController::launchServerRequests()
{
    // The settings fetch runs only when the server address can be formed; the other checks each
    // need only their manager.
    if (auto url = ServerPropertyListRequest::serverAddressForPath(ServerPropertyListRequest::settingsPath))
        ServerSyncedSettings::sharedServerSyncedSettings().updateSettingsFromURL(*url);
    if (m_webNotificationManager)
        m_webNotificationManager->backgroundNotificationCheck();
    if (m_flickrManager)
        m_flickrManager->verifyAuthorization();
    if (m_dropboxManager)
        m_dropboxManager->verifyAuthorization();
}

std::string MainViewController::crashReportUserID()
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // A stored empty string is treated as absent and replaced.
    if (auto identifier = defaults.stringForKey(crashReportUserIDKey); identifier && !identifier->empty())
        return *identifier;
    std::string identifier = NSUUID::UUIDString();
    // Made at the first launch: written with its other settings once the first frame is on screen.
    defaults.setObject_forKey(Value(identifier), crashReportUserIDKey);
    return identifier;
}

bool MainViewController::loginIsBeingPresented() const
{
    // The file-hosting client shows no login page of its own in this build, so none can be on top.
    return false;
}

// finishSessionSetup runs only after a successful restore; a missing edit session returns false
// with error left as given.
bool MainViewController::restorePreviousSessionWithError(Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead)
{
    if (!m_editSession || !m_editSession->restorePreviousSavedSessionFromDataStoreWithError(error, std::move(readAhead)))
        return false;
    finishSessionSetup();
    return true;
}

// ---- Opening what the application is handed, and the temporary-file clean-up ----

namespace {

// Whether a leftover in the temporary directory is one of the files the editor leaves there
// (the photo originals are DiskCachedImage's). The exported photo and the metadata carrier are
// handed to other programs and stay.
bool isLeftoverTemporaryFileName(const std::string& name)
{
    // Examples: "SessionStep12" and "tiledComposite3" match by prefix, while "savedAlphaMask" must
    // match exactly, so "savedAlphaMask.png" stays.
    return name.starts_with("temporarySnapshot") || name == "recompressedImageTexture" || name == "image.igo"
        || name.starts_with("tiledComposite") || name.find("xport") != std::string::npos || name.starts_with("SessionStep")
        || name == "savedAlphaMask";
}

} // namespace

// Returns true whenever the scheme belongs to one of the three services, even when the matching
// manager is missing, so the address counts as handled.
bool MainViewController::handleActivationURL_withOptions(const std::string& url, const Value&)
{
    // The address may carry a login token: it is never written to the log.
    const std::string scheme = platform::urlScheme(url);
    if (scheme.starts_with(twitterCallbackSchemePrefix)) {
        MicroblogClient::sharedInstance()->handleCallbackURL(url);
        return true;
    }
    if (scheme == photoSharingCallbackScheme) {
        if (m_flickrManager)
            m_flickrManager->handleAuthorizationURL(url);
        return true;
    }
    const std::string fileHostingScheme = FileHostingCallbackScheme::currentScheme();
    // An empty current scheme is skipped, so an address with no scheme can never match it.
    if (!fileHostingScheme.empty() && scheme == fileHostingScheme) {
        if (m_dropboxManager)
            m_dropboxManager->handleAuthorizationURL(url);
        return true;
    }
    return false;
}

namespace {

// A service's row with whether its user is signed in for the section's activity.
struct ServiceRow {
    // The menu row offered for the service.
    std::shared_ptr<MenuItem> item;
    // Whether the user is signed in for the section's activity; this decides the row's group.
    bool authorized = false;
};

// Signed-in services first, then the others, each group in the order given; null when empty.
std::shared_ptr<MenuSection> sectionSignedInFirst(const std::vector<ServiceRow>& rows)
{
    // Two passes keep the given order within each group: rows A (signed out), B (signed in) and C
    // (signed out) come out as B, A, C.
    std::vector<std::shared_ptr<MenuItem>> items;
    for (const bool authorized : { true, false }) {
        for (const ServiceRow& row : rows) {
            if (row.authorized == authorized)
                items.push_back(row.item);
        }
    }
    // A section is never made with no items.
    return items.empty() ? nullptr : MenuSection::menuSectionWithItems(std::move(items));
}

} // namespace

std::shared_ptr<MenuSection> MainViewController::webServicesBrowseSection()
{
    // The activity code passed to isAuthorizedForActivity; the share section passes 1.
    constexpr int32_t browsing = 0;
    std::vector<ServiceRow> rows;
    // The photo-sharing service is offered once it is configured.
    if (m_flickrManager && FlickrManager::isServiceConfigured(NSUserDefaults::standardUserDefaults())) {
        // Each row requires the network and shows a disclosure indicator.
        rows.push_back({ MenuItem::menuItemWithTitle_icon_reachableRequired_disclosureIndicator_actionBlock(
                             NSLocalizedString("Flickr photos"), UIImage::imageNamed("flat_icon_flickr"), true, true,
                             m_flickrManager->browseMenuActionBlock()),
            m_flickrManager->isAuthorizedForActivity(browsing) });
    }
    // The file-hosting service too; its client says once in the log why it is not.
    if (m_dropboxManager && m_dropboxManager->isServiceConfigured()) {
        rows.push_back({ MenuItem::menuItemWithTitle_icon_reachableRequired_disclosureIndicator_actionBlock(
                             NSLocalizedString("Dropbox photos"), UIImage::imageNamed("flat_icon_dropbox"), true, true,
                             m_dropboxManager->browseMenuActionBlock()),
            m_dropboxManager->isAuthorizedForActivity(browsing) });
    }
    return sectionSignedInFirst(rows);
}

std::shared_ptr<MenuSection> MainViewController::webServicesShareSection()
{
    constexpr int32_t uploading = 1;
    // The microblogging seam set up in setupHandlersAndManagers supplies both the action and the
    // signed-in state.
    const auto& twitter = m_exportSeams[ExportActionSeam::Twitter];
    std::vector<ServiceRow> rows;
    // This row is always present, so the share section is never null. Its factory takes no network
    // requirement, and it shows no disclosure indicator.
    rows.push_back({ MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
                         NSLocalizedString("Post to Twitter"), UIImage::imageNamed("flat_icon_twitter"), false,
                         twitter->actionBlock()),
        twitter->isSignedIn() });
    if (m_flickrManager && FlickrManager::isServiceConfigured(NSUserDefaults::standardUserDefaults())) {
        rows.push_back({ MenuItem::menuItemWithTitle_icon_reachableRequired_disclosureIndicator_actionBlock(
                             NSLocalizedString("Upload to Flickr"), UIImage::imageNamed("flat_icon_flickr"), true, true,
                             m_flickrManager->uploadMenuActionBlock()),
            m_flickrManager->isAuthorizedForActivity(uploading) });
    }
    if (m_dropboxManager && m_dropboxManager->isServiceConfigured()) {
        rows.push_back({ MenuItem::menuItemWithTitle_icon_reachableRequired_disclosureIndicator_actionBlock(
                             NSLocalizedString("Upload to Dropbox"), UIImage::imageNamed("flat_icon_dropbox"), true, true,
                             m_dropboxManager->uploadMenuActionBlock()),
            m_dropboxManager->isAuthorizedForActivity(uploading) });
    }
    return sectionSignedInFirst(rows);
}

std::shared_ptr<MenuItem> MainViewController::openImageInMenuItem()
{
    // Uses the open-in seam's action block, with a disclosure indicator.
    return MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
        NSLocalizedString("Open image in..."), UIImage::imageNamed("flat_icon_other2"), true,
        m_exportSeams[ExportActionSeam::OpenIn]->actionBlock());
}

void MainViewController::cleanupTmpDir()
{
    // The cached photo originals are cleaned up first, by their own owner.
    DiskCachedImage::cleanupTempFiles();
    std::string directory;
    try {
        directory = NSTemporaryDirectory();
    } catch (const NamedException&) {
        return; // without a private temporary directory nothing of ours can be left over
    }
    // Everything is done relative to the directory opened once, never through a link: a name
    // swapped for a link meanwhile is removed as the link, and what it names stays.
    const int fd = retryOnEINTR([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        return;
    // Once fdopendir succeeds, closedir closes fd, and fd is still used below only for lookups and
    // removals relative to it.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    // readdir also returns "." and "..", which fail the name test.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!isLeftoverTemporaryFileName(name))
            continue;
        struct stat status {};
        // An entry that vanished between the listing and this lookup is skipped.
        if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Only files and links themselves; a directory is left whole. Failures are ignored.
        if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(listing);
}
