/*
 * Checks in a live GL context that the limits OpenGLUtils reports are the ones glGetIntegerv
 * gives, that the work texture unit is the last unit, and that the extension set is built once and
 * matches whole names only.
 */
#include "OpenGLUtils.h"

#include <gtest/gtest.h>

namespace {

GLint glInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

TEST(OpenGLUtilsGLTest, LimitsComeFromGL)
{
    EXPECT_EQ(OpenGLUtils::maxTextureSize(), glInteger(GL_MAX_TEXTURE_SIZE));
    EXPECT_EQ(OpenGLUtils::maxRenderbufferSize(), glInteger(GL_MAX_RENDERBUFFER_SIZE));
    EXPECT_EQ(OpenGLUtils::maxTextureUnits(), glInteger(GL_MAX_TEXTURE_IMAGE_UNITS));
    // The work unit is the highest one, maxTextureUnits - 1.
    EXPECT_EQ(OpenGLUtils::workTextureUnit(), OpenGLUtils::maxTextureUnits() - 1);
    GLint dims[2] = {};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    EXPECT_EQ(OpenGLUtils::maxViewportDim().width, dims[0]);
    EXPECT_EQ(OpenGLUtils::maxViewportDim().height, dims[1]);
    EXPECT_GE(OpenGLUtils::maxTextureSize(), 4096);
}

TEST(OpenGLUtilsGLTest, ExtensionSetIsBuiltOnceWithTheExtensionsTheEngineNeeds)
{
    auto first = OpenGLUtils::oglExtensions();
    ASSERT_NE(first, nullptr);
    // The second query returns the same pointer, so the set is built once and then kept.
    EXPECT_EQ(OpenGLUtils::oglExtensions(), first);
    for (const char* name : { "GL_EXT_separate_shader_objects", "GL_EXT_texture_rg", "GL_OES_rgb8_rgba8",
                              "GL_APPLE_texture_max_level" })
        EXPECT_TRUE(OpenGLUtils::checkForOGLExtension(name)) << name;
    // A prefix of a real extension name does not match; only whole names count.
    EXPECT_FALSE(OpenGLUtils::checkForOGLExtension("GL_EXT_separate"));
}

} // namespace
