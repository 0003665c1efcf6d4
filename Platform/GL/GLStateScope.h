#pragma once

#include "GLES.h"

#include <optional>
#include <vector>

// How a draw combines with the pixels already in its target.
enum class GLBlending {
    // The draw replaces them.
    Off,
    // The draw adds to them (factors one and one): brush strokes into the mask, and the layers
    // of a composite over transparent black.
    Additive,
    // The draw, premultiplied, goes over them (one and one minus its alpha, colour and alpha alike):
    // the window's backing over the canvas.
    PremultipliedOver,
};

// Sets GL state for one C++ scope, and gives back the state it found however the scope ends:
// the framebuffer binding, the viewport, the clear colour, blending (on or off, its factors and
// equation) and the depth test. Drawing code that borrows a target (the tiled export, a draw into
// a texture, an offscreen read-back) sets what it needs through a scope and leaves nothing behind
// for the canvas. State it does not always save (the texture units, the unpack alignment, the
// scissor test) is saved when a setter below first changes it, so a scope costs nothing for what
// it leaves alone. Main thread, with the GL context current.
class GLStateScope {
public:
    GLStateScope();
    ~GLStateScope();
    GLStateScope(const GLStateScope&) = delete;
    GLStateScope& operator=(const GLStateScope&) = delete;

    void bindFramebuffer(GLuint framebuffer);
    void setViewport(GLint x, GLint y, GLsizei width, GLsizei height);
    void setBlending(GLBlending blending);
    void setDepthTest(bool enabled);
    // Makes `unit` the active texture unit, keeping the unit that was active and the 2-D texture
    // bound on `unit`; both are given back at the end. Bind textures on it after.
    void keepTextureBinding(GLenum unit);
    // The same for the unit that is active.
    void keepTextureBinding();
    void setUnpackAlignment(GLint alignment);
    void setScissorTest(bool enabled);
    // Clears the bound framebuffer's colour to the one given, and its depth where it has one.
    void clear(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);

    // For callers that promise a fixed state after them rather than the one they found (the
    // output routes leave framebuffer 0 bound; a mask inversion leaves blending on, as the canvas
    // draws): what the scope leaves in place of the saved value when it ends.
    void endWithFramebuffer(GLuint framebuffer) { m_endFramebuffer = framebuffer; }
    void endWithBlendingEnabled(bool enabled) { m_endBlending = enabled; }

private:
    GLint m_frameBuffer = 0;
    GLint m_viewport[4] = {};
    GLfloat m_clearColor[4] = {};
    GLboolean m_blend = GL_FALSE;
    GLint m_blendSourceRGB = GL_ONE;
    GLint m_blendDestinationRGB = GL_ZERO;
    GLint m_blendSourceAlpha = GL_ONE;
    GLint m_blendDestinationAlpha = GL_ZERO;
    GLint m_blendEquationRGB = GL_FUNC_ADD;
    GLint m_blendEquationAlpha = GL_FUNC_ADD;
    GLboolean m_depthTest = GL_FALSE;
    struct SavedTextureUnit {
        GLenum unit;
        GLint texture;
    };
    std::optional<GLint> m_activeTexture;
    std::vector<SavedTextureUnit> m_textureUnits;
    std::optional<GLint> m_unpackAlignment;
    std::optional<GLboolean> m_scissorTest;
    std::optional<GLuint> m_endFramebuffer;
    std::optional<bool> m_endBlending;
};
