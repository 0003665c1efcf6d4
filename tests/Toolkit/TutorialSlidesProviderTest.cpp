/*
 * Tests for TutorialSlidesProvider, which builds slide models from slidesText and slidesConfig
 * JSON files in the main bundle's "tutorial" folder, or from the two texts passed in directly.
 * Each slide index can have a movie and a JPEG poster in that folder. The fixture points the main
 * bundle at a fresh temporary folder and restores the previous directory afterwards, so every test
 * writes exactly the files it needs. The checks cover localised file choice, limits on sizes and
 * counts, how malformed JSON or images are handled, and logging.
 */
#include "TutorialSlidesProvider.h"

#include "FileURL.h"
#include "ImageEncoder.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "TutorialSlideModel.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Builds a slides document with count entries, e.g. count 2 gives {"slides": [{"text": "text 0",
// "title": "title 0"},{"text": "text 1", "title": "title 1"}]}; a comma goes before every entry
// but the first, and count 0 gives an empty array.
std::string slidesJSON(int count)
{
    std::string json = "{\"slides\": [";
    for (int i = 0; i < count; ++i)
        json += std::string(i ? "," : "") + "{\"text\": \"text " + std::to_string(i) + "\", \"title\": \"title "
            + std::to_string(i) + "\"}";
    return json + "]}";
}

// The argument is pasted in as raw JSON, so callers can pass numbers, quoted strings, arrays or
// literals outside any integer range.
std::string configJSON(const std::string& unskippable)
{
    return "{\"numUnskippableSlides\": " + unskippable + "}";
}

// Four bytes per pixel, RGBX with the last byte skipped. The size_t cast makes the multiplication
// happen in size_t rather than uint32_t. The varied byte pattern keeps the picture from being
// flat.
Data posterJPEG(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    auto jpeg = ImageEncoder::JPEGRepresentation(pixels.data(), width, height, width * 4,
                                                 EncoderPixelLayout::RGBXSkipLast, 0.9f);
    // A failed encode is reported here but still returns an empty Data, so the test keeps running.
    EXPECT_TRUE(jpeg);
    return jpeg.value_or(Data {});
}

// The size in a JPEG's first SOF marker replaced: a header that claims another picture.
Data withClaimedSize(Data jpeg, uint16_t width, uint16_t height)
{
    // Starts past the two-byte start marker. The bound keeps bytes i through i+8 inside the data.
    // After FF C0 come a two-byte length and a precision byte, then big-endian height and width,
    // so 20000 becomes 0x4E, 0x20.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    }
    // Records the failure and returns the picture unchanged.
    ADD_FAILURE() << "no SOF marker";
    return jpeg;
}

