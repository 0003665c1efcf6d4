#pragma once

#include "UIImagePickerControllerDelegate.h"
#include "UIViewController.h"

#include <memory>

namespace platform {

class CameraDevice;
class UIButton;
class UIImageView;

enum class UIImagePickerControllerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// The camera picker: a live preview of the camera (CameraSource::shared()), a shutter that takes
// the latest frame and a Cancel button. The device opens when the picker appears and stops when
// it goes. Frames arrive on the device's thread; the preview shows the newest of them, at most one
// per turn of the main run loop, so a fast camera never queues work. A device that fails or goes
// away during the preview ends the picker as a cancel, with a log line. Main thread.
class UIImagePickerController : public UIViewController {
public:
    static std::shared_ptr<UIImagePickerController> init();
    ~UIImagePickerController() override;

    // Whether the source can be offered: the camera when a capture device opens, or exists and is
    // refused to this user.
    static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);

    UIImagePickerControllerSourceType sourceType() const { return m_sourceType; }
    void setSourceType(UIImagePickerControllerSourceType type) { m_sourceType = type; }
    std::shared_ptr<UIImagePickerControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UIImagePickerControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    // The shutter: hands the newest frame to the delegate; nothing before the first frame.
    void takePicture();
    void cancelTapped();

    // The picker's parts (tests, screenshots).
    const std::shared_ptr<UIImageView>& previewView() const { return m_previewView; }
    const std::shared_ptr<UIButton>& shutterButton() const { return m_shutterButton; }
    const std::shared_ptr<UIButton>& cancelButton() const { return m_cancelButton; }
    // Frames the preview has shown so far.
    uint64_t framesShown() const { return m_framesShown; }

    void loadView() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    UIImagePickerController() = default;
    void startCamera();
    void stopCamera();
    void showLatestFrame();
    void deviceWentAway(const std::string& reason);
    Value metadataForPhoto() const;

    // Shared with the device's thread.
    struct FrameMailbox;

    UIImagePickerControllerSourceType m_sourceType = UIImagePickerControllerSourceType::PhotoLibrary;
    std::weak_ptr<UIImagePickerControllerDelegate> m_delegate;
    std::shared_ptr<CameraDevice> m_device;
    std::shared_ptr<FrameMailbox> m_mailbox;
    std::shared_ptr<Image> m_shownFrame;
    uint64_t m_framesShown = 0;
    bool m_finished = false;
    std::shared_ptr<UIImageView> m_previewView;
    std::shared_ptr<UIButton> m_shutterButton;
    std::shared_ptr<UIButton> m_cancelButton;
};

} // namespace platform
