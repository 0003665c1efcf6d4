#pragma once

#include "CGGeometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The device the program runs on. Two descriptions: the tablet profile the screens were laid out
// for (the idiom, the hardware identifier and system version, from which the layout, the points
// per inch and brush scale, and what the servers are told and filter notices by, all follow:
// these stay as they always were), and the machine itself (machine(): what is true about this
// computer, for texts that go to people). The model names the device in a sentence ("computer").
// The idiom, model, identifier, version and memory are settings so that tests can stand in for
// any device. Any thread may read.
class UIDevice {
public:
    // Unspecified stands for a device that cannot report an idiom.
    enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

    static UIDevice& currentDevice();

    // Pad unless set.
    UserInterfaceIdiom userInterfaceIdiom() const;
    void setUserInterfaceIdiomForTesting(UserInterfaceIdiom idiom);

    // The device as a sentence names it ("on my computer"); "computer" unless set.
    std::string model() const;
    void setModelForTesting(std::string model);

    // The tablet profile's identifier, such as "iPad7,3"; "iPad7,3" unless set. Not the machine's
    // (see machine()): the layout, the brush scale and the servers rely on it.
    std::string hardwareIdentifier() const;
    void setHardwareIdentifierForTesting(std::string identifier);

    // The family and number of the hardware identifier when it names the product line (for
    // "iPad7,3" and "iPad": 7 and 3); nothing for another line. The family is read as a whole
    // number, so the iPad2 family does not take in a later iPad21; a missing number is 0.
    struct HardwareModelNumber {
        uint64_t family = 0;
        uint64_t number = 0;
    };
    std::optional<HardwareModelNumber> hardwareModelNumber(std::string_view product) const;

    // The tablet profile's system version, such as "17.0"; "17.0" unless set. The machine's own
    // system is machine().systemName and systemVersion.
    std::string systemVersion() const;
    void setSystemVersionForTesting(std::string version);
    // Whether systemVersion is `version` or later, comparing dot-separated numbers ("9.1" equals
    // "9.1.0"; a missing or non-numeric part counts as 0).
    bool systemVersionIsAtLeast(const std::string& version) const;

    // The machine's physical memory in bytes, a 64-bit count, unless a report was set. Read as a
    // signed 32-bit count, 4, 8, 12 or 16 GiB would wrap to a handful of bytes and take the
    // smallest save limit.
    uint64_t physicalMemoryReport() const;
    void setPhysicalMemoryReportForTesting(uint64_t bytes);

    // What is true about the machine: its architecture ("x86_64", from uname), its model (the
    // firmware's product name, /sys/class/dmi/id/product_name, else the architecture), its system's
    // name and version (NAME and VERSION_ID of os-release, else the kernel's name and release) and
    // its physical memory in bytes. Read afresh on every call.
    struct Machine {
        std::string architecture;
        std::string model;
        std::string systemName;
        std::string systemVersion;
        uint64_t physicalMemory = 0;
    };
    Machine machine() const;
    // Where machine() reads the product name and the os-release file (the first that opens); empty
    // puts back the machine's own files.
    void setMachineSourcesForTesting(std::string productNamePath, std::vector<std::string> osReleasePaths);

    // Puts every setting back and forgets the values computed once, so the next read computes
    // them again from the settings of that moment.
    void resetForTesting();

    // The most memory one save-time allocation may take: 20 MiB below 300 MiB of memory, 64 MiB
    // below 600 MiB, 100 MiB otherwise.
    uint64_t maxSaveAllocationSize() const;
    // The largest image to save, in pixels: 11,000,000 below 400 MiB of memory, 25,000,000 below
    // 600 MiB, no limit (the largest 64-bit value) otherwise.
    uint64_t maxSaveImageResolutionInPixels() const;

    // 132 on the iPads of the 9.7-inch family, 163 on the minis (the iPad2 family from iPad2,5 on)
    // and on every other device.
    float pointsPerInch() const;
    // pointsPerInch / 163.
    float pointSizeRelativeToiPhone() const;

    // Whether painting needs the touch-coalescing work-around: the iPad5 family before system
    // version 9.1. Computed once.
    bool isAffectedByTouchCoalescingBug() const;
    // A phone-idiom application on an iPad model. Computed once.
    bool iPhoneAppRunningOniPad() const;
    // The main screen is 812 or 896 points high.
    bool isIphoneXFamily() const;

    // The main screen's scale, read once.
    static float displayPointToPixelScale();
    // The main screen's width / height is at most 0.5725.
    static bool has16By9OrTallerDisplay();

private:
    UIDevice() = default;
};

// A size in points as pixels: both sides times displayPointToPixelScale.
CGSize points_to_pixels_size(double width, double height);

} // namespace platform
