#pragma once

#include "GLES.h"
#include "GLObjectName.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// One GL 2-D texture, what every texture of the program is made of: the engine's textures
// (OpenGLTexture), the retained layer's colour storage and the desktop window's textures. Edges
// are clamped; level 0 is specified whole or updated in part; the pixels read back. Its name dies
// in its own context (GLObjectName). Calls that bind the texture bind it on the active texture
// unit and leave it bound there; the caller keeps what it needs (GLStateScope). The unpack
// alignment is the caller's too. Main thread only, with the texture's context current.
class GLTexture2D {
public:
    // A new texture in the current context with the filters given, bound on the active unit.
    static GLTexture2D make(GLenum minFilter, GLenum magFilter);
    // The current context's limit on a side, read once per context.
    static int32_t maxSize();

    GLTexture2D() = default;

    GLuint name() const { return m_name.get(); }
    explicit operator bool() const { return bool(m_name); }
    std::shared_ptr<EAGLContext> context() const { return m_name.context(); }
    void reset() { m_name.reset(); }
    // Made in another context of the current one's share group: see GLObjectName.
    void adoptIntoCurrentContext() { m_name.adoptIntoCurrentContext(); }

    void bind() const;
    void setFilters(GLenum minFilter, GLenum magFilter) const;
    // Specifies level 0 (undefined pixels from a null pointer); the format is the internal format too.
    void specify(int32_t width, int32_t height, GLenum format, GLenum type, const void* pixels) const;
    // Replaces a rectangle of level 0 with rows of exactly `width` pixels.
    void update(int32_t x, int32_t y, int32_t width, int32_t height, GLenum format, GLenum type,
                const void* pixels) const;
    // Level 0's pixels as RGBA bytes, row 0 (the bottom in GL's orientation) first, read through
    // a framebuffer made for the read; the framebuffer binding and pack alignment are given back.
    std::vector<uint8_t> readRGBA(int32_t width, int32_t height) const;

private:
    GLObjectName m_name;
};

} // namespace platform
