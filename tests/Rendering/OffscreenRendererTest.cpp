/*
 * Tests OffscreenRenderer against a FakeImageSource whose fields decide whether the full size is
 * served as a file or rendered as a picture, and whose vectors record rendered sizes,
 * memory-saving calls and file requests. SetUp builds a fresh source and renderer for each test,
 * writeExportFile puts a JPEG in the PhotoSaveEnvironment's temporary folder, and save or
 * saveAndWait start a save whose completion is captured in result. The tests cover data and image
 * requests, the byte-for-byte plain save, the metadata-edited copy re-encoded at quality 0.95,
 * failures answered before the call returns, and memory saving before large rendered saves.
 * TearDown drains the main run loop so that queued completions run while the fixture still exists.
 */
#include "OffscreenRenderer.h"

#include "CompositedImageSource.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDestination.h"
#include "ImageEncoder.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "PhotoSaveTestSupport.h"
#include "PixelTestSupport.h"
#include "RenderingErrors.h"
#include "RunLoop.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace tavric::test;

namespace {

// What the renderer asks of the edit session, answered from fields: the full size, whether that
// size comes as a file (and the file), the picture it renders, the metadata; it records the
// memory-saving calls and what was rendered under which mode.
class FakeImageSource : public CompositedImageSource {
public:
    // Checked against the size a request asks for; the memory-saving test changes it to move the
    // rendered size above or below the limit.
    QMSize fullSize = qm_size_make(300, 200);
    // Only together with fullSize does this decide whether a request is served from the file
    // instead of a render.
    bool offersFile = false;
    // When unset, both file requests answer nothing, which is how the tests model a file promised
    // but never made.
    std::optional<std::string> file;
    std::shared_ptr<Image> picture;
    Value metadata;

    // Every argument passed to setConserveMemoryMode, in call order, so a test can see both
    // whether memory saving was turned on and whether it was turned back off.
    std::vector<bool> conserveCalls;
    // One entry per render: whether the latest conserve call was true at that moment, so turning
    // memory saving on after the render shows up as false.
    std::vector<bool> conservingWhileRendering;
    std::vector<QMSize> renderedSizes;
    // Counts both the data request and the URL request, so a test can tell whether the renderer
    // asked for the file a second time.
    int fileRequests = 0;

    // Only the exact full size is served from the file; any other size goes to
    // compositeImageWithMaximumSize, as the test at the fitted size checks.
    bool willReturnDataForOutputSize(QMSize size) override { return offersFile && qm_size_equal_to_size(size, fullSize); }
    std::optional<Data> compositeImageDataForSize(QMSize) override
    {
        ++fileRequests;
        // Returns the bytes at the path whatever they are, so a file overwritten with text still
        // comes back as data and the failure appears only when it is read as an image.
        return file ? NSFileManager::defaultManager().contentsAtPath(*file) : std::nullopt;
    }
    std::shared_ptr<Image> compositeImageWithMaximumSize(QMSize size) override
    {
        renderedSizes.push_back(size);
        // An empty call list counts as not conserving, since memory saving was never turned on.
        conservingWhileRendering.push_back(!conserveCalls.empty() && conserveCalls.back());
        return picture;
    }
    std::optional<std::string> compositeImageURLForSize(QMSize) override
    {
        ++fileRequests;
        return file;
    }
    std::shared_ptr<Image> compositeImageUpscaledToFitSize(QMSize) override { return nullptr; }
    std::shared_ptr<Image> centredCroppedThumbnailWithSize(QMSize) override { return nullptr; }
    std::shared_ptr<Image> imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(const CGAffineTransform&, CGRect,
                                                                                                bool) override
    {
        return nullptr;
    }
    int32_t maxSizeForOffscreenOpenGLCompositing() override { return 2048; }
    QMSize fullResolutionOutputSize() override { return fullSize; }
    void setConserveMemoryMode(bool conserve) override { conserveCalls.push_back(conserve); }
    bool shouldExportOriginalImageMetadata() override { return true; }
    Value originalImageMetadata() override { return metadata; }
};

// A picture whose corners differ, so a turn shows.
std::shared_ptr<Image> cornerPicture(uint32_t width, uint32_t height, ImageOrientation orientation = ImageOrientation::Up)
{
    // Every byte starts at 255, so the fourth byte of each pixel stays 255 and the loop sets only
    // red, green and blue.
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 255);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
            // Red is 230 on the left half and 20 on the right; green is 230 on the top half and 20
            // on the bottom, so each corner has its own colour. For 40 x 20, pixel (5, 5) is (230,
            // 230, 40) and pixel (30, 15) is (20, 20, 40).
            p[0] = x < width / 2 ? 230 : 20;
            p[1] = y < height / 2 ? 230 : 20;
            p[2] = 40;
        }
    // NoneSkipLast tells the image to ignore the fourth byte, matching the RGBXSkipLast layout
    // that the quality test encodes with.
    return Image::imageWithPixels(width, height, std::move(rgba), ImageAlphaInfo::NoneSkipLast, orientation);
}