// A main bundle of its own per test, whose "tutorial" folder the test fills. German has a string
// table, so a user preferring German runs the application in German.
class TutorialSlidesProviderTest : public testing::Test {
protected:
    // The folders and the German string table exist before the bundle is pointed at the folder.
    TutorialSlidesProviderTest()
    {
        fs::create_directories(folder / "tutorial");
        fs::create_directories(folder / "Strings");
        tavric::test::writeTextFile(folder / "Strings" / "Localizable_de.strings",
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>");
        NSBundle::mainBundle().setResourceDirectory(folder.path().string());
    }
    // Puts back the resource directory saved in m_previousDirectory, so later tests see the bundle
    // as it was.
    ~TutorialSlidesProviderTest() override { NSBundle::mainBundle().setResourceDirectory(m_previousDirectory); }

    void write(const std::string& name, std::string_view contents)
    {
        tavric::test::writeTextFile(folder / "tutorial" / name, contents);
    }
    // Views the JPEG bytes as characters so binary data goes through the same text-file writer.
    void write(const std::string& name, const Data& contents)
    {
        write(name, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
    }
    // Tests call this again after changing files or preferred languages to get a provider built
    // from the new state.
    std::shared_ptr<TutorialSlidesProvider> provider() const
    {
        return TutorialSlidesProvider::initWithBaseDirectory("tutorial");
    }
    // Counts captured entries in the "tutorial" category; each bool match adds 1 or 0.
    static size_t tutorialLines(const SystemLogCapture& log)
    {
        size_t lines = 0;
        for (const auto& entry : log.entries())
            lines += entry.category == "tutorial";
        return lines;
    }

    // Public so tests can also write files beside the tutorial folder rather than in it.
    tavric::test::TemporaryFolder folder;

private:
    // A default member initializer, so it runs before the constructor body changes the resource
    // directory and captures the old value.
    std::string m_previousDirectory = NSBundle::mainBundle().resourceDirectory();
};

TEST_F(TutorialSlidesProviderTest, ModelsCarryTheirEntrysTextsAndLoop)
{
    write("slidesText.json", slidesJSON(3));
    write("slidesConfig.json", configJSON("1"));
    const auto slides = provider();
    EXPECT_EQ(slides->baseDir(), "tutorial");
    // The base directory and the name are joined with a slash, and no extension is added.
    EXPECT_EQ(slides->relativePathForFilename("slidesText"), "tutorial/slidesText");
    ASSERT_EQ(slides->numSlides(), 3);
    EXPECT_EQ(slides->numUnskippableSlides(), 1);
    for (int i = 0; i < 3; ++i) {
        const auto model = slides->slideModelForSlideAtIndex(i);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->slideText, "text " + std::to_string(i));
        EXPECT_EQ(model->slideTitle, "title " + std::to_string(i));
        EXPECT_TRUE(model->moviePlaybackLoops);
    }
    // Negative, one past the end, and the int64 extremes must all give no model.
    for (int64_t outside : { int64_t(-1), int64_t(3), INT64_MIN, INT64_MAX })
        EXPECT_FALSE(slides->slideModelForSlideAtIndex(outside)) << outside;
}

TEST_F(TutorialSlidesProviderTest, TheTextFollowsTheActiveLocalisationAndTheConfigurationNever)
{
    write("slidesText.json", slidesJSON(3));
    // The German file's second entry is an empty object, yet it still counts as a slide.
    write("slidesText_de.json", R"({"slides": [{"text": "Text", "title": "Titel"}, {}]})");
    write("slidesConfig.json", configJSON("2"));
    write("slidesConfig_de.json", configJSON("0"));

    // German has a string table, so a German variant of Austrian German selects the _de text file.
    NSLocale::setPreferredLanguagesForTesting({ "de-AT" });
    auto slides = provider();
    ASSERT_EQ(slides->numSlides(), 2);
    EXPECT_EQ(slides->slideModelForSlideAtIndex(0)->slideTitle, "Titel");
    // The plain configuration's 2, clamped to the German file's two slides.
    EXPECT_EQ(slides->numUnskippableSlides(), 1);

    // French has no localisation: the application runs in English.
    NSLocale::setPreferredLanguagesForTesting({ "fr" });
    // A new provider is needed because the language is read when the provider is built.
    slides = provider();
    ASSERT_EQ(slides->numSlides(), 3);
    EXPECT_EQ(slides->slideModelForSlideAtIndex(0)->slideTitle, "title 0");
    EXPECT_EQ(slides->numUnskippableSlides(), 2);
}

// Each broken slidesText: alone it gives no slides (and the configuration is clamped to 0); as
// the localised file beside a good plain one, the plain one is used with one log line.
TEST_F(TutorialSlidesProviderTest, ABrokenTextGivesNoSlidesOrThePlainFile)
{
    // Valid JSON whose only fault is being larger than a mebibyte.
    const std::string oversized = "{\"slides\": [], \"padding\": \"" + std::string(1 << 20, 'x') + "\"}";
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        { "not JSON", "{\"slides\": [" },
        { "empty", "" },
        { "not UTF-8", "{\"slides\": [{\"text\": \"\xff\"}]}" },
        { "array at the root", "[{\"text\": \"a\", \"title\": \"A\"}]" },
        { "string at the root", "\"slides\"" },
        { "slides an object", R"({"slides": {"0": {"text": "a"}}})" },
        { "slides a string", R"({"slides": "a"})" },
        { "no slides", R"({"Slides": []})" },
        { "over a MiB", oversized },
    };
    write("slidesConfig.json", configJSON("3"));
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        // Removes the German file written in the previous iteration, so this half reads the plain
        // file alone.
        fs::remove(folder / "tutorial" / "slidesText_de.json");
        NSLocale::setPreferredLanguagesForTesting({ "de" });
        write("slidesText.json", bad.contents);
        {
            // The log capture is scoped so that the second half of the loop counts its lines
            // separately.
            SystemLogCapture log;
            const auto slides = provider();
            EXPECT_EQ(slides->numSlides(), 0);
            EXPECT_EQ(slides->numUnskippableSlides(), 0);
            EXPECT_FALSE(slides->slideModelForSlideAtIndex(0));
            EXPECT_EQ(tutorialLines(log), 2u); // the text, and the configuration clamped
        }
        // The same bad text passed directly, without the bundle, must also give no slides and
        // clamp the configuration.
        const auto fromText = TutorialSlidesProvider::initWithSlidesText_slidesConfig(bad.contents, configJSON("3"));
        EXPECT_EQ(fromText->numSlides(), 0);
        EXPECT_EQ(fromText->numUnskippableSlides(), 0);

