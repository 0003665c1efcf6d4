#include "DesktopWindowHost.h"

#include "CADisplayLink.h"
#include "CAEAGLLayer.h"
#include "Clock.h"
#include "DesktopDisplayScale.h"
#include "DesktopKeyInput.h"
#include "DesktopPenInput.h"
#include "DesktopTouchInput.h"
#include "EAGLContext.h"
#include "EAGLContextScope.h"
#include "FileURL.h"
#include "FreedMemory.h"
#include "Image.h"
#include "NSFileManager.h"
#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "RunLoop.h"
#include "SDLEventWaitSource.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIKeyInput.h"
#include "UIScreen.h"
#include "UIWindow.h"
#include "VisibleTextReport.h"
#include "WindowCompositor.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cairo.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view logCategory = "desktop";

DesktopWindowHost*& liveHost()
{
    static DesktopWindowHost* host = nullptr;
    return host;
}

// The thread the host was made on, the program's main thread.
pthread_t& hostThread()
{
    static pthread_t thread {};
    return thread;
}

// The X library calls this when a connection to the server breaks, on the thread that met it,
// and ends the process once it returns (unless the connection's exit handler, below, returns).
// The main thread keeps the user's work through the host's handler, which ends the process; any
// other thread (SDL's wake-up of the event wait, the frame putter) stops where it is and leaves
// the end to the main thread, which meets the broken connection at its next event wait at the
// latest.
int xConnectionBroke(Display* display)
{
    static std::atomic<bool> reported { false };
    if (!reported.exchange(true))
        SystemLog::error(logCategory, "the connection to the X server ", DisplayString(display), " broke");
    if (pthread_equal(pthread_self(), hostThread())) {
        static bool handled = false;
        if (!std::exchange(handled, true)) {
            DesktopWindowHost* host = liveHost();
            if (!host || !host->hasDisplayLostHandler())
                _exit(1);
            // Its handler ends the process, or returns to let an end under way go on.
            host->displayWasLost();
        }
        // The call that met a connection of the host's fails, and what called it goes on.
        return 0;
    }
    for (;;)
        ::pause();
}

// Keeps the process when a connection of the host's has broken: the call that met it fails and
// the main thread carries on with the end.
void keepProcessAfterXConnectionBroke(Display*, void*) {}

std::string eglErrorText(const char* what)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s failed: 0x%x", what, eglGetError());
    return text;
}

// The config whose X visual is the window's: EGL refuses (or draws wrongly into) a window
// surface whose config belongs to another visual. Of those, one that can keep the back buffer
// through a swap, so that a frame draws only what changed.
EGLConfig configForVisual(EGLDisplay display, VisualID visual)
{
    const EGLint attributes[] = { EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE };
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count) || count <= 0)
        return nullptr;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    if (!eglChooseConfig(display, attributes, configs.data(), count, &count))
        return nullptr;
    EGLConfig found = nullptr;
    for (EGLint i = 0; i < count; ++i) {
        EGLint id = 0, surfaceType = 0;
        if (!eglGetConfigAttrib(display, configs[size_t(i)], EGL_NATIVE_VISUAL_ID, &id) || VisualID(id) != visual)
            continue;
        if (eglGetConfigAttrib(display, configs[size_t(i)], EGL_SURFACE_TYPE, &surfaceType)
            && (surfaceType & EGL_SWAP_BEHAVIOR_PRESERVED_BIT))
            return configs[size_t(i)];
        if (!found)
            found = configs[size_t(i)];
    }
    return found;
}

bool hasExtension(const char* extensions, std::string_view name)
{
    for (std::string_view all = extensions ? extensions : ""; !all.empty();) {
        const size_t end = all.find(' ');
        if (all.substr(0, end) == name)
            return true;
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    }
    return false;
}

// Whole pixels, clipped to the drawable; empty when nothing is left.
CGRect wholePixels(CGRect r, CGSize drawable)
{
    const double x0 = std::clamp(std::floor(r.minX()), 0.0, drawable.width);
    const double y0 = std::clamp(std::floor(r.minY()), 0.0, drawable.height);
    const double x1 = std::clamp(std::ceil(r.maxX()), 0.0, drawable.width);
    const double y1 = std::clamp(std::ceil(r.maxY()), 0.0, drawable.height);
    return CGRectMake(x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0));
}

// More boxes than this are drawn as their bounding box: each box draws every layer again.
constexpr size_t maximumDrawnRegions = 8;
// The oldest back buffer whose missing frames are redrawn rather than the whole window.
constexpr size_t keptDamageFrames = 4;

// X reports failures asynchronously and by default ends the process; a read-back of a window
// that the server refuses is an answer of "nothing", not a crash.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Ctrl+Q, by the letter the user's layout puts on the key, as desktop programs take it.
bool isQuitKey(int32_t keycode, uint16_t modifiers)
{
    return keyModifierFlagsForSDLModifiers(modifiers) == UIKeyModifierControl && keyInputForSDLKeycode(keycode) == "q";
}

// x * y / 255 rounded to the nearest, as an 8-bit blend computes it.
inline uint32_t multiplyChannels(uint32_t x, uint32_t y)
{
    const uint32_t t = x * y + 0x80;
    return (t + (t >> 8)) >> 8;
}

// The pixels GL composites over `area` (drawable pixels, whole, inside the backing's frame) when
// every layer there is one colour: black, each such layer's colour where its frame holds the pixel
// centres, then the backing (premultiplied 0xAARRGGBB words, as cairo keeps them) over that. The
// rows go to `out` as 0x00RRGGBB words, top row first.
void compositeOverSolidLayers(const unsigned char* backing, int stride, CGRect backingFrame, CGRect area,
                              const std::vector<WindowCompositor::Layer>& layers, uint32_t* out)
{
    const int x0 = int(area.minX()), y0 = int(area.minY()), w = int(area.width()), h = int(area.height());
    // A layer's pixels, as the rasteriser picks them: those whose centres lie inside its frame.
    auto first = [](double edge) { return int(std::ceil(edge - 0.5)); };
    for (int row = 0; row < h; ++row) {
        uint32_t* line = out + size_t(row) * size_t(w);
        std::fill_n(line, w, 0u);
        const int y = y0 + row;
        for (const WindowCompositor::Layer& layer : layers) {
            if (!layer.solidColor || layer.frame.isEmpty() || y < first(layer.frame.minY()) || y >= first(layer.frame.maxY()))
                continue;
            const int from = std::max(x0, first(layer.frame.minX())), to = std::min(x0 + w, first(layer.frame.maxX()));
            const CAEAGLLayer::SolidColor c = *layer.solidColor;
            if (from < to)
                std::fill(line + (from - x0), line + (to - x0), (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue);
        }
        const auto* source = reinterpret_cast<const uint32_t*>(backing + size_t(y - int(backingFrame.minY())) * size_t(stride))
            + (x0 - int(backingFrame.minX()));
        for (int i = 0; i < w; ++i) {
            const uint32_t s = source[i], alpha = s >> 24;
            if (alpha == 255) {
                line[i] = s & 0xffffff;
            } else if (alpha != 0 || (s & 0xffffff)) {
                const uint32_t d = line[i], rest = 255 - alpha;
                uint32_t result = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t channel = ((s >> shift) & 0xff) + multiplyChannels((d >> shift) & 0xff, rest);
                    result |= std::min(channel, 255u) << shift;
                }
                line[i] = result;
            }
        }
    }
}

int channelShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The rows of a frame's RGBA pixels as 32-bit pixels of the window's visual, top row first.
void toWindowPixels(const uint8_t* rgba, int32_t width, int32_t height, bool bottomRowFirst, const int shifts[3],
                    std::vector<uint32_t>& pixels)
{
    pixels.resize(size_t(width) * size_t(height));
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* in = rgba + size_t(bottomRowFirst ? height - 1 - row : row) * size_t(width) * 4;
        uint32_t* out = pixels.data() + size_t(row) * size_t(width);
        for (int32_t i = 0; i < width; ++i, in += 4)
            out[i] = (uint32_t(in[0]) << shifts[0]) | (uint32_t(in[1]) << shifts[1]) | (uint32_t(in[2]) << shifts[2]);
    }
}

