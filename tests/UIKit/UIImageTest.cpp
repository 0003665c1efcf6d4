/*
 * Exercises UIImage over real pixels: images are built from colour rows or from PNG files written
 * into a temporary bundle folder, then checked for size and scale, named lookup and caching, and
 * for what they draw into a CairoCanvas. The bundle fixture points the main bundle at its folder
 * and clears the named-image cache on both sides of each test, so lookups see only the files it
 * wrote. Drawing tests read the canvas back in device pixels, so point coordinates are doubled at
 * scale 2 when expectations are computed.
 */
#include "UIImage.h"

#include "ImageDrawing.h"
#include "NSBundle.h"
#include "UIColor.h"
#include "UIScreen.h"

#include "TestSupport.h"
#include "UIKitDrawingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;
using tavric::test::CairoCanvas;
using tavric::test::RGBA;
using tavric::test::solidImage;

namespace {

// Colour bytes in red, green, blue, alpha order; kClear is fully transparent, and the opaque ones
// read back unchanged from a premultiplied canvas.
const RGBA kRed { 255, 0, 0, 255 };
const RGBA kGreen { 0, 255, 0, 255 };
const RGBA kBlue { 0, 0, 255, 255 };
const RGBA kWhite { 255, 255, 255, 255 };
const RGBA kClear { 0, 0, 0, 0 };

// Writes a PNG of the given pixel size filled with mid grey; the lookups only check its
// dimensions, so the colour does not matter.
void writeSolidPNG(const std::filesystem::path& path, int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// Pixels given as rows of colours.
std::shared_ptr<Image> imageFromRows(const std::vector<std::vector<RGBA>>& rows)
{
    // Pixels are appended row after row, four bytes each, so the buffer is tightly packed with a
    // stride of width * 4; the width comes from the first row, so rows must not be empty and every
    // row must be as long as the first.
    std::vector<uint8_t> rgba;
    for (const auto& row : rows) {
        for (const RGBA& pixel : row)
            rgba.insert(rgba.end(), pixel.begin(), pixel.end());
    }
    // The bytes are tagged premultiplied, so no colour channel passed in may exceed its alpha,
    // which holds for every colour these tests use.
    return Image::imageWithPixels(
        uint32_t(rows.front().size()), uint32_t(rows.size()), std::move(rgba), ImageAlphaInfo::PremultipliedLast);
}

// 12 x 12 pixels at scale 2 (6 x 6 points): a 4-pixel (2-point) red band on the left, blue on
// the right, green elsewhere, with the top row white to tell rows apart.
std::shared_ptr<UIImage> bandedImage()
{
    // Every cell is filled below, so the default RGBA value is never used.
    std::vector<std::vector<RGBA>> rows(12, std::vector<RGBA>(12));
    for (int y = 0; y < 12; ++y) {
        // The top four pixel rows (2 points) are white. Example: (6, 2) is white, (2, 6) red, (9,
        // 6) blue and (6, 6) green.
        for (int x = 0; x < 12; ++x)
            rows[y][x] = y < 4 ? kWhite : x < 4 ? kRed : x >= 8 ? kBlue : kGreen;
    }
    // Scale 2 halves the 12-pixel sides to 6 points, so the 4-pixel bands are 2 points wide,
    // matching the 2-point caps of the nine-slice test.
    return UIImage::imageWithCGImage_scale_orientation(imageFromRows(rows), 2, ImageOrientation::Up);
}

// The run of pixels along row y with the same colour as (x, y), as [start, end).
std::pair<int, int> runAround(const CairoCanvas& canvas, int x, int y)
{
    // Both ends move outward from x while the neighbours match; end starts at x and always passes
    // x itself, so the run holds at least one pixel. Example: in a row R R R R G G, x = 1 gives
    // {0, 4}. y must lie inside the canvas.
    const RGBA colour = canvas.pixel(x, y);
    int start = x, end = x;
    while (start > 0 && canvas.pixel(start - 1, y) == colour)
        --start;
    while (end < canvas.width() && canvas.pixel(end, y) == colour)
        ++end;
    return { start, end };
}

// Fixture with 1x, @2x, @3x and ~ipad variants, a file in a second subfolder, and a text file
// named like a PNG.
class UIImageBundleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Saved before it is replaced so TearDown can put the earlier resource directory back for
        // later tests.
        m_previousDirectory = NSBundle::mainBundle().resourceDirectory();
        std::filesystem::create_directories(folder / "Images");
        writeSolidPNG(folder / "Images" / "both.png", 10, 6);
        writeSolidPNG(folder / "Images" / "both@2x.png", 20, 12);
        writeSolidPNG(folder / "Images" / "single.png", 8, 8);
        writeSolidPNG(folder / "Images" / "large@3x.png", 30, 30);
        writeSolidPNG(folder / "Images" / "device~ipad.png", 4, 4);
        writeSolidPNG(folder / "Images" / "device.png", 2, 2);
        std::filesystem::create_directories(folder / "Tutorial");
        writeSolidPNG(folder / "Tutorial" / "slide.png", 6, 4);
        // A text file with a .png name, for the lookup that must fail on data that does not
        // decode.
        tavric::test::writeTextFile(folder / "Images" / "broken.png", "not a picture");
        // The cache is cleared after the directory changes, so images cached under an earlier
        // directory cannot answer lookups here.
        NSBundle::mainBundle().setResourceDirectory(folder.path().string());
        UIImage::clearNamedImageCache();
    }
    void TearDown() override
    {
        // Cleared before the directory is restored, so no image from the temporary folder stays in
        // the cache after it.
        UIImage::clearNamedImageCache();
        NSBundle::mainBundle().setResourceDirectory(m_previousDirectory);
    }

