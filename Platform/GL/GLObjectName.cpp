/*
 * Ties each GL name to the weak context that generated it, so that deletion happens in that
 * context. generate records the current context, and moves pass the name on while leaving the
 * source at 0. reset clears the name, then locks the context and lets EAGLContextScope switch to
 * it for the delete call.
 */
#include "GLObjectName.h"

#include "EAGLContext.h"
#include "EAGLContextScope.h"

#include <utility>

namespace platform {

using namespace gles;

GLObjectName GLObjectName::generate(Kind kind)
{
    GLObjectName made;
    auto context = EAGLContext::currentContext();
    if (!context)
        return made;
    // With no current context, the kind and context stay at their defaults and the name stays 0.
    made.m_kind = kind;
    made.m_context = context;
    switch (kind) {
    case Kind::Texture:
        glGenTextures(1, &made.m_name);
        break;
    case Kind::Framebuffer:
        glGenFramebuffers(1, &made.m_name);
        break;
    case Kind::Renderbuffer:
        glGenRenderbuffers(1, &made.m_name);
        break;
    case Kind::ProgramPipeline:
        glGenProgramPipelinesEXT(1, &made.m_name);
        break;
    }
    return made;
}

GLObjectName::GLObjectName(GLObjectName&& other) noexcept
    : m_kind(other.m_kind)
    , m_name(std::exchange(other.m_name, 0))
    , m_context(std::move(other.m_context))
{
}

GLObjectName& GLObjectName::operator=(GLObjectName&& other) noexcept
{
    if (this != &other) {
        // The name held before the move is deleted first, in its own context.
        reset();
        m_kind = other.m_kind;
        m_name = std::exchange(other.m_name, 0);
        m_context = std::move(other.m_context);
    }
    return *this;
}

void GLObjectName::adoptIntoCurrentContext()
{
    // Only textures are re-homed; names of other kinds keep the context that made them.
    if (m_name && m_kind == Kind::Texture)
        m_context = EAGLContext::currentContext();
}

void GLObjectName::reset()
{
    if (!m_name)
        return;
    // The name is cleared before anything can return, so a second reset does nothing.
    const GLuint name = std::exchange(m_name, 0);
    // A context being destroyed can no longer be locked; it is current while its registry goes
    // and takes its remaining names with it.
    auto context = std::exchange(m_context, {}).lock();
    if (!context)
        return;
    EAGLContextScope scope(context);
    // If the context cannot be made current, the name is dropped without a delete call.
    if (!scope.isCurrent())
        return;
    switch (m_kind) {
    case Kind::Texture:
        glDeleteTextures(1, &name);
        break;
    case Kind::Framebuffer:
        glDeleteFramebuffers(1, &name);
        break;
    case Kind::Renderbuffer:
        glDeleteRenderbuffers(1, &name);
        break;
    case Kind::ProgramPipeline:
        glDeleteProgramPipelinesEXT(1, &name);
        break;
    }
}

} // namespace platform
