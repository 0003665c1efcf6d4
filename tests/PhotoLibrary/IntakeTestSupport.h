#pragma once

#include "../Toolkit/MenuFixture.h"

#include "AlertManager.h"
#include "HUDManager.h"
#include "ImageAcquisitionDelegate.h"
#include "ImageAcquisitionManager.h"
#include "LibraryAssetFixtures.h"
#include "ModalManager.h"
#include "PHPhotoLibrary.h"
#include "ProgressOverlayView.h"
#include "Reachability.h"
#include "UIAlertController.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavric::test {

// Every photo the intake hands on.
class RecordingAcquisitionDelegate : public ImageAcquisitionDelegate {
public:
    struct Arrival {
        platform::Data data;
        int32_t orientation;
        std::optional<std::string> extension;
    };
    void acquisitionManagerDidAcquireImage_withMetadata(const std::shared_ptr<platform::Image>& image, const platform::Value&) override
    {
        images.push_back(image);
    }
    void acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(const platform::Data& data, int32_t orientation,
                                                                                           const std::optional<std::string>& extension) override
    {
        arrivals.push_back({ data, orientation, extension });
    }

    std::vector<std::shared_ptr<platform::Image>> images;
    std::vector<Arrival> arrivals;
};

// The intake on a screen of its own, with its overlays and alerts, a library in a folder of the
// test's own, and a network the test switches; no edit session.
class IntakeTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        platform::Reachability::setSourceFactoryForTesting([this] { return network; });
        platform::PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting((folder / "Library").string());
        platform::PHPhotoLibrary::setAuthorizationStatusForTesting(platform::PHAccessLevel::AddOnly, platform::PHAuthorizationStatus::Authorized);
        base = platform::UIViewController::init();
        window = keyWindowShowing(base);
        hud = HUDManager::initWithMainViewController(base);
        modal = ModalManager::initWithBaseController(base);
        AlertManager::sharedAlertManager().setModalManager(modal);
        manager = ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(hud, modal, nullptr, nullptr,
                                                                                                                 nullptr);
        manager->setDelegate(delegate);
        manager->setImageSelectCallback([this] { ++selections; });
    }
    void TearDown() override
    {
        manager.reset();
        // Past the downloads' watchdogs, which do nothing once the manager is gone.
        loop.advance(61);
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        modal->dismissAllPresented();
        loop.advance(1);
        window.reset();
        platform::PHPhotoLibrary::resetAuthorizationStatusForTesting();
        platform::PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
        platform::Reachability::setSourceFactoryForTesting(nullptr);
        ToolkitTest::TearDown();
    }

    std::shared_ptr<platform::UIAlertController> shownAlert() const
    {
        return std::dynamic_pointer_cast<platform::UIAlertController>(modal->topModalViewController());
    }
    // The text of the overlay on top, or nothing when none is shown.
    std::optional<std::string> hudText() const
    {
        auto overlay = platform::ProgressOverlayView::HUDForView(*hud->displayView());
        return overlay ? std::optional<std::string>(overlay->labelText()) : std::nullopt;
    }
    // The library's loading ended one way or the other: the photo was handed on, or the overlay
    // closed with the failure alert due half a second later.
    bool loadEnded() const { return !delegate->arrivals.empty() || !hud->isHUDBeingDisplayed(); }

    TemporaryFolder folder;
    std::shared_ptr<SwitchedNetwork> network = std::make_shared<SwitchedNetwork>();
    std::shared_ptr<platform::UIViewController> base;
    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<HUDManager> hud;
    std::shared_ptr<ModalManager> modal;
    std::shared_ptr<RecordingAcquisitionDelegate> delegate = std::make_shared<RecordingAcquisitionDelegate>();
    std::shared_ptr<ImageAcquisitionManager> manager;
    int selections = 0;
};

} // namespace tavric::test
