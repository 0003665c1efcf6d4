// The first checkpoint of a new photo: its mask is known to be one value everywhere, so the
// snapshot is encoded without reading the texture back, and must be the very file the encoder
// would have made of the read-back.
#include "MaskSnapshot.h"
#include "NSFileManager.h"
#include "RLEData.h"
#include "SingleChannelTexture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tavric::test;

namespace {

TEST(MaskSnapshotOfANewPhotoGLTest, TheUniformSnapshotIsTheEncodersFileAndRestoresTheMask)
{
    TemporaryFolder temporary;
    platform::setTemporaryDirectoryForTesting(temporary.path().string());
    struct Case {
        uint64_t width, height;
    };
    // One pixel; one piece short of the longest run; exactly one; one more; pieces and a tail of
    // 1, 2 and 3 bytes (the escape byte's short forms).
    const Case cases[] = { { 1, 1 }, { 181, 181 }, { 256, 128 }, { 32769, 1 }, { 300, 200 }, { 65538, 1 }, { 32771, 1 } };
    for (const auto& c : cases)
        for (uint8_t value : { uint8_t(255), uint8_t(0), uint8_t(0x7B) }) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " of " + std::to_string(value));
            const std::vector<uint8_t> pixels(c.width * c.height, value);
            auto snapshot = MaskSnapshot::initWithUndoStackSize_uniformMaskWidth_height_value(0, c.width, c.height, value);
            ASSERT_TRUE(snapshot);
            auto file = platform::NSFileManager::defaultManager().contentsAtPath(snapshot->savedFile());
            ASSERT_TRUE(file);
            EXPECT_EQ(*file, RLEData::initWithData(pixels)->encodedData());
            if (c.width > 4096)
                continue;
            auto mask = SingleChannelTexture::initWithContentSize({ c.width, c.height });
            mask->clearToValue(0.5f);
            ASSERT_TRUE(snapshot->restoreToTexture_error(mask, nullptr));
            EXPECT_EQ(mask->pixelData(), pixels);
        }
    EXPECT_FALSE(MaskSnapshot::initWithUndoStackSize_uniformMaskWidth_height_value(0, 0, 10, 255));
    platform::setTemporaryDirectoryForTesting("");
}

} // namespace
