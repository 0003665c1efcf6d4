#include "WindowHostTestSupport.h"

#include "EAGLView.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"

#include <array>
#include <set>
#include <vector>

using namespace platform;
using namespace tavric::test;

namespace {

// Textures, framebuffers and renderbuffers by number.
using NameSets = std::array<std::set<GLuint>, 3>;

GLboolean exists(size_t kind, GLuint name)
{
    return kind == 0 ? glIsTexture(name) : kind == 1 ? glIsFramebuffer(name) : glIsRenderbuffer(name);
}

// The names of the current context that are objects, among 1 ... highest.
NameSets census(GLuint highest)
{
    NameSets found;
    for (size_t kind = 0; kind < 3; ++kind)
        for (GLuint name = 1; name <= highest; ++name)
            if (exists(kind, name))
                found[kind].insert(name);
    return found;
}

// Objects under every free number up to `highest` in the current context, so that a deletion
// sent to the wrong context meets one.
NameSets fillUpTo(GLuint highest)
{
    NameSets made;
    for (size_t kind = 0; kind < 3; ++kind) {
        for (GLuint name = 0; name < highest;) {
            if (kind == 0) {
                glGenTextures(1, &name);
                glBindTexture(GL_TEXTURE_2D, name);
            } else if (kind == 1) {
                glGenFramebuffers(1, &name);
                glBindFramebuffer(GL_FRAMEBUFFER, name);
            } else {
                glGenRenderbuffers(1, &name);
                glBindRenderbuffer(GL_RENDERBUFFER, name);
            }
            made[kind].insert(name);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return made;
}

void deleteNames(const NameSets& names)
{
    for (GLuint name : names[0])
        glDeleteTextures(1, &name);
    for (GLuint name : names[1])
        glDeleteFramebuffers(1, &name);
    for (GLuint name : names[2])
        glDeleteRenderbuffers(1, &name);
}

// One context's engine objects: a texture with its framebuffer, an offscreen buffer with colour
// and depth, and a canvas view with its framebuffer, depth buffer and layer texture.
struct ContextObjects {
    std::shared_ptr<OpenGLTexture> texture;
    std::shared_ptr<OffscreenRenderBuffer> buffer;
    std::shared_ptr<EAGLView> view;
    NameSets names;

    void make()
    {
        texture = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
            nullptr, 8, 8, QMSize { 8, 8 }, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
        texture->setupRenderToTexture();
        buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(8, 8, true);
        view = EAGLView::initWithFrame(CGRectMake(0, 0, 8, 8));
        view->resizeRenderBuffers();
        names = { std::set<GLuint> { texture->name(), view->viewRenderbuffer() },
                  { texture->frameBufferObj(), buffer->frameBuffer(), view->viewFramebuffer() },
                  { buffer->renderBuffer(), buffer->depthRenderbuffer(), view->depthBuffer() } };
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    GLuint highestName() const
    {
        GLuint highest = 0;
        for (const auto& set : names)
            highest = std::max(highest, *set.rbegin());
        return highest;
    }
    void release()
    {
        texture.reset();
        buffer.reset();
        view.reset();
    }
};

NameSets without(NameSets names, const NameSets& removed)
{
    for (size_t kind = 0; kind < 3; ++kind)
        for (GLuint name : removed[kind])
            names[kind].erase(name);
    return names;
}

} // namespace

// The window's context and an offscreen one alive at once: engine objects of each, let go of
// while the other context is current, delete their names in their own context and nothing of
// the other's, whichever context's objects go first.
TEST(GLContextOwnershipTest, ObjectsLetGoOfWhileAnotherContextIsCurrentDieInTheirOwn)
{
    DesktopWindowHost* host = windowHost();
    ASSERT_NE(host, nullptr) << "no window host (is DISPLAY set?)";
    OpenGLUtils::setOpenGLCallsProhibited(false);
    const auto windowContext = host->context();
    const auto offscreenContext = EAGLContext::initWithAPI_ES2();
    ASSERT_TRUE(offscreenContext);

    for (bool windowsFirst : { true, false }) {
        SCOPED_TRACE(windowsFirst ? "the window's objects go first" : "the offscreen objects go first");
        ContextObjects inWindow, inOffscreen;
        ASSERT_TRUE(EAGLContext::setCurrentContext(windowContext));
        inWindow.make();
        ASSERT_TRUE(EAGLContext::setCurrentContext(offscreenContext));
        inOffscreen.make();
        const GLuint highest = std::max(inWindow.highestName(), inOffscreen.highestName());
        const NameSets offscreenFill = fillUpTo(highest);
        const NameSets offscreenBefore = census(highest);
        ASSERT_TRUE(EAGLContext::setCurrentContext(windowContext));
        const NameSets windowFill = fillUpTo(highest);
        const NameSets windowBefore = census(highest);

        for (int step = 0; step < 2; ++step) {
            const bool windows = (step == 0) == windowsFirst;
            const auto other = windows ? offscreenContext : windowContext;
            EAGLContext::setCurrentContext(other);
            (windows ? inWindow : inOffscreen).release();
            EXPECT_EQ(EAGLContext::currentContext(), other) << "the caller's context stays current";
        }

        EAGLContext::setCurrentContext(windowContext);
        EXPECT_EQ(census(highest), without(windowBefore, inWindow.names))
            << "the window's context lost its engine objects' names and nothing else";
        deleteNames(windowFill);
        EAGLContext::setCurrentContext(offscreenContext);
        EXPECT_EQ(census(highest), without(offscreenBefore, inOffscreen.names))
            << "the offscreen context lost its engine objects' names and nothing else";
        deleteNames(offscreenFill);
    }
    EAGLContext::setCurrentContext(windowContext);
}
