#pragma once

#include <memory>
#include <string>

namespace platform {

// The GL context: an OpenGL ES context on Mesa through EGL. Headless work and the tests use a
// surfaceless context, which renders real pixels into framebuffer objects with llvmpipe. All GL
// work happens on the main thread with the one context current.
class EAGLContext {
public:
    // A new OpenGL ES 2 context, or nullptr when EGL cannot make one (the reason is logged).
    static std::shared_ptr<EAGLContext> initWithAPI_ES2();
    ~EAGLContext();
    EAGLContext(const EAGLContext&) = delete;
    EAGLContext& operator=(const EAGLContext&) = delete;

    // Makes the context current on the calling thread (nullptr releases the current one).
    static bool setCurrentContext(const std::shared_ptr<EAGLContext>& context);
    static std::shared_ptr<EAGLContext> currentContext();
    // Whether any GL context is current on the calling thread, ours or not.
    static bool hasCurrentContext();

    // The renderer's name as GL reports it ("llvmpipe (LLVM ...)").
    std::string renderer() const;

private:
    EAGLContext() = default;
    void* m_display = nullptr;
    void* m_context = nullptr;
};

} // namespace platform