// Filled by the completion block; calls counts every answer so a test can catch a completion that
// runs twice.
struct SaveResult {
    int calls = 0;
    bool success = false;
    Error error;
    bool onMainThread = false;
};

class OffscreenRendererTest : public testing::Test {
protected:
    void SetUp() override
    {
        source = std::make_shared<FakeImageSource>();
        renderer = OffscreenRenderer::initWithCompositedImageSource(source);
    }
    void TearDown() override { RunLoop::main().runUntilIdle(); }

    // A JPEG file standing for the tiled export.
    std::string writeExportFile(uint32_t width = 48, uint32_t height = 32)
    {
        // The file name is fixed, so a second call rewrites the same path; the test of a file
        // rewritten during a save depends on that.
        const auto path = environment.temporaryDirectory() / "tiledComposite.jpg";
        EXPECT_TRUE(writeTestJPEG(path, width, height, quadrantTestPicture(width, height)));
        return path.string();
    }

    // Starts the save; `answeredAtOnce` tells whether the completion ran before the call returned.
    void save(bool* answeredAtOnce = nullptr)
    {
        // The block captures this, so it must run before the fixture is destroyed; TearDown drains
        // the main loop for that reason.
        renderer->saveFullSizeImageWithCompletionBlock([this](bool success, Error error) {
            ++result.calls;
            result.success = success;
            result.error = std::move(error);
            // Recorded inside the completion, because saveAndWait requires that library saves
            // answer on the main thread.
            result.onMainThread = RunLoop::isMainThread();
        });
        // Read right after the call returns: calls is already above zero only if the renderer
        // answered synchronously, before any run loop turn.
        if (answeredAtOnce)
            *answeredAtOnce = result.calls > 0;
    }

    void saveAndWait()
    {
        bool atOnce = true;
        save(&atOnce);
        EXPECT_FALSE(atOnce) << "a save the library takes is answered through the main queue";
        // The completion arrives only by turning the main run loop, so the test pumps it until the
        // first answer and fails rather than hanging if none arrives.
        ASSERT_TRUE(runMainLoopUntil([&] { return result.calls > 0; }));
        // Nothing else arrives later.
        RunLoop::main().runUntilIdle();
        // Checked after a second drain, so a late duplicate answer would have been counted by now.
        EXPECT_EQ(result.calls, 1);
        EXPECT_TRUE(result.onMainThread);
    }

    PhotoSaveEnvironment environment;
    std::shared_ptr<FakeImageSource> source;
    std::shared_ptr<OffscreenRenderer> renderer;
    SaveResult result;
};

// ---- Data and images ----

