#pragma once

#include "../Toolkit/ToolkitFixture.h"
#include "ScriptedDataSource.h"

#include "ImageCache.h"
#include "ImageEncoder.h"
#include "JPEGTestSupport.h"
#include "RecordingImageServer.h"
#include "SharedClientTrust.h"
#include "TestSupport.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavric::test {

// A JPEG of the given size in pixels.
inline std::string jpegBytes(uint32_t width, uint32_t height)
{
    const std::vector<uint8_t> pixels = smoothTestPicture(width, height);
    auto data = platform::ImageEncoder::JPEGRepresentation(pixels.data(), width, height, size_t(width) * 4,
                                                           platform::EncoderPixelLayout::RGBXSkipLast, 0.8f);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

// The JPEG with the size its frame header names replaced; its pixels stay as they were.
inline std::string withClaimedSize(std::string jpeg, uint16_t width, uint16_t height)
{
    const size_t frame = jpeg.find("\xFF\xC0");
    if (frame != std::string::npos && frame + 9 <= jpeg.size()) {
        jpeg[frame + 5] = char(height >> 8);
        jpeg[frame + 6] = char(height & 0xFF);
        jpeg[frame + 7] = char(width >> 8);
        jpeg[frame + 8] = char(width & 0xFF);
    }
    return jpeg;
}

// An image of side points at the screen's scale 2, as a cache or the crop makes them.
inline std::shared_ptr<platform::UIImage> squareImage(double points)
{
    const uint32_t pixels = uint32_t(points * 2);
    auto image = platform::Image::imageWithPixels(pixels, pixels, std::vector<uint8_t>(size_t(pixels) * pixels * 4, 128),
                                                  platform::ImageAlphaInfo::NoneSkipLast);
    return platform::UIImage::imageWithCGImage_scale_orientation(image, 2, platform::ImageOrientation::Up);
}

// What a grid tile was handed.
struct Served {
    int calls = 0;
    std::shared_ptr<platform::UIImage> image;
    std::optional<platform::Error> error;

    QMGridViewDataSource::ThumbnailCompletion handler()
    {
        return [this](std::shared_ptr<platform::UIImage> answer, std::optional<platform::Error> failure) {
            ++calls;
            image = std::move(answer);
            error = std::move(failure);
        };
    }
};

// Scripted sources over a thumbnail cache of the test's own and a recording image server that the
// shared HTTP client trusts.
class ExternalSourceTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        trust.emplace();
        ASSERT_TRUE(trust->ready());
        ASSERT_TRUE(server.isRunning());
        cache = ImageCache::initWithDirectory((folder / "thumbs").string());
        ASSERT_TRUE(cache);
    }
    void TearDown() override
    {
        server.release();
        sources.clear(); // cancels and waits for their downloads
        loop.runUntilIdle();
        cache->waitUntilAllWritesFinished();
        trust.reset();
        ToolkitTest::TearDown();
    }

    std::shared_ptr<ScriptedDataSource> makeSource(uint64_t pageSize, uint64_t numPhotos)
    {
        auto source = ScriptedDataSource::make(cache, fetcher, pageSize, numPhotos,
                                               [this](uint64_t index) { return server.url("/t/" + std::to_string(index) + ".jpg"); });
        sources.push_back(source);
        return source;
    }
    bool served(const std::string& path) const
    {
        auto paths = server.paths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    void cacheImage(const std::string& key, double points)
    {
        cache->queueImage_withKey(squareImage(points), key);
        cache->waitUntilAllWritesFinished();
    }

    TemporaryFolder folder;
    std::shared_ptr<ImageCache> cache;
    std::shared_ptr<RecordingFullsizeFetcher> fetcher = std::make_shared<RecordingFullsizeFetcher>();
    RecordingImageServer server { jpegBytes(200, 160), TestCertificateAuthority::shared().serverCertificate(),
                                  TestCertificateAuthority::shared().serverKey() };
    std::vector<std::shared_ptr<ScriptedDataSource>> sources;
    std::optional<SharedClientTrust> trust;
};

} // namespace tavric::test