bool putPixels(Display* display, Visual* visual, Window window, GC gc, std::vector<uint32_t>& pixels, int32_t x, int32_t y,
               int32_t width, int32_t height)
{
    XImage* image = XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), unsigned(width),
                                 unsigned(height), 32, 0);
    if (!image)
        return false;
    XPutImage(display, window, gc, image, 0, 0, x, y, unsigned(width), unsigned(height));
    image->data = nullptr; // the caller's buffer
    XDestroyImage(image);
    return true;
}

} // namespace

// Puts frames drawn into the host's framebuffer into the window on a thread of its own, once the
// driver has drawn them, so that the main thread goes on with events and timers meanwhile. The
// thread reads the frame through a GL context of the window's share group and puts it through an
// X connection of its own: the software driver waits for everything queued in a context before a
// read of a texture that was drawn into, so a read on the main thread would also wait for the
// canvas's next frame, queued while this one was being drawn.
class DesktopWindowHost::FramePutter {
public:
    struct Job {
        void* sync = nullptr; // EGLSyncKHR after the frame's drawing
        GLuint texture = 0;
        int32_t textureHeight = 0;
        std::vector<CGRect> rects;
    };

    static std::unique_ptr<FramePutter> create(EGLDisplay eglDisplay, const char* extensions,
                                               const std::shared_ptr<EAGLContext>& sharegroup, Display* display,
                                               Window window, const int shifts[3])
    {
        if (!hasExtension(extensions, "EGL_KHR_fence_sync"))
            return nullptr;
        std::unique_ptr<FramePutter> putter(new FramePutter);
        putter->m_eglDisplay = eglDisplay;
        putter->m_create = reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR"));
        putter->m_destroy = reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"));
        putter->m_wait = reinterpret_cast<PFNEGLCLIENTWAITSYNCKHRPROC>(eglGetProcAddress("eglClientWaitSyncKHR"));
        if (!putter->m_create || !putter->m_destroy || !putter->m_wait)
            return nullptr;
        auto context = EAGLContext::initWithAPI_ES2_sharegroup(sharegroup);
        if (!context)
            return nullptr;
        putter->m_display = XOpenDisplay(DisplayString(display));
        if (!putter->m_display)
            return nullptr;
        XSetIOErrorExitHandler(putter->m_display, keepProcessAfterXConnectionBroke, nullptr);
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(putter->m_display, window, &attributes) || !attributes.visual) {
            XCloseDisplay(putter->m_display);
            return nullptr;
        }
        putter->m_visual = attributes.visual;
        putter->m_window = window;
        putter->m_gc = XCreateGC(putter->m_display, window, 0, nullptr);
        std::copy(shifts, shifts + 3, putter->m_shifts);
        putter->m_thread = std::thread([raw = putter.get(), context = std::move(context)]() mutable { raw->run(std::move(context)); });
        return putter;
    }

    ~FramePutter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_job.sync)
            m_destroy(m_eglDisplay, m_job.sync);
        if (m_gc)
            XFreeGC(m_display, m_gc);
        if (m_display)
            XCloseDisplay(m_display);
    }

    // A fence after the current context's commands so far, which are flushed to the driver.
    void* insertFence()
    {
        EGLSyncKHR sync = m_create(m_eglDisplay, EGL_SYNC_FENCE_KHR, nullptr);
        glFlush();
        return sync == EGL_NO_SYNC_KHR ? nullptr : sync;
    }
    // Puts the frame into the window once its fence has signalled; `done` runs on the thread then.
    void start(Job job, std::function<void()> done)
    {
        {
            std::lock_guard lock(m_mutex);
            m_job = std::move(job);
            m_jobDone = false;
            m_done = std::move(done);
        }
        m_changed.notify_all();
    }
    // Waits until the frame started last is in the window; false when it could not be put.
    bool finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_jobDone; });
        if (m_job.sync)
            m_destroy(m_eglDisplay, std::exchange(m_job.sync, nullptr));
        return m_jobPut;
    }

private:
    FramePutter() = default;
    static constexpr int32_t putBandRows = 64;

    void run(std::shared_ptr<EAGLContext> context)
    {
        const bool current = EAGLContext::setCurrentContext(context);
        GLuint framebuffer = 0;
        if (current)
            glGenFramebuffers(1, &framebuffer);
        std::vector<uint8_t> rgba;
        std::vector<uint32_t> pixels;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [&] { return m_stop || (m_job.sync && !m_jobDone); });
            if (!m_job.sync || m_jobDone)
                break; // stopped with no frame left to put
            const Job job = m_job;
            lock.unlock();
            m_wait(m_eglDisplay, job.sync, 0, EGL_FOREVER_KHR);
            bool put = current;
            // A job without rectangles only waits for the fence.
            if (current && !job.rects.empty()) {
                glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, job.texture, 0);
                for (const CGRect& r : job.rects) {
                    const int32_t x = int32_t(r.minX()), y = int32_t(r.minY()), w = int32_t(r.width()), h = int32_t(r.height());
                    // A band of rows at a time: the rows read and made stay few and warm, where a
                    // window's worth each would be fresh memory at its first put and at every
                    // larger size after.
                    for (int32_t top = y; w > 0 && top < y + h; top += putBandRows) {
                        const int32_t rows = std::min(putBandRows, y + h - top);
                        rgba.resize(size_t(w) * size_t(rows) * 4);
                        glReadPixels(x, job.textureHeight - top - rows, w, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
                        toWindowPixels(rgba.data(), w, rows, true, m_shifts, pixels);
                        put = putPixels(m_display, m_visual, m_window, m_gc, pixels, x, top, w, rows) && put;
                    }
                }
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
                // Handled by the server before anything the main thread's connection sends next.
                XSync(m_display, False);
            }
            lock.lock();
            m_jobDone = true;
            m_jobPut = put;
            std::function<void()> done = std::move(m_done);
            m_changed.notify_all();
            lock.unlock();
            if (done)
                done();
            lock.lock();
        }
        lock.unlock();
        if (current) {
            glDeleteFramebuffers(1, &framebuffer);
            EAGLContext::setCurrentContext(nullptr);
        }
        context.reset();
    }

    EGLDisplay m_eglDisplay = nullptr;
    PFNEGLCREATESYNCKHRPROC m_create = nullptr;
    PFNEGLDESTROYSYNCKHRPROC m_destroy = nullptr;
    PFNEGLCLIENTWAITSYNCKHRPROC m_wait = nullptr;
    Display* m_display = nullptr;
    Visual* m_visual = nullptr;
    Window m_window = 0;
    GC m_gc = nullptr;
    int m_shifts[3] = {};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Job m_job;
    bool m_jobDone = true;
    bool m_jobPut = true;
    bool m_stop = false;
    std::function<void()> m_done;
    std::thread m_thread;
};

bool DesktopWindowHost::showMessage(const std::string& title, const std::string& text)
{
    // SDL shows it without being set up, on a display connection of its own.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return false;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title.c_str(), text.c_str(), nullptr) == 0;
}

std::unique_ptr<DesktopWindowHost> DesktopWindowHost::create(const Options& options)
{
    if (liveHost()) {
        SystemLog::error(logCategory, "a window host exists already");
        return nullptr;
    }
    std::unique_ptr<DesktopWindowHost> host(new DesktopWindowHost);
    liveHost() = host.get();
    if (!host->setUp(options))
        return nullptr;
    return host;
}

