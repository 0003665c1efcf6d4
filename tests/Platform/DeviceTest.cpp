/*
 * Tests UIDevice, NSUUID and UIScreen. It covers random UUID strings, save limits chosen from the
 * memory report, and points per inch from the hardware identifier. It also covers version
 * comparison by number, quirks cached on first use, machine facts read from files beside a fixed
 * tablet profile, screen shapes, and a display scale read once. UIDevice::currentDevice() is one
 * shared object: tests change it through the ...ForTesting setters and call resetForTesting() so
 * that later tests start from the defaults.
 */
#include "NSUUID.h"
#include "TestSupport.h"
#include "UIDevice.h"
#include "UIScreen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

using namespace platform;

namespace {

TEST(DeviceTest, UUIDStringsAreRandomUpperCaseAndWellFormed)
{
    std::set<std::string> seen;
    // 8-4-4-4-12 upper-case hexadecimal digits, version 4, RFC 4122 variant.
    auto wellFormed = [](const std::string& text) {
        if (text.size() != 36 || text[14] != '4' || std::string("89AB").find(text[19]) == std::string::npos)
            return false;
        for (size_t i = 0; i < text.size(); ++i) {
            // Hyphens sit after the groups of 8, 4, 4 and 4 digits, at indices 8, 13, 18 and 23.
            const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen ? text[i] != '-' : std::string("0123456789ABCDEF").find(text[i]) == std::string::npos)
                return false;
        }
        return true;
    };
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = NSUUID::UUIDString();
        EXPECT_TRUE(wellFormed(uuid)) << uuid;
        seen.insert(uuid);
    }
    // 100 distinct strings out of 100 calls: no repeats.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(DeviceTest, TheSaveAllocationLimitFollowsTheMemoryReport)
{
    struct Case {
        uint64_t memory;
        uint64_t limit;
    };
    // The limit is 20 MiB below 300 MiB and 64 MiB from 300 MiB, and it reaches 100 MiB somewhere
    // between 512 and 600 MiB.
    const Case cases[] = {
        { 299 << 20, 20 << 20 },
        { 300 << 20, 64 << 20 },
        { 512 << 20, 64 << 20 },
        { 600 << 20, 100 << 20 },
        { 1 << 30, 100 << 20 },
        // Memory is a 64-bit count: these sizes would wrap to a few bytes or a negative number in
        // 32 bits.
        { 4ull << 30, 100 << 20 },
        { (4ull << 30) + (200 << 20), 100 << 20 },
        { 8ull << 30, 100 << 20 },
        { 12ull << 30, 100 << 20 },
        { 16ull << 30, 100 << 20 },
    };
    UIDevice& device = UIDevice::currentDevice();
    for (const Case& c : cases) {
        device.setPhysicalMemoryReportForTesting(c.memory);
        EXPECT_EQ(device.maxSaveAllocationSize(), c.limit) << c.memory;
    }
    device.resetForTesting();
    // After a reset the report comes from the device again and must be positive.
    EXPECT_GT(device.physicalMemoryReport(), 0u);
}

TEST(DeviceTest, TheSaveResolutionLimitFollowsTheMemoryReport)
{
    // Below 400 MiB the limit is 11 million pixels, from 400 to 599 MiB it is 25 million, and from
    // 600 MiB it is the largest uint64_t.
    const std::pair<uint64_t, uint64_t> cases[] = {
        { 399ull << 20, 11'000'000 },
        { 400ull << 20, 25'000'000 },
        { 599ull << 20, 25'000'000 },
        { 600ull << 20, UINT64_MAX },
        { 16ull << 30, UINT64_MAX },
    };
    UIDevice& device = UIDevice::currentDevice();
    for (const auto& [memory, pixels] : cases) {
        device.setPhysicalMemoryReportForTesting(memory);
        EXPECT_EQ(device.maxSaveImageResolutionInPixels(), pixels) << memory;
    }
    device.resetForTesting();
}

