#pragma once

#include "CGGeometry.h"
#include "GLTexture2D.h"
#include "WindowCompositor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SDL_Cursor;
struct SDL_Window;
union SDL_Event;

namespace platform {

class CAEAGLLayer;
class DesktopPenInput;
class DesktopTouchInput;
class EAGLContext;
class Image;
class NotificationObserverToken;
class SDLEventWaitSource;
class UIView;
class UIWindow;

// The desktop program's window: one SDL window on X11 showing the key window's view tree, with
// the process's GL context made on the window's EGL display so that the canvas's retained layer
// can be drawn straight into the window. It
// - makes the GL context (current on return; the canvas adopts the current context) and binds
//   the window's surface as its default framebuffer;
// - sizes the main screen to the window: its bounds in points and its scale from the drawable's
//   pixels per window unit, times `extraScale` (X11 reports no density of its own);
// - draws a frame only when the key window asks for one (damage, layout, a canvas present) or
//   the window system lost the picture: the UI is drawn by the window with cairo, the damaged
//   rectangles are uploaded, the views' GL content is drawn under it at their frames, and the
//   frame is presented. Where the EGL keeps the back buffer between frames (a preserved swap,
//   or the buffer's age told), only what changed is drawn: the window's damage and the part of
//   each GL layer that its present changed, each under a scissor box, and the swap names that
//   damage where the EGL takes it. Where the EGL can only present the whole window (Mesa's
//   software driver on X, whose swap puts every pixel to the server), frames are drawn into a
//   framebuffer of the host's and only the damaged rectangles are put into the window, once the
//   driver has drawn them: the run loop goes on meanwhile, and a next frame waits for that put;
// - turns mouse, wheel and touchscreen input into touches (DesktopTouchInput), and a tablet's pen
//   into a stylus touch with force and tilt (DesktopPenInput);
// - turns window events into the application's life cycle (minimised: background; restored:
//   foreground; closed: will terminate, and the run loop stops; files dropped on the window:
//   each an open-URL request of its file URL);
// - installs SDL's event wait as the main run loop's wait, so an idle window costs no CPU.
// One host at a time; it must outlive the views that draw with its context. Main thread only.
class DesktopWindowHost {
public:
    // How long after the last frame at a new size the buffers the resize freed go back to the system.
    static constexpr double kTrimAfterResizeSeconds = 0.25;

    struct Options {
        std::string title = "Tavric";
        // The window's size in points (the tablet's screen by default).
        CGSize sizeInPoints { 1024, 768 };
        // Pixels per point on top of what the window system reports.
        double extraScale = 1;
        // Take extraScale from the desktop's setting instead (DesktopDisplayScale: Xft.dpi of
        // this X display, TAVRIC_SCALE over it). The program sets it; the tests fix a scale.
        bool followDesktopScale = false;
        // The smallest size the user may give the window, in points; none when zero.
        CGSize minimumSizeInPoints { 0, 0 };
        // Where the window's top left goes on the desktop, in window-system units; the window
        // system decides when unset.
        std::optional<CGPoint> position;
    };

    // Null (logged) when there is no X display, SDL or EGL fails, or the shaders do not build.
    static std::unique_ptr<DesktopWindowHost> create(const Options& options);
    // A dialog with the message and an OK button, before or without any window of the program;
    // returns once the user closed it. False, with nothing shown, when there is no display.
    static bool showMessage(const std::string& title, const std::string& text);
    ~DesktopWindowHost();
    DesktopWindowHost(const DesktopWindowHost&) = delete;
    DesktopWindowHost& operator=(const DesktopWindowHost&) = delete;

    std::shared_ptr<EAGLContext> context() const { return m_context; }

    // Maps the window and makes the application active (did become active).
    void show();
    // Brings the window to the front, restoring it when minimised (another launch handed over).
    void raiseWindow();
    // Runs at each press of a tablet pen's barrel button: the pencil's double-tap action.
    void setPencilBarrelButtonHandler(std::function<void()> handler);
    // Pixels per point the window draws at (the screen's scale on a display of one pixel per unit).
    double extraScale() const { return m_extraScale; }

    // Runs on the main thread when the connection to the X server breaks (the server ended: a
    // crash, a forced logout, an ssh connection that dropped). The X library reports it from
    // within whatever call met it and ends the process once the report returns, so the handler
    // keeps what must be kept from what the process holds and ends the process itself (_exit),
    // or returns to let an end already under way go on.
    // By then the host has let go of the window: it draws no frame, and the run loop no longer
    // waits on SDL (a thread of SDL's may have stopped inside it for good). Without a handler the
    // process ends as the X library would end it, with status 1. Another thread that meets the
    // broken connection waits there for the main thread's end.
    void setDisplayLostHandler(std::function<void()> handler);
    bool hasDisplayLostHandler() const { return bool(m_displayLostHandler); }
    // What the host does when the connection broke, once, on the main thread (the X library's
    // report calls it): lets go of the window, then runs the handler.
    void displayWasLost();
    bool isDisplayLost() const { return m_displayLost; }