bool DesktopWindowHost::setUp(const Options& options)
{
    m_extraScale = std::isfinite(options.extraScale) && options.extraScale > 0 ? options.extraScale : 1;

    // The window's surface is made by EGL on the X display, so SDL must use X11 (under Wayland
    // too, through its X server). SDL turns touches into mouse events and back unless told not
    // to; the touch input takes each from its own source.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SystemLog::error(logCategory, "no window system: ", SDL_GetError());
        return false;
    }
    m_sdlStarted = true;

    const int width = std::max(1, int(std::lround(options.sizeInPoints.width * m_extraScale)));
    const int height = std::max(1, int(std::lround(options.sizeInPoints.height * m_extraScale)));
    const int x = options.position ? int(std::lround(options.position->x)) : int(SDL_WINDOWPOS_UNDEFINED);
    const int y = options.position ? int(std::lround(options.position->y)) : int(SDL_WINDOWPOS_UNDEFINED);
    m_window = SDL_CreateWindow(options.title.c_str(), x, y, width, height, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!m_window) {
        SystemLog::error(logCategory, "cannot make the window: ", SDL_GetError());
        return false;
    }
    if (options.minimumSizeInPoints.width > 0 && options.minimumSizeInPoints.height > 0)
        SDL_SetWindowMinimumSize(m_window, std::max(1, int(std::lround(options.minimumSizeInPoints.width * m_extraScale))),
                                 std::max(1, int(std::lround(options.minimumSizeInPoints.height * m_extraScale))));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(m_window, &info) || info.subsystem != SDL_SYSWM_X11) {
        SystemLog::error(logCategory, "the window is not an X11 window");
        return false;
    }
    Display* x11Display = info.info.x11.display;
    m_x11Display = x11Display;
    hostThread() = pthread_self();
    XSetIOErrorHandler(xConnectionBroke);
    XSetIOErrorExitHandler(x11Display, keepProcessAfterXConnectionBroke, nullptr);
    m_x11Window = info.info.x11.window;
    int randrEvents = 0, randrErrors = 0;
    m_hasRandR = XRRQueryExtension(x11Display, &randrEvents, &randrErrors) != 0;
    readDisplayRotation();
    if (options.followDesktopScale) {
        // The resources are those of this display, so the window is made first and sized again
        // while it is still hidden.
        m_extraScale = DesktopDisplayScale::scale(std::getenv(DesktopDisplayScale::environmentVariable),
                                                  XResourceManagerString(x11Display));
        SystemLog::info(logCategory, "drawing at ", std::to_string(m_extraScale), " pixels per point");
        setSizeInPoints(options.sizeInPoints);
    }

    EGLDisplay display = EGL_NO_DISPLAY;
    auto getPlatformDisplay
        = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay)
        display = getPlatformDisplay(EGL_PLATFORM_X11_KHR, x11Display, nullptr);
    if (display == EGL_NO_DISPLAY)
        display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x11Display));
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        SystemLog::error(logCategory, eglErrorText("EGL on the X display"));
        return false;
    }
    m_eglDisplay = display;

    XWindowAttributes attributes {};
    XGetWindowAttributes(x11Display, Window(m_x11Window), &attributes);
    EGLConfig config = configForVisual(display, XVisualIDFromVisual(attributes.visual));
    if (!config) {
        SystemLog::error(logCategory, "no EGL config for the window's visual");
        return false;
    }
    EGLSurface surface = eglCreateWindowSurface(display, config, EGLNativeWindowType(m_x11Window), nullptr);
    if (surface == EGL_NO_SURFACE) {
        SystemLog::error(logCategory, eglErrorText("eglCreateWindowSurface"));
        return false;
    }
    m_eglSurface = surface;
    // Keeping the back buffer: the buffer's age where the EGL tells it (no copy at the swap),
    // else a preserved swap where the config allows one; else every frame is drawn whole.
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    EGLint surfaceType = 0;
    if (hasExtension(extensions, "EGL_EXT_buffer_age")) {
        m_backBufferKept = BackBufferKept::ByAge;
    } else if (eglGetConfigAttrib(display, config, EGL_SURFACE_TYPE, &surfaceType)
               && (surfaceType & EGL_SWAP_BEHAVIOR_PRESERVED_BIT)
               && eglSurfaceAttrib(display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED)) {
        EGLint behaviour = 0;
        if (eglQuerySurface(display, surface, EGL_SWAP_BEHAVIOR, &behaviour) && behaviour == EGL_BUFFER_PRESERVED)
            m_backBufferKept = BackBufferKept::Preserved;
    }
    if (hasExtension(extensions, "EGL_KHR_swap_buffers_with_damage"))
        m_swapBuffersWithDamage = reinterpret_cast<void*>(eglGetProcAddress("eglSwapBuffersWithDamageKHR"));
    else if (hasExtension(extensions, "EGL_EXT_swap_buffers_with_damage"))
        m_swapBuffersWithDamage = reinterpret_cast<void*>(eglGetProcAddress("eglSwapBuffersWithDamageEXT"));

    m_context = EAGLContext::initWithAPI_ES2_display(display);
    if (!m_context || !m_context->setDrawableSurface(surface) || !EAGLContext::setCurrentContext(m_context)) {
        SystemLog::error(logCategory, "cannot make the window's GL context");
        return false;
    }
    m_compositor = WindowCompositor::create();
    if (!m_compositor)
        return false;
    choosePresentation();
    if (m_backBufferKept == BackBufferKept::OwnFramebuffer) {
        // Its context, thread and X connection are made once the first frame is on screen, which
        // the launch does not wait for; frames until then are put into the window at once.
        runAfterNextFrame([this] {
            if (liveHost() != this || m_framePutter)
                return;
            m_framePutter = FramePutter::create(m_eglDisplay, eglQueryString(m_eglDisplay, EGL_EXTENSIONS), m_context,
                                                static_cast<Display*>(m_x11Display), Window(m_x11Window), m_putShifts);
            // Its rows are the thread's from now on, but for a frame drawn and put at once.
            if (m_framePutter) {
                m_putRGBA = {};
                m_putPixels = {};
            }
        });
    }

    m_input = std::make_unique<DesktopTouchInput>();
    m_pen = DesktopPenInput::create(m_x11Display, m_x11Window, *m_input);
    if (m_pen)
        m_pen->setBarrelButtonHandler([this] {
            if (m_barrelButtonHandler)
                m_barrelButtonHandler();
        });
    m_waitSource = std::make_shared<SDLEventWaitSource>([this](const SDL_Event& event) { handleEvent(event); },
                                                        [this] { endOfEventBatch(); });
    RunLoop::main().setWaitSource(m_waitSource);
    m_keyWindowObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        UIWindow::UIWindowDidBecomeKeyNotification, nullptr, [this](const NSNotification&) { requestFrame(); });
    // SDL starts with text input on (an input method may be listening); it runs only while a text
    // input is first responder, so that typing elsewhere reaches the key commands alone.
    updateTextInput();
    m_keyboardShowObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        UIKeyboardWillShowNotification, nullptr, [this](const NSNotification&) { updateTextInput(); });
    m_keyboardHideObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        UIKeyboardWillHideNotification, nullptr, [this](const NSNotification&) {
            // A key that moves editing to another input (Tab) ends one input's editing before the
            // next begins: stopping SDL's text input between them would drop the text already
            // queued behind the key ("to", Tab, "cc" typed at once). The key's end decides.
            if (!m_handlingKey)
                updateTextInput();
        });
    m_arrowCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    m_busyCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAITARROW);
    m_networkActivityObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        UIApplication::UIApplicationNetworkActivityIndicatorDidChangeNotification, nullptr,
        [this](const NSNotification&) { updateCursor(); });
    updateCursor();

    updateScreen();
    requestFrame();
    return true;
}

