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

TEST(OpenGLUtilsTest, TypeTables)
{
    struct Row {
        GLenum type;
        uint64_t elements;
        uint64_t bytes;
    };
    const Row rows[] = {
        { GL_INT, 1, 0 },
        { GL_FLOAT, 1, 4 },
        { GL_BOOL, 1, 0 },
        { GL_SAMPLER_2D, 1, 0 },
        { GL_SAMPLER_CUBE, 1, 0 },
        { GL_RED_EXT, 1, 0 },
        { GL_ALPHA, 1, 0 },
        { GL_LUMINANCE, 1, 0 },
        { GL_FLOAT_VEC2, 2, 0 },
        { GL_INT_VEC2, 2, 0 },
        { GL_BOOL_VEC2, 2, 0 },
        { GL_LUMINANCE_ALPHA, 2, 0 },
        { GL_FLOAT_VEC3, 3, 0 },
        { GL_INT_VEC3, 3, 0 },
        { GL_BOOL_VEC3, 3, 0 },
        { GL_RGB, 3, 0 },
        { GL_FLOAT_VEC4, 4, 0 },
        { GL_INT_VEC4, 4, 0 },
        { GL_BOOL_VEC4, 4, 0 },
        { GL_FLOAT_MAT2, 4, 0 },
        { GL_RGBA, 4, 0 },
        { GL_FLOAT_MAT3, 9, 0 },
        { GL_FLOAT_MAT4, 16, 0 },
        { GL_UNSIGNED_BYTE, 0, 1 },
        { GL_UNSIGNED_SHORT, 0, 2 },
        { GL_BYTE, 0, 0 },
        { GL_SHORT, 0, 0 },
        { GL_UNSIGNED_INT, 0, 0 },
        { GL_INVALID_FRAMEBUFFER_OPERATION, 0, 0 },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OpenGLUtils::numElementsForType(row.type), row.elements) << OpenGLUtils::enumString(row.type);
        EXPECT_EQ(OpenGLUtils::numBytesForType(row.type), row.bytes) << OpenGLUtils::enumString(row.type);
    }
}

TEST(OpenGLUtilsTest, EnumNames)
{
    EXPECT_EQ(OpenGLUtils::enumString(GL_INVALID_ENUM), "GL_INVALID_ENUM");
    EXPECT_EQ(OpenGLUtils::enumString(GL_FLOAT), "GL_FLOAT");
    EXPECT_EQ(OpenGLUtils::enumString(GL_FLOAT_MAT4), "GL_FLOAT_MAT4");
    EXPECT_EQ(OpenGLUtils::enumString(GL_SAMPLER_CUBE), "GL_SAMPLER_CUBE");
    EXPECT_EQ(OpenGLUtils::enumString(GL_FIXED), "GL_FIXED");
    EXPECT_EQ(OpenGLUtils::enumString(GL_INVALID_FRAMEBUFFER_OPERATION), "Unknown");
    EXPECT_EQ(OpenGLUtils::enumString(GL_RGBA), "Unknown");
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