        // Second half: a good five-slide plain file with the bad German file beside it. Three
        // unskippable slides fit below five, so nothing is clamped and only the fallback is
        // logged.
        write("slidesText.json", slidesJSON(5));
        write("slidesText_de.json", bad.contents);
        SystemLogCapture log;
        const auto slides = provider();
        EXPECT_EQ(slides->numSlides(), 5);
        EXPECT_EQ(slides->numUnskippableSlides(), 3);
        ASSERT_EQ(tutorialLines(log), 1u);
        // The assert above guarantees a line exists, so front() is only read when there is at
        // least one entry.
        EXPECT_TRUE(log.contains("slidesText_de.json")) << log.lines().front();
    }
}

TEST_F(TutorialSlidesProviderTest, WithoutATextFileThereAreNoSlides)
{
    // A configuration without any text: its 2 is clamped to 0 slides.
    write("slidesConfig.json", configJSON("2"));
    const auto slides = provider();
    EXPECT_EQ(slides->numSlides(), 0);
    EXPECT_EQ(slides->numUnskippableSlides(), 0);
    EXPECT_FALSE(slides->slideModelForSlideAtIndex(0));
}

TEST_F(TutorialSlidesProviderTest, AtMostAHundredSlidesAreRead)
{
    // 10000 entries are cut to maximumSlides, and 9999 unskippable becomes one less than that
    // count.
    const auto slides = TutorialSlidesProvider::initWithSlidesText_slidesConfig(slidesJSON(10000), configJSON("9999"));
    ASSERT_EQ(slides->numSlides(), TutorialSlidesProvider::maximumSlides);
    EXPECT_EQ(slides->numUnskippableSlides(), 99);
    EXPECT_EQ(slides->slideModelForSlideAtIndex(99)->slideText, "text 99");
    EXPECT_FALSE(slides->slideModelForSlideAtIndex(100));
}

TEST_F(TutorialSlidesProviderTest, EntriesOfTheWrongTypeKeepTheirPlace)
{
    // Entries that are not objects, and fields that are not strings, become empty strings but keep
    // their index.
    write("slidesText.json", R"({"slides": [
        {"text": "zero", "title": "Zero"},
        5,
        {"text": 7, "title": ["x"]},
        null,
        {"text": "four", "title": {"a": "b"}},
        "five",
        {"title": "Six"}
    ]})");
    // One movie per index shows that models stay matched to their entry's position.
    for (int i = 0; i < 7; ++i)
        write("tutorialMovie_" + std::to_string(i) + ".mov", "movie");
    const auto slides = provider();
    ASSERT_EQ(slides->numSlides(), 7);
    const struct {
        int index;
        const char* text;
        const char* title;
    } expected[] = {
        { 0, "zero", "Zero" }, { 1, "", "" }, { 2, "", "" }, { 3, "", "" }, { 4, "four", "" }, { 5, "", "" }, { 6, "", "Six" },
    };
    for (const auto& slide : expected) {
        SCOPED_TRACE(slide.index);
        const auto model = slides->slideModelForSlideAtIndex(slide.index);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->slideText, slide.text);
        EXPECT_EQ(model->slideTitle, slide.title);
        EXPECT_TRUE(model->movieURL.ends_with("/tutorialMovie_" + std::to_string(slide.index) + ".mov")) << model->movieURL;
    }
}

