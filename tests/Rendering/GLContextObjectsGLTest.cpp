/*
 * GL tests of objects held per context and of two helpers. Shared quads, their programs and
 * pipelines, the extension list and the current pipeline each belong to the current EAGLContext,
 * are released with it, and a second context gets its own. SharedContextRestorer records the
 * context current at construction and makes it current again on destruction, so later tests still
 * draw in the program's shared context. drawWithSharedQuads draws a red/blue pattern through the
 * current context's shared quads, and expectRedThenBlue checks it, which serves as a probe that a
 * context's cached objects work. A GLStateScope test checks that state is given back on each exit,
 * and a GLFence test reads a texture made on another thread's share-group context.
 */
#include "ConstantColorScreenAlignedQuad.h"
#include "EAGLContext.h"
#include "GLFence.h"
#include "GLStateScope.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "OpenGLVertexProgram.h"
#include "RenderingGLTestSupport.h"
#include "ScreenAlignedQuad.h"
#include "ShaderProgramPipeline.h"
#include "UIColor.h"
#include "ViewTransform.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using namespace platform::gles;
using tavric::test::makeTexture;
using tavric::test::pixelAt;
using tavric::test::RGBA;

namespace {

// The program's shared context is current again when a test ends, however it ends.
class SharedContextRestorer {
public:
    // Runs on every exit from the test body, including an ASSERT that returns early.
    ~SharedContextRestorer() { EAGLContext::setCurrentContext(m_shared); }
    const std::shared_ptr<EAGLContext>& shared() const { return m_shared; }

private:
    // Initialised at construction, so it holds whatever context was current when the restorer was
    // created.
    std::shared_ptr<EAGLContext> m_shared = EAGLContext::currentContext();
};

std::shared_ptr<EAGLContext> makeCurrentContext()
{
    // May return null; callers assert on the result before drawing.
    auto context = EAGLContext::initWithAPI_ES2();
    if (context)
        EAGLContext::setCurrentContext(context);
    return context;
}

// Draws with the current context's shared quads, and so its cached programs and pipelines: red
// over the left half with the constant-colour quad, a blue texture over the right half with the
// texture quad. Gives the pixels read back, bottom row first.
std::vector<uint8_t> drawWithSharedQuads()
{
    const RGBA blue { 0, 0, 255, 255 };
    // A single blue texel, stretched over the right half by the texture quad.
    auto texture = makeTexture(1, 1, { blue.begin(), blue.end() });
    // 4 x 2 with no depth buffer; on failure the empty result fails the size assertion in
    // expectRedThenBlue.
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(4, 2, false);
    if (!buffer)
        return {};
    // Framebuffer, viewport, blending and clear go through the scope, so they are given back when
    // this returns, as GLStateScopeGLTest checks.
    GLStateScope state;
    state.bindFramebuffer(buffer->frameBuffer());
    state.setViewport(0, 0, 4, 2);
    // With blending off, red and blue are written exactly rather than mixed with the transparent
    // clear.
    state.setBlending(GLBlending::Off);
    state.clear(0, 0, 0, 0);
    // The pixel projection maps buffer pixel coordinates, so the rect (0, 0, 2, 2) covers columns
    // 0 and 1 of both rows.
    auto projection = buffer->pixelProjection();

    auto fill = ConstantColorScreenAlignedQuad::sharedConstantColorScreenAlignedQuad();
    fill->setConstantColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    fill->drawInRect_viewTransform_coordsRect_zDepth(CGRectMake(0, 0, 2, 2), projection.get(), {}, 0);
    auto copy = ScreenAlignedQuad::sharedScreenAlignedQuad();
    copy->setImage(texture);
    // The coords rect (0, 0, 1, 1) samples the whole texture.
    copy->drawInRect_viewTransform_coordsRect(CGRectMake(2, 0, 2, 2), projection.get(), CGRectMake(0, 0, 1, 1));
    // The shared quad outlives this call, so its image is cleared to keep it from holding the test
    // texture.
    copy->setImage(nullptr);
    return buffer->newRGBAPixelData();
}

void expectRedThenBlue(const std::vector<uint8_t>& pixels)
{
    // 4 wide x 2 high x 4 bytes = 32 bytes.
    ASSERT_EQ(pixels.size(), 4u * 2 * 4);
    // Columns 0 and 1 must be red and columns 2 and 3 blue, in both rows.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(pixels, 4, x, row), x < 2 ? (RGBA { 255, 0, 0, 255 }) : (RGBA { 0, 0, 255, 255 }))
                << "pixel " << x << ", " << row;
}

TEST(GLContextObjectsGLTest, AContextReleasesItsObjectsAndTheNextOneMakesItsOwn)
{
    SharedContextRestorer restorer;
    std::weak_ptr<ScreenAlignedQuad> firstQuad;
    std::shared_ptr<OpenGLVertexProgram> firstProgram;
    GLuint firstPipeline = 0;
    bool released = false;
    {
        auto first = makeCurrentContext();
        ASSERT_NE(first, nullptr);
        // A fresh context has nothing registered until drawing creates its shared objects.
        EXPECT_EQ(first->registeredCount(), 0u);
        expectRedThenBlue(drawWithSharedQuads());
        EXPECT_GT(first->registeredCount(), 0u);
        auto quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
        firstQuad = quad;
        // The vertex program is held strongly past the context's end, while the quad is held only
        // weakly, so its expiry shows the context released it.
        firstProgram = quad->program()->vertexProgram();
        firstPipeline = quad->program()->programPipelineID();
        ASSERT_TRUE(glIsProgramPipelineEXT(firstPipeline));
        // Registered last, it runs first: the context is still current and its objects still live.
        first->addReleaseCallback([&released, firstPipeline] { released = glIsProgramPipelineEXT(firstPipeline) == GL_TRUE; });
        // Drops the test's own strong reference; the context still holds the quad.
        quad.reset();

        // The last reference goes once another context is current.
        EAGLContext::setCurrentContext(restorer.shared());
        // While first is still referenced, its objects stay registered even though it is no longer
        // current.
        EXPECT_GT(first->registeredCount(), 0u);
    }
    // The release callback ran and found the pipeline still valid, so objects were released while
    // their context was current.
    EXPECT_TRUE(released);
    EXPECT_TRUE(firstQuad.expired());
    // A stage held past its context keeps no name a later context could mistake for its own.
    EXPECT_EQ(firstProgram->programID(), 0u);

    auto second = makeCurrentContext();
    ASSERT_NE(second, nullptr);
    // The new context starts empty, with no pipeline carried over from the first.
    EXPECT_EQ(second->registeredCount(), 0u);
    EXPECT_EQ(ShaderProgramPipeline::currentPipeline(), nullptr);
    expectRedThenBlue(drawWithSharedQuads());
    auto quad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    // A different program object, with a live name of its own.
    EXPECT_NE(quad->program()->vertexProgram(), firstProgram);
    EXPECT_NE(quad->program()->vertexProgram()->programID(), 0u);
    EXPECT_TRUE(glIsProgramPipelineEXT(quad->program()->programPipelineID()));
}

TEST(GLContextObjectsGLTest, TwoLiveContextsEachFindTheirOwnObjects)
{
    SharedContextRestorer restorer;
    auto a = makeCurrentContext();
    ASSERT_NE(a, nullptr);
    expectRedThenBlue(drawWithSharedQuads());
    auto quadA = ScreenAlignedQuad::sharedScreenAlignedQuad();
    // Captured while a is current, to compare against what b reports.
    auto extensionsA = OpenGLUtils::oglExtensions();
    const int32_t maxTextureSizeA = OpenGLUtils::maxTextureSize();

    auto b = makeCurrentContext();
    ASSERT_NE(b, nullptr);
    expectRedThenBlue(drawWithSharedQuads());
    auto quadB = ScreenAlignedQuad::sharedScreenAlignedQuad();
    EXPECT_NE(quadB, quadA);
    EXPECT_NE(quadB->program()->vertexProgram(), quadA->program()->vertexProgram());
    // b does not hand back the extension result cached for a.
    EXPECT_NE(OpenGLUtils::oglExtensions(), extensionsA);
    // The max texture size is the same for both contexts.
    EXPECT_EQ(OpenGLUtils::maxTextureSize(), maxTextureSizeA);
    // The current pipeline is tracked per context: drawing in b made quadB's program current
    // there.
    EXPECT_EQ(ShaderProgramPipeline::currentPipeline(), quadB->program());

    // Back in the first context, its own objects answer and still draw.
    EAGLContext::setCurrentContext(a);
    EXPECT_EQ(ScreenAlignedQuad::sharedScreenAlignedQuad(), quadA);
    EXPECT_EQ(OpenGLUtils::oglExtensions(), extensionsA);
    EXPECT_EQ(ShaderProgramPipeline::currentPipeline(), quadA->program());
    expectRedThenBlue(drawWithSharedQuads());

    // The second context goes while the first is current: its objects are released with it
    // current (its clear colour is its own), and the first is current again afterwards.
    EAGLContext::setCurrentContext(b);
    // Distinct clear colours in b and a let the release callback tell which context was current:
    // only b has green 0.5.
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    EAGLContext::setCurrentContext(a);
    glClearColor(0, 0, 0, 0);
    GLfloat clearAtRelease[4] = {};
    // Runs during b's release and records the clear colour of whichever context is current at that
    // moment.
    b->addReleaseCallback([&clearAtRelease] { glGetFloatv(GL_COLOR_CLEAR_VALUE, clearAtRelease); });
    std::weak_ptr<ScreenAlignedQuad> weakB = quadB;
    quadB.reset();
    // Releasing b's last reference while a is current; the callback reading 0.5 shows b was
    // current for its release.
    b.reset();
    EXPECT_EQ(clearAtRelease[1], 0.5f);
    EXPECT_TRUE(weakB.expired());
    EXPECT_EQ(EAGLContext::currentContext(), a);
    expectRedThenBlue(drawWithSharedQuads());
}

// Captures the GL state a GLStateScope covers: framebuffer binding, viewport, clear colour, blend
// enable, RGB blend function and equation, and depth test. Comparison is field by field, with the
// arrays compared by std::equal.
struct GLStateSnapshot {
    GLint frameBuffer = 0;
    GLint viewport[4] = {};
    GLfloat clearColor[4] = {};
    GLboolean blend = GL_FALSE;
    GLint blendSource = 0, blendDestination = 0, blendEquation = 0;
    GLboolean depthTest = GL_FALSE;

