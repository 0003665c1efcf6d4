#include "OpenGLUtils.h"
#include "SystemLog.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

struct PowerOfTwoCase {
    int32_t n;
    int32_t expected;
};

class PowerOfTwoTest : public testing::TestWithParam<PowerOfTwoCase> { };

TEST_P(PowerOfTwoTest, GivesTheSmallestPowerNotBelow)
{
    EXPECT_EQ(OpenGLUtils::powerOfTwo(GetParam().n), GetParam().expected) << "n = " << GetParam().n;
}

INSTANTIATE_TEST_SUITE_P(Table, PowerOfTwoTest,
                         testing::Values(PowerOfTwoCase { 1, 1 }, PowerOfTwoCase { 0, 0 }, PowerOfTwoCase { 2, 2 },
                                         PowerOfTwoCase { 3, 4 }, PowerOfTwoCase { 5, 8 }, PowerOfTwoCase { 4096, 4096 },
                                         PowerOfTwoCase { 4097, 8192 }, PowerOfTwoCase { 16383, 16384 },
                                         PowerOfTwoCase { -3, 1 }, PowerOfTwoCase { 1 << 30, 1 << 30 },
                                         PowerOfTwoCase { (1 << 29) + 1, 1 << 30 },
                                         // Past 2^30 no power of two fits in 32 bits: no size instead of an overflow.
                                         PowerOfTwoCase { (1 << 30) + 1, 0 }, PowerOfTwoCase { INT32_MAX, 0 }));

TEST(OpenGLUtilsTest, PowerOfTwoMatchesTheDoublingRuleUpToTheGLLimits)
{
    for (int32_t n = 2; n <= 1 << 15; ++n) {
        int32_t expected = 1;
        while (expected < n)
            expected *= 2;
        ASSERT_EQ(OpenGLUtils::powerOfTwo(n), expected) << n;
    }
}

TEST(OpenGLUtilsTest, LowerBoundHalvesThePower)
{
    EXPECT_EQ(OpenGLUtils::powerOfTwo_lowerBound(5, true), 4);
    EXPECT_EQ(OpenGLUtils::powerOfTwo_lowerBound(8, true), 4);
    EXPECT_EQ(OpenGLUtils::powerOfTwo_lowerBound(8, false), 8);
    EXPECT_EQ(OpenGLUtils::powerOfTwo_lowerBound(1, true), 0);
}

// A texture upload must bring width x height x elements(format) x bytes(type) bytes: the pairs
// the callers upload (photos and tiles, masks, the tone table) must come to their real pixel size.
// A type or format outside the tables counts nothing, so the length check asks for no bytes.
TEST(OpenGLUtilsTest, PixelSizesOfTheUploads)
{
    struct Row {
        GLenum format;
        GLenum type;
        uint64_t bytesPerPixel;
    };
    const Row rows[] = {
        { GL_RGBA, GL_UNSIGNED_BYTE, 4 },
        { GL_RED_EXT, GL_UNSIGNED_BYTE, 1 },
        { GL_LUMINANCE, GL_UNSIGNED_BYTE, 1 },
        { GL_RGBA, GL_SHORT, 0 },
        { GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, 0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ(OpenGLUtils::numElementsForType(row.format) * OpenGLUtils::numBytesForType(row.type), row.bytesPerPixel)
            << OpenGLUtils::enumString(row.type) << " 0x" << std::hex << row.format;
}

// Vertex arrays hold floats, 4 bytes a component; a matrix type counts its elements, not its columns.
TEST(OpenGLUtilsTest, SizesOfFloatsAndUniformTypes)
{
    EXPECT_EQ(OpenGLUtils::numBytesForType(GL_FLOAT), 4u);
    EXPECT_EQ(OpenGLUtils::numElementsForType(GL_FLOAT_MAT2), 4u);
    EXPECT_EQ(OpenGLUtils::numElementsForType(GL_FLOAT_MAT3), 9u);
}

// The names go into the log (GL errors, a uniform set with the wrong type); a value outside the
// table must still give a name rather than nothing.
TEST(OpenGLUtilsTest, EnumNames)
{
    EXPECT_EQ(OpenGLUtils::enumString(GL_INVALID_ENUM), "GL_INVALID_ENUM");
    EXPECT_EQ(OpenGLUtils::enumString(GL_FLOAT_MAT4), "GL_FLOAT_MAT4");
    EXPECT_EQ(OpenGLUtils::enumString(GL_INVALID_FRAMEBUFFER_OPERATION), "Unknown");
}

TEST(OpenGLUtilsTest, TextureUnitArithmetic) { EXPECT_EQ(OpenGLUtils::textureUnit(7), GLenum(GL_TEXTURE7)); }

TEST(OpenGLUtilsTest, TheGateIsAFlagNotACounter)
{
    EXPECT_TRUE(OpenGLUtils::canWeMakeOpenGLCalls());
    OpenGLUtils::setOpenGLCallsProhibited(true);
    OpenGLUtils::setOpenGLCallsProhibited(true);
    EXPECT_FALSE(OpenGLUtils::canWeMakeOpenGLCalls());
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_TRUE(OpenGLUtils::canWeMakeOpenGLCalls());
}

// This program never makes a GL context, so the extension query can only fail, and must try again
// (and say so) on every call.
TEST(OpenGLUtilsTest, ExtensionQueryWithoutAContextGivesNothingAndLogsEachTime)
{
    platform::SystemLogCapture log;
    EXPECT_EQ(OpenGLUtils::oglExtensions(), nullptr);
    EXPECT_FALSE(OpenGLUtils::checkForOGLExtension("GL_EXT_separate_shader_objects"));
    EXPECT_EQ(log.count("No OpenGL context set yet"), 2u);
}

} // namespace
