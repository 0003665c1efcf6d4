#include "GLFence.h"

#include <EGL/egl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// Fence objects are core in OpenGL ES 3; the contexts are made for ES 2, which Mesa and most
// drivers answer with a later version. The entry points come through EGL, as the library
// exports only the ES 2 ones.
struct FenceFunctions {
    using FenceSync = GLsync(GL_APIENTRYP)(GLenum, GLbitfield);
    using WaitSync = void(GL_APIENTRYP)(GLsync, GLbitfield, GLuint64);
    using DeleteSync = void(GL_APIENTRYP)(GLsync);
    FenceSync fenceSync = nullptr;
    WaitSync waitSync = nullptr;
    DeleteSync deleteSync = nullptr;
};

const FenceFunctions& fenceFunctions()
{
    static FenceFunctions functions;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        functions.fenceSync = reinterpret_cast<FenceFunctions::FenceSync>(eglGetProcAddress("glFenceSync"));
        functions.waitSync = reinterpret_cast<FenceFunctions::WaitSync>(eglGetProcAddress("glWaitSync"));
        functions.deleteSync = reinterpret_cast<FenceFunctions::DeleteSync>(eglGetProcAddress("glDeleteSync"));
    });
    return functions;
}

// EGL hands out entry points whatever the context supports: the current context's version decides.
bool currentContextHasFences()
{
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    constexpr const char prefix[] = "OpenGL ES ";
    if (!version || std::strncmp(version, prefix, sizeof prefix - 1) != 0)
        return false;
    if (std::atoi(version + sizeof prefix - 1) < 3)
        return false;
    const FenceFunctions& functions = fenceFunctions();
    return functions.fenceSync && functions.waitSync && functions.deleteSync;
}

constexpr GLenum syncGPUCommandsComplete = 0x9117;
constexpr GLuint64 timeoutIgnored = 0xFFFFFFFFFFFFFFFFull;

} // namespace

GLFence::GLFence(GLFence&& other) noexcept
    : m_sync(std::exchange(other.m_sync, nullptr))
{
}

GLFence& GLFence::operator=(GLFence&& other) noexcept
{
    if (this != &other) {
        release();
        m_sync = std::exchange(other.m_sync, nullptr);
    }
    return *this;
}

GLFence::~GLFence() { release(); }

GLFence GLFence::insertInCurrentContext()
{
    GLFence fence;
    if (currentContextHasFences())
        fence.m_sync = fenceFunctions().fenceSync(syncGPUCommandsComplete, 0);
    if (fence.m_sync)
        glFlush();
    else
        glFinish();
    return fence;
}

void GLFence::waitInCurrentContext()
{
    if (!m_sync)
        return;
    fenceFunctions().waitSync(m_sync, 0, timeoutIgnored);
    release();
}

void GLFence::release()
{
    if (m_sync)
        fenceFunctions().deleteSync(std::exchange(m_sync, nullptr));
}

} // namespace platform