TEST(DeviceTest, PointsPerInchFollowTheHardwareIdentifier)
{
    // "iPad2,4" gives 132 but "iPad2,5" gives 163. "iPad21,5" checks that the family number is
    // matched whole and not as a prefix. An empty identifier gives 163.
    const std::pair<const char*, float> cases[] = {
        { "iPad7,3", 132.0f },
        { "iPad2,4", 132.0f },
        { "iPad2,5", 163.0f }, // the first mini
        { "iPad2,7", 163.0f },
        { "iPad3,4", 132.0f },
        { "iPad2", 132.0f },
        { "iPad21,5", 132.0f }, // a later family is not the iPad 2's
        { "iPhone10,3", 163.0f },
        { "", 163.0f },
    };
    UIDevice& device = UIDevice::currentDevice();
    for (const auto& [identifier, pointsPerInch] : cases) {
        device.setHardwareIdentifierForTesting(identifier);
        EXPECT_EQ(device.pointsPerInch(), pointsPerInch) << identifier;
        // The relative size is points per inch divided by 163: for example, 132 / 163 ≈ 0.8098,
        // which is what the default profile below yields.
        EXPECT_EQ(device.pointSizeRelativeToiPhone(), pointsPerInch / 163.0f) << identifier;
    }
    device.resetForTesting();
    EXPECT_NEAR(device.pointSizeRelativeToiPhone(), 0.8098f, 1e-4);
}

TEST(DeviceTest, SystemVersionsCompareByNumber)
{
    struct Case {
        const char* version;
        const char* atLeast;
        bool expected;
    };
    // Versions compare component by component as numbers, so "9.10" is at least "9.9" because 10 >
    // 9. "9.1" counts as "9.1.0" and "13.0" as "13". An empty version passes "0", while "beta"
    // fails "1".
    const Case cases[] = {
        { "9.1", "9.1.0", true },  { "9.0.2", "9.1.0", false }, { "10.0", "9.1.0", true },
        { "13.0", "13", true },    { "12.4.1", "13", false },  { "17.0", "13", true },
        { "9.10", "9.9", true },   { "", "0", true },          { "beta", "1", false },
    };
    UIDevice& device = UIDevice::currentDevice();
    for (const Case& c : cases) {
        device.setSystemVersionForTesting(c.version);
        EXPECT_EQ(device.systemVersionIsAtLeast(c.atLeast), c.expected) << c.version << " >= " << c.atLeast;
    }
    device.resetForTesting();
}

TEST(DeviceTest, DeviceQuirksAreComputedOnceFromTheDeviceOfThatMoment)
{
    UIDevice& device = UIDevice::currentDevice();
    struct Case {
        const char* identifier;
        const char* version;
        bool affected;
    };
    for (const Case& c : { Case { "iPad5,3", "9.0.2", true }, Case { "iPad5,3", "9.1", false },
                           Case { "iPad6,3", "9.0", false }, Case { "iPad51,1", "9.0", false } }) {
        // A reset is needed before each case because the answer is cached after the first
        // question.
        device.resetForTesting();
        device.setHardwareIdentifierForTesting(c.identifier);
        device.setSystemVersionForTesting(c.version);
        EXPECT_EQ(device.isAffectedByTouchCoalescingBug(), c.affected) << c.identifier << " " << c.version;
    }
    // Once answered, the answer stays for the process.
    device.setSystemVersionForTesting("9.0");
    // The cached false from the last case stays, even though 9.0 on that identifier is now set.
    EXPECT_FALSE(device.isAffectedByTouchCoalescingBug());

    struct IdiomCase {
        UIDevice::UserInterfaceIdiom idiom;
        const char* model;
        bool phoneAppOnPad;
    };
    for (const IdiomCase& c : { IdiomCase { UIDevice::UserInterfaceIdiom::Pad, "iPad", false },
                                IdiomCase { UIDevice::UserInterfaceIdiom::Phone, "iPad", true },
                                IdiomCase { UIDevice::UserInterfaceIdiom::Phone, "iPhone", false },
                                IdiomCase { UIDevice::UserInterfaceIdiom::Unspecified, "iPad", false } }) {
        device.resetForTesting();
        device.setUserInterfaceIdiomForTesting(c.idiom);
        device.setModelForTesting(c.model);
        // Only a Phone idiom with model "iPad" counts as a phone app running on a tablet.
        EXPECT_EQ(device.iPhoneAppRunningOniPad(), c.phoneAppOnPad) << c.model;
    }
    device.setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Phone);
    // The last case cached false, so switching to Phone with model "iPad" still leaves false.
    EXPECT_FALSE(device.iPhoneAppRunningOniPad());
    device.resetForTesting();
}

