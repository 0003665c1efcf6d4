#include "NSUUID.h"
#include "UIDevice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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
    EXPECT_EQ(seen.size(), 100u);
}

TEST(DeviceTest, TheSaveAllocationLimitFollowsTheMemoryReport)
{
    struct Case {
        int32_t memory;
        uint64_t limit;
    };
    const Case cases[] = {
        { 299 << 20, 20 << 20 },
        { 300 << 20, 64 << 20 },
        { 512 << 20, 64 << 20 },
        { 600 << 20, 100 << 20 },
        { 1 << 30, 100 << 20 },
        { -1, 100 << 20 }, // a negative report reads as more than any threshold
    };
    UIDevice& device = UIDevice::currentDevice();
    for (const Case& c : cases) {
        device.setPhysicalMemoryReportForTesting(c.memory);
        EXPECT_EQ(device.maxSaveAllocationSize(), c.limit) << c.memory;
    }
    device.resetForTesting();
    EXPECT_GT(device.physicalMemoryReport(), 0);
}

} // namespace