TEST_F(OffscreenRendererTest, FullSizeDataIsTheFileUnchangedOrTheRenderedPictureAtQuality90)
{
    // The file path: the exported bytes must come back unchanged, and nothing is rendered.
    source->offersFile = true;
    source->file = writeExportFile();
    EXPECT_EQ(renderer->fullSizeJPEGImageData(), readFileBytes(*source->file));
    EXPECT_TRUE(source->renderedSizes.empty());

    // The render path: one render at the full size, encoded at quality 0.9 from the picture's own
    // pixels with a row stride of 40 x 4 = 160 bytes.
    source->offersFile = false;
    source->picture = cornerPicture(40, 20);
    const auto data = renderer->fullSizeJPEGImageData();
    ASSERT_TRUE(data);
    ASSERT_EQ(source->renderedSizes.size(), 1u);
    EXPECT_TRUE(qm_size_equal_to_size(source->renderedSizes[0], source->fullSize));
    const auto& pixels = source->picture->pixels();
    EXPECT_EQ(*data, *ImageEncoder::JPEGRepresentation(pixels.data(), 40, 20, 160, EncoderPixelLayout::RGBXSkipLast, 0.9f));

    // A picture that is turned is encoded as seen.
    source->picture = cornerPicture(40, 20, ImageOrientation::Right);
    // A 40 x 20 picture with orientation Right decodes as 20 x 40, so the turn is baked into the
    // pixels instead of being left to a tag.
    auto turned = ImageDecoder::imageWithData(*renderer->fullSizeJPEGImageData());
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->pixelWidth(), 20u);
    EXPECT_EQ(turned->pixelHeight(), 40u);
    // Turned a quarter clockwise, the red-and-green top-left corner is now at the top right.
    const RGBA topRight = pixelAt(*turned, 17, 2);
    EXPECT_GT(topRight[0], 180);
    EXPECT_GT(topRight[1], 180);

    // A source with no picture gives no data rather than an empty JPEG.
    source->picture = nullptr;
    EXPECT_FALSE(renderer->fullSizeJPEGImageData());
}

TEST_F(OffscreenRendererTest, AnImageComesFromTheFileWhenTheSizeIsServedByIt)
{
    source->file = writeExportFile(48, 32);
    source->picture = cornerPicture(30, 20);

    source->offersFile = true;
    // The full size is served by the file, so the decoded image is the export's 48 pixels wide and
    // not the 30-pixel picture, and nothing is rendered.
    auto decoded = renderer->imageWithMaxSize(source->fullSize);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->pixelWidth(), 48u);
    EXPECT_TRUE(source->renderedSizes.empty());

    // Any other size is the source's fitted picture.
    const int requestsBefore = source->fileRequests;
    EXPECT_EQ(renderer->imageWithMaxSize(qm_size_make(30, 30)), source->picture);
    EXPECT_EQ(source->fileRequests, requestsBefore);
    ASSERT_EQ(source->renderedSizes.size(), 1u);
    EXPECT_EQ(source->renderedSizes[0].width, 30u);
}

// ---- Saving ----