DesktopWindowHost::~DesktopWindowHost()
{
    if (liveHost() == this)
        liveHost() = nullptr;
    // What this window took to present says nothing of whatever shows frames next.
    CADisplayLink::forgetPresentationDelays();
    m_keyWindowObserver.reset();
    m_keyboardShowObserver.reset();
    m_keyboardHideObserver.reset();
    m_networkActivityObserver.reset();
    if (m_waitSource) {
        m_waitSource->close();
        RunLoop::main().setWaitSource(nullptr);
    }
    m_pen.reset();
    m_input.reset();
    // A putter whose thread met the display's end stays stopped there for good: it is left as it is.
    if (m_displayLost)
        (void)m_framePutter.release();
    if (m_framePutter && (m_pendingPresent || m_layerDrawingWait)) {
        m_framePutter->finish();
        m_pendingPresent.reset();
        m_layerDrawingWait.reset();
    }
    m_framePutter.reset();
    for (const ShownLayer& shown : m_shownLayers) {
        if (auto layer = shown.layer.lock())
            layer->setShownByHost(false);
    }
    if (auto window = m_shownWindow.lock()) {
        window->setDisplayRequestHandler(nullptr);
        window->setExternalContentCompositedByHost(false);
        window->setNeedsDisplayAll();
    }
    if (m_context) {
        {
            EAGLContextScope scope(m_context);
            m_imageTextures.clear();
            m_compositor.reset();
            m_context->setDrawableSurface(nullptr);
        }
        // The window's context was the program's: it is current no longer.
        if (EAGLContext::currentContext() == m_context)
            EAGLContext::setCurrentContext(nullptr);
        if (m_context.use_count() > 1)
            SystemLog::error(logCategory, "the window's GL context outlives the window host");
        m_context.reset();
    }
    if (m_putGC)
        XFreeGC(static_cast<Display*>(m_x11Display), static_cast<GC>(m_putGC));
    if (m_eglSurface)
        eglDestroySurface(m_eglDisplay, m_eglSurface);
    // The EGL display is left initialised: Mesa's eglTerminate frees only part of the driver's
    // state (the rest then shows as leaked), while an initialised display is left alone at exit,
    // after its X connection has gone with SDL below.
    if (m_arrowCursor || m_busyCursor)
        SDL_SetCursor(SDL_GetDefaultCursor());
    if (m_arrowCursor)
        SDL_FreeCursor(m_arrowCursor);
    if (m_busyCursor)
        SDL_FreeCursor(m_busyCursor);
    if (m_window)
        SDL_DestroyWindow(m_window);
    if (m_sdlStarted)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void DesktopWindowHost::updateCursor()
{
    m_showsBusyCursor = UIApplication::sharedApplication().isNetworkActivityIndicatorVisible();
    if (SDL_Cursor* cursor = m_showsBusyCursor ? m_busyCursor : m_arrowCursor)
        SDL_SetCursor(cursor);
}

void DesktopWindowHost::show()
{
    SDL_ShowWindow(m_window);
    UIApplication::sharedApplication().enterForeground();
    m_needsPresent = true;
    requestFrame();
}

void DesktopWindowHost::raiseWindow()
{
    if (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED)
        SDL_RestoreWindow(m_window);
    SDL_RaiseWindow(m_window);
}

void DesktopWindowHost::setPencilBarrelButtonHandler(std::function<void()> handler)
{
    m_barrelButtonHandler = std::move(handler);
}

void DesktopWindowHost::run() { RunLoop::main().run(); }

void DesktopWindowHost::setDisplayLostHandler(std::function<void()> handler) { m_displayLostHandler = std::move(handler); }

void DesktopWindowHost::displayWasLost()
{
    if (m_displayLost)
        return;
    m_displayLost = true;
    SystemLog::notice(logCategory, "the window's display is gone");
    // Posts wake the run loop without SDL from now on, and its waits no longer enter SDL.
    if (m_waitSource) {
        m_waitSource->close();
        RunLoop::main().setWaitSource(nullptr);
    }
    if (m_input)
        m_input->cancelAll();
    if (m_displayLostHandler)
        m_displayLostHandler();
}

bool DesktopWindowHost::processEvents()
{
    const bool any = handOnEvents();
    // A frame held back for its layers' drawing or for the frame before it is drawn now, as a
    // caller that turns the loop by hand expects to find it.
    while (m_layerDrawingWait || (m_frameDeferred && m_pendingPresent)) {
        finishWaitForLayerDrawing();
        finishPendingPresent();
        RunLoop::main().runUntilIdle();
    }
    return any;
}

bool DesktopWindowHost::handOnEvents()
{
    const bool any = m_waitSource->dispatchPendingEvents();
    RunLoop::main().runUntilIdle();
    return any;
}

bool DesktopWindowHost::waitForEvents(double seconds)
{
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_FALSE)
        SDL_WaitEventTimeout(nullptr, std::max(0, int(std::ceil(seconds * 1000))));
    return handOnEvents();
}

uint32_t DesktopWindowHost::sdlWindowID() const { return SDL_GetWindowID(m_window); }

CGSize DesktopWindowHost::windowSize() const
{
    int w = 0, h = 0;
    SDL_GetWindowSize(m_window, &w, &h);
    return { CGFloat(w), CGFloat(h) };
}

CGSize DesktopWindowHost::drawableSize() const
{
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(m_window, &w, &h);
    return { CGFloat(w), CGFloat(h) };
}

CGRect DesktopWindowHost::windowFrameInPoints() const
{
    int x = 0, y = 0;
    SDL_GetWindowPosition(m_window, &x, &y);
    // A window manager places a new window's frame, title bar included, where it is asked to,
    // while the position read back is that of the window's contents: without the borders, the
    // window would come back lower and further right at every start.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) == 0) {
        x -= left;
        y -= top;
    }
    const CGSize size = windowSize();
    return CGRectMake(x, y, size.width / m_extraScale, size.height / m_extraScale);
}

void DesktopWindowHost::setSizeInPoints(CGSize size)
{
    SDL_SetWindowSize(m_window, std::max(1, int(std::lround(size.width * m_extraScale))),
                      std::max(1, int(std::lround(size.height * m_extraScale))));
}

// Events --------------------------------------------------------------------------------------

void DesktopWindowHost::updateTextInput()
{
    const bool typing = textInputIsFirstResponder();
    if (typing && !SDL_IsTextInputActive())
        SDL_StartTextInput();
    else if (!typing && SDL_IsTextInputActive())
        SDL_StopTextInput();
}

void DesktopWindowHost::handleEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        requestClose();
        return;
    case SDL_WINDOWEVENT:
        if (event.window.windowID == sdlWindowID())
            handleWindowEvent(event.window.event);
        return;
    case SDL_DISPLAYEVENT:
        if (event.display.event == SDL_DISPLAYEVENT_ORIENTATION)
            displayDidRotate();
        return;
    case SDL_SYSWMEVENT:
        if (m_pen) {
            if (auto window = shownWindow())
                m_input->setWindow(window);
            // X pixels are SDL's window units here.
            m_pen->dispatchDecodedEvents(1 / m_extraScale);
        }
        return;
    case SDL_DROPFILE:
        if (event.drop.file) {
            std::string path = event.drop.file;
            SDL_free(event.drop.file);
            if (!path.empty() && path.front() == '/')
                UIApplication::sharedApplication().openURL_options(fileURLWithPath(path));
        }
        return;
    case SDL_DROPTEXT:
        SDL_free(event.drop.file);
        return;
    case SDL_TEXTINPUT:
        if (event.text.windowID == sdlWindowID())
            sendTextToTextInput(event.text.text);
        return;
    case SDL_KEYDOWN:
        // Ctrl+Q quits as closing the window does, whatever has the keys.
        if (event.key.windowID == sdlWindowID() && isQuitKey(event.key.keysym.sym, event.key.keysym.mod)) {
            requestClose();
            return;
        }
        // Repeats of a held key are offered too, as the platform does; while a text input is
        // first responder the keys are its own.
        if (event.key.windowID == sdlWindowID()) {
            m_handlingKey = true;
            const bool typed = sendKeyToTextInput(event.key.keysym.sym, event.key.keysym.mod);
            m_handlingKey = false;
            updateTextInput();
            if (!typed) {
                const std::string input = keyInputForSDLKeycode(event.key.keysym.sym);
                if (!input.empty())
                    UIApplication::sharedApplication().sendKeyInput(input,
                                                                    keyModifierFlagsForSDLModifiers(event.key.keysym.mod));
            }
        }
        return;
    default:
        if (auto window = shownWindow())
            m_input->setWindow(window);
        m_input->handleEvent(event);
        return;
    }
}

void DesktopWindowHost::handleWindowEvent(uint8_t windowEvent)
{
    UIApplication& application = UIApplication::sharedApplication();
    switch (windowEvent) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED:
        scheduleScreenUpdate();
        return;
    case SDL_WINDOWEVENT_EXPOSED:
        m_needsPresent = true;
        requestFrame();
        return;
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN:
        m_input->cancelAll();
        application.enterBackground();
        return;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
        if (application.applicationState() == UIApplicationState::Background)
            application.enterForeground();
        m_needsPresent = true;
        requestFrame();
        return;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // A button released after the focus has gone is never reported: the touches it holds
        // down would stay down.
        m_input->cancelAll();
        return;
    case SDL_WINDOWEVENT_CLOSE:
        requestClose();
        return;
    default:
        return;
    }
}

void DesktopWindowHost::endOfEventBatch() { m_input->flush(); }

void DesktopWindowHost::requestClose()
{
    if (!m_terminated && m_closeRequestHandler && !m_closeRequestHandler())
        return;
    closeWindow();
}

void DesktopWindowHost::closeWindow()
{
    m_closeRequested = true;
    if (!m_terminated) {
        m_terminated = true;
        m_input->cancelAll();
        UIApplication::sharedApplication().terminate();
    }
    RunLoop::main().stop();
}

