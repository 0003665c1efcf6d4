#include "TavricViewController.h"

#include "AlertManager.h"
#include "DataStore.h"
#include "DispatchQueue.h"
#include "FileURL.h"
#include "HandedPhotoFile.h"
#include "HUDManager.h"
#include "ImageAcquisitionManager.h"
#include "InterfaceCoder.h"
#include "MainEditorView.h"
#include "NSBundle.h"
#include "NotificationObserverToken.h"
#include "OpenGLUtils.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"
#include "TouchGestureHandler.h"
#include "UIDevice.h"
#include "UserActionStatistics.h"


using namespace platform;

namespace {

constexpr std::string_view logCategory = "editor";

} // namespace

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
    m_editSession->loadNewImage_withMetadata_onCompletion(image, metadata, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->finishSessionSetup();
    });
}

void TavricViewController::acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(
    const Data& data, int32_t orientation, const std::optional<std::string>& extension)
{
    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    m_editSession->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
        data, orientation, extension.value_or(""), [weakSelf] {
            if (auto self = weakSelf.lock())
                self->finishSessionSetup();
        });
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
                                                         const Value&)
{
    SystemLog::info(logCategory, "activated in state ", std::to_string(state));
    if (!url)
        return;
    // Until the start-up flow routes activation URLs, a local file goes the way of every photo.
    if (auto path = pathOfFileURL(*url))
        openImageFileAtPath(*path);
    else
        logMissingCollaborator("activation URL routing", "opening a URL that is not a local file");
}

void TavricViewController::tearDown()
{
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
            self->startWithImage(std::move(file->data()), file->fileExtension());
        });
    });
}

void TavricViewController::startWithImage(Data data, std::string fileExtension)
{
    if (!m_editSession)
        return;
    std::weak_ptr<TavricViewController> weakSelf = std::static_pointer_cast<TavricViewController>(shared_from_this());
    // Shared, so that the question's answers can hold the bytes without copying them.
    auto bytes = std::make_shared<const Data>(std::move(data));
    // The photo counts as opening until it has loaded or failed; a load that never runs (the
    // question left, a save that failed) ends the count when it is dropped.
    auto opening = std::make_shared<std::shared_ptr<void>>(markHandedPhotoOpening());
    auto load = [weakSelf, bytes, fileExtension = std::move(fileExtension), opening] {
        if (auto self = weakSelf.lock())
            self->loadHandedPhoto(*bytes, fileExtension);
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

void TavricViewController::loadHandedPhoto(const Data& data, const std::string& fileExtension)
{
    // The load sets the adjustments to their defaults and clears the edit only once the new photo
    // has decoded.
    if (!m_editSession->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(data, 0, fileExtension,
                                                                                                       nullptr)) {
        SystemLog::notice(logCategory, "the photo file handed to the application could not be loaded; the current photo stays");
        if (m_hudManager)
            m_hudManager->dismissHUD();
        return;
    }
    finishSessionSetup();
}
