/*
 * Builds shader stages and program pipelines through ShaderProgramPipeline and OpenGLProgram, then
 * checks their GL state directly: linking, validation, the stage cache, where defines are
 * inserted, the per-uniform value cache, and how vertex attributes are bound as pipelines are
 * enabled. Most shader sources are written into a temporary folder, which ScopedResourceDirectory
 * makes the bundle's resource directory while programs are built. SystemLogCapture collects log
 * lines, so compile failures and type mismatches can be checked by their text. GL queries such as
 * glGetUniformfv and glGetVertexAttribiv read state behind the wrappers' backs, so cached or
 * skipped sends show up.
 */
#include "OpenGLFragmentProgram.h"
#include "OpenGLVertexProgram.h"
#include "RenderingGLTestSupport.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "VertexArray.h"
#include "VertexAttribute.h"

#include <gtest/gtest.h>

using namespace platform::gles;
using tavric::test::pipelineValidates;
using tavric::test::ScopedResourceDirectory;
using tavric::test::TemporaryFolder;
using tavric::test::writeTextFile;

namespace {

// Every pipeline the engine builds from the shipped shaders must link and validate.
TEST(ShaderProgramGLTest, ShippedPipelinesValidate)
{
    // Each entry lists a vertex file, then a fragment file, as files[0] and files[1] in the
    // failure messages.
    const std::vector<std::vector<std::string>> pipelines = {
        { "ImageTexCoords.vsh", "ScreenAlignedQuad.fsh" },
        { "ImageTexCoords.vsh", "TiledQuad.fsh" },
        { "PlainVertexShader.vsh", "ConstantColorScreenAlignedQuad.fsh" },
        { "PlainVertexShader.vsh", "clearAlpha.fsh" },
        { "ImageTexCoords.vsh", "brushStroke.fsh" },
        { "ImageTexCoords.vsh", "opt_precompute.fsh" },
        { "ImageAndAlphaTexCoords.vsh", "opt_reassemble.fsh" },
        { "ImageAndAlphaTexCoords.vsh", "opt_realtime.fsh" },
        { "ImageAndAlphaTexCoords.vsh", "opt_realtime_noadjust.fsh" },
        { "ImageAndAlphaTexCoords.vsh", "opt_rubylith.fsh" },
        { "ImageAndAlphaTexCoords.vsh", "opt_rubylith_noadjust.fsh" },
    };
    // One capture spans every pipeline, so a compile problem in any of them fails the check after
    // the loop.
    platform::SystemLogCapture log;
    for (const auto& files : pipelines) {
        auto pipeline = ShaderProgramPipeline::initWithShaderFilenames_defines(files);
        EXPECT_TRUE(pipeline->vertexProgram()->isLinked()) << files[0];
        EXPECT_TRUE(pipeline->fragmentProgram()->isLinked()) << files[1];
        EXPECT_TRUE(pipelineValidates(*pipeline)) << files[1] << ": " << pipeline->pipelineLog().value_or("");
        // Every shipped pipeline must expose the position attribute and the MVP matrix uniform.
        EXPECT_NE(pipeline->attributeForName("a_position"), nullptr);
        EXPECT_NE(pipeline->uniformForName("u_mvpMatrix"), nullptr);
    }
    EXPECT_FALSE(log.contains("There was a problem compiling"));
}

TEST(ShaderProgramGLTest, StagesAreCachedByTheirFilesWhateverTheOrder)
{
    TemporaryFolder folder;
    // CacheA declares u_a and CacheB uses it, so the pair compiles only when A's text comes before
    // B's.
    writeTextFile(folder / "CacheA.fsh", "precision mediump float;\nuniform vec4 u_a;\n");
    writeTextFile(folder / "CacheB.fsh", "void main() { gl_FragColor = u_a; }\n");
    ScopedResourceDirectory resources(folder.path());
    auto first = OpenGLProgram::openGLProgramWithShaderFilenames_defines({ "CacheA.fsh", "CacheB.fsh" });
    // Reversing the files returns the object cached by the first call, so the cache key ignores
    // their order.
    auto second = OpenGLProgram::openGLProgramWithShaderFilenames_defines({ "CacheB.fsh", "CacheA.fsh" });
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isLinked()); // compiled in the first order given
    // The name keeps the order of the first request.
    EXPECT_EQ(first->combinedFileNames(), "CacheA.fsh, CacheB.fsh");
    // Different defines make a separate cache entry.
    auto withDefine = OpenGLProgram::openGLProgramWithShaderFilenames_defines(
        { "CacheA.fsh", "CacheB.fsh" }, platform::Value::dictionary({ { "UNUSED", 1 } }));
    EXPECT_NE(withDefine, first);
    // The program built from these fragment files is an OpenGLFragmentProgram.
    EXPECT_NE(dynamic_cast<OpenGLFragmentProgram*>(first.get()), nullptr);
}