void DesktopWindowHost::scheduleScreenUpdate()
{
    // A drag of the window's edge sends a stream of sizes: the screen takes the last one once
    // the batch has been handed on, so the editor makes one transition and not a thousand.
    if (m_screenUpdateScheduled)
        return;
    m_screenUpdateScheduled = true;
    RunLoop::main().post([this] {
        if (liveHost() != this)
            return;
        m_screenUpdateScheduled = false;
        updateScreen();
    });
}

void DesktopWindowHost::displayDidRotate()
{
    // The window manager gives a maximised window the display's new shape a moment later: that
    // change of size is the rotation, animated as the tablet turns its interface.
    m_displayRotationPending = true;
    const uint64_t rotation = ++m_displayRotations;
    RunLoop::main().postAfter(displayRotationWindow, [this, rotation] {
        if (liveHost() == this && m_displayRotations == rotation)
            m_displayRotationPending = false;
    });
    scheduleScreenUpdate();
}

bool DesktopWindowHost::readDisplayRotation()
{
    if (!m_x11Display || !m_hasRandR)
        return false;
    Display* display = static_cast<Display*>(m_x11Display);
    Rotation current = 0;
    XRRRotations(display, DefaultScreen(display), &current);
    const int rotation = int(current) & 0xf;
    const bool turned = m_displayRotation != 0 && rotation != m_displayRotation;
    m_displayRotation = rotation;
    return turned;
}

void DesktopWindowHost::updateScreen()
{
    const CGSize window = windowSize();
    const CGSize drawable = drawableSize();
    if (window.width <= 0 || window.height <= 0 || drawable.width <= 0 || drawable.height <= 0)
        return;
    // Pixels per window unit: above 1 on a high-density display where the window system works
    // in units larger than a pixel.
    const double density = drawable.width / window.width;
    const double scale = density * m_extraScale;
    const CGSize points { window.width / m_extraScale, window.height / m_extraScale };
    UIScreen& screen = UIScreen::mainScreen();
    if (screen.scale() != scale)
        screen.setScale(scale);
    const CGRect bounds { { 0, 0 }, points };
    if (readDisplayRotation())
        displayDidRotate();
    if (!(screen.bounds() == bounds)) {
        const double duration = m_displayRotationPending ? displayRotationDuration : 0;
        m_displayRotationPending = false;
        screen.resizeTo(bounds, duration);
    }
    m_input->setGeometry(1 / m_extraScale, points);
    m_needsPresent = true;
    // A frame asked for before the new size (the window system's expose of it) would come ahead
    // of what the transition's completion draws, the canvas at its new size: it would show the
    // canvas's storage as just made, and the frame that shows the canvas drawn would be a second
    // composite and put of the whole window. It is asked for again, after the completion.
    m_frameRequested = false;
    requestFrame();
}

// Frames --------------------------------------------------------------------------------------

void DesktopWindowHost::requestFrame()
{
    if (m_frameRequested)
        return;
    m_frameRequested = true;
    if (!m_frameRequestedAt)
        m_frameRequestedAt = Clock::current()->uptime();
    const uint64_t request = ++m_frameRequests;
    RunLoop::main().post([this, request] {
        // The host may have gone with the post still queued; the live host is asked instead.
        if (liveHost() == this && request == m_frameRequests)
            displayFrame(true);
    });
}

std::shared_ptr<UIWindow> DesktopWindowHost::shownWindow()
{
    auto window = UIWindow::keyWindow();
    auto shown = m_shownWindow.lock();
    if (window == shown)
        return window;
    if (shown) {
        shown->setDisplayRequestHandler(nullptr);
        shown->setExternalContentCompositedByHost(false);
        shown->setNeedsDisplayAll();
    }
    m_shownWindow = window;
    m_input->setWindow(window);
    if (window) {
        window->setExternalContentCompositedByHost(true);
        window->setDisplayRequestHandler([this] { requestFrame(); });
        window->setNeedsDisplayAll();
    }
    m_needsPresent = true;
    return window;
}

bool DesktopWindowHost::displayFrameIfNeeded() { return displayFrame(false); }

bool DesktopWindowHost::displayFrame(bool async)
{
    m_frameRequested = false;
    if (m_displayLost)
        return false;
    // A frame that comes while the one before is still being drawn by the driver is asked for
    // again once that one is in the window: frames do not pile up in the driver, and the run
    // loop goes on meanwhile instead of waiting here.
    if (async && (m_pendingPresent || m_layerDrawingWait)) {
        m_frameDeferred = true;
        return false;
    }
    finishPendingPresent();
    finishWaitForLayerDrawing();
    auto window = shownWindow();
    if (async && !std::exchange(m_layerDrawingDone, false) && startWaitForLayerDrawing(window.get()))
        return false;
    m_layerDrawingDone = false;
    const std::optional<double> requestedAt = std::exchange(m_frameRequestedAt, std::nullopt);
    const bool uiDrawn = window && window->displayIfNeeded();
    // The canvas draws with the window's context, which is then current already; a test or the
    // headless side may have another one current, which it finds again after the frame.
    EAGLContextScope contextScope(m_context);
    FrameContent content = gatherContent(window.get(), uiDrawn);
    const bool layersChanged = noteShownLayers(content);
    if (!uiDrawn && !layersChanged && !content.imagesChanged && !m_needsPresent)
        return false;
    m_frameBeingDrawn = ShownFrame { false, requestedAt, {} };
    for (const ShownLayer& shown : m_shownLayers)
        m_frameBeingDrawn.layers.emplace_back(shown.layer, shown.presentedFrames);
    drawAndPresent(window.get(), content, async);
    if (uiDrawn && window)
        reportVisibleText(*window);
    return true;
}

DesktopWindowHost::FrameContent DesktopWindowHost::gatherContent(const UIWindow* window, bool uiDrawn)
{
    FrameContent content;
    decltype(m_imageTextures) imageTextures;
    if (window) {
        const double scale = UIScreen::mainScreen().scale();
        const CGPoint origin = window->frame().origin;
        for (const auto& entry : window->externalContentViews()) {
            auto view = entry.view.lock();
            if (!view)
                continue;
            const CGRect frame = CGRectMake((entry.frameInWindow.minX() + origin.x) * scale,
                                            (entry.frameInWindow.minY() + origin.y) * scale,
                                            entry.frameInWindow.width() * scale, entry.frameInWindow.height() * scale);
            if (auto* hosting = dynamic_cast<CAEAGLLayerHosting*>(view.get())) {
                auto layer = hosting->eaglLayer();
                if (!layer || !layer->colorTexture())
                    continue;
                content.layers.push_back({ &layer->colorStorage(), layer->pixelsWide(), layer->pixelsHigh(), frame, true,
                                           layer->solidColor(),
                                           CGSizeMake(double(layer->pixelsWide()) / std::max(1, layer->textureWide()),
                                                      double(layer->pixelsHigh()) / std::max(1, layer->textureHigh())) });
                layer->setShownByHost(true);
                content.shown.push_back({ layer, layer->presentedFrameCount(), frame });
                content.glLayers.push_back(std::move(layer));
                continue;
            }
            // Other external content comes as its provider's image, fetched again whenever the
            // window redrew (the view damages itself when its content changes).
            GLTexture2D texture;
            if (auto found = m_imageTextures.find(view); found != m_imageTextures.end()) {
                texture = std::move(found->second);
                m_imageTextures.erase(found);
            }
            if (uiDrawn || !texture) {
                if (auto image = view->externalContentProvider()())
                    content.imagesChanged |= m_compositor->uploadImage(*image, texture);
            }
            if (texture) {
                auto& kept = imageTextures[view];
                kept = std::move(texture);
                content.layers.push_back({ &kept, int32_t(std::lround(frame.width())),
                                           int32_t(std::lround(frame.height())), frame, false, std::nullopt });
            }
        }
    }
    // Textures of views no longer shown (or gone) go now.
    content.imagesChanged |= !m_imageTextures.empty();
    m_imageTextures = std::move(imageTextures);
    return content;
}