    // Runs the main run loop until the window is closed (will terminate has been sent).
    void run();
    bool closeRequested() const { return m_closeRequested; }
    // Asked when the user closes the window (its close button, the window manager's quit): false
    // keeps it open, and the handler may close it later with closeWindow(). None closes at once.
    void setCloseRequestHandler(std::function<bool()> handler) { m_closeRequestHandler = std::move(handler); }
    // Closes the window without asking: will terminate is sent and the run loop stops.
    void closeWindow();

    // Hands on the events already queued and runs what is due on the run loop, without waiting
    // for events; a frame asked for and held back until the driver has drawn what comes before
    // it is drawn before return. Returns whether any event came.
    bool processEvents();
    // Waits up to `seconds` of real time for window-system events, then hands them on and runs
    // what is due, as the program's own loop does: frames held back stay so until their turn.
    bool waitForEvents(double seconds);

    // Draws and presents a frame now if anything changed since the last one, a frame still being
    // drawn by the driver put into the window first; true when it did. Tests and scripts call it;
    // after a display request the run loop draws frames itself, without waiting for the driver.
    bool displayFrameIfNeeded();
    // Frames presented since the host was made: drawn and handed on to the window, which may
    // show the last one a moment later (readWindowPixels waits for it).
    uint64_t presentedFrameCount() const { return m_presentedFrames; }
    // Runs `task` once, in a turn of the main run loop after the next frame has been presented:
    // for what a launch wants done that its first frame does not need.
    void runAfterNextFrame(std::function<void()> task);
    // Pixels of the window's backing uploaded for the last frame.
    uint64_t lastFrameUploadedPixels() const { return m_lastUploadedPixels; }
    // Pixels of the drawable drawn for the last frame (all of them when it was drawn whole).
    uint64_t lastFrameDrawnPixels() const { return m_lastDrawnPixels; }
    // Of those, the pixels GL composited.
    uint64_t lastFrameCompositedPixels() const { return m_lastCompositedPixels; }
    // Whether frames draw only what changed (the EGL keeps the back buffer or tells its age).
    bool drawsOnlyDamage() const { return m_backBufferKept != BackBufferKept::No; }
    // Whether the host puts its frames into the window itself (a software GL driver), the UI's
    // damage away from GL content straight from the window's backing, without GL.
    bool putsFramesIntoWindow() const { return m_backBufferKept == BackBufferKept::OwnFramebuffer; }
    // Whether the pointer over the window is the busy arrow (the network activity indicator is on).
    bool showsBusyCursor() const { return m_showsBusyCursor; }

    // The window's size in window-system units and its drawable's in pixels.
    CGSize windowSize() const;
    CGSize drawableSize() const;
    // Sets the main screen to the window's size and scale and lays the windows out again: a size
    // change is a size transition of the windows' controllers, of duration 0, or of
    // displayRotationDuration when the window's display has just been rotated (the X screen's
    // RandR rotation changed, or SDL told of a new orientation). The host does it once per run
    // loop turn in which the window changed size, with the last size.
    void updateScreen();
    static constexpr double displayRotationDuration = 0.3;
    // How long after a rotation of the display the window's change of size counts as its rotation.
    static constexpr double displayRotationWindow = 1.0;
    // The top left of the window's frame (title bar and borders included) on the desktop, where
    // a new window at that position goes, and its size in points, as the user left them.
    CGRect windowFrameInPoints() const;
    // Resizes the window to a size in points (the window system confirms it with an event).
    void setSizeInPoints(CGSize size);
    // What the window shows, read back from the X server: RGBA, top row first, alpha 255;
    // null while the window is not on screen. A frame still being drawn is put into the window first.
    std::shared_ptr<Image> readWindowPixels() const;
    // The same for a rectangle of the window (window-system pixels), clipped to the window.
    std::shared_ptr<Image> readWindowPixels(CGRect area) const;

    uint32_t sdlWindowID() const;
    SDLEventWaitSource& waitSource() const { return *m_waitSource; }
    DesktopTouchInput& touchInput() const { return *m_input; }

private:
    DesktopWindowHost() = default;
    bool setUp(const Options& options);
    void handleEvent(const SDL_Event& event);
    bool handOnEvents();
    void handleWindowEvent(uint8_t windowEvent);
    // SDL's text input on exactly while a text input is first responder.
    void updateTextInput();
    void scheduleScreenUpdate();
    void displayDidRotate();
    // Reads the X screen's rotation; true when it differs from the last reading.
    bool readDisplayRotation();
    void endOfEventBatch();
    void requestFrame();
    // The key window, with the host's display handler attached; a new key window is damaged whole.
    std::shared_ptr<UIWindow> shownWindow();
    // A close the user asked for: the close-request handler decides.
    void requestClose();