// Mesa still hands out a program name for source that does not compile: the failure must be
// seen through the link status, and the log must point at the offending line.
TEST(ShaderProgramGLTest, AFailedCompileIsLoggedWithTheOffendingLine)
{
    // Stages are cached for the life of the process by file name, so a repeated run needs a name
    // of its own to compile (and log) again.
    static int run = 0;
    // A fresh name each run, e.g. Broken0.fsh and then Broken1.fsh.
    const std::string name = "Broken" + std::to_string(run++) + ".fsh";
    TemporaryFolder folder;
    // The fourth line names an undeclared identifier, so compiling fails.
    writeTextFile(folder / name, "precision mediump float;\nvoid main()\n{\n    gl_FragColor = undefinedThing;\n}\n");
    ScopedResourceDirectory resources(folder.path());
    platform::SystemLogCapture log;
    auto program = OpenGLProgram::openGLProgramWithShaderFilenames_defines({ name }, platform::Value::dictionary({ { "X", 1 } }));
    EXPECT_FALSE(program->isLinked());
    // Exactly one report, naming the file.
    EXPECT_EQ(log.count("There was a problem compiling the fragment program from the files " + name + ":"), 1u);
    // Line 5 of the combined source: the define line comes first.
    EXPECT_TRUE(log.contains("  [Shader code at line 5]:\n      gl_FragColor = undefinedThing;"))
        << (log.lines().empty() ? "" : log.lines().front());
    // The failed stage stays cached: asking again compiles nothing and logs nothing.
    log.clear();
    // The same files and defines return the same cached object.
    EXPECT_EQ(OpenGLProgram::openGLProgramWithShaderFilenames_defines({ name }, platform::Value::dictionary({ { "X", 1 } })),
              program);
    EXPECT_TRUE(log.lines().empty());
}

// A #version directive must stay the first line, so the defines go after it.
TEST(ShaderProgramGLTest, DefinesReachTheFragmentStage)
{
    // Neither source defines LEVEL, so each compiles only if the define for 0.5 is inserted in the
    // right place.
    const std::pair<const char*, const char*> sources[] = {
        { "DefineFrag.fsh", "precision mediump float;\nvoid main() { gl_FragColor = vec4(LEVEL, 0.0, 0.0, 1.0); }\n" },
        { "DefineFrag300.fsh", "#version 300 es\nprecision mediump float;\nout vec4 colour;\n"
                               "void main() { colour = vec4(LEVEL, 0.0, 0.0, 1.0); }\n" },
    };
    TemporaryFolder folder;
    for (const auto& [name, text] : sources)
        writeTextFile(folder / name, text);
    ScopedResourceDirectory resources(folder.path());
    for (const auto& [name, text] : sources) {
        // A capture per source, so a failure shows that source's first log line.
        platform::SystemLogCapture log;
        auto program = OpenGLProgram::openGLProgramWithShaderFilenames_defines({ name }, platform::Value::dictionary({ { "LEVEL", 0.5 } }));
        EXPECT_TRUE(program->isLinked()) << name << ": " << (log.lines().empty() ? "" : log.lines().front());
    }
}

class UniformCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both stages declare u_shared for the shared-name test; the fragment stage adds a vec3, a
        // bool and a three-float array for the type and array tests.
        writeTextFile(m_folder / "UniformCache.vsh",
                      "attribute vec4 a_position;\nuniform mat4 u_mvpMatrix;\nuniform float u_shared;\n"
                      "void main() { gl_Position = u_mvpMatrix * a_position * u_shared; }\n");
        writeTextFile(m_folder / "UniformCache.fsh",
                      "precision mediump float;\nuniform vec3 u_greyBlendColor;\nuniform float u_shared;\n"
                      "uniform bool u_flag;\nuniform float u_weights[3];\n"
                      "void main() { gl_FragColor = vec4(u_greyBlendColor * u_shared * u_weights[2], u_flag ? 1.0 : 0.0); }\n");
        // The folder applies only while SetUp builds the pipeline and reverts when SetUp returns.
        ScopedResourceDirectory resources(m_folder.path());
        m_pipeline = ShaderProgramPipeline::initWithShaderFilenames_defines({ "UniformCache.fsh", "UniformCache.vsh" });
    }

    // What GL holds for a float uniform, read behind the cache's back.
    std::vector<float> glValue(const std::shared_ptr<ShaderUniform>& uniform, size_t n)
    {
        // Sized for a mat4, the largest uniform read here, then trimmed to the n values asked for.
        std::vector<float> values(16);
        glGetUniformfv(uniform->programID(), uniform->location(), values.data());
        values.resize(n);
        return values;
    }

    TemporaryFolder m_folder;
    std::shared_ptr<ShaderProgramPipeline> m_pipeline;
};

TEST_F(UniformCacheTest, AValueIsSentOnlyWhenItChanges)
{
    auto mvp = m_pipeline->uniformForName("u_mvpMatrix");
    ASSERT_NE(mvp, nullptr);
    platform::GLKMatrix4 identity = platform::GLKMatrix4Identity();
    // The first set differs from the cache, so it is sent.
    mvp->setMatrix4(identity);
    EXPECT_EQ(glValue(mvp, 16), std::vector<float>(identity.m.begin(), identity.m.end()));

    // Change GL behind the cache; setting the same value again must not send it.
    platform::GLKMatrix4 other = identity;
    other.m[0] = 7;
    // Writes 7 into GL directly, leaving the cache unaware.
    glProgramUniformMatrix4fvEXT(mvp->programID(), mvp->location(), 1, GL_FALSE, other.m.data());
    mvp->setMatrix4(identity);
    // GL still holds 7: the identity matched the cache, so nothing was sent.
    EXPECT_EQ(glValue(mvp, 1)[0], 7.0f);

    // A different value is sent.
    platform::GLKMatrix4 scaled = identity;
    scaled.m[0] = 3;
    mvp->setMatrix4(scaled);
    EXPECT_EQ(glValue(mvp, 1)[0], 3.0f);
}

TEST_F(UniformCacheTest, AllZerosFirstIsNotSent)
{
    auto color = m_pipeline->uniformForName("u_greyBlendColor");
    ASSERT_NE(color, nullptr);
    const float poke[3] = { 0.25f, 0.5f, 0.75f };
    glProgramUniform3fvEXT(color->programID(), color->location(), 1, poke);
    // The cache starts at zeros, so a first set to (0, 0, 0) counts as unchanged and GL keeps the
    // poked values.
    color->setVector3(0, 0, 0);
    EXPECT_EQ(glValue(color, 3), (std::vector<float> { 0.25f, 0.5f, 0.75f }));
}

TEST_F(UniformCacheTest, ATypeMismatchIsLoggedAndNothingIsSent)
{
    auto color = m_pipeline->uniformForName("u_greyBlendColor");
    auto flag = m_pipeline->uniformForName("u_flag");
    ASSERT_NE(flag, nullptr);
    platform::SystemLogCapture log;
    // Read before the mismatched call, to compare afterwards.
    auto before = glValue(color, 3);
    color->setFloat(1.0f);
    EXPECT_TRUE(log.contains("Uniform u_greyBlendColor not of type GL_FLOAT"));
    EXPECT_EQ(glValue(color, 3), before);
    flag->setInt(1); // exact types: an int is not a bool
    EXPECT_TRUE(log.contains("Uniform u_flag not of type GL_INT"));
}

// The cache holds one value; an array uniform must not make the send read past it.
TEST_F(UniformCacheTest, AnArrayUniformSendsItsFirstElement)
{
    // GL names an array uniform by its first element, so the lookup uses u_weights[0].
    auto weights = m_pipeline->uniformForName("u_weights[0]");
    ASSERT_NE(weights, nullptr);
    // The uniform knows it has 3 elements, though the cache holds one value.
    EXPECT_EQ(weights->count(), 3);
    weights->setFloat(0.5f);
    EXPECT_EQ(glValue(weights, 1)[0], 0.5f);
}

