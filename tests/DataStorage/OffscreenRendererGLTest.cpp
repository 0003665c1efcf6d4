/*
 * Tests that the offscreen renderer saves the full-size composite of an edit session and controls
 * what EXIF the stored photo carries. SetUp writes a 64 × 48 camera JPEG with a hand-built EXIF
 * block, loads it into a new edit session turned Right and wraps that session in a renderer. Each
 * test sets the preserve-metadata switch and calls saveAndWait. saveAndWait runs the main loop
 * until the single completion arrives, then returns the one stored photo. The libexif helpers read
 * that photo back so orientation, colour space and the maker note can be compared.
 */
#include "OffscreenRenderer.h"

#include "ImageDecoderTestEncoders.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "PhotoSaveTestSupport.h"
#include "RunLoop.h"
#include "TavricEditSession.h"

#include <gtest/gtest.h>

#include <libexif/exif-data.h>

#include <cstring>
#include <memory>

using namespace platform;
using namespace tavric::test;

namespace {

using ExifPointer = std::unique_ptr<ExifData, decltype(&exif_data_unref)>;

// A camera's EXIF block: turned a quarter (orientation 6), an uncalibrated colour space and a
// maker note of the camera's own.
Bytes cameraExifBlock()
{
    // The unique_ptr unrefs the data if the function leaves early; release() at the end gives up
    // this pointer's reference before the data goes to savedExifBlock.
    ExifPointer exif(exif_data_new(), &exif_data_unref);
    exif_data_set_byte_order(exif.get(), EXIF_BYTE_ORDER_INTEL);
    auto add = [&](ExifIfd ifd, ExifTag tag) {
        // The entry is added before it is initialised, because initialising reads the byte order
        // from the entry's parent data; the unref drops the creator's reference, so the content's
        // own reference keeps the returned pointer valid.
        ExifEntry* entry = exif_entry_new();
        exif_content_add_entry(exif->ifd[ifd], entry);
        exif_entry_initialize(entry, tag);
        exif_entry_unref(entry);
        return entry;
    };
    // Initialising with the tag gives a SHORT of default value; these writes replace it with the
    // values the tests look for later.
    exif_set_short(add(EXIF_IFD_0, EXIF_TAG_ORIENTATION)->data, EXIF_BYTE_ORDER_INTEL, 6);
    exif_set_short(add(EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE)->data, EXIF_BYTE_ORDER_INTEL, 0xFFFF);
    // The maker note has no default layout to initialise, so it is built by hand: UNDEFINED has
    // one-byte components, so components and size are both the byte count including the trailing
    // NUL.
    ExifEntry* note = exif_entry_new();
    static const char makerNote[] = "QuillmoorCam private block";
    note->tag = EXIF_TAG_MAKER_NOTE;
    note->format = EXIF_FORMAT_UNDEFINED;
    note->components = sizeof makerNote;
    note->size = sizeof makerNote;
    note->data = static_cast<unsigned char*>(std::malloc(sizeof makerNote));
    std::memcpy(note->data, makerNote, sizeof makerNote);
    exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], note);
    exif_entry_unref(note);
    return savedExifBlock(exif.release());
}

ExifPointer exifOfFile(const std::filesystem::path& path)
{
    // The pointer is null when the file cannot be read or carries no EXIF, and the helpers below
    // accept that null.
    return ExifPointer(exif_data_new_from_file(path.c_str()), &exif_data_unref);
}

std::optional<int> exifShort(ExifData* exif, ExifIfd ifd, ExifTag tag)
{
    // Gives nullopt for missing data, a missing tag or any format other than SHORT; the value is
    // decoded in the block's own byte order.
    ExifEntry* entry = exif ? exif_content_get_entry(exif->ifd[ifd], tag) : nullptr;
    if (!entry || entry->format != EXIF_FORMAT_SHORT)
        return std::nullopt;
    return exif_get_short(entry->data, exif_data_get_byte_order(exif));
}

bool hasMakerNote(ExifData* exif) { return exif && exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_MAKER_NOTE); }

