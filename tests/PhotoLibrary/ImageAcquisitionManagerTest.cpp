#include "IntakeTestSupport.h"

#include "Image.h"
#include "NSDataImageDataConversion.h"
#include "PHAsset.h"
#include "RenderingErrors.h"

#include <gtest/gtest.h>

namespace {

using namespace tavric::test;
using platform::PHAsset;
using platform::PHAssetResourceType;

const std::string failedTitle = "Failed to load image";
const std::string unsupportedText = "Image file format not supported.";
const std::string offlineText
    = "Make sure your device is connected to the internet so that it can download images from the cloud when necessary.";

class ImageAcquisitionManagerTest : public IntakeTest {
protected:
    // An asset as a test describes it: resources whose files the test wrote itself.
    std::shared_ptr<PHAsset> describedAsset(std::vector<std::pair<PHAssetResourceType, std::string>> typedResources, const Bytes& bytes)
    {
        platform::PhotoLibraryAssetRecord record;
        record.localIdentifier = "described/L0/001";
        const auto path = folder / ("described" + std::to_string(++described));
        writeFileBytes(path, bytes);
        for (const auto& [type, uti] : typedResources)
            record.resources.push_back({ type, uti, "", path.filename().string(), path.string() });
        return PHAsset::assetWithRecordForTesting(record);
    }
    // Loads the asset and lets the failure alert's delay pass; the alert shown, if any.
    std::shared_ptr<platform::UIAlertController> load(const std::shared_ptr<PHAsset>& asset)
    {
        manager->photoPickerSelectedPHAsset(asset);
        EXPECT_EQ(hudText(), "Loading");
        EXPECT_TRUE(runUntil([&] { return loadEnded(); }));
        loop.advance(0.5);
        return shownAlert();
    }

    int described = 0;
};

// ---- Library assets ------------------------------------------------------------------------------

TEST_F(ImageAcquisitionManagerTest, LibraryPhotosArriveWithTheirBytesOrientationAndExtension)
{
    const Bytes jpeg = libraryJPEG(folder, 40, 30, 6);
    const Bytes heic = libraryHEIC(32, 32);
    const Bytes dng = libraryDNG(folder, 64, 48, 6);
    const auto developed = NSDataImageDataConversion::convertToJPEGDataFromUTI(dng, "com.adobe.raw-image");
    ASSERT_TRUE(developed);
    struct Case {
        const char* what;
        std::vector<LibraryResource> resources;
        Bytes expected;
        int32_t orientation;
        std::string extension;
    };
    const std::vector<Case> cases {
        { "JPEG", { { PHAssetResourceType::Photo, jpeg, "IMG_1.JPG" } }, jpeg, int32_t(platform::ImageOrientation::Right), "jpeg" },
        { "HEIC", { { PHAssetResourceType::Photo, heic, "IMG_2.HEIC" } }, heic, 0, "heic" },
        // The file is read and developed into a JPEG, upright.
        { "raw", { { PHAssetResourceType::Photo, dng, "IMG_3.DNG" } }, *developed, 0, "jpeg" },
        // The full-size rendition, which holds the edits, wins over the photo.
        { "edited", { { PHAssetResourceType::Photo, jpeg, "" }, { PHAssetResourceType::FullSizePhoto, heic, "" } }, heic, 0, "heic" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate->arrivals.clear();
        auto asset = addLibraryAsset(c.resources);
        ASSERT_TRUE(asset);
        const int selectionsBefore = selections;
        EXPECT_FALSE(load(asset));
        EXPECT_EQ(selections, selectionsBefore + 1);
        ASSERT_EQ(delegate->arrivals.size(), 1u);
        EXPECT_EQ(delegate->arrivals[0].data, c.expected);
        EXPECT_EQ(delegate->arrivals[0].orientation, c.orientation);
        EXPECT_EQ(delegate->arrivals[0].extension, c.extension);
        EXPECT_FALSE(hud->isHUDBeingDisplayed());
    }
    manager->photoPickerSelectedPHAsset(nullptr);
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    EXPECT_EQ(selections, int(cases.size()));
}

// Which road comes first shows in which error is told: only the second road's.
TEST_F(ImageAcquisitionManagerTest, AFailedRoadIsTriedOnceTheOtherWayAndOnlyTheSecondErrorIsShown)
{
    struct Case {
        const char* what;
        std::vector<std::pair<PHAssetResourceType, std::string>> resources;
        std::string shown;
    };
    const std::vector<Case> cases {
        // The image manager first, then the file.
        { "empty JPEG", { { PHAssetResourceType::Photo, "public.jpeg" } }, "Received empty data for photo asset resource" },
        // The file first, then the image manager.
        { "empty HEIC", { { PHAssetResourceType::Photo, "public.heic" } }, "Image Manager returned empty data for image asset." },
        { "empty full size", { { PHAssetResourceType::Photo, "public.jpeg" }, { PHAssetResourceType::FullSizePhoto, "public.heic" } },
          "Image Manager returned empty data for image asset." },
        // Without a photo resource, the second road fails at once.
        { "no photo", { { PHAssetResourceType::AdjustmentData, "public.data" } }, "No photo resource found for photo asset" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto alert = load(describedAsset(c.resources, {}));
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), failedTitle);
        EXPECT_EQ(alert->message(), c.shown);
        EXPECT_TRUE(delegate->arrivals.empty());
        modal->dismissAllPresented();
        loop.advance(1);
    }
}

TEST_F(ImageAcquisitionManagerTest, LibraryBytesThatAreNoImageEndInTheUnsupportedFormatAlert)
{
    auto alert = load(describedAsset({ { PHAssetResourceType::Photo, "public.jpeg" } }, bytesOf("<html>not a photo</html>")));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), failedTitle);
    EXPECT_EQ(alert->message(), unsupportedText);
    EXPECT_TRUE(delegate->arrivals.empty());
}