TEST_F(TutorialSlidesProviderTest, TheUnskippableCountIsReadAsAnIntegerAndKeptBelowTheSlides)
{
    // The count is read as an integer: quoted digits with a leading space or plus sign parse,
    // fractions drop toward zero, and true is 1. Negative values and non-numeric values give 0, as
    // do a missing key or a root that is not an object. With five slides the cap is 4, so 5,
    // 2147483648 and 1e300 all give 4.
    const struct {
        std::string config;
        int32_t expected;
    } cases[] = {
        { configJSON("2"), 2 },
        { configJSON("0"), 0 },
        { configJSON("4"), 4 },
        { configJSON("5"), 4 },
        { configJSON("-1"), 0 },
        { configJSON("2147483648"), 4 },
        { configJSON("-2147483649"), 0 },
        { configJSON("9223372036854775807"), 4 },
        { configJSON("1e300"), 4 },
        { configJSON("\"3\""), 3 },
        { configJSON("\" +02\""), 2 },
        { configJSON("\"three\""), 0 },
        { configJSON("2.5"), 2 },
        { configJSON("-0.5"), 0 },
        { configJSON("true"), 1 },
        { configJSON("null"), 0 },
        { configJSON("[3]"), 0 },
        { "{}", 0 },
        { "[3]", 0 },
        { "3", 0 },
        { "not JSON", 0 },
        { "", 0 },
    };
    for (const auto& c : cases) {
        const auto slides = TutorialSlidesProvider::initWithSlidesText_slidesConfig(slidesJSON(5), c.config);
        EXPECT_EQ(slides->numUnskippableSlides(), c.expected) << c.config;
    }

    // Through the bundle, and without a configuration file.
    write("slidesText.json", slidesJSON(5));
    // 2147483648 is one past the int32 maximum and still clamps to 4 through the file path.
    write("slidesConfig.json", configJSON("2147483648"));
    EXPECT_EQ(provider()->numUnskippableSlides(), 4);
    fs::remove(folder / "tutorial" / "slidesConfig.json");
    EXPECT_EQ(provider()->numUnskippableSlides(), 0);
}

TEST_F(TutorialSlidesProviderTest, MoviesAndPostersComeFromTheTutorialFolder)
{
    write("slidesText.json", slidesJSON(11));
    const Data poster = posterJPEG(64, 48);
    write("tutorialMovie_0.mov", "movie");
    write("tutorialMovie_10.mov", "movie");
    // A zero-padded name does not match slide 1, since indices are written without leading zeros.
    write("tutorialMovie_01.mov", "not slide 1's");
    write("tutorialPosterimage_0.jpg", poster);
    // Half a JPEG, cut off before its end.
    write("tutorialPosterimage_2.jpg", Data(poster.begin(), poster.begin() + ptrdiff_t(poster.size() / 2)));
    // A header claiming 20000 × 10001 pixels over data that holds far fewer.
    write("tutorialPosterimage_3.jpg", withClaimedSize(poster, 20000, 10001));
    // 4097 pixels wide but only 8 tall, so only the width should disqualify it.
    write("tutorialPosterimage_4.jpg", posterJPEG(4097, 8));
    write("tutorialPosterimage_5.jpg", "not a picture");
    write("tutorialPosterimage_6.jpg", Data {});
    write("tutorialPosterimage_10.jpg", poster);
    // Outside the tutorial folder: not slide 1's.
    tavric::test::writeTextFile(folder / "tutorialMovie_1.mov", "movie");
    tavric::test::writeTextFile(folder / "tutorialPosterimage_1.jpg",
                                std::string_view(reinterpret_cast<const char*>(poster.data()), poster.size()));

    const auto slides = provider();
    ASSERT_EQ(slides->numSlides(), 11);
    const std::string movie0 = slides->slideModelForSlideAtIndex(0)->movieURL;
    // The movie URL is the file URL of the absolute path, and converting it back gives that path.
    EXPECT_EQ(movie0, fileURLWithPath((folder / "tutorial" / "tutorialMovie_0.mov").string()));
    EXPECT_EQ(pathOfFileURL(movie0), (folder / "tutorial" / "tutorialMovie_0.mov").string());
    EXPECT_EQ(slides->slideModelForSlideAtIndex(10)->movieURL,
              fileURLWithPath((folder / "tutorial" / "tutorialMovie_10.mov").string()));
    // Slides 1 to 9 have no movie, because their only movies are misnamed or outside the folder.
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(slides->slideModelForSlideAtIndex(i)->movieURL, "") << i;

    // Only the two good posters decode, and both keep their 64 × 48 size.
    for (int i : { 0, 10 }) {
        const auto image = slides->slideModelForSlideAtIndex(i)->posterFrameImage;
        ASSERT_TRUE(image) << i;
        EXPECT_EQ(image->CGImage()->pixelWidth(), 64u);
        EXPECT_EQ(image->CGImage()->pixelHeight(), 48u);
    }
    // Missing, outside the folder, truncated, claiming 200 MP, wider than a movie may be, not a
    // picture, empty.
    for (int i = 1; i < 10; ++i)
        EXPECT_FALSE(slides->slideModelForSlideAtIndex(i)->posterFrameImage) << i;
}

