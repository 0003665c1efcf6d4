// A whole edit kept as a session folder: restored and exported, it must give the picture kept
// beside it. Set TAVRIC_WRITE_GOLDEN_SESSION to a folder to write both anew (after a deliberate
// change of the stored format or of the rendering; look at the picture before keeping it).

#include "EditSessionTestSupport.h"

#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "ImageManipSettings.h"
#include "NSFileManager.h"
#include "TavricSavedSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace platform;
using namespace tavric::test;
namespace fs = std::filesystem;

namespace {

const fs::path golden = testDataDirectory() / "DataStorage" / "fixtures" / "golden-session";
constexpr uint32_t kWidth = 120, kHeight = 80;

// Landscape-like bands: sky, a red roof, green grass, with texture enough to show a shift.
std::shared_ptr<Image> goldenPhoto()
{
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * kWidth + x) * 4;
            const uint8_t ripple = uint8_t(((x / 6 + y / 6) % 2) * 18);
            if (y < 30) {
                p[0] = uint8_t(90 + y), p[1] = uint8_t(150 + y), p[2] = 230;
            } else if (x > 30 && x < 80 && y < 55) {
                p[0] = uint8_t(200 + ripple / 2), p[1] = 40, p[2] = 35;
            } else {
                p[0] = 50, p[1] = uint8_t(140 + ripple), p[2] = 60;
            }
            p[3] = 255;
        }
    }
    return Image::imageWithPixels(kWidth, kHeight, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
}

// The exported picture, opaque RGB(X) rows.
std::shared_ptr<Image> exported(TavricEditSession& session) { return session.compositeImageWithMaximumSize({ kWidth, kHeight }); }

class GoldenSessionGLTest : public EditSessionFixture { };

TEST_F(GoldenSessionGLTest, TheKeptEditRestoresAndExportsTheKeptPicture)
{
    if (const char* out = std::getenv("TAVRIC_WRITE_GOLDEN_SESSION")) {
        // The edit: colour back in the roof and part of the sky, an inverted-then-repainted
        // corner, warm grey with raised contrast.
        auto editor = TavricEditSession::initWithDataStore(nullptr);
        editor->loadNewImage_withMetadata_onCompletion(goldenPhoto(), Value::dictionary({ { "Orientation", Value(int64_t(1)) } }),
                                                       nullptr);
        editor->setBrushScale(0.35f);
        editor->setDrawingErasesAlpha(true);
        editor->addBrushStrokeSegmentFrom_To_withViewTransform({ 35, 35 }, { 75, 50 }, CGAffineTransformIdentity);
        editor->addBrushStrokeSegmentFrom_To_withViewTransform({ 75, 50 }, { 40, 50 }, CGAffineTransformIdentity);
        editor->finishBrushStroke();
        editor->setUseSmoothBrush(true);
        editor->addBrushStrokeSegmentFrom_To_withViewTransform({ 100, 5 }, { 115, 20 }, CGAffineTransformIdentity);
        editor->finishBrushStroke();
        editor->manipSettings()->setContrastGainSliderValue(0.4f);
        editor->manipSettings()->setGreyTintSliderValue(0.5f);
        editor->manipSettings()->setSaturationSliderValue(-0.3f);
        editor->sliderValuesDidChange();
        const fs::path folderOut = fs::path(out) / "session";
        fs::create_directories(folderOut);
        Error error;
        ASSERT_TRUE(editor->saveSessionToSavedSession_allowingAsyncWriting_error(*TavricSavedSession::initWithSaveDir(folderOut.string()),
                                                                                 false, &error))
            << error.description;
        auto again = TavricEditSession::initWithDataStore(nullptr);
        ASSERT_TRUE(again->restoreFromSavedSession_error(*TavricSavedSession::initWithSaveDir(folderOut.string()), &error));
        auto picture = exported(*again);
        ASSERT_TRUE(picture);
        const auto png = ImageEncoder::PNGRepresentation(picture->pixels().data(), picture->pixelWidth(), picture->pixelHeight(),
                                                         size_t(picture->pixelWidth()) * 4, EncoderPixelLayout::RGBXSkipLast, 9);
        ASSERT_TRUE(png);
        ASSERT_TRUE(NSFileManager::defaultManager().writeDataAtomically(*png, (fs::path(out) / "expected.png").string()));
    }

    // Restored from a copy: a restore must not need to write, but the folder stays pristine.
    const fs::path copy = folder.path() / "session";
    fs::copy(golden / "session", copy, fs::copy_options::recursive);
    session = TavricEditSession::initWithDataStore(nullptr);
    Error error;
    ASSERT_TRUE(session->restoreFromSavedSession_error(*TavricSavedSession::initWithSaveDir(copy.string()), &error)) << error.description;
    EXPECT_TRUE(session->hasAnyColor());
    EXPECT_FALSE(session->manipSettings()->hasDefaultValues());

    auto picture = exported(*session);
    const auto expectedBytes = NSFileManager::defaultManager().contentsAtPath((golden / "expected.png").string());
    ASSERT_TRUE(picture && expectedBytes);
    auto expected = ImageDecoder::imageWithData(*expectedBytes);
    ASSERT_TRUE(expected);
    ASSERT_EQ(picture->pixelWidth(), expected->pixelWidth());
    ASSERT_EQ(picture->pixelHeight(), expected->pixelHeight());
    // Tolerance: every colour channel within 3 of the kept picture (rounding of the GPU's
    // filtering and of the JPEG decoder), and on average within 0.5.
    int largest = 0;
    double total = 0;
    size_t channels = 0;
    for (size_t i = 0; i < picture->pixels().size(); ++i) {
        if (i % 4 == 3)
            continue;
        const int difference = std::abs(int(picture->pixels()[i]) - int(expected->pixels()[i]));
        largest = std::max(largest, difference);
        total += difference;
        ++channels;
    }
    EXPECT_LE(largest, 3);
    EXPECT_LE(total / double(channels), 0.5);
}

} // namespace
