/*
 * Runs the camera picker: the controller builds a preview, a shutter and a Cancel button, opens
 * the shared camera device when it appears and stops it when it goes. Frames arrive from the
 * device into a mailbox guarded by a mutex, and only one show is posted to the main run loop at a
 * time; when that post runs, the main thread shows whichever frame is newest. The shutter, Cancel
 * and a failing device all end in one place: m_finished is set, the device stops, and the delegate
 * is told if it is still alive. After that, later calls return early. Stopping also clears the
 * mailbox's weak link to the picker, so posts that are already queued do nothing.
 */
#include "UIImagePickerController.h"

#include "CameraSource.h"
#include "Clock.h"
#include "Image.h"
#include "NSBundle.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"

#include <ctime>
#include <mutex>

namespace platform {

namespace {

constexpr std::string_view logCategory = "camera";
constexpr CGFloat shutterDiameter = 72;
constexpr CGFloat controlBarHeight = 110;

// "2026:12:14 05:01:02" in local time, the way EXIF writes a date.
std::string exifDateTime(double secondsSinceReferenceDate)
{
    // Converts reference-date seconds through Date into Unix seconds, which localtime_r then
    // splits into local calendar fields.
    const std::time_t unixTime = std::time_t(Date { secondsSinceReferenceDate }.unixTime());
    std::tm local {};
    ::localtime_r(&unixTime, &local);
    // The formatted text is 19 characters, well inside 32 bytes.
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

} // namespace

// The newest frame, handed from the device's thread to the main thread. One post at a time is
// outstanding, so frames that come faster than the main thread shows them replace each other.
struct UIImagePickerController::FrameMailbox {
    std::mutex mutex;
    std::shared_ptr<Image> latest;
    bool showPending = false;
    std::weak_ptr<UIImagePickerController> picker;
};

std::shared_ptr<UIImagePickerController> UIImagePickerController::init()
{
    return std::shared_ptr<UIImagePickerController>(new UIImagePickerController);
}

UIImagePickerController::~UIImagePickerController()
{
    stopCamera();
}

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type)
{
    if (type != UIImagePickerControllerSourceType::Camera)
        return false;
    // A camera the user may not open still counts: its row then leads to the permission page.
    auto source = CameraSource::shared();
    if (!source)
        return false;
    const CameraSource::Discovery found = source->discover();
    return found.available || found.status == CameraAuthorizationStatus::Denied;
}

void UIImagePickerController::loadView()
{
    auto view = UIView::initWithFrame(CGRect { { 0, 0 }, { 1024, 768 } });
    view->setBackgroundColor(UIColor::blackColor());
    m_previewView = UIImageView::init();
    m_previewView->setContentMode(UIViewContentMode::ScaleAspectFit);
    view->addSubview(m_previewView);

    // Button actions hold the picker weakly: the buttons live in the picker's own view, so a
    // strong capture would keep the picker alive through its subviews.
    std::weak_ptr<UIImagePickerController> weak = std::static_pointer_cast<UIImagePickerController>(shared_from_this());
    m_shutterButton = UIButton::init();
    m_shutterButton->setBackgroundColor(UIColor::whiteColor());
    m_shutterButton->setCornerRadius(shutterDiameter / 2);
    m_shutterButton->addTarget_forControlEvents([weak](UIControl&, UIEvent*) {
        if (auto self = weak.lock())
            self->takePicture();
    }, UIControlEventTouchUpInside);
    view->addSubview(m_shutterButton);

    m_cancelButton = UIButton::init();
    m_cancelButton->setTitle_forState(NSLocalizedString("Cancel"), UIControlStateNormal);
    m_cancelButton->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
    m_cancelButton->addTarget_forControlEvents([weak](UIControl&, UIEvent*) {
        if (auto self = weak.lock())
            self->cancelTapped();
    }, UIControlEventTouchUpInside);
    view->addSubview(m_cancelButton);
    setView(view);
}

void UIImagePickerController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    const CGRect bounds = view()->bounds();
    // The preview takes what is left above the control bar, clamped at zero for views shorter than
    // the bar. For 1024×768 bounds the preview is 658 high, the bar middle is 713, the 72-point
    // shutter sits at (476, 677) and Cancel sits at (24, 691).
    const CGFloat previewHeight = std::max<CGFloat>(0, bounds.height() - controlBarHeight);
    m_previewView->setFrame(CGRect { { 0, 0 }, { bounds.width(), previewHeight } });
    const CGFloat barMiddle = previewHeight + controlBarHeight / 2;
    m_shutterButton->setFrame(CGRect { { (bounds.width() - shutterDiameter) / 2, barMiddle - shutterDiameter / 2 },
                                       { shutterDiameter, shutterDiameter } });
    m_cancelButton->setFrame(CGRect { { 24, barMiddle - 22 }, { 120, 44 } });
}

void UIImagePickerController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    startCamera();
}

void UIImagePickerController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    stopCamera();
}

