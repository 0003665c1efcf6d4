/*
 * Unit tests for ImageManipSettings: how slider positions map to render parameters, how the tone
 * setters keep the shared lookup table (manipLut) in step, how the contrast offset is measured
 * from a texture, and how the settings go through a keyed archive and back. Most tests build a
 * fresh object with ImageManipSettings::init(), drive it through setters or setSliderValues, and
 * read back mapped values, colours, the hue matrix or the table. The archive tests either archive
 * a real object or archive a HandWrittenSettings that writes chosen keys under the same class
 * names. They then decode with unarchived(), which registers the class first. Damaged archives are
 * expected to read as neutral and to leave one log line per fault, caught by SystemLogCapture.
 */
#include "ColorMaths.h"
#include "ImageManipLUT.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NSPropertyListSerialization.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using platform::NSKeyedArchiver;
using platform::NSKeyedUnarchiver;

namespace {

void expectColorNear(RGBColor got, RGBColor expected, float tolerance, const std::string& what = "")
{
    // Each channel is checked on its own, so a failure names the channel, and `what` labels the
    // case inside a loop.
    EXPECT_NEAR(got.r, expected.r, tolerance) << what;
    EXPECT_NEAR(got.g, expected.g, tolerance) << what;
    EXPECT_NEAR(got.b, expected.b, tolerance) << what;
}

// The colour of a row vector multiplied by a column-major 3 x 3 matrix from the right (GLSL's
// `colour * matrix`): component j is column j dotted with the colour.
RGBColor timesMatrix(RGBColor c, const std::array<float, 9>& m)
{
    // Column j is read from m[3j], m[3j+1] and m[3j+2], the column-major layout; a row-major
    // matrix passed here would come out transposed.
    auto column = [&](int j) { return c.r * m[size_t(3 * j)] + c.g * m[size_t(3 * j + 1)] + c.b * m[size_t(3 * j + 2)]; };
    return { column(0), column(1), column(2) };
}

RGBColor yiqOf(RGBColor c)
{
    return { 0.299f * c.r + 0.587f * c.g + 0.114f * c.b, 0.595716f * c.r - 0.274453f * c.g - 0.321263f * c.b,
             0.211456f * c.r - 0.522591f * c.g + 0.311135f * c.b };
}

TEST(ImageManipSettingsGLTest, ANewObjectIsNeutral)
{
    auto settings = ImageManipSettings::init();
    EXPECT_TRUE(settings->hasDefaultValues());
    EXPECT_EQ(settings->currentSliderValues(), SliderValues {});
    EXPECT_EQ(settings->contrastOffset(), 0.0f);
    EXPECT_EQ(settings->saturation(), 1.0f);
    EXPECT_EQ(settings->whiteBalance(), 0.5f);
    // The default slider position maps to 6505.645 K, not a round figure, so the check allows 0.05
    // K.
    EXPECT_NEAR(settings->colorTemperature(), 6505.645f, 0.05f);
    EXPECT_EQ(settings->hueShift(), 0.0f);
    EXPECT_EQ(settings->greyTintColor(), (RGBColor { 1, 1, 1 }));
    EXPECT_EQ(settings->greyBlendColor(), (RGBColor { 0.25f, 0.625f, 0.125f }));
    // 1.6 K from 6504 K the white balance is all but white.
    expectColorNear(settings->whiteBalanceColorSrgb(), { 1, 1, 1 }, 0.01f);
    ASSERT_NE(settings->manipLut(), nullptr);
    // An untouched table maps every level 0 to 255 to itself.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(settings->manipLut()->table()[size_t(i)], i);
}

TEST(ImageManipSettingsGLTest, SliderPositionsMapLinearlyOnEachSideOfTheDefault)
{
    auto settings = ImageManipSettings::init();
    struct Mapping {
        std::string name;
        std::function<void(float)> set;
        std::function<float()> mapped;
        float atMinusOne, atZero, atPlusOne;
    };
    auto& s = *settings;
    // Each row gives the mapped values at positions -1, 0 and +1. The two halves may differ in
    // slope, e.g. contrastGain goes to -10 on one side and to 15 on the other.
    const std::vector<Mapping> mappings = {
        { "expoBright", [&](float v) { s.setExpoBrightSliderValue(v); }, [&] { return s.expoBright(); }, -3, 0, 3 },
        { "contrastGain", [&](float v) { s.setContrastGainSliderValue(v); }, [&] { return s.contrastGain(); }, -10, 0, 15 },
        { "shadows", [&](float v) { s.setShadowsSliderValue(v); }, [&] { return s.shadows(); }, -0.25f, 0, 0.5f },
        { "saturation", [&](float v) { s.setSaturationSliderValue(v); }, [&] { return s.saturation(); }, 0.5f, 1, 2.5f },
        { "whiteBalance", [&](float v) { s.setWhiteBalanceSliderValue(v); }, [&] { return s.whiteBalance(); }, 0.15f, 0.5f, 1 },
        { "greyTint", [&](float v) { s.setGreyTintSliderValue(v); }, [&] { return s.greyTint(); }, -0.8f, 0, 0.8f },
    };
    for (const auto& m : mappings) {
        m.set(-1);
        EXPECT_FLOAT_EQ(m.mapped(), m.atMinusOne) << m.name;
        m.set(0);
        EXPECT_FLOAT_EQ(m.mapped(), m.atZero) << m.name;
        m.set(1);
        EXPECT_FLOAT_EQ(m.mapped(), m.atPlusOne) << m.name;
        m.set(-0.5f);
        // Halfway down the negative side: for expoBright, (0 + -3) / 2 = -1.5.
        EXPECT_FLOAT_EQ(m.mapped(), (m.atZero + m.atMinusOne) / 2) << m.name;
        // Nothing clamps: beyond the slider's ends the mapping extrapolates.
        m.set(2);
        // Position 2 continues the positive slope: expoBright gives 2 * 3 - 0 = 6 and contrastGain
        // gives 30. This is unlike reading from an archive, where positions are clamped.
        EXPECT_FLOAT_EQ(m.mapped(), 2 * m.atPlusOne - m.atZero) << m.name;
        // The position goes back to 0 before the next mapping, so each row starts from a neutral
        // object.
        m.set(0);
    }
    // A NaN position is not caught by the interpolation and comes out as NaN.
    EXPECT_TRUE(std::isnan(ImageManipSettings::interpolateValue_defaultValue_range(
        std::numeric_limits<float>::quiet_NaN(), 1, { 0.5f, 2.5f })));
}

TEST(ImageManipSettingsGLTest, ToneSettersKeepTheLookupTableInStep)
{
    auto settings = ImageManipSettings::init();
    auto lut = settings->manipLut();
    settings->setExpoBrightSliderValue(1);
    // The table receives the mapped value, 3, not the slider position 1.
    EXPECT_EQ(lut->expoBright(), 3.0f);
    settings->setContrastGainSliderValue(-1);
    EXPECT_EQ(lut->contrastGain(), -10.0f);
    settings->setShadowsSliderValue(1);
    EXPECT_EQ(lut->shadows(), 0.5f);
    settings->setContrastOffset(0.52764f);
    EXPECT_EQ(lut->contrastOffset(), 0.52764f);

    // The other positions do not touch the table.
    uint64_t rebuilds = lut->updateCount();
    settings->setSaturationSliderValue(0.3f);
    settings->setWhiteBalanceSliderValue(0.3f);
    settings->setGreyTintSliderValue(0.3f);
    settings->setHueShiftSliderValue(0.3f);
    settings->setGreyBlendMode(2);
    EXPECT_EQ(lut->updateCount(), rebuilds);

    settings->setToDefaultValues();
    EXPECT_TRUE(settings->hasDefaultValues());
    // Resetting clears the slider positions but keeps the measured contrast offset, both in the
    // settings and in the table.
    EXPECT_EQ(settings->contrastOffset(), 0.52764f);
    EXPECT_EQ(lut->expoBright(), 0.0f);
    EXPECT_EQ(lut->contrastGain(), 0.0f);
    EXPECT_EQ(lut->shadows(), 0.0f);
    EXPECT_EQ(lut->contrastOffset(), 0.52764f);
}

TEST(ImageManipSettingsGLTest, DefaultValuesConcernThePositionsAndTheGreyBlendModeOnly)
{
    auto settings = ImageManipSettings::init();
    // The contrast offset is measured from the photo, not set by a slider, so changing it does not
    // break hasDefaultValues.
    settings->setContrastOffset(0.9f);
    EXPECT_TRUE(settings->hasDefaultValues());

    const std::vector<std::function<void(SliderValues&)>> changes = {
        [](SliderValues& v) { v.expoBrightSliderValue = 0.1f; },    [](SliderValues& v) { v.contrastGainSliderValue = 0.1f; },
        [](SliderValues& v) { v.shadowsSliderValue = -0.1f; },      [](SliderValues& v) { v.saturationSliderValue = 0.1f; },
        [](SliderValues& v) { v.whiteBalanceSliderValue = -0.1f; }, [](SliderValues& v) { v.greyTintSliderValue = 0.1f; },
        [](SliderValues& v) { v.hueShiftSliderValue = 0.1f; },      [](SliderValues& v) { v.greyBlendMode = 1; },
    };
    // Each pass starts from a default SliderValues with just one field changed, so each field on
    // its own must make the object non-default.
    for (size_t i = 0; i < changes.size(); ++i) {
        SliderValues values;
        changes[i](values);
        settings->setSliderValues(values);
        EXPECT_FALSE(settings->hasDefaultValues()) << "field " << i;
        EXPECT_EQ(settings->currentSliderValues(), values) << "field " << i;
    }
    settings->setSliderValues(SliderValues {});
    EXPECT_TRUE(settings->hasDefaultValues());
    EXPECT_EQ(settings->contrastOffset(), 0.9f);
}

TEST(ImageManipSettingsGLTest, SetSliderValuesGoesThroughTheSetters)
{
    auto settings = ImageManipSettings::init();
    // The fields run in this order: expoBright, contrastGain, shadows, saturation, whiteBalance,
    // greyTint, hueShift, greyBlendMode. So 0.5 gives an exposure of 1.5, -0.5 gives a gain of -5,
    // 0.25 gives shadows of 0.125, and mode 4 picks pure blue.
    SliderValues values { 0.5f, -0.5f, 0.25f, 0.1f, -0.2f, 0.3f, 0.4f, 4 };
    settings->setSliderValues(values);
    EXPECT_EQ(settings->currentSliderValues(), values);
    EXPECT_EQ(settings->manipLut()->expoBright(), 1.5f);
    EXPECT_EQ(settings->manipLut()->contrastGain(), -5.0f);
    EXPECT_EQ(settings->manipLut()->shadows(), 0.125f);
    EXPECT_EQ(settings->greyBlendColor(), (RGBColor { 0, 0, 1 }));
}

TEST(ImageManipSettingsGLTest, ColourTemperatureAndWhiteBalance)
{
    auto settings = ImageManipSettings::init();
    struct Case {
        float position, kelvin;
    };
    // Position -1 maps to 3370.212 K, 0 to 6505.645 K and +1 to 25000 K.
    for (auto [position, kelvin] : std::vector<Case> { { -1, 3370.212f }, { 0, 6505.645f }, { 1, 25000 } }) {
        settings->setWhiteBalanceSliderValue(position);
        EXPECT_NEAR(settings->colorTemperature(), kelvin, 0.05f) << position;
        RGBColor linear = settings->whiteBalanceColor();
        // The linear colour must equal the shared helper's result for that temperature with its
        // second argument 0.
        expectColorNear(linear, white_balance_color_for_temperature(kelvin, 0), 1e-4f);
        // The sRGB colour is the linear one with linear_to_srgb applied to each channel.
        expectColorNear(settings->whiteBalanceColorSrgb(),
                        { linear_to_srgb(linear.r), linear_to_srgb(linear.g), linear_to_srgb(linear.b) }, 1e-6f);
    }
    settings->setWhiteBalanceSliderValue(-1);
    // The low end is warm (more red than blue) and the high end is cool.
    EXPECT_GT(settings->whiteBalanceColor().r, settings->whiteBalanceColor().b);
    settings->setWhiteBalanceSliderValue(1);
    EXPECT_LT(settings->whiteBalanceColor().r, settings->whiteBalanceColor().b);
}

TEST(ImageManipSettingsGLTest, GreyBlendAndTintColours)
{
    auto settings = ImageManipSettings::init();
    // Row n of this table is the expected weight colour for mode n; mode 0 is also the default.
    const std::vector<RGBColor> modes = { { 0.25f, 0.625f, 0.125f }, { 1.0f / 3, 1.0f / 3, 1.0f / 3 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    for (int32_t mode = 0; mode < 5; ++mode) {
        settings->setGreyBlendMode(mode);
        EXPECT_EQ(settings->greyBlendColor(), modes[size_t(mode)]) << mode;
    }
    // A mode no table row belongs to is stored as given and reads as mode 0.
    for (int32_t mode : { 5, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min() }) {
        // The setter keeps out-of-table modes as given, but greyBlendColor falls back to row 0. An
        // archive with such a mode instead restores mode 0, as the damaged-archive test shows.
        settings->setGreyBlendMode(mode);
        EXPECT_EQ(settings->greyBlendMode(), mode);
        EXPECT_EQ(settings->greyBlendColor(), modes[0]) << mode;
    }

    struct Tint {
        float position;
        RGBColor expected;
    };
    // The tint moves linearly from white: half the travel toward +1 gives (1 + 0.52) / 2 = 0.76
    // and (1 + 0.76) / 2 = 0.88.
    for (auto [position, expected] :
         std::vector<Tint> { { 0, { 1, 1, 1 } }, { 1, { 0.52f, 0.76f, 1.0f } }, { -1, { 0.92f, 0.68f, 0.4f } }, { 0.5f, { 0.76f, 0.88f, 1.0f } } }) {
        settings->setGreyTintSliderValue(position);
        expectColorNear(settings->greyTintColor(), expected, 1e-6f, "tint " + std::to_string(position));
    }
}

TEST(ImageManipSettingsGLTest, HueShiftAndItsRotationInYIQ)
{
    auto settings = ImageManipSettings::init();
    const float pi = std::numbers::pi_v<float>;
    struct Angle {
        float position, radians;
    };
    // Unlike the other sliders, the hue shift is not linear: half the travel gives π / 4, a
    // quarter of the full π, and the sign follows the position.
    for (auto [position, radians] : std::vector<Angle> { { 0, 0 }, { 1, pi }, { -1, -pi }, { 0.5f, pi / 4 } }) {
        settings->setHueShiftSliderValue(position);
        EXPECT_NEAR(settings->hueShift(), radians, 1e-6f) << position;
    }

    settings->setHueShiftSliderValue(0);
    const std::array<float, 9> identity { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    // At rest the matrix must be the identity, so an unshifted picture passes through unchanged.
    auto atRest = settings->hueShiftRotationMatrix();
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(atRest[i], identity[i], 1e-6f) << i;

    // Half a turn keeps every colour's luma and negates its chroma, applied as colour x matrix.
    settings->setHueShiftSliderValue(1);
    auto halfTurn = settings->hueShiftRotationMatrix();
    for (RGBColor c : std::vector<RGBColor> { { 1, 0, 0 }, { 0.2f, 0.7f, 0.4f }, { 0.9f, 0.9f, 0.1f } }) {
        // The rotation matrix is applied as colour times matrix, the same order the shader uses.
        RGBColor before = yiqOf(c), after = yiqOf(timesMatrix(c, halfTurn));
        EXPECT_NEAR(after.r, before.r, 1e-5f);
        // A half turn in the I-Q plane negates both chroma parts and leaves the luma.
        EXPECT_NEAR(after.g, -before.g, 1e-5f);
        EXPECT_NEAR(after.b, -before.b, 1e-5f);
    }
}

// A picture of exactly 200 x 200 pixels, so the measurement reads it back unscaled.
std::shared_ptr<ImageTexture> pictureOf(const std::function<std::array<uint8_t, 3>(int index)>& pixel)
{
    // The picture has 40000 pixels, filled row by row, so index i < 20000 covers exactly the top
    // 100 rows. Alpha is always opaque and no mipmaps are made.
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 200 * 200; ++i) {
        auto p = pixel(i);
        rgba.insert(rgba.end(), { p[0], p[1], p[2], 255 });
    }
    return ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        rgba.data(), 200, 200, QMSize { 200, 200 }, GL_RGBA, false);
}

TEST(ImageManipSettingsGLTest, ContrastOffsetFromTheMedianLevelOfThePhoto)
{
    using Pixel = std::array<uint8_t, 3>;
    struct Case {
        std::string name;
        std::function<Pixel(int)> pixel;
        float expected;
    };
    // Together the cases fit the offset srgb_to_linear(bin / 256) + 0.3136. For mid grey, bin 128
    // gives about 0.2140 + 0.3136 = 0.5276; white's bin 255 gives afterLastBin.
    const float afterLastBin = srgb_to_linear(255.0f / 256.0f) + 0.3136f;
    const std::vector<Case> cases = {
        { "mid grey", [](int) { return Pixel { 128, 128, 128 }; }, 0.5276411f },
        { "black", [](int) { return Pixel { 0, 0, 0 }; }, 0.3136f },
        { "white", [](int) { return Pixel { 255, 255, 255 }; }, 1.3047368f },
        // Bin (2 R + 5 G + B) / 8 = 63 for pure red.
        { "red", [](int) { return Pixel { 255, 0, 0 }; }, srgb_to_linear(63.0f / 256.0f) + 0.3136f },
        // Exactly half the pixels in bin 0 is not more than half: the median is the white.
        { "half black", [](int i) { return i < 20000 ? Pixel { 0, 0, 0 } : Pixel { 255, 255, 255 }; }, afterLastBin },
        { "one more black", [](int i) { return i <= 20000 ? Pixel { 0, 0, 0 } : Pixel { 255, 255, 255 }; }, 0.3136f },
    };
    for (const auto& c : cases) {
        auto settings = ImageManipSettings::init();
        auto picture = pictureOf(c.pixel);
        ASSERT_NE(picture, nullptr);
        settings->setContrastOffsetFromTexture(picture);
        EXPECT_NEAR(settings->contrastOffset(), c.expected, 1e-5f) << c.name;
        EXPECT_EQ(settings->manipLut()->contrastOffset(), settings->contrastOffset()) << c.name;
        // Measuring the offset sets both the settings and the table, and leaves the object counted
        // as default.
        EXPECT_TRUE(settings->hasDefaultValues()) << c.name;
    }

    platform::SystemLogCapture log;
    auto settings = ImageManipSettings::init();
    settings->setContrastOffset(0.4f);
    // A null texture keeps the previous offset, 0.4 here, and only logs.
    settings->setContrastOffsetFromTexture(nullptr);
    EXPECT_EQ(settings->contrastOffset(), 0.4f);
    EXPECT_FALSE(log.lines().empty());
}

// Writes whatever keys a test gives it under the settings' class name, as a damaged or older
// archive would hold them.
class HandWrittenSettings : public platform::NSCoding {
public:
    // The function given writes the object's keys, so a test can leave keys out, add unknown
    // versions or store damaged values.
    explicit HandWrittenSettings(std::function<void(NSKeyedArchiver&)> write)
        : m_write(std::move(write))
    {
    }
    // These are the same class names the real object writes, as ArchiveRoundTrip checks, so
    // decoding builds an ImageManipSettings from them.
    std::vector<std::string> archivedClassNames() const override { return { "ImageManipSettings", "NSObject" }; }
    void encodeWithCoder(NSKeyedArchiver& coder) const override { m_write(coder); }

private:
    std::function<void(NSKeyedArchiver&)> m_write;
};

std::shared_ptr<ImageManipSettings> unarchived(const platform::Data& data)
{
    // Registration comes before decoding, so the unarchiver can build the class by name.
    ImageManipSettings::registerForUnarchiving();
    platform::Error error;
    auto object = NSKeyedUnarchiver::unarchivedObjectFromData(data, &error);
    EXPECT_TRUE(object.has_value()) << error.description;
    // On a failed decode or another root class this returns null after a failed EXPECT. The
    // callers then ASSERT on null and stop the test.
    return object ? object->instanceAs<ImageManipSettings>() : nullptr;
}

std::shared_ptr<ImageManipSettings> unarchivedHandWritten(std::function<void(NSKeyedArchiver&)> write)
{
    auto root = std::make_shared<HandWrittenSettings>(std::move(write));
    return unarchived(NSKeyedArchiver::archivedDataWithRootObject(platform::ArchivedObject(root)));
}

TEST(ImageManipSettingsGLTest, ArchiveRoundTrip)
{
    auto settings = ImageManipSettings::init();
    settings->setContrastOffset(0.5276411f);
    settings->setSliderValues({ 0.5f, -0.75f, 0.25f, 0.1f, -0.2f, 0.3f, -0.4f, 3 });
    auto data = NSKeyedArchiver::archivedDataWithRootObject(platform::ArchivedObject(settings));

    auto restored = unarchived(data);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->currentSliderValues(), settings->currentSliderValues());
    EXPECT_EQ(restored->contrastOffset(), settings->contrastOffset());
    EXPECT_EQ(restored->manipLut()->table(), settings->manipLut()->table());
    // -0.75 on the negative side of the contrast gain maps to 0.75 * -10 = -7.5 in the rebuilt
    // table.
    EXPECT_EQ(restored->manipLut()->contrastGain(), -7.5f);

    // The stored object: the class names and each key with its type.
    platform::NSPropertyListSerialization::PropertyListFormat format;
    auto plist = platform::NSPropertyListSerialization::propertyListWithData(data, &format);
    ASSERT_TRUE(plist.has_value());
    EXPECT_EQ(format, platform::NSPropertyListSerialization::PropertyListFormat::Binary);
    const platform::Value& objects = (*plist)["$objects"];
    const platform::Value& root = objects.at(size_t((*plist)["$top"]["root"]["CF$UID"].integerValue()));
    const platform::Value& classInfo = objects.at(size_t(root["$class"]["CF$UID"].integerValue()));
    EXPECT_EQ(classInfo["$classname"], platform::Value("ImageManipSettings"));
    EXPECT_EQ(classInfo["$classes"], platform::Value::array({ "ImageManipSettings", "NSObject" }));
    // The 11 entries are "$class", IMSVersion, IMSGreyBlendMode and eight reals.
    EXPECT_EQ(root.count(), 11u);
    EXPECT_EQ(root["IMSVersion"], platform::Value(1));
    EXPECT_EQ(root["IMSGreyBlendMode"], platform::Value(3));
    struct Stored {
        const char* key;
        float value;
    };
    for (auto [key, value] : std::vector<Stored> { { "IMSContrastOffset", 0.5276411f }, { "IMSExpoBright", 0.5f },
                                                    { "IMSContrastGain", -0.75f }, { "IMSShadows", 0.25f },
                                                    { "IMSSaturation", 0.1f }, { "IMSWhiteBalance", -0.2f },
                                                    { "IMSGreyTint", 0.3f }, { "IMSHueShift", -0.4f } }) {
        ASSERT_TRUE(root[key].isReal()) << key;
        // The archive holds slider positions, not mapped values: IMSContrastGain is -0.75 while
        // the table's gain is -7.5.
        EXPECT_EQ(float(*root[key].asReal()), value) << key;
    }
}

TEST(ImageManipSettingsGLTest, OlderAndNewerArchivesRestoreByTheirKeys)
{
    auto restored = unarchivedHandWritten([](NSKeyedArchiver& coder) {
        // The version is 7 here and 1 in the settings' own archives, yet the keys are still read.
        // Keys left out keep their defaults.
        coder.encodeInt32_forKey(7, "IMSVersion");
        coder.encodeFloat_forKey(0.6f, "IMSContrastOffset");
        coder.encodeFloat_forKey(1, "IMSExpoBright");
        coder.encodeFloat_forKey(0.2f, "IMSSaturation");
        coder.encodeInt32_forKey(2, "IMSGreyBlendMode");
        coder.encodeFloat_forKey(-0.5f, "IMSGreyTint");
    });
    ASSERT_NE(restored, nullptr);
    SliderValues expected;
    expected.expoBrightSliderValue = 1;
    expected.saturationSliderValue = 0.2f;
    expected.greyBlendMode = 2;
    expected.greyTintSliderValue = -0.5f;
    EXPECT_EQ(restored->currentSliderValues(), expected);
    EXPECT_EQ(restored->contrastOffset(), 0.6f);
    // Restoring passes through the setters, so position 1 reaches the table as an exposure of 3.
    EXPECT_EQ(restored->manipLut()->expoBright(), 3.0f);
    EXPECT_EQ(restored->manipLut()->contrastOffset(), 0.6f);
}

TEST(ImageManipSettingsGLTest, DamagedValuesInAnArchiveReadAsNeutral)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::function<void(NSKeyedArchiver&)> write;
    };
    const std::vector<Case> cases = {
        { "grey blend mode 5", [](NSKeyedArchiver& c) { c.encodeInt32_forKey(5, "IMSGreyBlendMode"); } },
        { "grey blend mode -1", [](NSKeyedArchiver& c) { c.encodeInt32_forKey(-1, "IMSGreyBlendMode"); } },
        { "grey blend mode 2^32 + 1", [](NSKeyedArchiver& c) { c.encodeInt64_forKey((int64_t(1) << 32) + 1, "IMSGreyBlendMode"); } },
        { "NaN exposure", [=](NSKeyedArchiver& c) { c.encodeFloat_forKey(nan, "IMSExpoBright"); } },
        { "infinite contrast", [=](NSKeyedArchiver& c) { c.encodeFloat_forKey(-infinity, "IMSContrastGain"); } },
        { "NaN hue shift", [=](NSKeyedArchiver& c) { c.encodeDouble_forKey(double(nan), "IMSHueShift"); } },
        { "NaN contrast offset", [=](NSKeyedArchiver& c) { c.encodeFloat_forKey(nan, "IMSContrastOffset"); } },
    };
    for (const auto& c : cases) {
        platform::SystemLogCapture log;
        auto restored = unarchivedHandWritten([&](NSKeyedArchiver& coder) {
            coder.encodeInt32_forKey(1, "IMSVersion");
            // The valid saturation sits beside each damaged key, so the test shows that only the
            // damaged field falls back.
            coder.encodeFloat_forKey(0.25f, "IMSSaturation");
            c.write(coder);
        });
        ASSERT_NE(restored, nullptr) << c.name;
        SliderValues expected;
        expected.saturationSliderValue = 0.25f;
        EXPECT_EQ(restored->currentSliderValues(), expected) << c.name;
        // A damaged offset reads as 0, the value of a new object, and the table stays the
        // identity.
        EXPECT_EQ(restored->contrastOffset(), 0.0f) << c.name;
        EXPECT_EQ(restored->greyBlendColor(), (RGBColor { 0.25f, 0.625f, 0.125f })) << c.name;
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(restored->manipLut()->table()[size_t(i)], i) << c.name;
        // Each case logs exactly one line, one per damaged key.
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
    }
}

