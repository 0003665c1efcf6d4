#include "UIDevice.h"

#include <climits>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace platform {

namespace {

std::mutex settingsLock;
std::optional<std::string> modelSetting;
std::optional<std::string> identifierSetting;
std::optional<int32_t> memorySetting;

int32_t machineMemoryReport()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return INT32_MAX;
    const uint64_t bytes = uint64_t(pages) * uint64_t(pageSize);
    return bytes > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(bytes);
}

} // namespace

UIDevice& UIDevice::currentDevice()
{
    static UIDevice device;
    return device;
}

std::string UIDevice::model() const
{
    std::lock_guard lock(settingsLock);
    return modelSetting.value_or("iPad");
}

void UIDevice::setModelForTesting(std::string model)
{
    std::lock_guard lock(settingsLock);
    modelSetting = std::move(model);
}

std::string UIDevice::hardwareIdentifier() const
{
    std::lock_guard lock(settingsLock);
    return identifierSetting.value_or("iPad7,3");
}

void UIDevice::setHardwareIdentifierForTesting(std::string identifier)
{
    std::lock_guard lock(settingsLock);
    identifierSetting = std::move(identifier);
}

int32_t UIDevice::physicalMemoryReport() const
{
    {
        std::lock_guard lock(settingsLock);
        if (memorySetting)
            return *memorySetting;
    }
    static const int32_t machine = machineMemoryReport();
    return machine;
}

void UIDevice::setPhysicalMemoryReportForTesting(int32_t bytes)
{
    std::lock_guard lock(settingsLock);
    memorySetting = bytes;
}

void UIDevice::resetForTesting()
{
    std::lock_guard lock(settingsLock);
    modelSetting.reset();
    identifierSetting.reset();
    memorySetting.reset();
}

uint64_t UIDevice::maxSaveAllocationSize() const
{
    // Sign-extended, then compared unsigned: a negative report is larger than every threshold.
    const uint64_t memory = uint64_t(int64_t(physicalMemoryReport()));
    if (memory < 314'572'800)
        return 20'971'520;
    if (memory < 629'145'600)
        return 67'108'864;
    return 104'857'600;
}

} // namespace platform
