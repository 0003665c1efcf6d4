#pragma once

#include <memory>

namespace platform {

class EAGLContext;

// Makes a context current for one C++ scope and gives the caller's context back however the scope
// ends (none, if none was current). Nothing changes when the context is current already, so a
// scope costs nothing on the usual path. The window host draws its frames in one; a GL name whose
// owner goes while another context is current is deleted in one. Main thread only.
class EAGLContextScope {
public:
    explicit EAGLContextScope(const std::shared_ptr<EAGLContext>& context);
    ~EAGLContextScope();
    EAGLContextScope(const EAGLContextScope&) = delete;
    EAGLContextScope& operator=(const EAGLContextScope&) = delete;

    // Whether the context is current (false for a null context or when EGL refused it).
    bool isCurrent() const { return m_current; }

private:
    std::shared_ptr<EAGLContext> m_previous;
    bool m_switched = false;
    bool m_current = false;
};

} // namespace platform