TEST_F(ImageAcquisitionManagerTest, TheFailureAlertComesHalfASecondLaterAndOfflineAlwaysSaysSo)
{
    const std::string iCloudText = "iOS was unable to load the full resolution image, most likely because of some issue with iCloud.\n\nThis "
                                   "could just be a temporary issue with Apple's servers, so try again later.\n\nOtherwise try completely "
                                   "logging out of iCloud and then logging back in.";
    struct Case {
        int64_t code;
        bool online;
        std::string shown;
    };
    for (const Case& c : std::vector<Case> { { 1009, true, "the error's own text" },
                                             { -1, true, iCloudText },
                                             { 1009, false, offlineText },
                                             { -1, false, offlineText } }) {
        SCOPED_TRACE(std::to_string(c.code) + (c.online ? " online" : " offline"));
        network->status = c.online ? platform::NetworkStatus::ReachableViaWiFi : platform::NetworkStatus::NotReachable;
        manager->presentAlertForImageLoadingFailue(platform::Error::make("any.domain", c.code, "the error's own text"));
        loop.advance(0.49);
        EXPECT_FALSE(shownAlert());
        loop.advance(0.01);
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), failedTitle);
        EXPECT_EQ(alert->message(), c.shown);
        modal->dismissAllPresented();
        loop.advance(1);
    }
}

// A shared album's photo may come from the cloud only while the cloud can be reached; a failure
// then still goes the other road and ends in the offline text.
TEST_F(ImageAcquisitionManagerTest, ACloudSharedPhotoIsAskedForWithoutTheNetworkWhileOffline)
{
    network->status = platform::NetworkStatus::NotReachable;
    platform::PhotoLibraryAssetRecord record;
    record.localIdentifier = "shared/L0/001";
    record.sourceType = platform::PHAssetSourceType::CloudShared;
    auto alert = load(PHAsset::assetWithRecordForTesting(record));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), offlineText);
}

// ---- Bytes in hand -------------------------------------------------------------------------------

TEST_F(ImageAcquisitionManagerTest, PickedBytesArriveAfterTheOverlayIsDrawnWithTheirOrientation)
{
    const Bytes jpeg = libraryJPEG(folder, 40, 30, 8);
    manager->processPickedImageFileData_withUTI(jpeg, std::nullopt);
    EXPECT_EQ(hudText(), "Loading");
    loop.runUntilIdle();
    EXPECT_TRUE(delegate->arrivals.empty()) << "a turn later, after the overlay is drawn";
    loop.advance(0.01);
    ASSERT_EQ(delegate->arrivals.size(), 1u);
    EXPECT_EQ(delegate->arrivals[0].data, jpeg);
    EXPECT_EQ(delegate->arrivals[0].orientation, int32_t(platform::ImageOrientation::Left));
    EXPECT_EQ(delegate->arrivals[0].extension, std::nullopt) << "bytes without a type have no extension";
    EXPECT_FALSE(hud->isHUDBeingDisplayed());

    // An overlay already up (a download's) is kept, not doubled; a raw file arrives developed.
    hud->displayProgressHUDWithText("Downloading");
    const Bytes dng = libraryDNG(folder, 64, 48);
    manager->processPickedImageFileData_withUTI(dng, "com.adobe.raw-image");
    EXPECT_EQ(hudText(), "Downloading");
    loop.advance(0.01);
    ASSERT_EQ(delegate->arrivals.size(), 2u);
    EXPECT_EQ(delegate->arrivals[1].data, NSDataImageDataConversion::convertToJPEGDataFromUTI(dng, "com.adobe.raw-image"));
    EXPECT_EQ(delegate->arrivals[1].extension, "jpeg");
    EXPECT_EQ(delegate->arrivals[1].orientation, 0);
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
}