    // What a frame showed of each GL layer: its presented-frame count and where it was, so that a
    // canvas frame or a move of the canvas brings a new composite.
    struct ShownLayer {
        std::weak_ptr<CAEAGLLayer> layer;
        uint64_t presentedFrames = 0;
        CGRect frame {};
    };
    // A frame's GL content as it stands, back to front, and whether any of it changed since the
    // last frame.
    struct FrameContent {
        // What changed since the last frame, in drawable pixels; all of it when `whole`.
        std::vector<CGRect> damage;
        bool whole = false;
        std::vector<WindowCompositor::Layer> layers;
        // What is drawn, kept alive until the frame is presented.
        std::vector<std::shared_ptr<CAEAGLLayer>> glLayers;
        std::vector<ShownLayer> shown;
        // An image texture was made, refreshed or dropped.
        bool imagesChanged = false;
    };
    FrameContent gatherContent(const UIWindow* window, bool uiDrawn);
    // Remembers what this frame shows of the GL layers and adds what changed to the content's
    // damage; true when it differs from the last frame.
    bool noteShownLayers(FrameContent& content);
    // Where the window's backing is drawn (drawable pixels).
    static CGRect backingFrame(const UIWindow& window);
    // Adds what the window redrew to the backing's rectangles not uploaded yet.
    void noteBackingDamage(const UIWindow& window);
    // Uploads the backing's rectangles not uploaded yet that meet the regions GL draws now.
    void uploadBacking(const UIWindow& window, CGRect frame, const std::vector<CGRect>& regions);
    // Whether the damaged rectangle (drawable pixels) goes from the backing into the window as it
    // is: frames are put into the window by the host, and no GL content shows there.
    bool putsFromBacking(CGRect damage, CGRect frame, const std::vector<WindowCompositor::Layer>& layers) const;
    // With `async`, a frame whose GL work the host puts into the window itself is put once the
    // driver has drawn it, in a later turn; else before return.
    bool displayFrame(bool async);
    void drawAndPresent(const UIWindow* window, FrameContent& content, bool async);
    // What this frame must draw, given what changed: more than the damage where the back buffer
    // is an older one; everything where it is not kept.
    std::vector<CGRect> regionsToDraw(const std::vector<CGRect>& damage, CGSize drawable);
    // False when the frame is left to be put into the window once the driver has drawn it.
    bool present(const std::vector<CGRect>& damage, CGSize drawable, bool async);
    // What follows a frame's arrival in the window: the first frame's note, the work left for
    // after it, the presentation delay the display links plan with.
    struct ShownFrame {
        bool resized = false;
        std::optional<double> requestedAt;
        // The GL layers the frame shows and the present of each it shows.
        std::vector<std::pair<std::weak_ptr<CAEAGLLayer>, uint64_t>> layers;
    };
    void frameShown(const ShownFrame& frame);
    // A frame being drawn by the driver, put into the window by a thread of the host's once drawn.
    class FramePutter;
    struct PendingPresent {
        uint64_t serial = 0;
        ShownFrame shown;
    };
    // Waits until the pending frame is in the window, and reports it shown.
    void finishPendingPresent();
    std::unique_ptr<FramePutter> m_framePutter;
    std::optional<PendingPresent> m_pendingPresent;
    uint64_t m_presentSerial = 0;
    // A frame whose GL layers have presents the driver may still be drawing is drawn once a fence
    // after them has signalled, so that neither its upload nor its composite waits in the driver
    // behind them on the main thread. The serial of that wait, while it lasts.
    bool startWaitForLayerDrawing(const UIWindow* window);
    void finishWaitForLayerDrawing();
    bool layersPresentedSinceShown(const UIWindow* window) const;
    std::optional<uint64_t> m_layerDrawingWait;
    // The wait has ended: the next frame draws without waiting again.
    bool m_layerDrawingDone = false;
    // A frame was asked for while the one before was still on its way: it is asked for again then.
    bool m_frameDeferred = false;
    // The frame being drawn: what its arrival in the window reports.
    ShownFrame m_frameBeingDrawn;
    void returnFreedBuffersToTheSystem();
    void noteFirstFrame();
    void reportVisibleText(const UIWindow& window);

