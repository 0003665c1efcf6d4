#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The device the program runs on, as the tablet describes itself: the idiom, the model name, the
// hardware identifier and the physical memory. The model, the identifier and the memory report
// are settings so that tests (and the desktop program) can stand in for any device. Any thread
// may read.
class UIDevice {
public:
    enum class UserInterfaceIdiom { Phone, Pad };

    static UIDevice& currentDevice();

    UserInterfaceIdiom userInterfaceIdiom() const { return UserInterfaceIdiom::Pad; }
    // The model name, such as "iPad"; "iPad" unless set.
    std::string model() const;
    void setModelForTesting(std::string model);

    // Such as "iPad7,3"; "iPad7,3" unless set.
    std::string hardwareIdentifier() const;
    void setHardwareIdentifierForTesting(std::string identifier);

    // The device-information query's memory report: a signed 32-bit count of bytes. The machine's
    // physical memory, saturated at the largest 32-bit value, unless a report was set.
    int32_t physicalMemoryReport() const;
    void setPhysicalMemoryReportForTesting(int32_t bytes);
    void resetForTesting();

    // The most memory one save-time allocation may take: 20 MiB below 300 MiB of memory, 64 MiB
    // below 600 MiB, 100 MiB otherwise. The report is widened to 64 bits and compared unsigned,
    // so a negative report counts as more memory than any threshold.
    uint64_t maxSaveAllocationSize() const;

private:
    UIDevice() = default;
};

} // namespace platform
