/*
 * Checks that the toolkit's screen, device, application and bitmap-context objects are reached
 * through the lower-level source interfaces (ScreenScaleSource, DeviceModelSource,
 * BackgroundTaskHost, ImageRedrawing) with no setup call. Each check sets or changes state through
 * one side and reads it back through the other.
 */
#include "BackgroundTaskHost.h"
#include "DeviceModelSource.h"
#include "ImageRedrawing.h"
#include "PixelTestSupport.h"
#include "ScreenScaleSource.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UIScreen.h"

#include <gtest/gtest.h>

using platform::BackgroundTaskHost;
using platform::BackgroundTaskInvalid;

// The libraries below the toolkit ask Foundation's and ImageIO's interfaces; a program that links
// the toolkit and the bitmap contexts has them filled in before main() without calling anything.
TEST(PlatformStartUpTest, TheToolkitAnswersForTheScreenTheDeviceAndTheApplication)
{
    // The scale is set on the toolkit's main screen and must be seen through ScreenScaleSource, so
    // both name the same state.
    platform::UIScreen::mainScreen().setScale(3);
    EXPECT_EQ(platform::ScreenScaleSource::current().mainScreenScale(), 3);

    platform::UIDevice::currentDevice().setModelForTesting("iPad mini");
    EXPECT_EQ(platform::DeviceModelSource::current().model(), "iPad mini");

    platform::UIApplication& application = platform::UIApplication::sharedApplication();
    // Other code may already hold background tasks, so the counts are compared with this starting
    // value rather than with zero.
    const size_t running = application.backgroundTaskCount();
    const BackgroundTaskHost& host = BackgroundTaskHost::current();
    const platform::BackgroundTaskIdentifier task = host.beginBackgroundTaskWithExpirationHandler(nullptr);
    EXPECT_NE(task, BackgroundTaskInvalid);
    EXPECT_EQ(application.backgroundTaskCount(), running + 1);
    host.endBackgroundTask(task);
    EXPECT_EQ(application.backgroundTaskCount(), running);
}

TEST(PlatformStartUpTest, TheBitmapContextsRedrawImages)
{
    auto red = tavric::test::solidImage(4, 2, { 255, 0, 0, 255 });
    // A 3 by 1 size at scale 2 asks for a 6 by 2 bitmap; the red source drawn into the full rect
    // should colour even the last pixel, (5, 1).
    auto drawn = platform::ImageRedrawing::current().imageByDrawing(
        *red, platform::CGSizeMake(3, 1), 2, true, platform::CGRectMake(0, 0, 3, 1), std::nullopt);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->pixelWidth(), 6u);
    EXPECT_EQ(drawn->pixelHeight(), 2u);
    EXPECT_EQ(tavric::test::pixelAt(*drawn, 5, 1), (tavric::test::RGBA { 255, 0, 0, 255 }));
}
