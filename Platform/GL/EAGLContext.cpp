#include "EAGLContext.h"

#include "GLES.h"
#include "SystemLog.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <cstdio>

namespace platform {

namespace gles {
#define TAVRIC_DEFINE_GLES_FUNCTION(type, name) type name = nullptr;
TAVRIC_GLES_EXTENSION_FUNCTIONS(TAVRIC_DEFINE_GLES_FUNCTION)
#undef TAVRIC_DEFINE_GLES_FUNCTION

bool loadExtensionFunctions()
{
    bool all = true;
#define TAVRIC_LOAD_GLES_FUNCTION(type, name)                                   \
    name = reinterpret_cast<type>(eglGetProcAddress(#name));                    \
    if (!name) {                                                                \
        SystemLog::write(std::string("ERROR missing GL entry point ") + #name); \
        all = false;                                                            \
    }
    TAVRIC_GLES_EXTENSION_FUNCTIONS(TAVRIC_LOAD_GLES_FUNCTION)
#undef TAVRIC_LOAD_GLES_FUNCTION
    return all;
}
} // namespace gles

namespace {

thread_local std::shared_ptr<EAGLContext> t_currentContext;

EGLDisplay headlessDisplay()
{
    static EGLDisplay display = [] {
        EGLDisplay d = EGL_NO_DISPLAY;
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY)
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (d == EGL_NO_DISPLAY)
            return d;
        EGLint major = 0, minor = 0;
        if (!eglInitialize(d, &major, &minor)) {
            char message[96];
            std::snprintf(message, sizeof message, "ERROR eglInitialize failed: 0x%x", eglGetError());
            SystemLog::write(message);
            return EGL_NO_DISPLAY;
        }
        return d;
    }();
    return display;
}

} // namespace

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI_ES2()
{
    EGLDisplay display = headlessDisplay();
    if (display == EGL_NO_DISPLAY) {
        SystemLog::write("ERROR no EGL display");
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        SystemLog::write("ERROR EGL has no OpenGL ES");
        return nullptr;
    }
    const EGLint attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE };
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        char message[96];
        std::snprintf(message, sizeof message, "ERROR eglCreateContext failed: 0x%x", eglGetError());
        SystemLog::write(message);
        return nullptr;
    }
    if (!gles::loadExtensionFunctions()) {
        eglDestroyContext(display, context);
        return nullptr;
    }
    auto result = std::shared_ptr<EAGLContext>(new EAGLContext);
    result->m_display = display;
    result->m_context = context;
    return result;
}

EAGLContext::~EAGLContext()
{
    if (m_context) {
        if (eglGetCurrentContext() == m_context)
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }
}

bool EAGLContext::setCurrentContext(const std::shared_ptr<EAGLContext>& context)
{
    EGLDisplay display = context ? context->m_display : eglGetCurrentDisplay();
    bool ok = true;
    if (context)
        ok = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->m_context);
    else if (display != EGL_NO_DISPLAY)
        ok = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (ok)
        t_currentContext = context;
    return ok;
}

std::shared_ptr<EAGLContext> EAGLContext::currentContext() { return t_currentContext; }

bool EAGLContext::hasCurrentContext() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

std::string EAGLContext::renderer() const
{
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : std::string();
}

} // namespace platform