// A position beyond a slider's end reads as that end, so every render parameter stays a number:
// the fuzzer found an archive whose white balance of -6.8e37 made the colour temperature NaN.
TEST(ImageManipSettingsGLTest, PositionsBeyondTheSlidersEndsReadAsTheNearerEnd)
{
    auto finite = [](const RGBColor& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); };
    platform::SystemLogCapture log;
    auto restored = unarchivedHandWritten([](NSKeyedArchiver& coder) {
        coder.encodeInt32_forKey(1, "IMSVersion");
        coder.encodeDouble_forKey(-6.8e37, "IMSWhiteBalance");
        coder.encodeFloat_forKey(1.5f, "IMSShadows");
    });
    ASSERT_NE(restored, nullptr);
    // From an archive, a position beyond the end is clamped to -1 or 1, unlike the setters, which
    // extrapolate.
    EXPECT_EQ(restored->currentSliderValues().whiteBalanceSliderValue, -1.0f);
    EXPECT_EQ(restored->currentSliderValues().shadowsSliderValue, 1.0f);
    EXPECT_TRUE(finite(restored->whiteBalanceColorSrgb()));
    // One log line for each of the two clamped keys.
    EXPECT_EQ(log.lines().size(), 2u);

    std::ifstream file(tavric::test::testDataDirectory() / "Platform" / "fixtures" / "fuzz-finds" / "SettingsArchive"
                           / "white-balance-far-beyond-the-slider.bplist",
                       std::ios::binary);
    const platform::Data found { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    ASSERT_FALSE(found.empty());
    // No registration call here: unarchivedHandWritten above has already registered the class in
    // this test.
    auto root = platform::NSKeyedUnarchiver::unarchivedObjectFromData(found);
    auto settings = root ? root->instanceAs<ImageManipSettings>() : nullptr;
    ASSERT_NE(settings, nullptr);
    // Only finiteness is required of the file's result, not particular colour values.
    EXPECT_TRUE(finite(settings->whiteBalanceColorSrgb()));
}

} // namespace