    static GLStateSnapshot current()
    {
        GLStateSnapshot s;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.frameBuffer);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
        s.blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSource);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDestination);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blendEquation);
        s.depthTest = glIsEnabled(GL_DEPTH_TEST);
        return s;
    }
    bool operator==(const GLStateSnapshot& o) const
    {
        return frameBuffer == o.frameBuffer && std::equal(viewport, viewport + 4, o.viewport)
            && std::equal(clearColor, clearColor + 4, o.clearColor) && blend == o.blend && blendSource == o.blendSource
            && blendDestination == o.blendDestination && blendEquation == o.blendEquation && depthTest == o.depthTest;
    }
};

// Changes everything a scope covers and leaves early, half-way through its work.
bool drawAndLeaveEarly(OffscreenRenderBuffer& target, bool leaveEarly)
{
    // Both returns leave through the scope's destructor, which must restore the state that was
    // current when the scope was created.
    GLStateScope state;
    state.bindFramebuffer(target.frameBuffer());
    state.setViewport(1, 2, 3, 4);
    state.setBlending(GLBlending::Additive);
    state.setDepthTest(true);
    // Clears the target to (1, 0, 1, 0), read back later as (255, 0, 255, 0).
    state.clear(1, 0, 1, 0);
    if (leaveEarly)
        return false;
    // Changes the blend equation directly rather than through the scope; the snapshot still
    // matches only if the scope restores that as well.
    glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    return true;
}