TEST_F(TutorialSlidesProviderTest, APosterIsReducedToTheSizeItShowsAtButNeverEnlarged)
{
    write("slidesText.json", slidesJSON(1));
    write("tutorialPosterimage_0.jpg", posterJPEG(400, 300));
    // The poster path is absolute, inside the bundle's tutorial folder.
    const std::string path = provider()->posterPathForSlideAtIndex(0);
    ASSERT_EQ(path, (folder / "tutorial" / "tutorialPosterimage_0.jpg").string());
    struct Case {
        CGSize pixels;
        double scale;
        uint32_t width, height; // pixels
        CGSize points;
    };
    // Each case gives a view size in pixels and a screen scale. The poster fits the view with its
    // proportions kept, e.g. 300 × 300 on a 400 × 300 poster scales by 0.75 to 300 × 225. It is
    // never made larger than its own 400 × 300. A zero view means no reduction. Points are pixels
    // divided by scale.
    const Case cases[] = {
        { { 200, 150 }, 2, 200, 150, { 100, 75 } },
        { { 300, 300 }, 1, 300, 225, { 300, 225 } }, // the poster's proportions kept
        { { 800, 600 }, 2, 400, 300, { 200, 150 } }, // a larger view enlarges when drawing
        { { 0, 0 }, 1, 400, 300, { 400, 300 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixels.width) + " x " + std::to_string(c.pixels.height));
        const auto poster = TutorialSlidesProvider::posterFrameAtPath(path, c.pixels, c.scale, 4096);
        ASSERT_TRUE(poster);
        EXPECT_EQ(poster->CGImage()->pixelWidth(), c.width);
        EXPECT_EQ(poster->CGImage()->pixelHeight(), c.height);
        EXPECT_EQ(poster->size(), c.points);
    }
    // The last argument is a maximum width; 399 is below the poster's 400, so no image is
    // returned.
    EXPECT_FALSE(TutorialSlidesProvider::posterFrameAtPath(path, { 200, 150 }, 1, 399)) << "wider than a movie may be";
}

TEST_F(TutorialSlidesProviderTest, ModelsFromTextsAloneHaveNoMovieOrPoster)
{
    write("tutorialMovie_0.mov", "movie");
    write("tutorialPosterimage_0.jpg", posterJPEG(8, 6));
    // A provider built from texts alone reads no folder, so the movie and poster written above are
    // not used.
    const auto slides = TutorialSlidesProvider::initWithSlidesText_slidesConfig(slidesJSON(1), configJSON("0"));
    const auto model = slides->slideModelForSlideAtIndex(0);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->slideText, "text 0");
    EXPECT_EQ(model->movieURL, "");
    EXPECT_FALSE(model->posterFrameImage);
    // Playback still loops, as it does for models from files.
    EXPECT_TRUE(model->moviePlaybackLoops);
}

} // namespace
