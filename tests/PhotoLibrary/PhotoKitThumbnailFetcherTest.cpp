/*
 * Tests the thumbnail fetcher against a scripted image manager. It checks the request's size and
 * options, that a prefetched image goes to one cell and is then forgotten, and that a cell's
 * promise joins a running prefetch. It also checks answers given inside the request call,
 * failures, superseded and cancelled promises, release of dropped continuations, and the byte cap
 * and memory-warning purge of kept images. Requests are recorded in order and answered by index.
 * Promise continuations run only when the virtual main loop runs, and the Outcome helper records
 * them.
 */
#include "PhotoKitThumbnailFetcher.h"

#include "ScriptedImageManager.h"

#include "../Platform/VirtualTimeFixture.h"

#include "NSNotificationCenter.h"
#include "PHAsset.h"
#include "PhotosErrors.h"
#include "UIApplicationMemoryWarning.h"
#include "UIDevice.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::PHAsset;
using platform::UIImage;

using tavric::test::ScriptedImageManager;

namespace {

std::shared_ptr<PHAsset> asset(const std::string& identifier)
{
    platform::PhotoLibraryAssetRecord record;
    record.localIdentifier = identifier;
    return PHAsset::assetWithRecordForTesting(std::move(record));
}

// side x side pixels of four bytes: 64 bytes by default, 4 MiB at side 1024 for the cap test.
std::shared_ptr<UIImage> image(uint32_t side = 4)
{
    auto pixels = platform::Image::imageWithPixels(side, side, std::vector<uint8_t>(size_t(side) * side * 4, 128),
                                                   platform::ImageAlphaInfo::NoneSkipLast);
    return UIImage::imageWithCGImage_scale_orientation(pixels, 1, platform::ImageOrientation::Up);
}

// A Photos-domain error whose code the failure test checks comes through unchanged.
platform::Error failure() { return platform::Error::make(platform::PHPhotosErrorDomain, 81, "The download failed."); }

// What a promise came to, once the main loop has run its continuations.
struct Outcome {
    bool settled = false;
    std::shared_ptr<UIImage> image;
    std::optional<platform::Error> error;
};

class PhotoKitThumbnailFetcherTest : public VirtualTimeFixture {
protected:
    // Records either path into a shared outcome that the continuations keep alive.
    std::shared_ptr<Outcome> watch(const PhotoKitThumbnailFetcher::ImagePromise& promise)
    {
        auto outcome = std::make_shared<Outcome>();
        promise.done(
            [outcome](const std::shared_ptr<UIImage>& image) {
                outcome->settled = true;
                outcome->image = image;
            },
            [outcome](const platform::Error& error) {
                outcome->settled = true;
                outcome->error = error;
            });
        return outcome;
    }

