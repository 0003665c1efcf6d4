#pragma once

#include <string>

namespace platform {

// The device's model name ("iPad"), for the libraries below the view toolkit that word messages
// about the device. The toolkit installs its device when the program starts (UIKitStartUp.cpp);
// without it the model is empty. Any thread.
class DeviceModelSource {
public:
    virtual ~DeviceModelSource() = default;
    virtual std::string model() const = 0;

    static const DeviceModelSource& current();
    // The source must live to the end of the process; nullptr goes back to the built-in one.
    static void setCurrent(const DeviceModelSource* source);
};

} // namespace platform