TEST_F(UniformCacheTest, TheFragmentStageWinsASharedName)
{
    auto shared = m_pipeline->uniformForName("u_shared");
    ASSERT_NE(shared, nullptr);
    // The name resolves to the fragment program's uniform.
    EXPECT_EQ(shared->programID(), m_pipeline->fragmentProgram()->programID());
    // The vertex program keeps its own object for the same name.
    EXPECT_NE(m_pipeline->vertexProgram()->uniforms().at("u_shared"), shared);
    EXPECT_EQ(m_pipeline->uniformForName("u_missing"), nullptr);
    EXPECT_TRUE(pipelineValidates(*m_pipeline));
}

// Reads GL's own enabled flag at the attribute's location, apart from the wrapper's record.
GLint attributeEnabled(const std::shared_ptr<VertexAttribute>& attribute)
{
    GLint enabled = 0;
    glGetVertexAttribiv(GLuint(attribute->location()), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    return enabled;
}

// Reads the client pointer GL holds at the attribute's location.
const void* attributePointer(const std::shared_ptr<VertexAttribute>& attribute)
{
    void* pointer = nullptr;
    glGetVertexAttribPointerv(GLuint(attribute->location()), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    return pointer;
}

TEST(PipelineGLTest, EnablingBindsAttributesAtTheLocationsGLChose)
{
    auto quad = ShaderProgramPipeline::initWithShaderFilenames_defines({ "ImageTexCoords.vsh", "ScreenAlignedQuad.fsh" });
    auto flat = ShaderProgramPipeline::initWithShaderFilenames_defines({ "PlainVertexShader.vsh", "ConstantColorScreenAlignedQuad.fsh" });
    auto position = quad->attributeForName("a_position");
    auto coords = quad->attributeForName("a_imageTextureCoordinates");
    ASSERT_TRUE(position && coords);
    // Locations come from GL, not from fixed numbers.
    EXPECT_EQ(position->location(), glGetAttribLocation(quad->vertexProgram()->programID(), "a_position"));
    EXPECT_EQ(coords->location(), glGetAttribLocation(quad->vertexProgram()->programID(), "a_imageTextureCoordinates"));

    auto array = VertexArray::initWithRect(platform::CGRectMake(0, 0, 1, 1));
    // The array is set before the pipeline is enabled, so binding happens on enable.
    position->setArray(array);
    quad->enable();
    EXPECT_EQ(ShaderProgramPipeline::currentPipeline(), quad);
    EXPECT_TRUE(position->enabled());
    EXPECT_EQ(attributeEnabled(position), GL_TRUE);
    EXPECT_EQ(attributePointer(position), array->pointer());

    // Enabling the current pipeline again rebinds nothing.
    glDisableVertexAttribArray(GLuint(position->location()));
    quad->enable();
    EXPECT_EQ(attributeEnabled(position), GL_FALSE);

    // While enabled, a new array is pointed at at once; the same array again changes nothing.
    auto other = VertexArray::initWithRect(platform::CGRectMake(0, 0, 2, 2));
    // A new array set while the pipeline is current is pointed at at once, and the attribute is
    // enabled again, undoing the manual disable.
    position->setArray(other);
    EXPECT_EQ(attributePointer(position), other->pointer());
    EXPECT_EQ(attributeEnabled(position), GL_TRUE);

    // Enabling another pipeline disables this one's attributes first.
    flat->enable();
    EXPECT_FALSE(position->enabled());
    EXPECT_FALSE(coords->enabled());
    auto third = VertexArray::initWithRect(platform::CGRectMake(0, 0, 3, 3));
    position->setArray(third); // kept for the next enable
    EXPECT_EQ(position->array(), third);
    // Re-enabling applies the array that was stored while the pipeline was inactive.
    quad->enable();
    EXPECT_EQ(attributePointer(position), third->pointer());
    // Both pipelines must still validate after the switches.
    EXPECT_TRUE(pipelineValidates(*quad));
    EXPECT_TRUE(pipelineValidates(*flat));
}

} // namespace