bool DesktopWindowHost::noteShownLayers(FrameContent& content)
{
    std::vector<ShownLayer>& shown = content.shown;
    bool changed = shown.size() != m_shownLayers.size();
    content.whole |= changed;
    for (size_t i = 0; i < shown.size(); ++i) {
        const ShownLayer& now = shown[i];
        auto layer = now.layer.lock();
        if (!layer)
            continue;
        // Taken at every frame, so that what a layer changed is counted once.
        const CAEAGLLayer::PixelBox box = layer->takeChangedBox();
        if (content.whole)
            continue;
        const ShownLayer& before = m_shownLayers[i];
        if (layer != before.layer.lock() || !(now.frame == before.frame)) {
            // A layer that came, went or moved: what it covered and covers now.
            changed = content.whole = true;
            continue;
        }
        if (now.presentedFrames == before.presentedFrames)
            continue;
        changed = true;
        if (box.isEmpty() || layer->pixelsWide() <= 0 || layer->pixelsHigh() <= 0)
            continue;
        // The box in the layer's pixels (rows from the bottom) to drawable pixels; a layer drawn
        // stretched is smoothed, so a pixel more around it changes.
        const double sx = now.frame.width() / layer->pixelsWide(), sy = now.frame.height() / layer->pixelsHigh();
        const bool exact = std::fabs(sx - 1) < 1e-9 && std::fabs(sy - 1) < 1e-9;
        const double margin = exact ? 0 : 1;
        content.damage.push_back(CGRectMake(now.frame.minX() + box.x * sx - margin,
                                            now.frame.minY() + (layer->pixelsHigh() - box.y - box.height) * sy - margin,
                                            box.width * sx + 2 * margin, box.height * sy + 2 * margin));
    }
    // A layer no longer shown has nothing of its own waiting for this window.
    for (const ShownLayer& before : m_shownLayers) {
        auto layer = before.layer.lock();
        if (layer && std::none_of(shown.begin(), shown.end(), [&](const ShownLayer& now) { return now.layer.lock() == layer; }))
            layer->setShownByHost(false);
    }
    m_shownLayers = std::move(shown);
    return changed;
}

CGRect DesktopWindowHost::backingFrame(const UIWindow& window)
{
    cairo_surface_t* backing = window.backingSurface();
    if (!backing)
        return CGRectZero;
    const double scale = UIScreen::mainScreen().scale();
    const CGRect frame = window.frame();
    return CGRectMake(frame.minX() * scale, frame.minY() * scale, cairo_image_surface_get_width(backing),
                      cairo_image_surface_get_height(backing));
}

void DesktopWindowHost::noteBackingDamage(const UIWindow& window)
{
    const CGRect bounds = window.bounds();
    const double backingScale = window.backingScale();
    for (const CGRect& damaged : window.lastFrameDamage()) {
        const CGRect r = CGRectMake((damaged.minX() - bounds.minX()) * backingScale, (damaged.minY() - bounds.minY()) * backingScale,
                                    damaged.width() * backingScale, damaged.height() * backingScale);
        // A movie redraws the same rectangle at every frame: it is kept once.
        if (std::any_of(m_backingNotUploaded.begin(), m_backingNotUploaded.end(),
                        [&](const CGRect& kept) { return CGRectContainsRect(kept, r); }))
            continue;
        m_backingNotUploaded.push_back(r);
    }
    if (m_backingNotUploaded.size() > maximumDrawnRegions) {
        CGRect bounding = CGRectNull;
        for (const CGRect& r : m_backingNotUploaded)
            bounding = CGRectUnion(bounding, r);
        m_backingNotUploaded.assign(1, bounding);
    }
}

void DesktopWindowHost::uploadBacking(const UIWindow& window, CGRect frame, const std::vector<CGRect>& regions)
{
    cairo_surface_t* backing = window.backingSurface();
    if (!backing)
        return;
    // What GL draws now must be up to date in the texture; the rest waits for a frame that draws it.
    std::vector<CGRect> upload, later;
    for (const CGRect& r : m_backingNotUploaded) {
        const CGRect inDrawable = CGRectOffset(r, frame.minX(), frame.minY());
        const bool drawn = std::any_of(regions.begin(), regions.end(),
                                       [&](const CGRect& region) { return CGRectIntersectsRect(region, inDrawable); });
        (drawn ? upload : later).push_back(r);
    }
    // A backing of another size is uploaded whole.
    const bool whole = !m_compositor->holdsBacking(int32_t(frame.width()), int32_t(frame.height()));
    m_lastUploadedPixels = m_compositor->updateBacking(backing, upload);
    if (whole)
        later.clear();
    m_backingNotUploaded = std::move(later);
}

bool DesktopWindowHost::putsFromBacking(CGRect damage, CGRect frame, const std::vector<WindowCompositor::Layer>& layers) const
{
    // Where no GL content shows, a composite is the backing over black, which is the backing's
    // premultiplied colour: its rows go into the window as they are when the visual lays its
    // channels out as cairo does. Where the GL content is one colour throughout (the canvas
    // before a photo), the backing over that colour is as quickly made without GL.
    if (m_backBufferKept != BackBufferKept::OwnFramebuffer || !putsBackingRowsAsTheyAre() || !CGRectContainsRect(frame, damage))
        return false;
    return std::all_of(layers.begin(), layers.end(), [&](const WindowCompositor::Layer& layer) {
        return layer.solidColor || !CGRectIntersectsRect(layer.frame, damage);
    });
}

void DesktopWindowHost::drawAndPresent(const UIWindow* window, FrameContent& content, bool async)
{
    m_lastUploadedPixels = 0;
    const CGRect frame = window ? backingFrame(*window) : CGRectZero;
    if (window)
        noteBackingDamage(*window);
    const CGSize drawable = drawableSize();
    const CGRect all = CGRectMake(0, 0, drawable.width, drawable.height);

    // What changed: the backing where the window redrew (all of it when it was made anew), and
    // what the layers changed, gathered already.
    if (window && !content.whole) {
        if (!(frame.size == m_lastBackingSize)) {
            content.whole = true;
        } else {
            const CGRect bounds = window->bounds();
            const double backingScale = window->backingScale();
            for (const CGRect& r : window->lastFrameDamage())
                content.damage.push_back(CGRectMake(frame.minX() + (r.minX() - bounds.minX()) * backingScale,
                                                    frame.minY() + (r.minY() - bounds.minY()) * backingScale,
                                                    r.width() * backingScale, r.height() * backingScale));
        }
    }
    const bool resized = !(frame.size == m_lastBackingSize) || !(drawable == m_lastDrawableSize);
    m_lastBackingSize = frame.size;
    m_lastDrawableSize = drawable;
    if (m_backBufferKept == BackBufferKept::OwnFramebuffer
        && m_compositor->useOwnFramebuffer(int32_t(drawable.width), int32_t(drawable.height)))
        content.whole = true;
    std::vector<CGRect> damage;
    if (content.whole || m_needsPresent || content.imagesChanged) {
        damage.assign(1, all);
    } else {
        for (const CGRect& r : content.damage) {
            const CGRect pixels = wholePixels(r, drawable);
            if (!pixels.isEmpty())
                damage.push_back(pixels);
        }
    }
    // Damage that only the backing covers skips GL: no upload, no draw, no read back.
    std::vector<CGRect> composited, fromBacking;
    for (const CGRect& r : damage)
        (putsFromBacking(r, frame, content.layers) ? fromBacking : composited).push_back(r);

    const std::vector<CGRect> regions
        = composited.empty() && !fromBacking.empty() ? std::vector<CGRect>() : regionsToDraw(composited, drawable);
    if (!regions.empty()) {
        if (window)
            uploadBacking(*window, frame, regions);
        const bool drawsAll = regions.size() == 1 && regions.front() == all;
        m_compositor->drawFrame(int32_t(drawable.width), int32_t(drawable.height), content.layers, frame,
                                drawsAll ? nullptr : &regions);
    }
    m_lastDrawnPixels = 0;
    for (const CGRect& r : regions)
        m_lastDrawnPixels += uint64_t(r.width() * r.height());
    m_lastCompositedPixels = m_lastDrawnPixels;
    for (const CGRect& r : fromBacking)
        m_lastDrawnPixels += uint64_t(r.width() * r.height());
    m_frameBeingDrawn.resized = resized;
    // The UI's rectangles away from GL content are of this frame whether its GL part is in the
    // window already or follows in a moment.
    if (!fromBacking.empty() && !putBackingIntoWindow(window ? window->backingSurface() : nullptr, frame, fromBacking, content.layers))
        SystemLog::error(logCategory, "cannot put the window's backing into the window");
    m_needsPresent = false;
    ++m_presentedFrames;
    if (present(composited, drawable, async))
        frameShown(m_frameBeingDrawn);
}