void UIImagePickerController::startCamera()
{
    // Returns early when a device is already open, once the picker has finished, or for any source
    // but the camera.
    if (m_device || m_finished || m_sourceType != UIImagePickerControllerSourceType::Camera)
        return;
    auto source = CameraSource::shared();
    m_device = source ? source->open() : nullptr;
    if (!m_device) {
        deviceWentAway("no camera opens");
        return;
    }
    // Each start gets a fresh mailbox. The device's callbacks hold the mailbox strongly but reach
    // the picker only through its weak pointer, so a frame arriving after the picker is gone finds
    // nothing to call.
    auto mailbox = std::make_shared<FrameMailbox>();
    mailbox->picker = std::static_pointer_cast<UIImagePickerController>(shared_from_this());
    m_mailbox = mailbox;
    const bool started = m_device->start(
        [mailbox](std::shared_ptr<Image> frame) {
            // A frame without pixels is no picture to show or take.
            if (!frame || frame->pixelWidth() == 0 || frame->pixelHeight() == 0)
                return;
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            mailbox->latest = std::move(frame);
            // A show that is already posted reads latest when it runs, so this frame needs no post
            // of its own.
            if (mailbox->showPending)
                return;
            mailbox->showPending = true;
            RunLoop::main().post([mailbox] {
                if (auto picker = mailbox->picker.lock())
                    picker->showLatestFrame();
            });
        },
        [mailbox](const std::string& reason) {
            // A failure report reaches the picker only through a post to the main run loop, which
            // is where deviceWentAway and the delegate run.
            RunLoop::main().post([mailbox, reason] {
                if (auto picker = mailbox->picker.lock())
                    picker->deviceWentAway(reason);
            });
        });
    // A stream that will not start ends the picker as a cancel, the same way a device that goes
    // away does.
    if (!started)
        deviceWentAway("the camera's stream does not start");
}

void UIImagePickerController::stopCamera()
{
    if (m_device) {
        m_device->stop();
        m_device.reset();
    }
    if (m_mailbox) {
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        // Clearing the link under the lock means frame posts already queued find no picker after a
        // stop.
        m_mailbox->picker.reset();
    }
}

void UIImagePickerController::showLatestFrame()
{
    std::shared_ptr<Image> frame;
    {
        // Clearing showPending under the lock lets the next frame post again; a frame that lands
        // after this read gets its own post.
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        frame = m_mailbox->latest;
        m_mailbox->showPending = false;
    }
    // A second post that finds the frame already shown neither redraws it nor counts it again.
    if (!frame || frame == m_shownFrame)
        return;
    m_shownFrame = frame;
    ++m_framesShown;
    if (m_previewView)
        m_previewView->setImage(UIImage::imageWithCGImage(frame));
}

void UIImagePickerController::deviceWentAway(const std::string& reason)
{
    // After the shutter or Cancel has ended the picker, a late failure logs nothing and cancels
    // nothing.
    if (m_finished)
        return;
    SystemLog::error(logCategory, "the camera preview ends: ", reason);
    stopCamera();
    cancelTapped();
}

void UIImagePickerController::cancelTapped()
{
    if (m_finished)
        return;
    // This is set before stopping and telling the delegate, so any later shutter, cancel or
    // failure returns early.
    m_finished = true;
    stopCamera();
    if (auto delegate = m_delegate.lock())
        delegate->imagePickerControllerDidCancel(std::static_pointer_cast<UIImagePickerController>(shared_from_this()));
}

void UIImagePickerController::takePicture()
{
    if (m_finished || !m_mailbox)
        return;
    std::shared_ptr<Image> photo;
    {
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        // Takes the newest frame that has arrived, whether or not the preview has shown it yet.
        photo = m_mailbox->latest;
    }
    if (!photo)
        return;
    // Metadata is built before stopCamera, which resets m_device and would otherwise leave make
    // and model empty.
    const Value metadata = metadataForPhoto();
    m_finished = true;
    stopCamera();
    if (auto delegate = m_delegate.lock())
        delegate->imagePickerController_didFinishPickingMediaWithInfo(
            std::static_pointer_cast<UIImagePickerController>(shared_from_this()), UIImagePickerMediaInfo { photo, metadata });
}

Value UIImagePickerController::metadataForPhoto() const
{
    std::string make;
    std::string model;
    if (m_device) {
        make = m_device->make();
        model = m_device->model();
    }
    const std::string taken = exifDateTime(Clock::current()->now());
    // DateTimeOriginal is the time the shutter is pressed, not when the frame was captured. The
    // same orientation value goes both at top level and in the TIFF dictionary.
    return Value::dictionary({ { "Orientation", int64_t(1) },
                               { "{Exif}", Value::dictionary({ { "DateTimeOriginal", taken } }) },
                               { "{TIFF}", Value::dictionary({ { "Make", make }, { "Model", model }, { "Orientation", int64_t(1) } }) } });
}

} // namespace platform
