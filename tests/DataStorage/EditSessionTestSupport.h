#pragma once

#include "DataStore.h"
#include "DisplayLinkAnimationController.h"
#include "Image.h"
#include "NSFileManager.h"
#include "OpenGLUtils.h"
#include "SingleChannelTexture.h"
#include "TavricEditSession.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace tavric::test {

// An opaque photo with a different colour in every pixel, so a flip or a transposition shows.
inline std::shared_ptr<platform::Image> makeTestPhoto(uint32_t width, uint32_t height, double scale = 1.0)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
            p[0] = uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = uint8_t((x + y) % 256);
            p[3] = 255;
        }
    }
    return platform::Image::imageWithPixels(width, height, std::move(rgba), platform::ImageAlphaInfo::NoneSkipLast,
                                            platform::ImageOrientation::Up, scale);
}

// A session with its checkpoint files in a folder of the test's own.
class EditSessionFixture : public testing::Test {
protected:
    void SetUp() override { platform::setTemporaryDirectoryForTesting(folder.path().string()); }
    void TearDown() override
    {
        session.reset();
        platform::setTemporaryDirectoryForTesting("");
    }

    std::shared_ptr<TavricEditSession> loadedSession(uint32_t width = 96, uint32_t height = 64)
    {
        auto made = TavricEditSession::initWithDataStore(nullptr);
        made->loadNewImage_withMetadata_onCompletion(makeTestPhoto(width, height), platform::Value(), nullptr);
        return made;
    }

    static platform::Data maskBytes(TavricEditSession& s) { return s.blendMaskTexture()->pixelData(); }

    TemporaryFolder folder;
    std::shared_ptr<TavricEditSession> session;
};

// An animation runner that runs nothing by itself: the test calls the installed block with the
// progress it wants.
class RecordingAnimationController : public DisplayLinkAnimationController {
public:
    void startDisplayLinkAnimationWithBlock_duration(std::function<void(double)> block, double duration) override
    {
        this->block = std::move(block);
        this->duration = duration;
    }
    void cancelCurrentAnimation() override { block = nullptr; }
    bool isAnimationRunning() const override { return bool(block); }

    std::function<void(double)> block;
    double duration = 0;
};

// Largest difference of any channel, alpha included, between two pictures of one size; 256 when
// the sizes differ.
inline int largestChannelDifference(const platform::Image& a, const platform::Image& b)
{
    EXPECT_EQ(a.pixelWidth(), b.pixelWidth());
    EXPECT_EQ(a.pixelHeight(), b.pixelHeight());
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight() || a.pixels().size() != b.pixels().size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.pixels().size(); ++i)
        largest = std::max(largest, std::abs(int(a.pixels()[i]) - int(b.pixels()[i])));
    return largest;
}

// A session store in the test's folder, and a session restored from it. The store's pending
// writes finish before anything goes, so no write task outlives the folder.
class StoredEditSessionFixture : public EditSessionFixture {
protected:
    void SetUp() override
    {
        EditSessionFixture::SetUp();
        store = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>(), (folder.path() / "Documents").string());
    }
    void TearDown() override
    {
        DataStore::waitForAllAsyncWriteTasksToFinish();
        OpenGLUtils::setOpenGLCallsProhibited(false);
        restored.reset();
        store.reset();
        EditSessionFixture::TearDown();
    }

    std::shared_ptr<DataStore> store;
    std::shared_ptr<TavricEditSession> restored;
};

} // namespace tavric::test