// The machine answers for itself (its model, architecture, system and memory), while the tablet
// profile the layout, the brush scale and the servers rely on stays as it was; the device is
// named as a computer.
TEST(DeviceTest, TheMachineDescribesItselfAndTheTabletProfileStays)
{
    UIDevice& device = UIDevice::currentDevice();
    device.resetForTesting();
    // The reset profile: a fixed model, identifier, version and points per inch, independent of
    // the machine.
    EXPECT_EQ(device.model(), "computer");
    EXPECT_EQ(device.hardwareIdentifier(), "iPad7,3");
    EXPECT_EQ(device.systemVersion(), "17.0");
    EXPECT_EQ(device.pointsPerInch(), 132.0f);

    tavric::test::TemporaryFolder folder;
    // setMachineSourcesForTesting below points the machine reader at these files in the temporary
    // folder.
    std::ofstream(folder / "product_name") << "ThinkPad X1 Carbon Gen 9\n";
    std::ofstream(folder / "os-release") << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                            "VERSION_ID=\"12\"\nID=debian\n";
    std::ofstream(folder / "os-release-plain") << "NAME=Fedora\nVERSION_ID=40\n";
    const std::string architecture = device.machine().architecture;
    EXPECT_FALSE(architecture.empty());
    const struct {
        std::string productName;
        std::vector<std::string> osRelease;
        std::string model, systemName, systemVersion;
    } cases[] = {
        { (folder / "product_name").string(), { (folder / "missing").string(), (folder / "os-release").string() },
          "ThinkPad X1 Carbon Gen 9", "Debian GNU/Linux", "12" },
        { (folder / "missing").string(), { (folder / "os-release-plain").string() }, architecture, "Fedora", "40" },
    };
    for (const auto& c : cases) {
        device.setMachineSourcesForTesting(c.productName, c.osRelease);
        const UIDevice::Machine machine = device.machine();
        EXPECT_EQ(machine.model, c.model);
        EXPECT_EQ(machine.architecture, architecture);
        EXPECT_EQ(machine.systemName, c.systemName);
        EXPECT_EQ(machine.systemVersion, c.systemVersion);
        EXPECT_GT(machine.physicalMemory, uint64_t(1) << 20);
    }
    // Without any os-release the kernel names the system.
    device.setMachineSourcesForTesting((folder / "missing").string(), { (folder / "missing").string() });
    EXPECT_EQ(device.machine().systemName, "Linux");
    EXPECT_FALSE(device.machine().systemVersion.empty());
    // A test's memory report is not the machine's.
    device.setPhysicalMemoryReportForTesting(123);
    // machine().physicalMemory is read from the machine itself and ignores the memory report set
    // for tests.
    EXPECT_GT(device.machine().physicalMemory, 123u);
    device.resetForTesting();
    EXPECT_EQ(device.hardwareIdentifier(), "iPad7,3") << "the machine's facts leave the profile alone";
}

TEST(DeviceTest, ScreenShapesAndTheDisplayScale)
{
    UIScreen& screen = UIScreen::mainScreen();
    const CGRect bounds = screen.bounds();
    const double scale = screen.scale();
    UIDevice& device = UIDevice::currentDevice();
    struct Case {
        double width, height;
        bool notchedPhone, tall;
    };
    // The two notched shapes count as both. 320 × 568 and 375 × 667 are tall but not notched. The
    // 4:3 shapes in either orientation and zero bounds are neither.
    const Case cases[] = {
        { 1024, 768, false, false }, { 768, 1024, false, false }, { 375, 812, true, true },
        { 414, 896, true, true },    { 320, 568, false, true },   { 375, 667, false, true },
        { 0, 0, false, false },
    };
    for (const Case& c : cases) {
        screen.setBounds(CGRectMake(0, 0, c.width, c.height));
        EXPECT_EQ(device.isIphoneXFamily(), c.notchedPhone) << c.width << " x " << c.height;
        EXPECT_EQ(UIDevice::has16By9OrTallerDisplay(), c.tall) << c.width << " x " << c.height;
    }
    // Restores the original bounds so later tests see the real screen.
    screen.setBounds(bounds);

    device.resetForTesting();
    screen.setScale(2);
    EXPECT_EQ(UIDevice::displayPointToPixelScale(), 2.0f);
    // Each dimension is multiplied by the scale of 2: 10 becomes 20 and 4.5 becomes 9.
    EXPECT_EQ(points_to_pixels_size(10, 4.5), CGSizeMake(20, 9));
    // Read once: a later change of the screen's scale does not reach it.
    screen.setScale(3);
    EXPECT_EQ(UIDevice::displayPointToPixelScale(), 2.0f);
    device.resetForTesting();
    // The reset drops the cached scale, so the screen's 3 is read now.
    EXPECT_EQ(UIDevice::displayPointToPixelScale(), 3.0f);
    // Restores the screen's original scale, then resets again so the cache does not keep 3.
    screen.setScale(scale);
    device.resetForTesting();
}

} // namespace
