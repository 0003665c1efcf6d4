#pragma once

#include "ImageAcquisitionDelegate.h"
#include "MainViewController.h"
#include "TouchGestureHandlerDelegates.h"

#include <functional>
#include <vector>

class HandedPhotoFile;

namespace platform {
class DispatchQueue;
class NSOperationQueue;
class UIButton;
} // namespace platform

// The product layer of the editor screen controller: the interaction modes (colour, grey,
// navigate) and what strokes do in them, the canvas taps, the photos the intake hands over, the
// end of every session setup, mask inversion and undo. Main thread only.
class TavricViewController : public MainViewController,
                             public TouchGestureHandlerTapDelegate,
                             public ImageAcquisitionDelegate {
public:
    // Leaves the defaults as an earlier run of this version would have: the version as the last
    // launched one and, when none is recorded, the current session scheme. A scripted run, a test
    // or a benchmark that is not about the first run or an upgrade calls it before launching, so
    // no tutorial, release notes or migration stands between the launch and the editor.
    static void markLaunchedBefore();

    // Observable as "interactionMode"; -1 until the view has loaded.
    int32_t interactionMode() const { return m_interactionMode; }
    void setInteractionMode(int32_t mode);

    const std::shared_ptr<platform::UIButton>& quickMaskToggle() const { return m_quickMaskToggle; }
    void setQuickMaskToggle(std::shared_ptr<platform::UIButton> button) { m_quickMaskToggle = std::move(button); }
    const std::shared_ptr<platform::UIButton>& adjustmentsToggle() const { return m_adjustmentsToggle; }
    void setAdjustmentsToggle(std::shared_ptr<platform::UIButton> button) { m_adjustmentsToggle = std::move(button); }

    virtual void initUIEnabledStates() { }
    void dontSaveOriginalPhoto() override;
    void finishSessionSetup() override;
    void invertMask();
    void undo();
    void showRubylithExplanationIfNecessary();
    void showLocalizationWarningIfNecessaryThenContinueWithBlock(std::function<void()> continuation);
    // A photo file the application was handed (a file URL at launch, a second start, a drop):
    // read off the main thread, checked, and opened as a new session once any unsaved work has
    // been dealt with. A file that is not a photo is ignored.
    void openImageFileAtPath(const std::string& path);
    // Whether a photo file handed to the application is still being read or loaded: the launch
    // then counts the photo as on its way and opens no Load menu over it.
    bool isOpeningHandedPhoto() const { return m_handedPhotosOpening > 0; }
    // Opens a photo file's bytes handed to the application as a new session, once any unsaved
    // work has been dealt with. The session decodes them before it lets the current photo go, so
    // bytes that do not decode leave the current photo and its edits as they were (logged).
    void startWithImage(platform::Data data, std::string fileExtension);
    // The same for a photo file the application was handed, examined already: it is read again,
    // by the decoder, from the very file that was examined.
    void startWithHandedFile(std::shared_ptr<HandedPhotoFile> file);

    // Tap delegate.
    void singleTap() override { }
    void doubleTap() override { }
    void twoFingerTap() override;
    void threeFingerTap() override { MainViewController::threeFingerTap(); }

    // Intake delegate.
    void acquisitionManagerDidAcquireImage_withMetadata(const std::shared_ptr<platform::Image>& image,
                                                        const platform::Value& metadata) override;
    void acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(
        const platform::Data& data, int32_t orientation, const std::optional<std::string>& extension) override;

    void setupHandlersAndManagers() override;
    void tearDown() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

protected:
    // From the interface file: the mode starts at -1, so that the first assignment takes effect.
    void initWithCoder(const InterfaceCoder& coder);
    void activateWithState_url_options(int32_t state, const std::optional<std::string>& url,
                                       const platform::Value& options) override;
    // The fixes the first launch after an update from `last` needs.
    void applyUpgradeFixesFromVersion(const std::string& last);
    // Brings the saved sessions from an older folder layout up to date, off the main thread; the
    // normal launch waits for it.
    void migrateSessionsFromScheme(int32_t scheme);

    // Run by the normal launch once it has restored the last session, or found none to restore.
    void launchRestoreHasRun();

    std::shared_ptr<platform::NSOperationQueue> m_migrationQueue;
    int32_t m_interactionMode = 0;
    std::shared_ptr<platform::UIButton> m_quickMaskToggle;
    std::shared_ptr<platform::UIButton> m_adjustmentsToggle;

private:
    std::unique_ptr<platform::NotificationObserverToken> m_readyForDrawingObservation;
    int32_t m_handedPhotosOpening = 0;
    // Handed files are read one at a time, so their photos reach the session in the order given.
    std::shared_ptr<platform::DispatchQueue> m_handedFileQueue;
    // Counts a handed photo as opening for as long as the returned mark lives.
    std::shared_ptr<void> markHandedPhotoOpening();
    // A launch restores the last session only once its notes, warnings or migration are done.
    // That session may hold work kept nowhere else, so a photo handed over before then waits
    // for the restore, and the user is asked about the work first.
    bool m_launchRestorePending = false;
    std::vector<std::function<void()>> m_photosAwaitingLaunchRestore;
    // Opens a new photo once any unsaved work has been dealt with; the load says whether the
    // session took the photo.
    void startWithPhoto(std::function<bool(TavricEditSession&)> loadPhoto);
    // Runs the replacement of the session at once when it holds no unsaved work, else once the
    // user has answered the question about it (never, when the question is left).
    void replaceSessionOnceUnsavedWorkIsDealtWith(std::function<void()> replace);
    void loadHandedPhoto(const std::function<bool(TavricEditSession&)>& loadPhoto);
};