TEST_F(OffscreenRendererTest, WithoutMetadataTheFileIsStoredByteForByte)
{
    // Both cases use the same export, so every stored file must match its bytes exactly.
    source->offersFile = true;
    source->file = writeExportFile();
    struct Case {
        const char* name;
        bool preserve;
        Value metadata;
    };
    // One case has metadata that the user did not ask to keep; the other asks to keep metadata but
    // has none. Both must skip re-encoding.
    const Case cases[] = {
        { "metadata the user did not ask for", false,
          Value::dictionary({ { "{Exif}", Value::dictionary({ { "ColorSpace", Value(65535) } }) } }) },
        { "no metadata to carry", true, Value() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source->metadata = c.metadata;
        environment.setPreserveMetadata(c.preserve);
        // Reset between cases so that the calls count checked in saveAndWait starts again from
        // zero.
        result = {};
        saveAndWait();
        EXPECT_TRUE(result.success) << result.error.description;
        const auto stored = PhotoSaveEnvironment::storedPhotoFiles();
        ASSERT_FALSE(stored.empty());
        // The newest stored file is compared, since the first case's photo is still in the library
        // during the second case.
        EXPECT_EQ(readFileBytes(stored.back()), readFileBytes(*source->file));
    }
    // Neither case renders, so memory saving is never turned on.
    EXPECT_TRUE(source->conserveCalls.empty());
}

// A metadata copy that cannot be made falls back to the plain save of the same file: the photo
// is exported once, not twice.
TEST_F(OffscreenRendererTest, AFailedMetadataCopyDoesNotExportThePhotoAgain)
{
    source->offersFile = true;
    source->file = writeExportFile();
    // The path still ends in .jpg but now holds text, so the metadata copy cannot read it as an
    // image.
    writeTextFile(*source->file, "not a picture");
    source->metadata = Value::dictionary({ { "{Exif}", Value::dictionary({ { "ColorSpace", Value(65535) } }) } });
    environment.setPreserveMetadata(true);
    saveAndWait();
    // One file request in total: the plain save that follows reuses the file the failed copy
    // already had, rather than asking for an export again.
    EXPECT_EQ(source->fileRequests, 1);
    EXPECT_EQ(result.calls, 1);
}

// The next export rewrites the same file: what is stored is the file as it was when the save began.
TEST_F(OffscreenRendererTest, ThePlainSaveTakesTheFileAsItIsWhenTheSaveBegins)
{
    source->offersFile = true;
    source->file = writeExportFile(48, 32);
    // The bytes as they were when the save started; the stored photo must match these, not the
    // rewrite.
    const auto exported = readFileBytes(*source->file);
    environment.setPreserveMetadata(false);
    // The library's queue is held until the file has been rewritten.
    std::promise<void> rewritten;
    // The library runs changes in order, so this block waiting on the shared future keeps the
    // save's own change from running until the file has been rewritten.
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges_completionHandler(
        [held = rewritten.get_future().share()] { held.wait(); }, nullptr);
    save();
    // Rewrites the same path at 24 x 16 while the save is held, so a save that read the path only
    // when the library got to it would store the smaller picture.
    writeExportFile(24, 16);
    rewritten.set_value();
    ASSERT_TRUE(runMainLoopUntil([&] { return result.calls > 0; }));
    EXPECT_TRUE(result.success) << result.error.description;
    const auto stored = PhotoSaveEnvironment::storedPhotoFiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(readFileBytes(stored[0]), exported);
}

TEST_F(OffscreenRendererTest, WithMetadataTheCopyCarriesTheEditedMetadata)
{
    source->offersFile = true;
    source->file = writeExportFile(48, 32);
    // Metadata holding every kind of edit: a maker dictionary to drop, a profile and colour model
    // to replace, an EXIF colour space to change, and keys that must survive.
    source->metadata = Value::dictionary({
        { "{MakerApple}", Value::dictionary({ { "1", Value(14) } }) },
        { "ProfileName", Value("Display P3") },
        { "ColorModel", Value("Gray") },
        { "Orientation", Value(6) },
        { "{Exif}", Value::dictionary({ { "ColorSpace", Value(65535) }, { "DateTimeOriginal", Value("2021:05:06 07:08:09") } }) },
        { "{TIFF}", Value::dictionary({ { "Make", Value("Quillmoor") } }) },
    });
    environment.setPreserveMetadata(true);
    saveAndWait();
    EXPECT_TRUE(result.success) << result.error.description;

    const auto stored = PhotoSaveEnvironment::storedPhotoFiles();
    ASSERT_EQ(stored.size(), 1u);
    const Value properties = ImageSource::propertiesOfFirstImageAtPath(stored[0].string());
    // EXIF ColorSpace 65535 becomes 1 while the other EXIF keys are kept; the profile name and
    // colour model are replaced, the maker dictionary is removed, and the orientation is carried
    // over unchanged.
    EXPECT_EQ(properties["{Exif}"]["ColorSpace"], Value(1));
    EXPECT_EQ(properties["{Exif}"]["DateTimeOriginal"], Value("2021:05:06 07:08:09"));
    EXPECT_EQ(properties["{TIFF}"]["Make"], Value("Quillmoor"));
    EXPECT_EQ(properties["Orientation"], Value(6));
    EXPECT_EQ(properties["ProfileName"], Value("sRGB IEC61966-2.1"));
    EXPECT_EQ(properties["ColorModel"], Value("RGB"));
    EXPECT_FALSE(properties.contains("{MakerApple}"));
    // PixelWidth comes from the image, the export's 48 pixels, and not from the metadata.
    EXPECT_EQ(properties["PixelWidth"], Value(48));
    // The temporary copy that held the metadata is removed once the save has finished.
    EXPECT_TRUE(environment.temporaryFilesStartingWith("metadataImage").empty());

    // Re-encoded from the export at quality 0.95.
    Value expected = OffscreenRenderer::metadataForSavedImage(source->metadata);
    expected.set(ImageDestination::lossyCompressionQualityKey, Value(0.95));
    const auto reference = environment.temporaryDirectory() / "reference.jpg";
    auto destination = ImageDestination::createJPEGWithPath(reference.string());
    ASSERT_NE(destination, nullptr);
    destination->addImageFromSourceAtPath_index_properties(*source->file, 0, expected);
    ASSERT_TRUE(destination->finalize());
    EXPECT_EQ(readFileBytes(stored[0]), readFileBytes(reference));
}

TEST_F(OffscreenRendererTest, TheMetadataIsEditedOnlyWhereItMustBe)
{
    struct Case {
        const char* name;
        Value original;
        Value expected;
    };
    // Already in sRGB: the edit must leave this dictionary exactly as it is.
    const Value exifSRGB = Value::dictionary({ { "ColorSpace", Value(1) }, { "ExposureTime", Value(0.01) } });
    // Taken together, the cases show that {MakerApple} is removed, ProfileName is replaced only
    // when it is present, ColorModel is always set to RGB, {Exif} is edited only when present, and
    // any other key such as {GPS} or Orientation is kept.
    const std::vector<Case> cases = {
        { "everything to edit",
          Value::dictionary({ { "{MakerApple}", Value::dictionary() },
                              { "ProfileName", Value("Adobe RGB (1998)") },
                              { "ColorModel", Value("CMYK") },
                              { "{Exif}", Value::dictionary({ { "ColorSpace", Value(65535) }, { "ExposureTime", Value(0.01) } }) },
                              { "{GPS}", Value::dictionary({ { "Latitude", Value(51.5) } }) } }),
          Value::dictionary({ { "ProfileName", Value("sRGB IEC61966-2.1") },
                              { "ColorModel", Value("RGB") },
                              { "{Exif}", exifSRGB },
                              { "{GPS}", Value::dictionary({ { "Latitude", Value(51.5) } }) } }) },
        { "no profile name, sRGB already",
          Value::dictionary({ { "{Exif}", exifSRGB }, { "Orientation", Value(3) } }),
          Value::dictionary({ { "{Exif}", exifSRGB }, { "Orientation", Value(3) }, { "ColorModel", Value("RGB") } }) },
        { "no EXIF", Value::dictionary({ { "DPIWidth", Value(72) } }),
          Value::dictionary({ { "DPIWidth", Value(72) }, { "ColorModel", Value("RGB") } }) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(OffscreenRenderer::metadataForSavedImage(c.original), c.expected) << c.name;
}

TEST_F(OffscreenRendererTest, ARefusedSaveReportsTheLibrarysErrorAndLeavesNoMetadataFile)
{
    // Add-only access is denied, so the library refuses the change after the metadata copy has
    // already been written.
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::AddOnly, PHAuthorizationStatus::Denied);
    source->offersFile = true;
    source->file = writeExportFile();
    source->metadata = Value::dictionary({ { "Orientation", Value(1) } });
    environment.setPreserveMetadata(true);
    saveAndWait();
    EXPECT_FALSE(result.success);
    // The error is passed on from the library instead of being replaced by one in the renderer's
    // domain.
    EXPECT_NE(result.error.domain, OffscreenRendererErrorDomain);
    EXPECT_NE(result.error.code, 0);
    EXPECT_TRUE(PhotoSaveEnvironment::storedPhotoFiles().empty());
    // The metadata copy is removed on failure as well as on success.
    EXPECT_TRUE(environment.temporaryFilesStartingWith("metadataImage").empty());
}

// Two saves in flight each write and remove a file of their own.
TEST_F(OffscreenRendererTest, TwoSavesWithMetadataInFlightBothStoreTheirPhoto)
{
    source->offersFile = true;
    source->file = writeExportFile();
    source->metadata = Value::dictionary({ { "Orientation", Value(1) } });
    environment.setPreserveMetadata(true);
    int answers = 0, successes = 0;
    for (int i = 0; i < 2; ++i)
        renderer->saveFullSizeImageWithCompletionBlock([&](bool success, Error) {
            ++answers;
            successes += success;
        });
    // Checked right after both calls return: two temporary copies exist at once, so each save has
    // a file name of its own rather than sharing one path.
    EXPECT_EQ(environment.temporaryFilesStartingWith("metadataImage").size(), 2u);
    ASSERT_TRUE(runMainLoopUntil([&] { return answers == 2; }));
    EXPECT_EQ(successes, 2);
    EXPECT_EQ(PhotoSaveEnvironment::storedPhotoFiles().size(), 2u);
    EXPECT_TRUE(environment.temporaryFilesStartingWith("metadataImage").empty());
}

// A metadata copy that cannot be made falls back to saving without it.
TEST_F(OffscreenRendererTest, WithoutAFileTheMetadataPathGivesWayToTheRenderedPicture)
{
    // No file is offered, so the metadata copy cannot be made and the save renders the picture
    // instead; exactly one render and one stored photo show that it did not also try something
    // else.
    source->metadata = Value::dictionary({ { "Orientation", Value(1) } });
    source->picture = cornerPicture(30, 20);
    environment.setPreserveMetadata(true);
    saveAndWait();
    EXPECT_TRUE(result.success) << result.error.description;
    ASSERT_EQ(PhotoSaveEnvironment::storedPhotoFiles().size(), 1u);
    EXPECT_EQ(source->renderedSizes.size(), 1u);
}

// A full-resolution file that could not be made, for a picture larger than the room left in the
// temporary folder, names that folder rather than an unknown error.
TEST_F(OffscreenRendererTest, AFileWithoutRoomForItNamesTheTemporaryFolder)
{
    source->offersFile = true;
    // 4,000,000 pixels on each side is more than any temporary folder can hold, so preparing the
    // file fails before anything is queued.
    source->fullSize = qm_size_make(4'000'000, 4'000'000);
    std::string folder = NSTemporaryDirectory();
    // Drops the last character of NSTemporaryDirectory's path, the trailing separator, because the
    // message names the folder without it.
    folder.pop_back();
    bool atOnce = false;
    save(&atOnce);
    // The failure is answered before save returns, not through the main queue.
    EXPECT_TRUE(atOnce);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.code, -1);
    EXPECT_EQ(result.error.description, "There is not enough room in the folder " + folder + " to prepare your image.");
}

TEST_F(OffscreenRendererTest, NothingToSaveIsReportedBeforeTheCallReturns)
{
    struct Case {
        const char* name;
        bool offersFile;
    };
    // Neither case can produce data: one has no file and no picture, the other offers a file that
    // was never written.
    for (const Case& c : { Case { "no picture", false }, Case { "a file promised but not made", true } }) {
        SCOPED_TRACE(c.name);
        source->offersFile = c.offersFile;
        source->file.reset();
        source->picture = nullptr;
        result = {};
        bool atOnce = false;
        save(&atOnce);
        EXPECT_TRUE(atOnce);
        EXPECT_EQ(result.calls, 1);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.domain, "com.quillmoor.offscreenrenderer");
        EXPECT_EQ(result.error.code, -1);
        EXPECT_EQ(result.error.description, "An unknown error prevented Tavric from saving your image.");
        // A drain after the synchronous answer makes sure that no second completion was also
        // queued.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(result.calls, 1);
    }
}

TEST_F(OffscreenRendererTest, ARenderedSaveAboveTwoThousandPixelsTurnsOnMemorySavingFirst)
{
    struct Case {
        QMSize size;
        bool conserves;
    };
    // A side above 2048 turns memory saving on: 3000 x 2000 and the tall 1000 x 2049 do, while
    // 2048 x 1536 does not.
    for (const Case& c : { Case { qm_size_make(3000, 2000), true }, Case { qm_size_make(2048, 1536), false },
                           Case { qm_size_make(1000, 2049), true } }) {
        SCOPED_TRACE(c.size.width);
        source->fullSize = c.size;
        source->picture = cornerPicture(30, 20);
        source->conserveCalls.clear();
        source->conservingWhileRendering.clear();
        result = {};
        saveAndWait();
        EXPECT_TRUE(result.success) << result.error.description;
        // Exactly one true call when it conserves, so the source sees no call turning memory
        // saving off before the completion; none at all otherwise.
        EXPECT_EQ(source->conserveCalls, c.conserves ? std::vector<bool> { true } : std::vector<bool> {});
        // The single render ran while conserving, so the call came before rendering and not after.
        EXPECT_EQ(source->conservingWhileRendering, std::vector<bool> { c.conserves });
    }
}

} // namespace
