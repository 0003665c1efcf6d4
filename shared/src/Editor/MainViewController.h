#pragma once

#include "EditorForward.h"
#include "ExportActionSeam.h"
#include "KeyValueObserving.h"
#include "PHPickerViewControllerDelegate.h"
#include "UIImagePickerControllerDelegate.h"
#include "UIViewController.h"
#include "Error.h"
#include "Value.h"

#include <functional>

#include <memory>
#include <optional>
#include <string>

class DataStore;
class HUDManager;
class IPadMainEditorView;
class MainEditorView;
class MenuItem;
class MenuManager;
class MenuSection;
class ModalManager;
class SavedSession;
class SavedSessionReadAhead;
class TavricEditSession;
class TouchGestureHandler;

namespace platform {
class Image;
class NotificationObserverToken;
class Reachability;
class UIDocumentInteractionController;
class UITabBar;
class UIToolbar;
class UIView;
} // namespace platform

// The device-independent base of the editor screen controller, the one view controller of the
// application: it owns the canvas (from the interface file), the session store, the edit session,
// the gesture handler and the screen's managers, takes the application's activations and saves
// the session when the application leaves the foreground. The application delegate makes it from
// the main interface file and calls it; the layers above fill in the product. Main thread only.
class MainViewController : public platform::UIViewController,
                           public platform::KeyValueObservable,
                           public platform::PHPickerViewControllerDelegate,
                           public platform::UIImagePickerControllerDelegate {
public:
    ~MainViewController() override;

    // The canvas, the tab bar (phone layout only: never set) and the toolbar: outlets of the
    // interface file.
    const std::shared_ptr<MainEditorView>& glView() const { return m_glView; }
    const std::shared_ptr<platform::UIToolbar>& toolBar() const { return m_toolBar; }

    const std::shared_ptr<TouchGestureHandler>& gestureHandler() const { return m_gestureHandler; }
    const std::shared_ptr<HUDManager>& hudManager() const { return m_hudManager; }
    const std::shared_ptr<ModalManager>& modalManager() const { return m_modalManager; }
    const std::shared_ptr<DataStore>& dataStore() const { return m_dataStore; }
    const std::shared_ptr<TavricEditSession>& editSession() const { return m_editSession; }
    // The collaborators that come later: empty until then.
    const std::shared_ptr<FlickrManager>& flickrManager() const { return m_flickrManager; }
    const std::shared_ptr<DropboxManager>& dropboxManager() const { return m_dropboxManager; }
    const std::shared_ptr<ExportManager>& exportManager() const { return m_exportManager; }
    const std::shared_ptr<EmailComposer>& emailComposer() const { return m_emailComposer; }
    const std::shared_ptr<ImageAcquisitionManager>& imageAcquisitionManager() const { return m_imageAcquisitionManager; }
    const std::shared_ptr<WebNotificationManager>& webNotificationManager() const { return m_webNotificationManager; }

    // Observable as "viewHasAppeared": YES from the first view-did-appear on.
    bool viewHasAppeared() const { return m_viewHasAppeared; }
    void setViewHasAppeared(bool appeared);

    // Called by the application delegate: once after the window is shown; at every activation;
    // at every entry into the background.
    virtual void appInit();
    void applicationActivatedWithState_url_options(int32_t state, const std::optional<std::string>& url,
                                                   const platform::Value& options);
    virtual void applicationDidEnterBackground();

    // The start-up flow: settings, activation, upgrades, release notes, the normal launch, server
    // refresh, URL routing, the temporary-file clean-up.
    virtual void applySettings();
    platform::Value defaultSettings() const;
    void startAppWithCurrentVersion_lastLaunchedVersion(const std::string& current, const std::optional<std::string>& last);
    void showTutorialSlidesWithCompletion(std::function<void()> completion);
    void presentReleaseNotes_withCompletion(const std::string& path, std::function<void()> completion);
    virtual void normalProgramLaunch() { }
    void serverRefresh();
    void launchServerRequests();
    // Routes an activation URL that is not a file; whether it was taken.
    bool handleActivationURL_withOptions(const std::string& url, const platform::Value& options);
    void cleanupTmpDir();
    std::string crashReportUserID();
    bool loginIsBeingPresented() const;
    static std::string helpDirectory() { return "help"; }
    static std::string tutorialSlidesDirectory() { return "tutorial"; }
    // Restores the store's current session into the edit session; false, with the error, when it
    // could not.
    // What was read ahead of a chosen saved session's files, when given, spares the restore
    // reading them again.
    bool restorePreviousSessionWithError(platform::Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead = nullptr);

    // Builds the screen's object graph (when the view has loaded).
    virtual void setupHandlersAndManagers();
    virtual void finishSessionSetup();
    void storeLastVersionLaunched() { storeCurrentVersionAsLastLaunched(); }
    // Records the bundle's version as the last launched one, so the next start is not a first
    // run: what the tutorial's end does, and what a scripted run, a test or a benchmark does
    // before it starts when it is not about the first run.
    static void storeCurrentVersionAsLastLaunched();
    // The bundle's version ("CFBundleVersion" of its Info.plist); empty when there is none.
    static std::string bundleVersion();
    // Saves the session in the foreground and copies it into the saved sessions; the copy's
    // result, false when nothing could be saved (why: lastSessionSaveFailure).
    bool saveSessionNoHUD();
    // Why the last save of saveSessionNoHUD failed; none when it did not, or when it is not known.
    const std::optional<platform::Error>& lastSessionSaveFailure() const { return m_lastSessionSaveFailure; }

    // ---- Quitting ----
    // Asked before the window closes at the user's request: the session is saved now, and when
    // that fails the user is asked "The session could not be saved: ... Quit anyway?" and false
    // is answered; `quitAnyway` runs if they say so. True when there is nothing to save or it
    // was saved (the save on entering the background then has nothing left to do).
    bool sessionMayBeClosed(std::function<void()> quitAnyway);
    // Why the save of the quit (on entering the background while terminating) failed; none when
    // it was saved or there was nothing to save.
    const std::optional<platform::Error>& quitSaveFailure() const { return m_quitSaveFailure; }

    // ---- Saved sessions: saving a copy, loading one back ----

    // Each overlay gets this long on screen before the main thread is busy with the work.
    static constexpr double sessionOverlayDelay = 0.01;
    // How long "Session saved" shows, and when after the save the rating service is asked.
    static constexpr float sessionSavedOverlaySeconds = 1.5f;
    static constexpr double reviewRequestDelayAfterSave = 1.0;
    // The "Save session" row: the save under its overlay, then "Session saved" and the review
    // prompt, or the storage-space alert when nothing could be saved.
    void saveSession();
    // After every save whose copy was attempted; the layers above drop what lists the sessions.
    virtual void finishedSavingSession() { }
    // A saved session chosen in the list: loaded once any unsaved work has been dealt with.
    void requestLoadSession(const std::shared_ptr<SavedSession>& session);
    // Copies the session over the current one and restores it, under the "Loading" overlay.
    void loadSession(const std::shared_ptr<SavedSession>& session);
    void threeFingerTap() { }
    virtual void loggedOutOfService(int32_t service);
    // The online services' rows of the Load menu and of the Save/Share menu: each service's rows
    // signed in first, then the others, each group in the fixed order. A service that is not
    // configured has no row; the browse section is null when it would be empty.
    std::shared_ptr<MenuSection> webServicesBrowseSection();
    std::shared_ptr<MenuSection> webServicesShareSection();
    // The "Open image in..." row.
    std::shared_ptr<MenuItem> openImageInMenuItem();
    // ---- Open-in export ----
    // Written in the private temporary folder, replacing the last export's; the start-up clean-up
    // leaves it.
    static constexpr const char* openInFileName = "Tavric.jpg";
    static constexpr const char* openInNoApplicationText = "None of your installed apps can receive images directly from another app.";
    static constexpr const char* openInFailedText = "Unable to prepare the image for another app.";
    // The row's action: "Preparing image", the menu closes, then the picture is rendered and the
    // Open-in menu opens from the modal manager's Open-in presenter while the file is written;
    // an alert when no program takes the file, when the picture could not be made (then no
    // menu), or when its file could not be written (the menu closes, no program starts).
    void openImageInWithMenuManager(const std::shared_ptr<MenuManager>& menuManager);
    // The last Open-in export's document, kept until the next one.
    const std::shared_ptr<platform::UIDocumentInteractionController>& documentController() const { return m_documentController; }
    // The export families, each filled by its export (see the seams).
    const std::shared_ptr<ExportActionSeam>& exportSeam(ExportActionSeam::Family family) const { return m_exportSeams[family]; }
    // The toolbar button the export sheets open from (the Save/Share button); none here.
    virtual std::shared_ptr<platform::UIBarButtonItem> exportPresentingItem() const { return nullptr; }

    // ---- The microblogging post ----

    // The post's image fits in this square, never enlarged.
    static constexpr uint32_t microblogImageMaximumSide = 1600;
    // Makes the client's compose sheet with its text and image; the sheet reports 1 to `finished`
    // when the post went out. Tests put in a sheet of their own.
    using MicroblogSheetMaker = std::function<std::shared_ptr<platform::UIViewController>(
        const std::string& text, std::shared_ptr<platform::Image> image, std::function<void(int32_t result)> finished)>;
    void setMicroblogSheetMaker(MicroblogSheetMaker maker) { m_microblogSheetMaker = std::move(maker); }
    // The "Post to Twitter" row's export: close the menu, render, show the sheet 0.1 s later.
    void postImageToMicroblogFromMenu(const std::shared_ptr<MenuManager>& menu);
    void microblogSheetFinishedWithResult(int32_t result);

    // ---- Where a new photo comes from: the clipboard, the photo picker and the camera ----

    using MenuActionBlock = std::function<void(const std::shared_ptr<MenuManager>&)>;
    // The camera's originals are saved as this integer setting says: 0 always, 1 ask, 2 never.
    static constexpr const char* savePhotosKey = "SavePhotosKey";

    // Whether the clipboard offers an image, from what its owner last said; never waits.
    bool doesClipboardContainAnImage() const;
    virtual void startSessionWithClipboardImage();
    // The "Load photo" row's action: the system picker, or the own album pages where the system
    // has no picker (see setUsesSystemPhotoPicker).
    MenuActionBlock photoPickerLibraryActionBlock();
    bool photoPickerOpensModally() const { return usesSystemPhotoPicker(); }
    MenuActionBlock customPhotoPickerLibraryActionBlock();
    MenuActionBlock iOS14PhotoPickerActionBlock();
    // Which picker the library row opens: the system picker (on the desktop, a file chooser) or
    // the application's own browser of the Pictures folder. It sets the photo system's generation
    // (PhotosSystem.h), which the intake manager reads when it is made.
    static bool usesSystemPhotoPicker();
    static void setUsesSystemPhotoPicker(bool uses);
    // The own browser instead of the system picker when this boolean setting is YES (NO unless set).
    static constexpr const char* ownPhotoBrowserKey = "OwnPhotoBrowserKey";
    // Sets the picker from the setting; the program calls it once at launch, before the view loads.
    static void readPhotoBrowserSettingAtLaunch();
    // The own browser's first page (the album list, "Photo Library"), pushed by the library row.
    std::shared_ptr<platform::UIViewController> makeOwnPhotoBrowserFirstPage();
    static std::optional<std::string> selectBestImageUTIToLoad(const std::vector<std::string>& types);
    MenuActionBlock photoPickerCameraActionBlock();
    // The "Take a photo" row; null when the machine has no camera.
    std::shared_ptr<MenuItem> takePhotoMenuItem();
    // The camera original after the photo is in the editor, as the setting says.
    void checkForSaveWithCameraImageInfo(const platform::UIImagePickerMediaInfo& info);
    void doSaveOriginalPhotoFromCameraImageInfo_withConfirmation(const platform::UIImagePickerMediaInfo& info, bool confirm);
    // Closes a modal system picker, then runs the completion (the screen above does the closing).
    virtual void dismissModalSystemPicker_didPickImage_completion(const std::shared_ptr<platform::UIViewController>& picker,
                                                                  bool picked, std::function<void()> completion);
    virtual void dontSaveOriginalPhoto() { }

    void picker_didFinishPicking(const std::shared_ptr<platform::PHPickerViewController>& picker,
                                 const std::vector<platform::PHPickerResult>& results) override;
    void imagePickerController_didFinishPickingMediaWithInfo(const std::shared_ptr<platform::UIImagePickerController>& picker,
                                                             const platform::UIImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(const std::shared_ptr<platform::UIImagePickerController>& picker) override;

    // The views leave the window and every reference the objects of the graph hold on each other
    // is dropped, so that all of it goes with the controller (the program's end, tests).
    virtual void tearDown();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // Keeps a one-pixel line under the toolbar, as wide as the toolbar.
    void viewDidLayoutSubviews() override;
    void loadView() override;

protected:
    MainViewController() = default;
    // The interface file's outlets.
    void setOutlets(std::shared_ptr<MainEditorView> glView, std::shared_ptr<platform::UIToolbar> toolBar);
    // What an activation means for the user (the layers above).
    virtual void activateWithState_url_options(int32_t state, const std::optional<std::string>& url,
                                               const platform::Value& options)
        = 0;
    // Whether the developer notices may show (not while the tutorial or release notes do).
    void prohibitDeveloperNotifications(bool prohibit);
    // A stored session that cannot be used (its mask does not fit, or it could not be copied in):
    // the alert with the reason; when `dropCurrentSession`, the current folder, which then holds
    // that session, is emptied so that it is not restored again.
    void presentUnusableSavedSession(const platform::Error& error, bool dropCurrentSession);
    // The current session could not be restored at launch, whatever the reason: its folder is
    // moved aside whole, a fresh session starts, and the user is told once where its files are.
    void setAsideUnrestorableLastSession(const platform::Error& error);
    // Keeps one of the objects the view's loading makes; observers of the key hear it, so the
    // object graph's order can be followed from outside.
    template <typename T>
    void setCollaborator(const char* key, std::shared_ptr<T>& field, std::shared_ptr<T> value)
    {
        willChangeValueForKey(key);
        field = std::move(value);
        didChangeValueForKey(key);
    }

    std::shared_ptr<MainEditorView> m_glView;
    std::shared_ptr<platform::UITabBar> m_tabBar;
    std::shared_ptr<platform::UIToolbar> m_toolBar;
    std::shared_ptr<TouchGestureHandler> m_gestureHandler;
    // Used by the phone layout only, which is not built.
    int64_t m_uiOrientation = 0;
    bool m_autoRotateUI = false;
    bool m_fullscreenAvailable = false;
    std::shared_ptr<HUDManager> m_hudManager;
    std::shared_ptr<FlickrManager> m_flickrManager;
    std::shared_ptr<DropboxManager> m_dropboxManager;
    std::shared_ptr<ExportManager> m_exportManager;
    std::shared_ptr<EmailComposer> m_emailComposer;
    std::shared_ptr<ImageAcquisitionManager> m_imageAcquisitionManager;
    std::shared_ptr<ModalManager> m_modalManager;
    std::shared_ptr<WebNotificationManager> m_webNotificationManager;
    std::shared_ptr<platform::UIDocumentInteractionController> m_documentController;
    std::shared_ptr<DataStore> m_dataStore;
    std::shared_ptr<TavricEditSession> m_editSession;
    std::shared_ptr<platform::UIView> m_toolbarHairlineView;
    bool m_viewHasAppeared = false;
    ExportActionSeam::Seams m_exportSeams = ExportActionSeam::makeSeams();
    MicroblogSheetMaker m_microblogSheetMaker;

private:
    std::optional<platform::Error> m_lastSessionSaveFailure;
    std::optional<platform::Error> m_quitSaveFailure;
    // The close request saved the session just now: the quit's own save is not needed.
    bool m_savedForQuit = false;
    bool m_quitQuestionShown = false;
    void installOpenInExport();
    void presentOpenInMenu();
    // The one-shot wait for the view to appear before an activation runs.
    std::unique_ptr<platform::NotificationObserverToken> m_activationWaitingForView;
    // The rating prompt's limits follow the server settings for the controller's life.
    std::unique_ptr<platform::NotificationObserverToken> m_ratingRulesObservation;
    // While offline, the one wait for the network that sends the server requests once it changes;
    // further returns while it waits add nothing.
    std::shared_ptr<platform::Reachability> m_reachability;
    std::unique_ptr<platform::NotificationObserverToken> m_reachabilityWait;
};

// One line in the log for work of a collaborator that comes later, in place of the call.
void logMissingCollaborator(const char* collaborator, const char* what);
// Logs the event through the shared analytics service; only text attributes go with it.
void logAnalyticsEvent(const std::string& name, const platform::Value& attributes = platform::Value());