// Bytes that are no image never reach the editor, which would otherwise drop the photo it shows;
// they end in the unsupported-format alert whether or not the network can be reached. The test
// is a header probe: bytes whose header reads well go on, and the editor decodes them.
TEST_F(ImageAcquisitionManagerTest, PickedBytesThatAreNoImageAreRefusedBeforeTheEditorSeesThem)
{
    network->status = platform::NetworkStatus::NotReachable;
    const Bytes jpeg = libraryJPEG(folder, 400, 300, 0);
    const auto hostile = testDataDirectory() / "fuzz/corpus";
    // A JPEG whose frame claims 16384 x 12288, just over the limit.
    Bytes overLimit = jpeg;
    for (size_t i = 2; i + 9 < overLimit.size(); ++i)
        if (overLimit[i] == 0xFF && overLimit[i + 1] == 0xC0) {
            overLimit[i + 5] = 0x30;
            overLimit[i + 6] = 0x00;
            overLimit[i + 7] = 0x40;
            overLimit[i + 8] = 0x00;
            break;
        }
    struct Case {
        const char* what;
        Bytes bytes;
        bool handedOn;
        std::string shown = unsupportedText;
    };
    const std::vector<Case> cases {
        { "zero bytes", {}, false },
        { "HTML", bytesOf("<!DOCTYPE html><title>404</title>"), false },
        { "a JPEG's first bytes", Bytes(jpeg.begin(), jpeg.begin() + 20), false },
        { "a raw type on bytes that are no raw file", bytesOf("not raw"), false },
        { "a PNG claiming 20 gigapixels", pngHeaderOnly(200000, 100000), false },
        // A header that reads, with a size beyond the decoders' limits: the limit is named.
        { "a JPEG claiming 16384 x 12288", overLimit, false, "The image is larger than 200 megapixels." },
        { "a truncated JPEG whose header reads", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), true },
        { "a JPEG cut after claiming 200 MP", readFileBytes(hostile / "JPEGSizeClaim/claims-200mp-cut.jpg"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate->arrivals.clear();
        manager->processPickedImageFileData_withUTI(c.bytes, std::string(c.what).starts_with("a raw") ? "com.adobe.raw-image" : "public.jpeg");
        loop.advance(0.01);
        EXPECT_EQ(delegate->arrivals.size(), c.handedOn ? 1u : 0u);
        EXPECT_FALSE(hud->isHUDBeingDisplayed());
        loop.advance(0.5);
        auto alert = shownAlert();
        EXPECT_EQ(bool(alert), !c.handedOn);
        if (alert) {
            EXPECT_EQ(alert->title(), failedTitle);
            EXPECT_EQ(alert->message(), c.shown);
            modal->dismissAllPresented();
            loop.advance(1);
        }
    }
}

TEST_F(ImageAcquisitionManagerTest, ExtensionsComeFromTheTypeRegistry)
{
    EXPECT_EQ(ImageAcquisitionManager::appropriateFileExtensionForUTI("public.jpeg"), "jpeg");
    EXPECT_EQ(ImageAcquisitionManager::appropriateFileExtensionForUTI("com.nikon.raw-image"), "nef");
    EXPECT_EQ(ImageAcquisitionManager::appropriateFileExtensionForUTI("public.camera-raw-image"), std::nullopt);
    EXPECT_EQ(ImageAcquisitionManager::appropriateFileExtensionForUTI("../../etc/passwd"), std::nullopt);
    EXPECT_EQ(ImageAcquisitionManager::appropriateFileExtensionForUTI(""), std::nullopt);
    EXPECT_EQ(ImageAcquisitionManager::appropriateFileExtensionForUTI(std::nullopt), std::nullopt);
    EXPECT_FALSE(manager->momentPrefetcher());
}

} // namespace

// "Save image" that failed: the renderer's own errors are shown as they stand, any other error
// (the photo library's) inside the "Unable to save photos" sentence.
TEST(ImageAcquisitionSaveFailureTest, TheAlertSaysTheRenderersErrorAsItIsAndWrapsAnyOther)
{
    using platform::Error;
    const Error renderer = Error::make(OffscreenRendererErrorDomain, OffscreenRendererUnknownError, "Could not render.");
    EXPECT_EQ(ImageAcquisitionManager::saveFailureAlertMessage(renderer), "Could not render.");
    const Error library = Error::make("PHPhotosErrorDomain", 3300, "The disk is full.");
    EXPECT_EQ(ImageAcquisitionManager::saveFailureAlertMessage(library), "Unable to save photos: The disk is full.");
}
