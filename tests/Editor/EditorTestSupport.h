#pragma once

#include "../DataStorage/EditSessionTestSupport.h"
#include "../UIKit/TouchTestSupport.h"
#include "../UIKit/ViewTreeTestSupport.h"

#include "AlertManager.h"
#include "AppDelegate.h"
#include "BackgroundWarmUp.h"
#include "DataStore.h"
#include "IPadMainEditorView.h"
#include "IPadTavricViewController.h"
#include "InterfaceCoder.h"
#include "MainInterfaceFile.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "OpenGLUtils.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TestSupport.h"
#include "UIApplication.h"
#include "UIPrintInteractionController.h"
#include "UIToolbar.h"
#include "UIWindow.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavric::test {

// The editor screen controller of the interface file, recording every activation handed to it
// and whether GL calls were allowed during its background save.
class RecordingEditorController : public IPadTavricViewController {
public:
    struct Activation {
        int32_t state;
        std::optional<std::string> url;
        bool operator==(const Activation&) const = default;
    };

    static std::shared_ptr<RecordingEditorController> initWithCoder(const InterfaceCoder& coder)
    {
        std::shared_ptr<RecordingEditorController> controller(new RecordingEditorController);
        controller->TavricViewController::initWithCoder(coder);
        controller->setOutlets(coder.decodeObjectForKey<IPadMainEditorView>("glView"),
                               coder.decodeObjectForKey<platform::UIToolbar>("toolBar"));
        return controller;
    }
    void applicationDidEnterBackground() override
    {
        glAllowedDuringSave.push_back(OpenGLUtils::canWeMakeOpenGLCalls());
        IPadTavricViewController::applicationDidEnterBackground();
    }

    std::vector<Activation> activations;
    std::vector<bool> glAllowedDuringSave;

protected:
    void activateWithState_url_options(int32_t state, const std::optional<std::string>& url,
                                       const platform::Value& options) override
    {
        activations.push_back({ state, url });
        IPadTavricViewController::activateWithState_url_options(state, url, options);
    }
};

// The main interface file naming the recording controller.
inline platform::Value recordingInterface()
{
    using platform::Value;
    return Value::dictionary(
        { { "ApplicationDelegate",
            Value::dictionary({ { "class", "AppDelegate" },
                                { "outlets", Value::dictionary({ { "mainViewController", "editorScreen" } }) } }) },
          { "Objects",
            Value::dictionary({ { "editorScreen",
                                  Value::dictionary({ { "class", "RecordingEditorController" },
                                                      { "outlets", Value::dictionary({ { "glView", "canvas" },
                                                                                       { "toolBar", "toolbar" } }) } }) },
                                { "canvas", Value::dictionary({ { "class", "IPadMainEditorView" } }) },
                                { "toolbar", Value::dictionary({ { "class", "UIToolbar" } }) } }) } });
}

// The application made from the interface file, headless, with its documents, defaults and
// temporary files in a folder of the test's own, on the virtual clock.
class EditorAppTest : public ViewTreeTest {
protected:
    // Runs the loop until `done`, waiting in real time for background work (bounded) and moving
    // the clock by a hundredth of a second whenever nothing is due.
    template <typename Predicate>
    bool runUntil(Predicate done)
    {
        return ViewTreeTest::runUntil(done, true);
    }
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        // The warm-up thread of an earlier test reads the environment inside the GL driver (also
        // while its context goes): it has ended before the environment changes.
        BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        platform::setTemporaryDirectoryForTesting(folder.path().string());
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting((folder.path() / "Preferences.plist").string());
        // Launches go straight to the editor; the first run's tutorial has tests of its own.
        TavricViewController::markLaunchedBefore();
        OpenGLUtils::setOpenGLCallsProhibited(false);
        // No test depends on a print server of the machine.
        platform::UIPrintInteractionController::setPrintingAvailabilityQuery([] { return false; });
        application.resetLifeCycleForTesting();
        MainInterfaceFile::registerEditorClasses();
        MainInterfaceFile::registerClass("RecordingEditorController", [](const InterfaceCoder& coder) {
            return RecordingEditorController::initWithCoder(coder);
        });
        delegate = MainInterfaceFile::instantiate(recordingInterface());
        ASSERT_TRUE(delegate);
        controller = std::dynamic_pointer_cast<RecordingEditorController>(delegate->mainViewController());
        application.setDelegate(delegate);
    }
    void TearDown() override
    {
        if (delegate)
            delegate->tearDown();
        // Animations still running when the screen goes (the toolbar switch's slide) end here,
        // not in a later test.
        loop.advance(0.5);
        application.setDelegate(nullptr);
        controller.reset();
        delegate.reset();
        loop.runUntilIdle();
        DataStore::waitForAllAsyncWriteTasksToFinish();
        application.resetLifeCycleForTesting();
        OpenGLUtils::setOpenGLCallsProhibited(false);
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting({});
        platform::setTemporaryDirectoryForTesting("");
        BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
        ::unsetenv("XDG_DATA_HOME");
        ViewTreeTest::TearDown();
    }

    // Launch and the first activation, as the program does them.
    void launch()
    {
        application.finishLaunching();
        application.enterForeground();
        loop.runUntilIdle();
    }
    // A photo handed to the controller's data road, its fade finished. The work before it is let
    // go unasked: the question about unsaved work has tests of its own.
    void loadPhoto()
    {
        if (controller->editSession())
            controller->editSession()->setHasUnsavedChanges(false);
        controller->acquisitionManagerDidAcquireImage_withMetadata(makeTestPhoto(300, 200), platform::Value());
        loop.advance(2);
    }
    MainEditorView& canvas() const { return *controller->glView(); }
    uint64_t framesPresented() const { return canvas().eaglLayer()->presentedFrameCount(); }

    TemporaryFolder folder;
    platform::UIApplication& application = platform::UIApplication::sharedApplication();
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<RecordingEditorController> controller;
};

} // namespace tavric::test