TEST(GLStateScopeGLTest, TheStateFoundIsGivenBackOnEveryWayOut)
{
    // canvas plays the outer framebuffer, with known state; target is what the scope draws into.
    auto canvas = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(8, 8, false);
    auto target = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(4, 4, false);
    ASSERT_TRUE(canvas && target);
    canvas->bind();
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // The clear colour is changed after clearing, so canvas stays zero while the snapshot records
    // a distinct non-zero clear colour.
    glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_DEPTH_TEST);
    const GLStateSnapshot before = GLStateSnapshot::current();
    // Once leaving early and once through the full path; the state must match the snapshot after
    // each.
    for (bool leaveEarly : { true, false }) {
        SCOPED_TRACE(leaveEarly);
        drawAndLeaveEarly(*target, leaveEarly);
        EXPECT_TRUE(GLStateSnapshot::current() == before);
    }
    // The scope drew into its own target only.
    EXPECT_EQ(pixelAt(target->newRGBAPixelData(), 4, 0, 0), (RGBA { 255, 0, 255, 0 }));
    // canvas still holds its own zero clear, so nothing drawn inside the scope landed there.
    EXPECT_EQ(pixelAt(canvas->newRGBAPixelData(), 8, 0, 0), (RGBA { 0, 0, 0, 0 }));

    // A framebuffer that went inside the scope is not made again under its old name.
    canvas->bind();
    // canvas's framebuffer is bound when the scope begins and is deleted inside it.
    const GLuint gone = canvas->frameBuffer();
    {
        GLStateScope state;
        canvas.reset();
    }
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // On exit the scope binds 0 rather than rebinding the deleted name.
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(glIsFramebuffer(gone));
}

} // namespace

