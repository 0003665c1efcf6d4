#pragma once

#include "Error.h"
#include "FullsizeFetcher.h"
#include "Promise.h"
#include "Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HUDManager;
class ImageAcquisitionDelegate;
class MainEditorView;
class MenuManager;
class ModalManager;
class PhotoKitMomentPrefetcher;
class TavricEditSession;

namespace platform {
class Image;
class NSOperationQueue;
class NotificationObserverToken;
class PHAsset;
class PHAssetResource;
class Reachability;
} // namespace platform

// What a photo from the library arrives as: its file bytes, the orientation to show them in
// (UIImageOrientation as an integer, 0 up) and the uniform type identifier of the bytes.
struct AcquiredImageData {
    platform::Data data;
    int32_t orientation = 0;
    std::string uniformTypeIdentifier;
};

// The one intake of the application: every photo that reaches the editor passes through it,
// whatever its source (a library asset, a download, picked or pasted bytes, a camera image), and
// ends in exactly one call of its delegate on the main thread. Beside that it owns the
// unsaved-changes question before a session is replaced, the "Save image" menu action and the
// alert for photos that cannot be loaded. The editor screen controller makes one when its view
// loads and is its delegate. Main thread only.
class ImageAcquisitionManager : public FullsizeFetcher, public std::enable_shared_from_this<ImageAcquisitionManager> {
public:
    static constexpr const char* errorDomain = "com.quillmoor.ImageAcquisitionManager";
    static constexpr int64_t noPhotoResourceError = 1008;
    static constexpr int64_t emptyResourceDataError = 1009;
    static constexpr int64_t emptyImageManagerDataError = 1010;
    // The application's own domain, for bytes that are no image it can load.
    static constexpr const char* imageErrorDomain = "com.quillmoor";
    static constexpr int64_t unsupportedFormatError = 209;
    // What "Save image" adds, under the title "Image saved", when the photo's file turned out to
    // be cut short while the image was made: the image is saved whole, grey where the file ended.
    static constexpr const char* damagedOriginalSaveMessage
        = "Part of the photo could not be read because its file is damaged. That part came out gray in the saved image.";

    static std::shared_ptr<ImageAcquisitionManager> initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(
        std::shared_ptr<HUDManager> hudManager, std::shared_ptr<ModalManager> modalManager,
        std::shared_ptr<TavricEditSession> editSession, std::shared_ptr<MainEditorView> mainEditorView,
        std::function<bool()> saveSession);
    ~ImageAcquisitionManager() override;

    std::shared_ptr<ImageAcquisitionDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<ImageAcquisitionDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::function<void()>& imageSelectCallback() const { return m_imageSelectCallback; }
    void setImageSelectCallback(std::function<void()> callback) { m_imageSelectCallback = std::move(callback); }
    // Made only where the application browses the library with its own pages (the photo system
    // before version 14, PhotosSystem.h); null otherwise.
    const std::shared_ptr<PhotoKitMomentPrefetcher>& momentPrefetcher() const { return m_momentPrefetcher; }

    // The roads in.
    void photoPickerSelectedPHAsset(const std::shared_ptr<platform::PHAsset>& asset);
    void selectedPhotoAtURL(const std::optional<std::string>& url) override;
    void processPickedImageFileData_withUTI(const platform::Data& data, const std::optional<std::string>& uti);
    void processPickedImage_withMetadata(const std::shared_ptr<platform::Image>& image, const platform::Value& metadata);
    void processPickedImage(const std::shared_ptr<platform::Image>& image);

    void presentAlertForImageLoadingFailue(const platform::Error& error);
    // "Failed to load image" for bytes whose header read but whose pixels did not decode, with
    // the decoder's reason; whether the network can be reached says nothing about them.
    void presentAlertForImageThatDidNotDecode(const std::string& reason);
    // Runs the block at once when the session has no unsaved changes; otherwise asks first
    // ("Save", also Return, saves the session, and loads only when that save worked; "Don't
    // save"; Escape leaves the question unanswered and drops the block).
    void checkForUnsavedAndPerformBlock(std::function<void()> block);
    // Runs the block once the unsaved-changes question on screen has been answered, whichever
    // the answer (after the answer's own work, its new photo handed on); at once when no
    // question is shown. What waits is dropped with a question that goes unanswered.
    void performOnceUnsavedQuestionIsAnswered(std::function<void()> block);
    // The "Save image" row's action.
    std::function<void(const std::shared_ptr<MenuManager>&)> saveToAssetLibraryActionBlock();

    std::shared_ptr<platform::PHAssetResource> fullSizePhotoResourceForAsset(const platform::PHAsset& asset) const;
    platform::Promise<AcquiredImageData> promiseImageDataForAssetResource(const std::shared_ptr<platform::PHAssetResource>& resource);
    platform::Promise<AcquiredImageData> promiseImageDataViaImageManagerForPHAsset(const std::shared_ptr<platform::PHAsset>& asset);
    static std::optional<std::string> appropriateFileExtensionForUTI(const std::optional<std::string>& uti);

    void saveToAssetsLibrary();
    // What the error alert says when the full-size image could not be saved.
    static std::string saveFailureAlertMessage(const platform::Error& error);
    void presentTimeoutAlert();
    void appWillResignActive();

    // The alert shown when the session could not be saved: the cause when the failure's error
    // tells it (sessionSaveFailureCause), else that the storage is most likely full.
    static void presentSessionSaveFailureAlert(const std::optional<platform::Error>& failure = std::nullopt);
    // What a save's file system error says of its cause, from the errno value it keeps: the
    // folder that is full, read-only or closed to the user, or the system's words for another
    // failure. Empty when the error keeps no errno value.
    static std::string sessionSaveFailureCause(const platform::Error& failure);
    // Why the save the callback ran last failed, for the alert; none when unknown.
    void setSaveFailureSource(std::function<std::optional<platform::Error>()> source) { m_saveFailureSource = std::move(source); }

private:
    ImageAcquisitionManager() = default;
    bool isInternetReachable() const;
    // "Failed to load image" with the message, half a second later.
    static void presentFailureAlertWithMessage(const std::string& message);
    // The end of a download that brought nothing: the overlay goes, and the failure is logged and
    // counted, not shown.
    void downloadDidFail(long statusCode, const platform::Error& error);

    std::shared_ptr<HUDManager> m_hudManager;
    std::shared_ptr<ModalManager> m_modalManager;
    std::shared_ptr<MainEditorView> m_mainEditorView;
    std::shared_ptr<TavricEditSession> m_editSession;
    // Saves the current session; false when nothing could be saved.
    std::function<bool()> m_saveSessionCallback;
    std::function<std::optional<platform::Error>()> m_saveFailureSource;
    std::shared_ptr<platform::NSOperationQueue> m_downloadQueue;
    std::weak_ptr<ImageAcquisitionDelegate> m_delegate;
    std::function<void()> m_imageSelectCallback;
    std::shared_ptr<PhotoKitMomentPrefetcher> m_momentPrefetcher;
    std::shared_ptr<platform::Reachability> m_internetReach;
    std::unique_ptr<platform::NotificationObserverToken> m_resignActiveObservation;
    // What waits for the answer to the unsaved-changes question on screen; held by its answers,
    // so that it expires with a question that is gone.
    struct UnsavedQuestion {
        std::vector<std::function<void()>> afterAnswer;
        void answered();
    };
    std::weak_ptr<UnsavedQuestion> m_unsavedQuestion;
};
