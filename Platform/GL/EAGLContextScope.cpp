/*
 * Switches to the given context only when another one is current, remembering that one; the
 * destructor restores it whenever a switch was attempted, even a refused one.
 */
#include "EAGLContextScope.h"

#include "EAGLContext.h"

namespace platform {

EAGLContextScope::EAGLContextScope(const std::shared_ptr<EAGLContext>& context)
{
    if (!context)
        return;
    m_previous = EAGLContext::currentContext();
    if (m_previous == context) {
        m_current = true;
        return;
    }
    m_switched = true;
    m_current = EAGLContext::setCurrentContext(context);
}

EAGLContextScope::~EAGLContextScope()
{
    if (m_switched)
        EAGLContext::setCurrentContext(m_previous);
}

} // namespace platform