void DesktopWindowHost::frameShown(const ShownFrame& shown)
{
    if (shown.resized && m_shownFrames > 0)
        returnFreedBuffersToTheSystem();
    if (++m_shownFrames == 1)
        noteFirstFrame();
    // A movie picks the frame due when its picture will be in the window, which is this late
    // after the request under this driver and load.
    if (shown.requestedAt)
        CADisplayLink::notePresentationDelay(Clock::current()->uptime() - *shown.requestedAt);
    for (auto& task : std::exchange(m_afterNextFrame, {}))
        RunLoop::main().post(std::move(task));
    for (const auto& [weakLayer, presentedFrames] : shown.layers) {
        if (auto layer = weakLayer.lock())
            layer->notePresentShown(presentedFrames);
    }
}

void DesktopWindowHost::finishPendingPresent()
{
    if (!m_pendingPresent)
        return;
    PendingPresent pending = std::move(*m_pendingPresent);
    m_pendingPresent.reset();
    if (!m_framePutter->finish())
        SystemLog::error(logCategory, "cannot put the frame into the window");
    frameShown(pending.shown);
    if (std::exchange(m_frameDeferred, false))
        requestFrame();
}

bool DesktopWindowHost::layersPresentedSinceShown(const UIWindow* window) const
{
    for (const auto& entry : window->externalContentViews()) {
        auto view = entry.view.lock();
        auto* hosting = dynamic_cast<CAEAGLLayerHosting*>(view.get());
        auto layer = hosting ? hosting->eaglLayer() : nullptr;
        if (!layer || !layer->colorTexture())
            continue;
        const bool shownAlready = std::any_of(m_shownLayers.begin(), m_shownLayers.end(), [&](const ShownLayer& shown) {
            return shown.layer.lock() == layer && shown.presentedFrames == layer->presentedFrameCount();
        });
        if (!shownAlready)
            return true;
    }
    return false;
}

bool DesktopWindowHost::startWaitForLayerDrawing(const UIWindow* window)
{
    if (!m_framePutter || !window || !layersPresentedSinceShown(window))
        return false;
    EAGLContextScope contextScope(m_context);
    void* sync = m_framePutter->insertFence();
    if (!sync)
        return false;
    const uint64_t serial = ++m_presentSerial;
    m_layerDrawingWait = serial;
    m_framePutter->start({ sync, 0, 0, {} }, [this, serial] {
        RunLoop::main().post([this, serial] {
            if (liveHost() == this && m_layerDrawingWait == serial)
                finishWaitForLayerDrawing();
        });
    });
    return true;
}

void DesktopWindowHost::finishWaitForLayerDrawing()
{
    if (!m_layerDrawingWait)
        return;
    m_layerDrawingWait.reset();
    m_framePutter->finish();
    m_layerDrawingDone = true;
    m_frameDeferred = false;
    // The frame that waited, drawn in a turn of its own.
    requestFrame();
}

// A window dragged to a new size replaces the buffers of the window's size (the backing, the
// canvas's and the host's framebuffers, the driver's copies) at every step, new before old. Once a
// freed buffer of a few megabytes has made glibc raise its mapping threshold, such buffers come
// from the heap, where the old ones leave holes the larger new ones do not fit: the first drag
// grew the process by some 45 MiB that it never used again. Their pages go back once the window
// has kept its size for a moment: a trim costs tens of milliseconds on a busy heap, and the next
// step of a drag would only fault the pages in again.
void DesktopWindowHost::returnFreedBuffersToTheSystem()
{
    const uint64_t resize = ++m_resizes;
    RunLoop::main().postAfter(kTrimAfterResizeSeconds, [this, resize] {
        if (liveHost() != this || resize != m_resizes)
            return;
        returnFreedMemoryToTheSystem();
    });
}

void DesktopWindowHost::runAfterNextFrame(std::function<void()> task) { m_afterNextFrame.push_back(std::move(task)); }

// Mesa's software driver presents by putting the whole back buffer into the window at every swap
// (it offers no swap with damage on X), which costs as much as drawing the whole window: 12 MB
// through the X connection for a window of 2048 x 1536 pixels, whatever changed. With that
// driver the host draws its frames into a framebuffer of its own and puts only the damaged
// rectangles into the window itself, in the window visual's pixel layout.
void DesktopWindowHost::choosePresentation()
{
    const std::string renderer = m_context->renderer();
    const bool software = renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos;
    Display* display = static_cast<Display*>(m_x11Display);
    XWindowAttributes attributes {};
    if (software && !m_swapBuffersWithDamage && XGetWindowAttributes(display, Window(m_x11Window), &attributes)
        && attributes.visual && (attributes.visual->c_class == TrueColor || attributes.visual->c_class == DirectColor)
        && attributes.depth == 24) {
        // The pixels the driver's own put writes, whose colours the window's colour map gives.
        // The server's layout for the visual's depth: 32 bits a pixel in this machine's byte order.
        static uint32_t probe = 0;
        XImage* image = XCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(&probe), 1, 1, 32, 0);
        const bool layoutFits = image && image->bits_per_pixel == 32
            && image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
        if (image) {
            image->data = nullptr; // not Xlib's to free
            XDestroyImage(image);
        }
        if (layoutFits) {
            m_putShifts[0] = channelShift(attributes.visual->red_mask);
            m_putShifts[1] = channelShift(attributes.visual->green_mask);
            m_putShifts[2] = channelShift(attributes.visual->blue_mask);
            m_putVisual = attributes.visual;
            m_putGC = XCreateGC(display, Window(m_x11Window), 0, nullptr);
            if (m_putGC)
                m_backBufferKept = BackBufferKept::OwnFramebuffer;
        }
    }
    static constexpr const char* descriptions[] = { "frames draw the whole window",
                                                    "frames draw what changed (preserved swap)",
                                                    "frames draw what changed (buffer age)",
                                                    "frames draw what changed and put it into the window" };
    SystemLog::info(logCategory, descriptions[int(m_backBufferKept)],
                    m_swapBuffersWithDamage ? ", presented with their damage" : "");
}

bool DesktopWindowHost::putIntoWindow(const std::vector<CGRect>& damage)
{
    if (damage.empty())
        return true;
    Display* display = static_cast<Display*>(m_x11Display);
    for (const CGRect& r : damage) {
        const int32_t x = int32_t(r.minX()), y = int32_t(r.minY()), w = int32_t(r.width()), h = int32_t(r.height());
        if (w <= 0 || h <= 0)
            continue;
        m_compositor->readOwnFramebuffer(x, y, w, h, m_putRGBA);
        toWindowPixels(m_putRGBA.data(), w, h, false, m_putShifts, m_putPixels);
        if (!putPixels(display, static_cast<Visual*>(m_putVisual), Window(m_x11Window), static_cast<GC>(m_putGC), m_putPixels,
                       x, y, w, h))
            return false;
    }
    XFlush(display);
    return true;
}

bool DesktopWindowHost::putsBackingRowsAsTheyAre() const
{
    // cairo's pixels are 32-bit words with red, green and blue from the third byte down; the
    // server ignores the fourth (alpha) byte of a pixel of depth 24.
    return m_putGC && m_putShifts[0] == 16 && m_putShifts[1] == 8 && m_putShifts[2] == 0;
}