    // Public so tests can build file paths into it, as the imageWithContentsOfFile check does.
    tavric::test::TemporaryFolder folder;

private:
    std::string m_previousDirectory;
};

} // namespace

TEST_F(UIImageBundleTest, NamedImagesTakeTheScreensScaleFirst)
{
    struct Case {
        const char* name;
        double screenScale;
        CGSize size;
        double scale;
    };
    const Case cases[] = {
        { "both", 2, { 10, 6 }, 2 },
        { "both", 1, { 10, 6 }, 1 },
        { "single", 2, { 8, 8 }, 1 },
        { "large", 2, { 10, 10 }, 3 },
        { "device", 2, { 4, 4 }, 1 },
        { "single.png", 2, { 8, 8 }, 1 },
        { "slide", 2, { 6, 4 }, 1 },
    };
    for (const Case& c : cases) {
        // Each case clears the cache so that the screen scale it sets decides the lookup afresh.
        UIImage::clearNamedImageCache();
        UIScreen::mainScreen().setScale(c.screenScale);
        const auto image = UIImage::imageNamed(c.name);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->size(), c.size) << c.name << " at " << c.screenScale;
        EXPECT_EQ(image->scale(), c.scale) << c.name << " at " << c.screenScale;
    }
    // Two lookups of one name return the same shared object.
    EXPECT_EQ(UIImage::imageNamed("both"), UIImage::imageNamed("both")) << "named images are kept";
    // Each must give nothing: an empty name, a name with no file, the text file that does not
    // decode, names that climb out of the folder with .., and an absolute path.
    for (const char* missing : { "", "nothing", "broken", "../Images/both", "/etc/passwd", "Images/../both" })
        EXPECT_FALSE(UIImage::imageNamed(missing)) << missing;

    // A direct file path still honours the @2x suffix: 20 x 12 pixels at scale 2 give 10 x 6
    // points.
    const auto fromFile = UIImage::imageWithContentsOfFile((folder / "Images" / "both@2x.png").string());
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->scale(), 2);
    EXPECT_EQ(fromFile->size(), (CGSize { 10, 6 }));
}

TEST(UIImageTest, SizeIsUprightPointsAndEmptyOrUndecodableImagesAreAbsent)
{
    // 40 x 20 pixels at scale 2 are 20 x 10 points upright; the Right orientation turns the
    // picture a quarter turn, so its size swaps to 10 x 20; a scale of 0 is taken as 1.
    const auto pixels = solidImage(40, 20, kRed);
    EXPECT_EQ(
        UIImage::imageWithCGImage_scale_orientation(pixels, 2, ImageOrientation::Up)->size(), (CGSize { 20, 10 }));
    EXPECT_EQ(
        UIImage::imageWithCGImage_scale_orientation(pixels, 2, ImageOrientation::Right)->size(), (CGSize { 10, 20 }));
    EXPECT_EQ(UIImage::imageWithCGImage_scale_orientation(pixels, 0, ImageOrientation::Up)->scale(), 1);

    // No image for a null picture, for a 0 x 0 picture, or for a few bytes that do not decode.
    EXPECT_FALSE(UIImage::imageWithCGImage(nullptr));
    EXPECT_FALSE(UIImage::imageWithCGImage(Image::imageWithPixels(0, 0, {}, ImageAlphaInfo::Last)));
    const std::vector<uint8_t> garbage { 0x89, 'P', 'N', 'G', 0, 1, 2 };
    EXPECT_FALSE(UIImage::imageWithData(garbage));
}

