/*
 * Creates OpenGL ES 2 contexts through EGL without a config, either on a display given by a window
 * host or on one headless display opened once per process. The first context that shares with no
 * other loads the extension entry points into process-wide pointers; a context in a share group
 * reuses them. Each thread's current context is tracked beside EGL's own, so currentContext
 * reports only what setCurrentContext set. Each context keeps a registry of keyed objects and
 * release callbacks. Its destructor empties the registry, last registered first, with that context
 * made current, and then restores the caller's context.
 */
#include "EAGLContext.h"

#include "GLES.h"
#include "SystemLog.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <cassert>
#include <cstdio>

namespace platform {

namespace gles {
// Each entry point in the list becomes a global function pointer, null until
// loadExtensionFunctions fills it.
#define TAVRIC_DEFINE_GLES_FUNCTION(type, name) type name = nullptr;
TAVRIC_GLES_EXTENSION_FUNCTIONS(TAVRIC_DEFINE_GLES_FUNCTION)
#undef TAVRIC_DEFINE_GLES_FUNCTION

bool loadExtensionFunctions()
{
    // Every entry point is tried even after one is missing, so each missing name is logged; the
    // result is false if any was missing.
    bool all = true;
#define TAVRIC_LOAD_GLES_FUNCTION(type, name)                                   \
    name = reinterpret_cast<type>(eglGetProcAddress(#name));                    \
    if (!name) {                                                                \
        SystemLog::error("gl", "missing GL entry point ", #name);              \
        all = false;                                                            \
    }
    TAVRIC_GLES_EXTENSION_FUNCTIONS(TAVRIC_LOAD_GLES_FUNCTION)
#undef TAVRIC_LOAD_GLES_FUNCTION
    return all;
}
} // namespace gles

namespace {

// Tracked per thread, as EGL's current context is; a context made current by other EGL code does
// not show here.
thread_local std::shared_ptr<EAGLContext> t_currentContext;

EGLDisplay headlessDisplay()
{
    // The lambda runs once, on the first call, and its result is kept even when it is
    // EGL_NO_DISPLAY after a failure, so a failed display is not tried again.
    static EGLDisplay display = [] {
        EGLDisplay d = EGL_NO_DISPLAY;
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        // The surfaceless Mesa platform is asked for first, when its entry point exists;
        // otherwise, or when it gives no display, the default display is used.
        if (getPlatformDisplay)
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY)
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (d == EGL_NO_DISPLAY)
            return d;
        EGLint major = 0, minor = 0;
        // A display that cannot be initialised is reported as none, so makeOnDisplay then refuses
        // it like a missing display.
        if (!eglInitialize(d, &major, &minor)) {
            char message[96];
            std::snprintf(message, sizeof message, "eglInitialize failed: 0x%x", eglGetError());
            SystemLog::error("gl", message);
            return EGL_NO_DISPLAY;
        }
        return d;
    }();
    return display;
}

} // namespace

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI_ES2() { return makeOnDisplay(headlessDisplay()); }

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI_ES2_display(void* eglDisplay)
{
    return makeOnDisplay(eglDisplay);
}

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI_ES2_sharegroup(const std::shared_ptr<EAGLContext>& sharegroup)
{
    // A sharegroup whose EGL context is null gives nullptr.
    if (!sharegroup || !sharegroup->m_context)
        return nullptr;
    return makeOnDisplay(sharegroup->m_display, sharegroup->m_context);
}

std::shared_ptr<EAGLContext> EAGLContext::makeOnDisplay(void* eglDisplay, void* shareContext)
{
    EGLDisplay display = eglDisplay;
    if (display == EGL_NO_DISPLAY) {
        SystemLog::error("gl", "no EGL display");
        return nullptr;
    }
    // eglBindAPI holds per thread, so it is set on each creation before eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        SystemLog::error("gl", "EGL has no OpenGL ES");
        return nullptr;
    }
    // Only the major version is asked for; with EGL_NO_CONFIG_KHR the context has no config, which
    // is what lets setDrawableSurface bind any surface of the display.
    const EGLint attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE };
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, shareContext ? EGLContext(shareContext) : EGL_NO_CONTEXT,
                                          attributes);
    if (context == EGL_NO_CONTEXT) {
        char message[96];
        std::snprintf(message, sizeof message, "eglCreateContext failed: 0x%x", eglGetError());
        SystemLog::error("gl", message);
        return nullptr;
    }
    // A context of a share group comes after the first, which loaded the entry points already:
    // loading them again would write them while another thread may be calling them.
    if (!shareContext && !gles::loadExtensionFunctions()) {
        // The new context is destroyed, so a failure leaves nothing behind.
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
    // A context that was never made has nothing to release.
    if (m_context) {
        releaseRegistry();
        // The context is unbound first if it is current on this thread, so it is no longer current
        // once destroyed.
        if (eglGetCurrentContext() == m_context)
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }
}

void EAGLContext::releaseRegistry()
{
    if (m_registry.empty())
        return;
    // The objects delete their GL names as they go, so this context must be the current one
    // for that time, whichever context the caller has current.
    const EGLContext callersContext = eglGetCurrentContext();
    const EGLDisplay callersDisplay = eglGetCurrentDisplay();
    const EGLSurface callersDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface callersRead = eglGetCurrentSurface(EGL_READ);
    // The switch happens only when this context is not already current; the caller's display and
    // surfaces saved above are bound back afterwards.
    if (callersContext != m_context)
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context);
    // One at a time from the end: a release may look at what is still registered.
    while (!m_registry.empty()) {
        // The entry is taken off before its release runs, so any release sees a registry that no
        // longer holds it.
        RegistryEntry entry = std::move(m_registry.back());
        m_registry.pop_back();
        if (entry.release)
            entry.release();
        // The object is dropped after its callback while this context is still current, so GL
        // names it holds are deleted in their own context.
        entry.object.reset();
    }
    if (callersContext != m_context) {
        // Without a caller's context, this one is only unbound.
        if (callersContext != EGL_NO_CONTEXT)
            eglMakeCurrent(callersDisplay, callersDraw, callersRead, callersContext);
        else
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

std::shared_ptr<void> EAGLContext::findObject(const std::string& key, const std::type_info& type) const
{
    // A linear search; entries with a null object, which are the release callbacks, never match,
    // and only the first object under the key counts.
    for (const auto& entry : m_registry)
        if (entry.object && entry.key == key) {
            assert(*entry.type == type && "one registry key names one type");
            // Where the assert is compiled out, a type mismatch gives nullptr rather than a
            // pointer of the wrong type.
            return *entry.type == type ? entry.object : nullptr;
        }
    return nullptr;
}

void EAGLContext::addEntry(const std::string& key, std::shared_ptr<void> object, const std::type_info& type,
                           std::function<void()> release)
{
    // A replaced object goes only after the registry is whole again.
    std::shared_ptr<void> replaced;
    // Only object entries replace; callbacks, with null objects, are all appended. The new entry
    // goes to the end, so a re-registered key is released before everything registered earlier.
    if (object)
        for (auto it = m_registry.begin(); it != m_registry.end(); ++it)
            if (it->object && it->key == key) {
                replaced = std::move(it->object);
                m_registry.erase(it);
                break;
            }
    m_registry.push_back({ key, std::move(object), &type, std::move(release) });
}

void EAGLContext::addReleaseCallback(std::function<void()> callback)
{
    if (callback)
        addEntry(std::string(), nullptr, typeid(void), std::move(callback));
}

bool EAGLContext::setCurrentContext(const std::shared_ptr<EAGLContext>& context)
{
    // Releasing with nullptr unbinds on the calling thread's current display; when there is none,
    // nothing is unbound, ok stays true and only the tracked context is cleared.
    EGLDisplay display = context ? context->m_display : eglGetCurrentDisplay();
    bool ok = true;
    if (context)
        ok = eglMakeCurrent(display, context->m_surface, context->m_surface, context->m_context);
    else if (display != EGL_NO_DISPLAY)
        ok = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // On failure the tracked context stays as it was.
    if (ok)
        t_currentContext = context;
    return ok;
}

std::shared_ptr<EAGLContext> EAGLContext::currentContext() { return t_currentContext; }

bool EAGLContext::setDrawableSurface(void* eglSurface)
{
    // A configless context takes any surface of its display; EGL checks the pairing when the
    // two are bound together, so a current context is rebound now and a refusal changes nothing.
    if (eglGetCurrentContext() == m_context
        && !eglMakeCurrent(m_display, eglSurface, eglSurface, m_context)) {
        char message[96];
        std::snprintf(message, sizeof message, "eglMakeCurrent with a window surface failed: 0x%x", eglGetError());
        SystemLog::error("gl", message);
        return false;
    }
    // A context that is not current only records the surface; EGL checks it at the next
    // setCurrentContext.
    m_surface = eglSurface;
    return true;
}

// Asks EGL directly, so it also sees contexts made current outside setCurrentContext.
bool EAGLContext::hasCurrentContext() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

std::string EAGLContext::renderer() const
{
    // Queries whichever context is current, which need not be this one; a null answer gives an
    // empty string.
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : std::string();
}

} // namespace platform