    std::shared_ptr<ScriptedImageManager> manager = std::make_shared<ScriptedImageManager>();
    // Thumbnails of 100 x 50 points for every asset.
    PhotoKitThumbnailFetcher fetcher { { 100, 50 }, manager };
    std::shared_ptr<PHAsset> a = asset("A/L0/001");
    std::shared_ptr<PHAsset> b = asset("B/L0/001");
};

TEST_F(PhotoKitThumbnailFetcherTest, APrefetchedImageGoesOnceToTheFirstCellWithoutASecondRequest)
{
    fetcher.prefetchThumbnailForAsset(*a);
    // A second prefetch of the same identifier makes no second request.
    fetcher.prefetchThumbnailForAsset(*asset("A/L0/001")); // the same photo, another object
    ASSERT_EQ(manager->requests.size(), 1u);
    const auto& request = manager->requests[0];
    // The request's size is in pixels: at a scale of 2, 100 x 50 points become 200 x 100.
    const double scale = platform::UIDevice::displayPointToPixelScale();
    EXPECT_EQ(request.targetSize.width, 100 * scale);
    EXPECT_EQ(request.targetSize.height, 50 * scale);
    EXPECT_EQ(request.contentMode, platform::PHImageContentMode::AspectFill);
    EXPECT_EQ(request.options.deliveryMode, platform::PHImageRequestOptionsDeliveryMode::HighQualityFormat);
    EXPECT_EQ(request.options.resizeMode, platform::PHImageRequestOptionsResizeMode::Fast);
    EXPECT_TRUE(request.options.networkAccessAllowed);

    auto arrived = image();
    // Answered before any cell asks, so the image is kept for one.
    manager->answer(0, { arrived, {} });
    auto first = watch(fetcher.promiseImageThumbnailForAsset(*a));
    loop.runUntilIdle();
    EXPECT_TRUE(first->settled);
    EXPECT_EQ(first->image, arrived);
    EXPECT_EQ(manager->requests.size(), 1u);

    // The kept image was handed out once, so the next cell needs a fresh request.
    auto second = watch(fetcher.promiseImageThumbnailForAsset(*a));
    EXPECT_EQ(manager->requests.size(), 2u);
    loop.runUntilIdle();
    EXPECT_FALSE(second->settled);
    fetcher.cancelThumbnailRequestForAsset(*a);
    // Only the cell's request (index 1) is cancelled.
    EXPECT_EQ(manager->cancelled, std::vector<platform::PHImageRequestID>({ manager->requests[1].id }));
}

TEST_F(PhotoKitThumbnailFetcherTest, ACellWaitsForTheRunningPrefetchWhichItsCancellationLeavesAlone)
{
    fetcher.prefetchThumbnailForAsset(*a);
    // Joins the prefetch still running instead of asking again.
    auto outcome = watch(fetcher.promiseImageThumbnailForAsset(*a));
    // A cell waits on that request, so cancelling the prefetch cancels nothing.
    fetcher.cancelPrefetchingForAsset(*a);
    EXPECT_EQ(manager->requests.size(), 1u);
    EXPECT_TRUE(manager->cancelled.empty());

    auto arrived = image();
    manager->answer(0, { arrived, {} });
    // A second delivery of the same request finds nobody.
    manager->answer(0, { image(), {} });
    loop.runUntilIdle();
    EXPECT_EQ(outcome->image, arrived);
    // The image went to the cell, so nothing stays counted as prefetched.
    EXPECT_EQ(fetcher.prefetchedBytes(), 0u);
}

TEST_F(PhotoKitThumbnailFetcherTest, AnAnswerInsideTheCallResolvesACellButKeepsNothingForAPrefetch)
{
    auto arrived = image();
    // The scripted manager calls the handler before requestImage returns.
    manager->answerInsideNextCall = ScriptedImageManager::Answer { arrived, {} };
    auto outcome = watch(fetcher.promiseImageThumbnailForAsset(*a));
    loop.runUntilIdle();
    EXPECT_EQ(outcome->image, arrived);

    manager->answerInsideNextCall = ScriptedImageManager::Answer { image(), {} };
    fetcher.prefetchThumbnailForAsset(*b);
    // An answer inside the prefetch's own call keeps nothing.
    EXPECT_EQ(fetcher.prefetchedBytes(), 0u);
    fetcher.cancelPrefetchingForAsset(*b);
    EXPECT_TRUE(manager->cancelled.empty());
    // Needs a third request (a's, b's prefetch, b's cell), since the prefetched image was not
    // kept.
    watch(fetcher.promiseImageThumbnailForAsset(*b));
    EXPECT_EQ(manager->requests.size(), 3u);
    fetcher.cancelThumbnailRequestForAsset(*b);
}

// A failure rejects the cell that waits; a prefetch that failed (an error, or no image) is not
// kept as the asset's image, so the next cell asks again.
TEST_F(PhotoKitThumbnailFetcherTest, AFailedRequestRejectsItsCellAndIsNotKeptForTheNext)
{
    auto rejected = watch(fetcher.promiseImageThumbnailForAsset(*a));
    // An image that comes with an error still rejects.
    manager->answer(0, { image(), failure() });
    loop.runUntilIdle();
    EXPECT_TRUE(rejected->settled);
    ASSERT_TRUE(rejected->error);
    EXPECT_EQ(rejected->error->code, 81);

    // One failure carries an error, the other an empty image with no error.
    const ScriptedImageManager::Answer failedPrefetches[] = { { image(), failure() }, { nullptr, {} } };
    for (const auto& answer : failedPrefetches) {
        // The prefetch's request gets index before, and the retry gets before + 1.
        const size_t before = manager->requests.size();
        fetcher.prefetchThumbnailForAsset(*b);
        manager->answer(before, answer);
        EXPECT_EQ(fetcher.prefetchedBytes(), 0u);
        auto retried = watch(fetcher.promiseImageThumbnailForAsset(*b));
        ASSERT_EQ(manager->requests.size(), before + 2);
        auto arrived = image();
        manager->answer(before + 1, { arrived, {} });
        loop.runUntilIdle();
        EXPECT_EQ(retried->image, arrived);
    }
}

TEST_F(PhotoKitThumbnailFetcherTest, OfTwoPromisesOnlyTheLaterSettlesAndACancelledRequestSettlesNothing)
{
    auto earlier = watch(fetcher.promiseImageThumbnailForAsset(*a));
    // Same asset while the first is open: one request, and only this newer promise gets the
    // answer.
    auto later = watch(fetcher.promiseImageThumbnailForAsset(*a));
    EXPECT_EQ(manager->requests.size(), 1u);
    auto arrived = image();
    manager->answer(0, { arrived, {} });
    loop.runUntilIdle();
    EXPECT_FALSE(earlier->settled);
    EXPECT_EQ(later->image, arrived);

    // A cell reused before its image came: the request is cancelled; its late answer reaches
    // neither that cell nor the one asking afterwards.
    auto reused = watch(fetcher.promiseImageThumbnailForAsset(*b));
    // Cancels request 1, the one made for the reused cell.
    fetcher.cancelThumbnailRequestForAsset(*b);
    EXPECT_EQ(manager->cancelled, std::vector<platform::PHImageRequestID>({ manager->requests[1].id }));
    auto next = watch(fetcher.promiseImageThumbnailForAsset(*b));
    ASSERT_EQ(manager->requests.size(), 3u);
    // The late answer to the cancelled request 1 settles neither promise.
    manager->answer(1, { image(), {} });
    loop.runUntilIdle();
    EXPECT_FALSE(reused->settled);
    EXPECT_FALSE(next->settled);
    auto fresh = image();
    manager->answer(2, { fresh, {} });
    loop.runUntilIdle();
    EXPECT_EQ(next->image, fresh);
}

TEST_F(PhotoKitThumbnailFetcherTest, ADroppedResolverFreesItsPromiseAndContinuation)
{
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    {
        // After held.reset the continuation holds the only reference; the promise object goes at
        // scope end, but the fetcher still keeps its resolver.
        auto promise = fetcher.promiseImageThumbnailForAsset(*a);
        promise.done([held](const std::shared_ptr<UIImage>&) { }, nullptr);
        held.reset();
    }
    EXPECT_FALSE(watched.expired());
    // Cancelling lets the resolver go, and with it the continuation and the int.
    fetcher.cancelThumbnailRequestForAsset(*a);
    EXPECT_TRUE(watched.expired());

    // A replaced resolver goes too.
    held = std::make_shared<int>(0);
    watched = held;
    fetcher.promiseImageThumbnailForAsset(*b).done([held](const std::shared_ptr<UIImage>&) { }, nullptr);
    held.reset();
    // A second promise for b takes the first one's place, and the first's continuation is freed at
    // once.
    fetcher.promiseImageThumbnailForAsset(*b);
    EXPECT_TRUE(watched.expired());
    fetcher.cancelThumbnailRequestForAsset(*b);
}

TEST_F(PhotoKitThumbnailFetcherTest, PrefetchedImagesAreCappedOldestFirstAndDroppedOnAMemoryWarning)
{
    // 1024 x 1024 pixels of four bytes: eight fill the cap, the ninth pushes the first out.
    const size_t count = PhotoKitThumbnailFetcher::prefetchedBytesLimit / (size_t(4) << 20) + 1;
    std::vector<std::shared_ptr<PHAsset>> assets;
    for (size_t i = 0; i < count; ++i) {
        assets.push_back(asset("P" + std::to_string(i) + "/L0/001"));
        fetcher.prefetchThumbnailForAsset(*assets.back());
        // Answered right away, so each image is kept until the cap pushes out the oldest.
        manager->answer(i, { image(1024), {} });
    }
    EXPECT_LE(fetcher.prefetchedBytes(), PhotoKitThumbnailFetcher::prefetchedBytesLimit);
    // The oldest was pushed out, so its cell needs a new request.
    watch(fetcher.promiseImageThumbnailForAsset(*assets[0]));
    EXPECT_EQ(manager->requests.size(), count + 1);
    // Still kept: served with no request.
    auto kept = watch(fetcher.promiseImageThumbnailForAsset(*assets[1]));
    EXPECT_EQ(manager->requests.size(), count + 1);
    fetcher.cancelThumbnailRequestForAsset(*assets[0]);

    platform::NSNotificationCenter::defaultCenter().postNotificationName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr);
    // A memory warning drops every kept image.
    EXPECT_EQ(fetcher.prefetchedBytes(), 0u);
    // Kept before the warning but now gone, so asset 2 needs a request.
    watch(fetcher.promiseImageThumbnailForAsset(*assets[2]));
    EXPECT_EQ(manager->requests.size(), count + 2);
    fetcher.cancelThumbnailRequestForAsset(*assets[2]);
    // Asset 1's image was handed over before the warning, so it still arrives.
    loop.runUntilIdle();
    EXPECT_TRUE(kept->image);
}

} // namespace
