#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace platform {

// The GL context: an OpenGL ES context on Mesa through EGL. Headless work and the tests use a
// surfaceless context, which renders real pixels into framebuffer objects with llvmpipe. All GL
// work happens on the main thread with the one context current.
//
// GL names mean something only in the context that made them, so the rendering engine's shared
// GL objects and caches (the shared quads, the program cache, GL limits) are kept by the context
// in its registry rather than in statics: code finds them through the current context, and they
// are released with that context current just before it is destroyed. A context made later, or a
// window's context beside the headless one, starts with an empty registry. Main thread only, but
// for a context of a share group made for background work, which lives on its own thread.
class EAGLContext {
public:
    // A new OpenGL ES 2 context, or nullptr when EGL cannot make one (the reason is logged).
    static std::shared_ptr<EAGLContext> initWithAPI_ES2();
    // A new OpenGL ES 2 context on a window system's EGL display (the desktop window host's)
    // instead of the surfaceless one, so that it can also draw into that display's window
    // surfaces. The display must stay initialised while the context lives.
    static std::shared_ptr<EAGLContext> initWithAPI_ES2_display(void* eglDisplay);
    // A new OpenGL ES 2 context in the share group of `sharegroup` (on its display): textures,
    // buffers, shaders and programs made in either one are the same objects in both, while
    // framebuffers and program pipelines stay each context's own. It may be made current on
    // another thread than the first one's, which is what it is for: GL work off the main thread.
    // Its registry is its own. nullptr without a context to share with or when EGL refuses.
    static std::shared_ptr<EAGLContext> initWithAPI_ES2_sharegroup(const std::shared_ptr<EAGLContext>& sharegroup);
    ~EAGLContext();
    EAGLContext(const EAGLContext&) = delete;
    EAGLContext& operator=(const EAGLContext&) = delete;

    // Makes the context current on the calling thread (nullptr releases the current one).
    static bool setCurrentContext(const std::shared_ptr<EAGLContext>& context);
    static std::shared_ptr<EAGLContext> currentContext();
    // Whether any GL context is current on the calling thread, ours or not.
    static bool hasCurrentContext();

    // The window surface that is the default framebuffer (framebuffer 0) whenever this context is
    // made current; none (EGL_NO_SURFACE) by default, and everything draws into framebuffer
    // objects. A current context rebinds at once. The window host sets it and clears it before
    // the surface goes. False when EGL refuses the surface (the old one stays).
    bool setDrawableSurface(void* eglSurface);

    // The renderer's name as GL reports it ("llvmpipe (LLVM ...)").
    std::string renderer() const;

    // The current context's object registered under `key`, made by `make` (returning a
    // std::shared_ptr<T>) on first use. Without a current context nothing can be kept, and every
    // call makes a new object. One key always names one type.
    template<typename T, typename Make>
    static std::shared_ptr<T> currentContextObject(const std::string& key, Make&& make);

    // The object registered under `key`, or nullptr; a registered object of another type is a
    // programming error (asserted).
    template<typename T>
    std::shared_ptr<T> registeredObject(const std::string& key) const
    {
        return std::static_pointer_cast<T>(findObject(key, typeid(T)));
    }
    // Keeps the object until the context goes (replacing one under the same key). Objects are
    // released last-registered first, so one made from another goes before it.
    template<typename T>
    void registerObject(const std::string& key, std::shared_ptr<T> object)
    {
        addEntry(key, std::move(object), typeid(T), nullptr);
    }
    // Runs with the context current before it is destroyed, in the same last-first order.
    void addReleaseCallback(std::function<void()> callback);
    // Registered objects and callbacks not yet released.
    size_t registeredCount() const { return m_registry.size(); }

private:
    struct RegistryEntry {
        std::string key;
        std::shared_ptr<void> object;
        const std::type_info* type = nullptr;
        std::function<void()> release;
    };

    EAGLContext() = default;
    std::shared_ptr<void> findObject(const std::string& key, const std::type_info& type) const;
    void addEntry(const std::string& key, std::shared_ptr<void> object, const std::type_info& type,
                  std::function<void()> release);
    // Empties the registry with this context current, giving the caller's context back after.
    void releaseRegistry();

    static std::shared_ptr<EAGLContext> makeOnDisplay(void* eglDisplay, void* shareContext = nullptr);

    void* m_display = nullptr;
    void* m_context = nullptr;
    void* m_surface = nullptr; // EGL_NO_SURFACE unless a window host gave one
    std::vector<RegistryEntry> m_registry;
};

template<typename T, typename Make>
std::shared_ptr<T> EAGLContext::currentContextObject(const std::string& key, Make&& make)
{
    auto context = currentContext();
    if (!context)
        return make();
    if (auto object = context->registeredObject<T>(key))
        return object;
    std::shared_ptr<T> object = make();
    if (object)
        context->registerObject(key, object);
    return object;
}

} // namespace platform