bool DesktopWindowHost::putBackingIntoWindow(cairo_surface_t* backing, CGRect frame, const std::vector<CGRect>& rects,
                                             const std::vector<WindowCompositor::Layer>& layers)
{
    if (!backing)
        return false;
    unsigned char* data = cairo_image_surface_get_data(backing);
    const int width = cairo_image_surface_get_width(backing), height = cairo_image_surface_get_height(backing);
    const int stride = cairo_image_surface_get_stride(backing);
    if (!data || width <= 0 || height <= 0)
        return false;
    Display* display = static_cast<Display*>(m_x11Display);
    // The whole backing as one image, of which each rectangle is put as it lies.
    XImage* image = XCreateImage(display, static_cast<Visual*>(m_putVisual), 24, ZPixmap, 0, reinterpret_cast<char*>(data),
                                 unsigned(width), unsigned(height), 32, stride);
    if (!image)
        return false;
    bool put = true;
    for (const CGRect& r : rects) {
        const int x = int(r.minX()), y = int(r.minY()), w = int(r.width()), h = int(r.height());
        const bool overLayers = std::any_of(layers.begin(), layers.end(), [&](const WindowCompositor::Layer& layer) {
            return layer.solidColor && CGRectIntersectsRect(layer.frame, r);
        });
        if (!overLayers) {
            XPutImage(display, Window(m_x11Window), static_cast<GC>(m_putGC), image, x - int(frame.minX()), y - int(frame.minY()),
                      x, y, unsigned(w), unsigned(h));
            continue;
        }
        // A band of rows at a time, so that the pixels made here stay few and warm.
        constexpr int bandRows = 64;
        for (int top = y; top < y + h && put; top += bandRows) {
            const int rows = std::min(bandRows, y + h - top);
            m_putPixels.resize(size_t(w) * size_t(rows));
            compositeOverSolidLayers(data, stride, frame, CGRectMake(x, top, w, rows), layers, m_putPixels.data());
            XImage* band = XCreateImage(display, static_cast<Visual*>(m_putVisual), 24, ZPixmap, 0,
                                        reinterpret_cast<char*>(m_putPixels.data()), unsigned(w), unsigned(rows), 32, 0);
            if (!band) {
                put = false;
                break;
            }
            XPutImage(display, Window(m_x11Window), static_cast<GC>(m_putGC), band, 0, 0, x, top, unsigned(w), unsigned(rows));
            band->data = nullptr; // the host's buffer
            XDestroyImage(band);
        }
    }
    image->data = nullptr; // cairo's
    XDestroyImage(image);
    XFlush(display);
    return put;
}

std::vector<CGRect> DesktopWindowHost::regionsToDraw(const std::vector<CGRect>& damage, CGSize drawable)
{
    const CGRect all = CGRectMake(0, 0, drawable.width, drawable.height);
    m_damageHistory.insert(m_damageHistory.begin(), damage);
    if (m_damageHistory.size() > keptDamageFrames)
        m_damageHistory.resize(keptDamageFrames);

    std::vector<CGRect> regions = damage;
    if (m_backBufferKept == BackBufferKept::No) {
        regions.assign(1, all);
    } else if (m_backBufferKept == BackBufferKept::ByAge) {
        // A buffer n frames old lacks what the n - 1 frames after it changed; age 0 is unknown.
        EGLint age = 0;
        if (!eglQuerySurface(m_eglDisplay, m_eglSurface, EGL_BUFFER_AGE_EXT, &age) || age <= 0
            || size_t(age) > m_damageHistory.size()) {
            regions.assign(1, all);
        } else {
            for (size_t i = 1; i < size_t(age); ++i)
                regions.insert(regions.end(), m_damageHistory[i].begin(), m_damageHistory[i].end());
        }
    }
    if (regions.size() > maximumDrawnRegions) {
        CGRect bounding = CGRectNull;
        for (const CGRect& r : regions)
            bounding = CGRectUnion(bounding, r);
        regions.assign(1, bounding);
    }
    return regions;
}

bool DesktopWindowHost::present(const std::vector<CGRect>& damage, CGSize drawable, bool async)
{
    if (m_backBufferKept == BackBufferKept::OwnFramebuffer) {
        void* sync = async && !damage.empty() && m_framePutter ? m_framePutter->insertFence() : nullptr;
        if (sync) {
            const uint64_t serial = ++m_presentSerial;
            m_pendingPresent = PendingPresent { serial, m_frameBeingDrawn };
            m_framePutter->start({ sync, m_compositor->ownFramebufferTexture(), int32_t(drawable.height), damage }, [this, serial] {
                RunLoop::main().post([this, serial] {
                    if (liveHost() == this && m_pendingPresent && m_pendingPresent->serial == serial)
                        finishPendingPresent();
                });
            });
            return false;
        }
        if (!putIntoWindow(damage))
            SystemLog::error(logCategory, "cannot put the frame into the window");
        return true;
    }
    bool presented = false;
    if (m_swapBuffersWithDamage && !damage.empty()) {
        // The damage in GL's orientation, rows from the bottom.
        std::vector<EGLint> rects;
        for (const CGRect& r : damage) {
            rects.insert(rects.end(), { EGLint(r.minX()), EGLint(drawable.height - r.maxY()), EGLint(r.width()),
                                        EGLint(r.height()) });
        }
        auto swap = reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(m_swapBuffersWithDamage);
        presented = swap(m_eglDisplay, m_eglSurface, rects.data(), EGLint(damage.size()));
        if (!presented)
            SystemLog::error(logCategory, eglErrorText("eglSwapBuffersWithDamage"));
    }
    if (!presented && !eglSwapBuffers(m_eglDisplay, m_eglSurface))
        SystemLog::error(logCategory, eglErrorText("eglSwapBuffers"));
    return true;
}

// With TAVRIC_FIRST_FRAME_FILE set (benchmarks), the first present appends one line to that file:
// "first_frame_monotonic_ns=N", N the CLOCK_MONOTONIC time right after the swap, so that a parent
// can time a launch from before its exec to the first frame on the same clock.
void DesktopWindowHost::noteFirstFrame()
{
    const char* path = std::getenv("TAVRIC_FIRST_FRAME_FILE");
    if (!path || !path[0])
        return;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "first_frame_monotonic_ns=%lld\n",
                                     (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (length > 0 && ::write(fd, line, size_t(length)) < 0)
        SystemLog::error(logCategory, "cannot write the first-frame time");
    ::close(fd);
}

// With TAVRIC_VIEW_REPORT_FILE set (the trial scripts), every frame that redrew the view tree
// replaces that file with the texts the window shows and where, in window units from the window's
// top left (VisibleTextReport): what a script clicks and what it waits for. Replaced atomically,
// so a reader never sees half a report.
void DesktopWindowHost::reportVisibleText(const UIWindow& window)
{
    const char* path = std::getenv("TAVRIC_VIEW_REPORT_FILE");
    if (!path || !path[0])
        return;
    const CGFloat screenWidth = UIScreen::mainScreen().bounds().size.width;
    const double unitsPerPoint = screenWidth > 0 ? windowSize().width / screenWidth : 1;
    const CGPoint origin { window.frame().minX() * unitsPerPoint, window.frame().minY() * unitsPerPoint };
    const std::string report = VisibleTextReport::text(VisibleTextReport::entriesOf(window), unitsPerPoint, origin);
    if (!NSFileManager::defaultManager().writeDataAtomicallyWithoutSync(Data(report.begin(), report.end()), path))
        SystemLog::error(logCategory, "cannot write the view report");
}

std::shared_ptr<Image> DesktopWindowHost::readWindowPixels() const
{
    return readWindowPixels(CGRectMake(0, 0, 1e9, 1e9));
}

std::shared_ptr<Image> DesktopWindowHost::readWindowPixels(CGRect area) const
{
    // What the window shows once the frame drawn last is in it: the put changes no state a
    // reader of the host sees besides the window's pixels and the frame count. A frame waiting
    // for its GL layers' drawing is drawn and put first.
    auto* self = const_cast<DesktopWindowHost*>(this);
    if (self->m_layerDrawingWait) {
        self->finishWaitForLayerDrawing();
        self->displayFrame(true);
    }
    self->finishPendingPresent();
    Display* display = static_cast<Display*>(m_x11Display);
    const Window window = Window(m_x11Window);
    XSync(display, False);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return nullptr;
    const CGRect clipped = wholePixels(area, { CGFloat(attributes.width), CGFloat(attributes.height) });
    if (clipped.isEmpty())
        return nullptr;
    auto previousHandler = XSetErrorHandler(ignoreXError);
    XImage* image = XGetImage(display, window, int(clipped.minX()), int(clipped.minY()), unsigned(clipped.width()),
                              unsigned(clipped.height()), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    if (!image)
        return nullptr;
    const uint32_t width = uint32_t(image->width);
    const uint32_t height = uint32_t(image->height);
    const int redShift = channelShift(image->red_mask), greenShift = channelShift(image->green_mask),
              blueShift = channelShift(image->blue_mask);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, int(x), int(y));
            uint8_t* out = rgba.data() + (size_t(y) * width + x) * 4;
            out[0] = uint8_t((pixel & image->red_mask) >> redShift);
            out[1] = uint8_t((pixel & image->green_mask) >> greenShift);
            out[2] = uint8_t((pixel & image->blue_mask) >> blueShift);
            out[3] = 255;
        }
    }
    XDestroyImage(image);
    return Image::imageWithPixels(width, height, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
}

} // namespace platform