    SDL_Window* m_window = nullptr;
    void* m_x11Display = nullptr; // Display*, owned by SDL
    unsigned long m_x11Window = 0;
    void* m_eglDisplay = nullptr;
    void* m_eglSurface = nullptr;
    std::shared_ptr<EAGLContext> m_context;
    std::unique_ptr<WindowCompositor> m_compositor;
    std::shared_ptr<SDLEventWaitSource> m_waitSource;
    std::unique_ptr<DesktopTouchInput> m_input;
    std::unique_ptr<DesktopPenInput> m_pen;
    std::function<void()> m_barrelButtonHandler;
    std::vector<std::function<void()>> m_afterNextFrame;
    std::unique_ptr<NotificationObserverToken> m_keyWindowObserver;
    std::unique_ptr<NotificationObserverToken> m_keyboardShowObserver;
    std::unique_ptr<NotificationObserverToken> m_keyboardHideObserver;
    std::unique_ptr<NotificationObserverToken> m_networkActivityObserver;
    // The pointer: the busy arrow while the application waits on the network, else the arrow.
    void updateCursor();
    SDL_Cursor* m_arrowCursor = nullptr;
    SDL_Cursor* m_busyCursor = nullptr;
    bool m_showsBusyCursor = false;
    // Whether SDL's video was started here (and is ended with the host).
    bool m_sdlStarted = false;

    double m_extraScale = 1;
    bool m_screenUpdateScheduled = false;
    bool m_hasRandR = false;
    int m_displayRotation = 0;
    bool m_displayRotationPending = false;
    uint64_t m_displayRotations = 0;
    std::weak_ptr<UIWindow> m_shownWindow;
    bool m_frameRequested = false;
    // Counts frame requests; a post made for an earlier request than the last one draws nothing.
    uint64_t m_frameRequests = 0;
    // When the frame now requested was asked for (the clock's uptime): its delay until presented
    // tells the display links when what they draw reaches the screen.
    std::optional<double> m_frameRequestedAt;
    // The window system lost the picture, or the geometry changed: the next frame presents
    // even when no view changed.
    bool m_needsPresent = true;
    // While a key is given to the text input that is first responder.
    bool m_handlingKey = false;
    bool m_closeRequested = false;
    std::function<bool()> m_closeRequestHandler;
    bool m_displayLost = false;
    std::function<void()> m_displayLostHandler;
    // How the back buffer outlives a swap: not at all, kept as it was (a preserved swap), or one
    // of a few buffers whose age the EGL tells.
    enum class BackBufferKept { No, Preserved, ByAge, OwnFramebuffer };
    BackBufferKept m_backBufferKept = BackBufferKept::No;
    // eglSwapBuffersWithDamageKHR (or EXT) where the EGL offers it.
    void* m_swapBuffersWithDamage = nullptr;
    // The damage of the last frames, newest first, for a back buffer some frames old.
    std::vector<std::vector<CGRect>> m_damageHistory;
    // For frames put into the window by the host: the window's graphics context (GC) and the
    // shifts of its visual's channels; the rows read back for a put.
    void* m_putGC = nullptr;
    int m_putShifts[3] = {};
    std::vector<uint8_t> m_putRGBA;
    std::vector<uint32_t> m_putPixels;
    void choosePresentation();
    bool putIntoWindow(const std::vector<CGRect>& damage);
    bool putsBackingRowsAsTheyAre() const;
    // Puts the rectangles (drawable pixels) from the backing, composited over the solid layers
    // that lie under them.
    bool putBackingIntoWindow(cairo_surface_t* backing, CGRect frame, const std::vector<CGRect>& rects,
                              const std::vector<WindowCompositor::Layer>& layers);
    void* m_putVisual = nullptr; // Visual*, the window's
    // The backing's rectangles (its pixels) redrawn but not uploaded: put into the window from the
    // backing itself, they are uploaded once GL draws over them.
    std::vector<CGRect> m_backingNotUploaded;
    CGSize m_lastBackingSize {};
    CGSize m_lastDrawableSize {};
    // Frames that showed a new size; the freed buffers go back to the system a moment after the last.
    uint64_t m_resizes = 0;
    bool m_terminated = false;
    uint64_t m_presentedFrames = 0;
    // Frames in the window.
    uint64_t m_shownFrames = 0;
    uint64_t m_lastUploadedPixels = 0;
    uint64_t m_lastDrawnPixels = 0;
    uint64_t m_lastCompositedPixels = 0;

    // What the last frame showed.
    std::vector<ShownLayer> m_shownLayers;
    // Textures of external content that is not a GL layer (its provider's image), per view. The
    // key holds the view's control block, so a view made later at a freed one's address is
    // another key; a view that is gone takes its texture with it at the next frame.
    std::map<std::weak_ptr<UIView>, GLTexture2D, std::owner_less<std::weak_ptr<UIView>>> m_imageTextures;
};

} // namespace platform