// A real session on a camera JPEG, saved into a library of the test's own.
class OffscreenRendererGLTest : public testing::Test {
protected:
    void SetUp() override
    {
        JPEGOptions options;
        options.exifBlock = cameraExifBlock();
        const auto original = environment.temporaryDirectory() / "camera.jpg";
        writeFileBytes(original, encodeJPEG(blocksPicture(64, 48), options));
        // Checks that the encoder kept the maker note, so its absence after saving can only come
        // from the save path.
        ASSERT_TRUE(hasMakerNote(exifOfFile(original).get()));

        session = TavricEditSession::initWithDataStore(nullptr);
        session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
            readWholeFile(original), int64_t(ImageOrientation::Right), "jpg", nullptr);
        ASSERT_TRUE(session->isReadyForDrawing());
        // Both readiness checks must pass before the renderer is built; a failed assertion here
        // stops the test before any save is attempted.
        ASSERT_TRUE(session->willReturnDataForOutputSize(session->fullResolutionOutputSize()));
        renderer = OffscreenRenderer::initWithCompositedImageSource(session);
    }
    void TearDown() override
    {
        // The renderer goes before the session it was built on; the main loop then runs until idle
        // so no queued work reaches the next test.
        renderer.reset();
        session.reset();
        RunLoop::main().runUntilIdle();
    }

    std::filesystem::path saveAndWait()
    {
        // The answers are counted so that a completion called twice fails the test as well as one
        // never called.
        int answers = 0;
        bool saved = false;
        renderer->saveFullSizeImageWithCompletionBlock([&](bool success, Error error) {
            ++answers;
            saved = success;
            EXPECT_TRUE(success) << error.description;
        });
        EXPECT_TRUE(runMainLoopUntil([&] { return answers > 0; }));
        EXPECT_EQ(answers, 1);
        const auto stored = PhotoSaveEnvironment::storedPhotoFiles();
        EXPECT_TRUE(saved);
        EXPECT_EQ(stored.size(), 1u);
        // An empty path is returned when nothing was stored, so the callers' later reads fail as
        // assertions instead of indexing an empty list.
        return stored.empty() ? std::filesystem::path() : stored.back();
    }

    PhotoSaveEnvironment environment;
    std::shared_ptr<TavricEditSession> session;
    std::shared_ptr<OffscreenRenderer> renderer;
};

TEST_F(OffscreenRendererGLTest, WithoutMetadataTheStoredPhotoIsTheTiledFile)
{
    PhotoSaveEnvironment::setPreserveMetadata(false);
    const auto stored = saveAndWait();
    const Bytes tiled = readWholeFile(environment.temporaryDirectory() / "tiledComposite.jpg");
    ASSERT_FALSE(tiled.empty());
    // Without metadata the stored photo is byte for byte the tiled composite file from the
    // temporary directory.
    EXPECT_EQ(readWholeFile(stored), tiled);
    // The tiled file keeps the stored layout and says how to turn it.
    auto exif = exifOfFile(stored);
    EXPECT_EQ(exifShort(exif.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), 6);
}

TEST_F(OffscreenRendererGLTest, WithMetadataTheStoredPhotoIsSRGBWithoutTheMakerNote)
{
    PhotoSaveEnvironment::setPreserveMetadata(true);
    const auto stored = saveAndWait();
    auto exif = exifOfFile(stored);
    ASSERT_NE(exif, nullptr);
    EXPECT_FALSE(hasMakerNote(exif.get()));
    // The colour space comes back as 1, replacing the camera's uncalibrated value, and orientation
    // 6 is kept.
    EXPECT_EQ(exifShort(exif.get(), EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE), 1);
    EXPECT_EQ(exifShort(exif.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), 6);
    const Value properties = ImageSource::propertiesOfFirstImageAtPath(stored.string());
    // 64 × 48 is the encoded, unturned layout, so the pixels are stored as encoded and the turn is
    // left to the orientation tag.
    EXPECT_EQ(properties["PixelWidth"], Value(64));
    EXPECT_EQ(properties["PixelHeight"], Value(48));
    EXPECT_TRUE(environment.temporaryFilesStartingWith("metadataImage").empty());
}

} // namespace
