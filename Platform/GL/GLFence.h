#pragma once

#include "GLES.h"

namespace platform {

// Publishes the GL work of one context to the others of its share group: the context that made
// an object inserts a fence after it, and the context that takes the object waits for the fence
// in its own command stream before using it, so neither blocks its thread on the GPU. A context
// without fence objects (before OpenGL ES 3) finishes its work at the insertion instead. Each
// call on the thread whose context is current; the fence itself may change threads.
class GLFence {
public:
    GLFence() = default;
    GLFence(GLFence&& other) noexcept;
    GLFence& operator=(GLFence&& other) noexcept;
    GLFence(const GLFence&) = delete;
    GLFence& operator=(const GLFence&) = delete;
    // A fence left unwaited is deleted (on the thread of a context of the share group).
    ~GLFence();

    // After the current context's commands so far, flushed so that other contexts can wait on it.
    static GLFence insertInCurrentContext();
    // The current context's later commands wait for the fence's; the fence is then spent.
    void waitInCurrentContext();
    // Whether a fence object is still to be waited for (false once spent, or after a finish).
    bool isPending() const { return m_sync != nullptr; }

private:
    void release();

    GLsync m_sync = nullptr;
};

} // namespace platform
