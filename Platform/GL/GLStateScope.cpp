/*
 * Saves GL state in the constructor and puts it back in the destructor; the lazily saved parts are
 * restored only when a setter first recorded them in an optional. The always-saved state
 * (framebuffer, viewport, clear colour, blend enable, factors and equations, and the depth test)
 * is read with glGet at construction, so the setters for it simply forward to GL. The destructor
 * restores in a fixed order and makes the saved active unit current again last, because restoring
 * the texture bindings switches units.
 */
#include "GLStateScope.h"

GLStateScope::GLStateScope()
{
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_frameBuffer);
    glGetIntegerv(GL_VIEWPORT, m_viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, m_clearColor);
    m_blend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC_RGB, &m_blendSourceRGB);
    glGetIntegerv(GL_BLEND_DST_RGB, &m_blendDestinationRGB);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_blendSourceAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &m_blendDestinationAlpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &m_blendEquationRGB);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &m_blendEquationAlpha);
    m_depthTest = glIsEnabled(GL_DEPTH_TEST);
}

GLStateScope::~GLStateScope()
{
    // A framebuffer deleted inside the scope is not bound again: binding a deleted name would
    // make a new, empty framebuffer under it.
    const bool frameBufferLives = m_frameBuffer == 0 || glIsFramebuffer(GLuint(m_frameBuffer));
    // endWithFramebuffer's value overrides the saved binding. Framebuffer 0 is not tested with
    // glIsFramebuffer, since it is the default framebuffer and not a generated name.
    glBindFramebuffer(GL_FRAMEBUFFER, m_endFramebuffer.value_or(frameBufferLives ? GLuint(m_frameBuffer) : 0));
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    glClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
    // Only the enable follows endWithBlendingEnabled; the saved factors and equations are put back
    // either way.
    m_endBlending.value_or(m_blend == GL_TRUE) ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    glBlendFuncSeparate(GLenum(m_blendSourceRGB), GLenum(m_blendDestinationRGB), GLenum(m_blendSourceAlpha),
                        GLenum(m_blendDestinationAlpha));
    glBlendEquationSeparate(GLenum(m_blendEquationRGB), GLenum(m_blendEquationAlpha));
    m_depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    // Restored only if setScissorTest saved it first, so a scope that never touched the scissor
    // test leaves it as it is.
    if (m_scissorTest)
        *m_scissorTest ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    if (m_unpackAlignment)
        glPixelStorei(GL_UNPACK_ALIGNMENT, *m_unpackAlignment);
    // Units are restored in the order they were first kept, each selected through glActiveTexture
    // before its binding.
    for (const SavedTextureUnit& saved : m_textureUnits) {
        glActiveTexture(saved.unit);
        glBindTexture(GL_TEXTURE_2D, GLuint(saved.texture));
    }
    if (m_activeTexture)
        glActiveTexture(GLenum(*m_activeTexture));
}

void GLStateScope::keepTextureBinding()
{
    // The first keep of any unit records the active unit, so the destructor returns to it however
    // many units were switched.
    if (!m_activeTexture) {
        GLint active = GL_TEXTURE0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        m_activeTexture = active;
    }
    keepTextureBinding(GLenum(*m_activeTexture));
}

void GLStateScope::keepTextureBinding(GLenum unit)
{
    if (!m_activeTexture) {
        GLint active = GL_TEXTURE0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        m_activeTexture = active;
    }
    glActiveTexture(unit);
    // A unit already saved keeps the binding found when the scope first touched it; a repeat call
    // still makes the unit active.
    for (const SavedTextureUnit& saved : m_textureUnits)
        if (saved.unit == unit)
            return;
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    m_textureUnits.push_back({ unit, texture });
}

void GLStateScope::setUnpackAlignment(GLint alignment)
{
    // Only the first call saves, so after setting 1 and then 8, the destructor restores the
    // alignment from before the first call.
    if (!m_unpackAlignment) {
        GLint previous = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &previous);
        m_unpackAlignment = previous;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void GLStateScope::setScissorTest(bool enabled)
{
    if (!m_scissorTest)
        m_scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    enabled ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
}

// Nothing is saved here: the constructor already read the binding, and it returns at the end
// unless an end value was set.
void GLStateScope::bindFramebuffer(GLuint framebuffer) { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer); }

void GLStateScope::setViewport(GLint x, GLint y, GLsizei width, GLsizei height) { glViewport(x, y, width, height); }

void GLStateScope::setBlending(GLBlending blending)
{
    switch (blending) {
    case GLBlending::Off:
        glDisable(GL_BLEND);
        break;
    case GLBlending::Additive:
        glEnable(GL_BLEND);
        // Ones for both factors: a source of 0.25 over a destination of 0.5 writes 0.75.
        glBlendFunc(GL_ONE, GL_ONE);
        glBlendEquation(GL_FUNC_ADD);
        break;
    case GLBlending::PremultipliedOver:
        glEnable(GL_BLEND);
        // A premultiplied source colour of 0.5 with alpha 0.5 over a destination of 1 gives 0.5 +
        // 1 × 0.5 = 1.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_ADD);
        break;
    }
}

void GLStateScope::setDepthTest(bool enabled) { enabled ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST); }

void GLStateScope::clear(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
{
    glClearColor(red, green, blue, alpha);
    // The depth bit is included; GL ignores it on a framebuffer without a depth buffer.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