TEST(UIImageTest, DrawsScaledIntoTheRectangleAtTheContextsScale)
{
    // 4 x 4 pixels at scale 2 are 2 x 2 points, scaled into a 10 x 5 point rectangle. The canvas
    // is 20 x 20 points at scale 2, so 40 x 40 pixels, and the blue box runs in x from 5 * 2 = 10
    // to 15 * 2 = 30 and in y from 10 to 10 * 2 = 20.
    const auto image = UIImage::imageWithCGImage_scale_orientation(solidImage(4, 4, kBlue), 2, ImageOrientation::Up);
    CairoCanvas canvas(20, 20, 2, kWhite);
    image->drawInRect(canvas.cr(), { { 5, 5 }, { 10, 5 } });
    const auto box = canvas.boxWhere([](RGBA p) { return p == kBlue; });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->left, 10);
    EXPECT_EQ(box->top, 10);
    EXPECT_EQ(box->right, 30);
    EXPECT_EQ(box->bottom, 20);
    // Every pixel is either blue or white: with edges on whole pixels, no pixel is blended.
    EXPECT_EQ(canvas.countWhere([](RGBA p) { return p != kBlue && p != kWhite; }), 0);

    // Nothing for an empty, infinite or inverted rectangle, or a null context.
    CairoCanvas untouched(20, 20, 2, kWhite);
    // Zero width, infinite width, a NaN origin and a null context must each draw nothing; one
    // count of non-white pixels checks all four.
    image->drawInRect(untouched.cr(), { { 5, 5 }, { 0, 5 } });
    image->drawInRect(untouched.cr(), { { 5, 5 }, { INFINITY, 5 } });
    image->drawInRect(untouched.cr(), { { NAN, 5 }, { 5, 5 } });
    image->drawInRect(nullptr, { { 0, 0 }, { 5, 5 } });
    EXPECT_EQ(untouched.countWhere([](RGBA p) { return p != kWhite; }), 0);
}

TEST(UIImageTest, TemplateImagesTakeTheTintColourInTheirShape)
{
    // A 4 x 4 pixel picture: opaque red left half, transparent right half.
    std::vector<std::vector<RGBA>> rows(4, { kRed, kRed, kClear, kClear });
    // Scale 1, so image pixels and canvas pixels line up one to one on the 4 x 4 canvas.
    const auto original = UIImage::imageWithCGImage_scale_orientation(imageFromRows(rows), 1, ImageOrientation::Up);
    const auto templated = original->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate);
    const auto tint = UIColor::colorWithRed_green_blue_alpha(0, 1, 0, 1);

    struct Case {
        const char* label;
        std::shared_ptr<UIImage> image;
        const UIColor* tint;
        RGBA left;
    };
    // Column 0 lies in the opaque half and column 3 in the transparent half, which stays white in
    // every case because the tint is painted only where the picture has alpha. An image given its
    // own tint by imageWithTintColor draws blue even when green is passed in, and a template drawn
    // with no tint falls back to its red pixels.
    const Case cases[] = {
        { "template with tint", templated, tint.get(), kGreen },
        { "original ignores tint", original, tint.get(), kRed },
        { "template without tint draws its pixels", templated, nullptr, kRed },
        { "template with its own tint", original->imageWithTintColor(UIColor::blueColor()), tint.get(), kBlue },
    };
    for (const Case& c : cases) {
        CairoCanvas canvas(4, 4, 1, kWhite);
        c.image->drawInRect_tintColor_alpha(canvas.cr(), { { 0, 0 }, { 4, 4 } }, c.tint, 1);
        EXPECT_EQ(canvas.pixel(0, 2), c.left) << c.label;
        EXPECT_EQ(canvas.pixel(3, 2), kWhite) << c.label;
    }
    EXPECT_EQ(templated->renderingMode(), UIImageRenderingMode::AlwaysTemplate);
    EXPECT_EQ(templated->CGImage(), original->CGImage()) << "variants share the pixels";
}

