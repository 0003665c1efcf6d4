/*
 * Tests the static helpers of OpenGLProgram that need no GL context: choosing the shader stage
 * from the file extension, building a cache key from file names and defines, writing define lines,
 * removing repeated log lines, and adding to a compiler log the source line each message names.
 * LogAnnotationTest runs one five-line source against each log form.
 */
#include "OpenGLProgram.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

namespace {

TEST(OpenGLProgramTest, StageFromTheFileExtension)
{
    EXPECT_EQ(OpenGLProgram::shaderTypeForFilename("a.vsh"), GLenum(GL_VERTEX_SHADER));
    EXPECT_EQ(OpenGLProgram::shaderTypeForFilename("a.vs"), GLenum(GL_VERTEX_SHADER));
    EXPECT_EQ(OpenGLProgram::shaderTypeForFilename("a.fsh"), GLenum(GL_FRAGMENT_SHADER));
    EXPECT_EQ(OpenGLProgram::shaderTypeForFilename("a.fs"), GLenum(GL_FRAGMENT_SHADER));
    platform::SystemLogCapture log;
    // An unknown extension returns GL_INVALID_VALUE instead of a stage and writes a log line
    // naming the file.
    EXPECT_EQ(OpenGLProgram::shaderTypeForFilename("a.glsl"), GLenum(GL_INVALID_VALUE));
    EXPECT_TRUE(log.contains("Shader with unrecognized extension: a.glsl"));
}

TEST(OpenGLProgramTest, CacheKeyIgnoresFileOrderAndAppendsDefines)
{
    // The file names are sorted before they are joined with '|', so both orders give the same key.
    EXPECT_EQ(OpenGLProgram::cacheKeyForShaderFilenames_defines({ "b.fsh", "a.fsh" }, {}), "a.fsh|b.fsh");
    EXPECT_EQ(OpenGLProgram::cacheKeyForShaderFilenames_defines({ "a.fsh", "b.fsh" }, {}), "a.fsh|b.fsh");
    // No defines and an empty dictionary are the same stage.
    EXPECT_EQ(OpenGLProgram::cacheKeyForShaderFilenames_defines({ "a.fsh" }, platform::Value::dictionary()), "a.fsh");
    auto defines = platform::Value::dictionary({ { "A", platform::Value() }, { "B", 2 } });
    // Defines follow the files as NAME:value in key order, and a null value is written as <null>.
    EXPECT_EQ(OpenGLProgram::cacheKeyForShaderFilenames_defines({ "a.fsh" }, defines), "a.fsh|A:<null>|B:2");
}

TEST(OpenGLProgramTest, DefineLines)
{
    auto defines = platform::Value::dictionary({ { "A", platform::Value() }, { "SCALE", 0.5 } });
    // A null value still gets its space after the name, so every define line has the same shape.
    EXPECT_EQ(OpenGLProgram::definesTextFromDefines(defines), "#define A \n#define SCALE 0.5\n");
    EXPECT_EQ(OpenGLProgram::definesTextFromDefines({}), "");
}

TEST(OpenGLProgramTest, RepeatedLogLinesAreDropped)
{
    // Any line already seen is dropped, the second empty line included, and the first appearances
    // keep their order.
    EXPECT_EQ(OpenGLProgram::removingRepeatedLines("a\n\nb\na\n\nc"), "a\n\nb\nc");
}

struct AnnotationCase {
    const char* log;
    const char* expected;
};

class LogAnnotationTest : public testing::TestWithParam<AnnotationCase> { };

TEST_P(LogAnnotationTest, InsertsTheNamedSourceLine)
{
    const std::string source = "#define A \nvoid main()\n{\n    oops;\n}";
    EXPECT_EQ(OpenGLProgram::addSourceLinesToErrorLog_withSource(GetParam().log, source), GetParam().expected);
}

// Both the "ERROR:/WARNING: 0:N:" form and the "0:N(col): error/warning:" form get the named line
// appended. A number outside 1 to 5, 0 included, gets the header alone; info and note lines are
// left unchanged.
INSTANTIATE_TEST_SUITE_P(
    Forms, LogAnnotationTest,
    testing::Values(
        AnnotationCase { "ERROR: 0:4: 'oops' : undeclared", "ERROR: 0:4: 'oops' : undeclared\n  [Shader code at line 4]:\n      oops;" },
        AnnotationCase { "WARNING:0:1: x", "WARNING:0:1: x\n  [Shader code at line 1]:\n  #define A " },
        // Mesa's own form.
        AnnotationCase { "0:4(5): error: `oops' undeclared", "0:4(5): error: `oops' undeclared\n  [Shader code at line 4]:\n      oops;" },
        AnnotationCase { "0:2(1): warning: w", "0:2(1): warning: w\n  [Shader code at line 2]:\n  void main()" },
        // A line number outside the source gets no source line.
        AnnotationCase { "ERROR: 0:99: far", "ERROR: 0:99: far\n  [Shader code at line 99]:" },
        AnnotationCase { "ERROR: 0:0: zero", "ERROR: 0:0: zero\n  [Shader code at line 0]:" },
        AnnotationCase { "info: 0:4 nothing to add", "info: 0:4 nothing to add" },
        AnnotationCase { "0:4(5): note: not an error", "0:4(5): note: not an error" }));

} // namespace
