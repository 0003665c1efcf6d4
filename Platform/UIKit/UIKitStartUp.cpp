// What the view toolkit fills in for the libraries below it (the screen's scale, the device's
// model, the application's background tasks), before main() in every program that links the
// toolkit: CMakeLists.txt names tavricUIKitStartUp to the linker, so this file is always linked,
// although nothing calls into it.
#include "BackgroundTaskHost.h"
#include "DeviceModelSource.h"
#include "ScreenScaleSource.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UIScreen.h"

namespace platform {

namespace {

class MainScreenScale final : public ScreenScaleSource {
public:
    double mainScreenScale() const override { return UIScreen::mainScreen().scale(); }
};

class CurrentDeviceModel final : public DeviceModelSource {
public:
    std::string model() const override { return UIDevice::currentDevice().model(); }
};

class ApplicationBackgroundTasks final : public BackgroundTaskHost {
public:
    BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) const override
    {
        return UIApplication::sharedApplication().beginBackgroundTaskWithExpirationHandler(std::move(handler));
    }
    void endBackgroundTask(BackgroundTaskIdentifier identifier) const override
    {
        UIApplication::sharedApplication().endBackgroundTask(identifier);
    }
};

// Never destroyed: worker threads may still ask while the process exits.
const bool installed = [] {
    ScreenScaleSource::setCurrent(new MainScreenScale);
    DeviceModelSource::setCurrent(new CurrentDeviceModel);
    BackgroundTaskHost::setCurrent(new ApplicationBackgroundTasks);
    return true;
}();

} // namespace

} // namespace platform

extern "C" const bool tavricUIKitStartUp = platform::installed;