TEST(UIImageTest, NineSliceCapsStayUnscaledWhileTheMiddleFills)
{
    struct Case {
        const char* label;
        std::shared_ptr<UIImage> image;
        double x, width; // points
        int capPixels; // expected width of each side band at scale 2
    };
    const auto banded = bandedImage();
    // Insets in top, left, bottom, right order: 2-point top, left and right caps and no bottom
    // cap, so the body stretches down to the bottom edge.
    const UIEdgeInsets caps { 2, 2, 0, 2 };
    // For "stretch", x = 5 and width 40 give pixels 10 to 90, so the red cap is [10, 14), the blue
    // cap [86, 90), and green fills [14, 86). "fractional origin" rounds 3.3 * 2 = 6.6 to 7 and
    // 36.5 * 2 to 73, still with 4-pixel caps. For "shrunk caps", 3 points cannot hold 2 + 2, so
    // both caps scale down to 1.5 points, 3 pixels each.
    const Case cases[] = {
        { "stretch", banded->resizableImageWithCapInsets_resizingMode(caps, UIImageResizingMode::Stretch), 5, 40, 4 },
        { "tile", banded->resizableImageWithCapInsets(caps), 5, 40, 4 },
        { "stretchable caps", banded->stretchableImageWithLeftCapWidth_topCapHeight(2, 2), 5, 40, 4 },
        // Cell edges inside pixels: each pixel still belongs to one cell.
        { "fractional origin", banded->resizableImageWithCapInsets_resizingMode(caps, UIImageResizingMode::Stretch),
            3.3, 33.2, 4 },
        // Narrower than both caps: they shrink together.
        { "shrunk caps", banded->resizableImageWithCapInsets_resizingMode(caps, UIImageResizingMode::Stretch), 5, 3,
            3 },
    };
    for (const Case& c : cases) {
        // 50 x 20 points at scale 2 is 100 x 40 pixels, cleared so anything drawn shows; the
        // rectangle is 14 points tall from y = 2, pixel rows 4 to 32.
        CairoCanvas canvas(50, 20, 2, kClear);
        const double x = c.x;
        c.image->drawInRect(canvas.cr(), { { x, 2 }, { c.width, 14 } });
        const int row = 20; // inside the body, below the 2-point white top cap
        // Expected edges round point positions to pixels to nearest, the same rounding that the
        // fractional case needs from the drawing.
        const int left = int(std::lround(x * 2));
        const int right = int(std::lround((x + c.width) * 2));
        EXPECT_EQ(runAround(canvas, left, row), std::make_pair(left, left + c.capPixels)) << c.label;
        EXPECT_EQ(canvas.pixel(left, row), kRed) << c.label;
        EXPECT_EQ(runAround(canvas, right - 1, row), std::make_pair(right - c.capPixels, right)) << c.label;
        EXPECT_EQ(canvas.pixel(right - 1, row), kBlue) << c.label;
        // Skipped for "shrunk caps", where 6 pixels hold exactly two 3-pixel caps and leave no
        // middle.
        if (right - left > 2 * c.capPixels) {
            // The middle is green from cap to cap: nothing of the caps bleeds into it.
            EXPECT_EQ(
                runAround(canvas, (left + right) / 2, row), std::make_pair(left + c.capPixels, right - c.capPixels))
                << c.label;
        }
        // The top cap keeps its 2 points (4 pixels) of white; the body stretches below it.
        EXPECT_EQ(canvas.pixel(left + 1, 4 + 3), kWhite) << c.label;
        // Pixel row 8 is the first below the 4-pixel top cap (rows 4 to 7), and row 31 is the last
        // row of the rectangle, still red because there is no bottom cap.
        EXPECT_EQ(canvas.pixel(left + 1, 4 + 4), kRed) << c.label;
        EXPECT_EQ(canvas.pixel(left + 1, 31), kRed) << c.label;
    }

    // With 2-point caps on a 6-point image, the legacy form leaves a one-point stretchable middle,
    // so bottom and right are 6 - 2 - 1 = 3, and zero cap widths give zero insets. Below, the
    // negative and NaN insets become 0, and top 5 plus bottom 4 overflow the 6-point height, so
    // bottom is cut to 6 - 5 = 1.
    EXPECT_EQ(banded->stretchableImageWithLeftCapWidth_topCapHeight(2, 2)->capInsets(), (UIEdgeInsets { 2, 2, 3, 3 }));
    EXPECT_EQ(banded->stretchableImageWithLeftCapWidth_topCapHeight(0, 0)->capInsets(), (UIEdgeInsets {}));
    // Insets beyond the image are cut back to it.
    EXPECT_EQ(banded->resizableImageWithCapInsets({ 5, -1, 4, NAN })->capInsets(), (UIEdgeInsets { 5, 0, 1, 0 }));
}

