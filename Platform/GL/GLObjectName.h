#pragma once

#include "GLES.h"

#include <memory>

namespace platform {

class EAGLContext;

// One GL object name and the context that made it. A name means something only in its own
// context: deleted while another is current it would delete that context's object of the same
// number, or nothing, and leak its own. So the name is deleted with its context current, made
// current for the deletion when the owner goes while another one is (EAGLContextScope); a name
// whose context has gone went with it. Every GL object of the kit and of the engine that is not
// kept in a context's registry holds its name this way. Move-only; main thread only.
class GLObjectName {
public:
    enum class Kind { Texture, Framebuffer, Renderbuffer, ProgramPipeline };

    // A new name of the kind in the current context; an empty one without a current context.
    static GLObjectName generate(Kind kind);

    GLObjectName() = default;
    ~GLObjectName() { reset(); }
    GLObjectName(GLObjectName&& other) noexcept;
    GLObjectName& operator=(GLObjectName&& other) noexcept;
    GLObjectName(const GLObjectName&) = delete;
    GLObjectName& operator=(const GLObjectName&) = delete;

    GLuint get() const { return m_name; }
    explicit operator bool() const { return m_name != 0; }
    Kind kind() const { return m_kind; }
    // The context the name belongs to; null once that context has gone.
    std::shared_ptr<EAGLContext> context() const { return m_context.lock(); }
    // Deletes the object in its own context; the name is empty after.
    void reset();
    // A texture made in another context of the current one's share group (the background
    // warm-up's) becomes the current context's: it is deleted in this one from now on. The object
    // itself is the same in both; only a texture (or buffer) is shared so.
    void adoptIntoCurrentContext();

private:
    Kind m_kind = Kind::Texture;
    GLuint m_name = 0;
    std::weak_ptr<EAGLContext> m_context;
};

} // namespace platform
