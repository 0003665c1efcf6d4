/*
 * Provides the process-wide device model source: a built-in one with no device answers until
 * setCurrent installs another through the shared installed-service holder.
 */
#include "DeviceModelSource.h"

#include "InstalledService.h"

namespace platform {

namespace {

class NoDevice final : public DeviceModelSource {
public:
    std::string model() const override { return {}; }
};

InstalledService<DeviceModelSource>& service() { return installedService<DeviceModelSource, NoDevice>(); }

} // namespace

const DeviceModelSource& DeviceModelSource::current() { return service().get(); }

void DeviceModelSource::setCurrent(const DeviceModelSource* source) { service().install(source); }

} // namespace platform