// An image made for drawing alone keeps drawing's pixels and no picture beside them: it draws as
// the same image made the ordinary way, in every orientation and as a resizable variant, and the
// picture it gives when asked is the upright one, premultiplied, opaque when the source was.
TEST(UIImageTest, AnImageMadeForDrawingDrawsAndGivesBackItsUprightPixels)
{
    // 3 x 2 pixels, every one different, half of them translucent (premultiplied).
    const std::vector<std::vector<RGBA>> rows {
        { { 200, 10, 10, 255 }, { 10, 100, 10, 128 }, { 5, 5, 60, 64 } },
        { { 30, 30, 30, 255 }, { 0, 0, 0, 0 }, { 90, 120, 30, 200 } },
    };
    // Premultiplied translucent pixels, and an opaque blue picture whose alpha byte is skipped.
    const auto translucent = imageFromRows(rows);
    const auto opaque = solidImage(3, 2, kBlue, ImageOrientation::Up, ImageAlphaInfo::NoneSkipLast);
    // Up, a quarter turn and a mirrored flip, so both rotation and mirroring are checked in the
    // baked pixels.
    for (const auto orientation : { ImageOrientation::Up, ImageOrientation::Right, ImageOrientation::DownMirrored }) {
        const auto ordinary = UIImage::imageWithCGImage_scale_orientation(translucent, 2, orientation);
        // The image made for drawing reports Up, yet it keeps the size the ordinary image gives
        // for the same orientation.
        const auto forDrawing = UIImage::imageForDrawingWithCGImage_scale_orientation(translucent, 2, orientation);
        ASSERT_TRUE(forDrawing);
        EXPECT_EQ(forDrawing->size(), ordinary->size());
        EXPECT_EQ(forDrawing->imageOrientation(), ImageOrientation::Up);
        for (const bool resizable : { false, true }) {
            // Half-point top and left caps are one pixel at scale 2, so the nine-slice cell edges
            // fall inside the 3 x 2 picture.
            const UIEdgeInsets caps { 0.5, 0.5, 0, 0 };
            const auto drawn = resizable ? forDrawing->resizableImageWithCapInsets(caps) : forDrawing;
            const auto expected = resizable ? ordinary->resizableImageWithCapInsets(caps) : ordinary;
            // Both 16 x 16 pixel canvases draw the same 5.5 x 3 point rectangle, and every pixel
            // must match exactly.
            CairoCanvas mine(8, 8, 2, kWhite), theirs(8, 8, 2, kWhite);
            drawn->drawInRect(mine.cr(), { { 1, 1 }, { 5.5, 3 } });
            expected->drawInRect(theirs.cr(), { { 1, 1 }, { 5.5, 3 } });
            for (int y = 0; y < mine.height(); ++y) {
                for (int x = 0; x < mine.width(); ++x)
                    ASSERT_EQ(mine.pixel(x, y), theirs.pixel(x, y)) << int(orientation) << " " << resizable << " at " << x << "," << y;
            }
        }
        // Its picture: the upright pixels, as drawImageUpright gives them.
        const auto& picture = forDrawing->CGImage();
        ASSERT_TRUE(picture);
        // The expected size comes from the oriented image: for Right, the 3 x 2 pixels become 2 x
        // 3.
        const UprightSize upright = uprightSizeOfImage(*Image::imageWithImage_orientation_scale(*translucent, orientation, 2));
        ASSERT_EQ(picture->pixelWidth(), upright.width);
        ASSERT_EQ(picture->pixelHeight(), upright.height);
        EXPECT_EQ(picture->orientation(), ImageOrientation::Up);
        EXPECT_EQ(picture->alphaInfo(), ImageAlphaInfo::PremultipliedLast);
        EXPECT_EQ(picture->scale(), 2);
        // A tightly packed buffer with stride width * 4, filled by drawImageUpright as the
        // reference pixels.
        std::vector<uint8_t> uprightPixels(size_t(upright.width) * upright.height * 4);
        ASSERT_TRUE(drawImageUpright(*Image::imageWithImage_orientation_scale(*translucent, orientation, 2),
                                     uprightPixels.data(), upright.width * 4, upright.width, upright.height));
        EXPECT_EQ(picture->pixels(), uprightPixels) << int(orientation);
        // The same address on a second call shows that the picture is stored in the image and not
        // built again for each call.
        EXPECT_EQ(&forDrawing->CGImage(), &picture) << "made once";
    }
    // For an opaque source, the picture keeps the source's alpha info and identical bytes.
    const auto opaqueForDrawing = UIImage::imageForDrawingWithCGImage_scale_orientation(opaque, 1, ImageOrientation::Up);
    ASSERT_TRUE(opaqueForDrawing && opaqueForDrawing->CGImage());
    EXPECT_EQ(opaqueForDrawing->CGImage()->alphaInfo(), opaque->alphaInfo());
    EXPECT_EQ(opaqueForDrawing->CGImage()->pixels(), opaque->pixels());
    EXPECT_FALSE(UIImage::imageForDrawingWithCGImage_scale_orientation(nullptr, 1, ImageOrientation::Up));
}