// A texture filled on a context of the share group on another thread reaches this context
// through a fence, with no finish on either side.
TEST(GLFenceGLTest, AnObjectMadeOnAnotherContextIsReadAfterItsFence)
{
    SharedContextRestorer restorer;
    // The shared context is needed to create a share-group partner on the maker thread.
    ASSERT_TRUE(restorer.shared());
    GLuint texture = 0;
    GLFence fence;
    std::thread maker([&] {
        // The maker thread's context shares objects with the restorer's, so the texture name is
        // valid on both.
        auto context = EAGLContext::initWithAPI_ES2_sharegroup(restorer.shared());
        // If the context can't be made current, the thread returns with texture still 0, and the
        // assertion after the join stops the test.
        if (!context || !EAGLContext::setCurrentContext(context))
            return;
        // The texture starts as all zero bytes; only the clear below can make it green.
        const std::vector<uint8_t> green(4 * 4 * 4, 0);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        // The fence follows the clear, then the thread gives up its context before ending.
        fence = GLFence::insertInCurrentContext();
        EAGLContext::setCurrentContext(nullptr);
    });
    // join only ensures the thread has ended; it says nothing about whether the GPU has finished
    // the clear.
    maker.join();
    ASSERT_NE(texture, 0u);
    EXPECT_TRUE(fence.isPending()) << "Mesa's contexts have fence objects";

    // Waits, in the context current on this thread, for the commands before the fence.
    fence.waitInCurrentContext();
    EXPECT_FALSE(fence.isPending());
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    RGBA pixel {};
    // Reads texel (2, 2) of the 4 x 4 texture through a framebuffer made in this context.
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    // Deleted here, since the share group shares texture names.
    glDeleteTextures(1, &texture);
    EXPECT_EQ(pixel, (RGBA { 0, 255, 0, 255 }));
}
