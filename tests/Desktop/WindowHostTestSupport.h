#pragma once

#include "../UIKit/TouchTestSupport.h"

#include "CAEAGLLayer.h"
#include "DesktopTouchInput.h"
#include "DesktopWindowHost.h"
#include "EAGLContext.h"
#include "Image.h"
#include "PlatformResetListener.h"
#include "SDLEventWaitSource.h"
#include "UIApplication.h"
#include "UIScreen.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace tavric::test {

// The window tests' one host, and with it the program's one GL context: made on first use,
// 400 x 300 points at two pixels a point (the desktop's scale, set as a user would set it),
// shown and on screen; ended after the last test.
inline platform::DesktopWindowHost* windowHost()
{
    static std::unique_ptr<platform::DesktopWindowHost> host;
    static bool made = false;
    if (!made) {
        made = true;
        PlatformResetListener::keepWindowHostState();
        platform::DesktopWindowHost::Options options;
        options.sizeInPoints = { 400, 300 };
        ::setenv("TAVRIC_SCALE", "2", 1);
        options.followDesktopScale = true;
        host = platform::DesktopWindowHost::create(options);
        if (host) {
            host->show();
            // The server maps the window in its own time; the tests read it back once it is there.
            for (int i = 0; i < 200 && !host->readWindowPixels(); ++i)
                host->waitForEvents(0.05);
        }
        class Ending : public testing::Environment {
        public:
            void TearDown() override { host.reset(); }
        };
        testing::AddGlobalTestEnvironment(new Ending);
    }
    return host.get();
}

// Waits for the window system (real events, each wait ending as soon as one comes) until the
// condition holds; false if it never does within a generous bound.
inline bool waitForWindowSystem(platform::DesktopWindowHost& host, const std::function<bool()>& condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        host.waitForEvents(0.05);
    }
    return condition();
}

// A view whose content is a retained GL layer, painted in flat colours by the test: it stands
// in for the canvas as the host sees it (through CAEAGLLayerHosting) and, headless, as the window
// sees it (its provider reads the layer back).
class GLLayerView : public platform::UIView, public platform::CAEAGLLayerHosting {
public:
    static std::shared_ptr<GLLayerView> make(platform::CGRect frame)
    {
        auto view = std::shared_ptr<GLLayerView>(new GLLayerView(frame));
        const double scale = platform::UIScreen::mainScreen().scale();
        view->m_layer = platform::CAEAGLLayer::layer();
        view->m_layer->allocateStorage(int32_t(frame.size.width * scale), int32_t(frame.size.height * scale));
        std::weak_ptr<GLLayerView> weak = view;
        view->m_layer->setPresentHandler([weak] {
            if (auto v = weak.lock())
                v->setExternalContentNeedsDisplay();
        });
        view->setExternalContentProvider([weak]() -> std::shared_ptr<platform::Image> {
            auto v = weak.lock();
            if (!v)
                return nullptr;
            auto pixels = v->m_layer->readPixels();
            return platform::Image::imageWithPixels(uint32_t(v->m_layer->pixelsWide()),
                                                    uint32_t(v->m_layer->pixelsHigh()), std::move(pixels),
                                                    platform::ImageAlphaInfo::PremultipliedLast,
                                                    platform::ImageOrientation::Up,
                                                    platform::UIScreen::mainScreen().scale());
        });
        return view;
    }
    ~GLLayerView() override
    {
        if (m_framebuffer)
            glDeleteFramebuffers(1, &m_framebuffer);
    }

    // Fills the layer with one colour and, when given, a rectangle (layer pixels, origin at the
    // bottom left as GL has it) with another; then presents.
    void paint(const float background[3], const float* inset = nullptr, const int rect[4] = nullptr)
    {
        const GLuint previous = bindLayerFramebuffer();
        glViewport(0, 0, m_layer->pixelsWide(), m_layer->pixelsHigh());
        glClearColor(background[0], background[1], background[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (inset && rect) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(rect[0], rect[1], rect[2], rect[3]);
            glClearColor(inset[0], inset[1], inset[2], 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        m_layer->presentRenderbuffer();
    }

    // Fills the layer with one colour and presents it as such, as the canvas does without a photo.
    void paintFilled(const float colour[3])
    {
        const GLuint previous = bindLayerFramebuffer();
        glViewport(0, 0, m_layer->pixelsWide(), m_layer->pixelsHigh());
        glClearColor(colour[0], colour[1], colour[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        m_layer->presentRenderbufferFilledWith(colour[0], colour[1], colour[2]);
    }

    // Presents the layer as one colour without drawing it, as the canvas's frame of the grey
    // alone does: the texture keeps what it held.
    void presentFilledUndrawn(const float colour[3]) { m_layer->presentRenderbufferFilledWith(colour[0], colour[1], colour[2]); }

    // Fills a rectangle of the layer (pixels, from the bottom left) with a colour and presents
    // only that as changed, as the canvas does after a touch.
    void paintBox(const float colour[3], const int rect[4])
    {
        const GLuint previous = bindLayerFramebuffer();
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect[0], rect[1], rect[2], rect[3]);
        glClearColor(colour[0], colour[1], colour[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        m_layer->presentRenderbufferChanging({ rect[0], rect[1], rect[2], rect[3] });
    }

    std::shared_ptr<platform::CAEAGLLayer> eaglLayer() const override { return m_layer; }

private:
    explicit GLLayerView(platform::CGRect frame)
        : UIView(frame)
    {
    }
    // Binds a framebuffer drawing into the layer; returns the one bound before.
    GLuint bindLayerFramebuffer()
    {
        if (!m_framebuffer)
            glGenFramebuffers(1, &m_framebuffer);
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_layer->colorTexture(), 0);
        return GLuint(previous);
    }

    std::shared_ptr<platform::CAEAGLLayer> m_layer;
    GLuint m_framebuffer = 0;
};

// A test on the shared host: the virtual clock, the screen set to the window, and a fresh key
// window filling it, with a touch log and the recogniser helper of the touch tests.
class WindowHostTest : public TouchTest {
protected:
    void SetUp() override
    {
        host = windowHost();
        ASSERT_NE(host, nullptr) << "no window host (is DISPLAY set?)";
        TouchTest::SetUp();
        host->updateScreen();
        window = platform::UIWindow::init();
        window->setBackgroundColor(platform::UIColor::colorWithRed_green_blue_alpha(0.2, 0.3, 0.4, 1));
        window->makeKeyAndVisible();
        host->processEvents();
        host->displayFrameIfNeeded();
    }
    void TearDown() override
    {
        if (host) {
            host->touchInput().cancelAll();
            host->processEvents();
            // A frame at a new size (every test's new window is one) gives the freed buffers back
            // a moment later, counted from when the frame is in the window: a frame still being
            // put is finished first (reading a pixel does that), or on a busy machine its end
            // would come after the clock moved and leave the giving back for the next test.
            host->readWindowPixels(platform::CGRectMake(0, 0, 1, 1));
            loop.runUntilIdle();
            loop.advance(platform::DesktopWindowHost::kTrimAfterResizeSeconds);
            loop.runUntilIdle();
        }
        TouchTest::TearDown();
        if (host)
            host->processEvents();
    }

    // Pushes events into SDL's queue as the window system would, then lets the host take them
    // as one batch.
    void push(std::initializer_list<SDL_Event> events)
    {
        for (SDL_Event event : events)
            SDL_PushEvent(&event);
        host->processEvents();
    }
    SDL_Event mouseButton(bool down, int x, int y, uint8_t button = SDL_BUTTON_LEFT, uint8_t clicks = 1) const
    {
        SDL_Event e {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = host->sdlWindowID();
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        return e;
    }
    SDL_Event mouseMotion(int x, int y) const
    {
        SDL_Event e {};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = host->sdlWindowID();
        e.motion.x = x;
        e.motion.y = y;
        return e;
    }
    SDL_Event windowEvent(uint8_t event) const
    {
        SDL_Event e {};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = host->sdlWindowID();
        e.window.event = event;
        return e;
    }

    // The window's picture as the window tree renders it offscreen, over the black the host
    // clears to: what the window should show.
    std::shared_ptr<platform::Image> offscreenFrame() const
    {
        auto image = window->renderToImage();
        if (!image)
            return nullptr;
        std::vector<uint8_t> rgba(image->pixels());
        // The status bar's strip is no part of the tree: the key window draws it over the tree in
        // its own frame, so those rows come from the frame the window last drew.
        const platform::CGRect bar = platform::CGRectIntersection(
            platform::UIApplication::sharedApplication().statusBarFrame(), window->frame());
        const auto drawn = window->backingImage();
        if (window->isKeyWindow() && !platform::CGRectIsNull(bar) && !bar.isEmpty() && drawn
            && drawn->pixelWidth() == image->pixelWidth() && drawn->pixelHeight() == image->pixelHeight()) {
            const double scale = double(image->pixelWidth()) / window->bounds().width();
            const size_t first = size_t(std::max(0.0, (bar.minY() - window->frame().minY()) * scale));
            const size_t last = std::min<size_t>(image->pixelHeight(), size_t(std::ceil((bar.maxY() - window->frame().minY()) * scale)));
            for (size_t row = first; row < last; ++row) {
                const size_t at = row * image->bytesPerRow();
                std::copy_n(drawn->pixels().begin() + ptrdiff_t(at), image->bytesPerRow(), rgba.begin() + ptrdiff_t(at));
            }
        }
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgba[i + 3] = 255; // premultiplied over black: the colour stays
        return platform::Image::imageWithPixels(image->pixelWidth(), image->pixelHeight(), std::move(rgba),
                                                platform::ImageAlphaInfo::NoneSkipLast);
    }

    platform::DesktopWindowHost* host = nullptr;
};

// The largest difference of any channel between two images of one size; 256 when the sizes differ.
inline int largestDifference(const platform::Image& a, const platform::Image& b)
{
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.pixels().size(); ++i) {
        if (i % 4 == 3)
            continue;
        largest = std::max(largest, std::abs(int(a.pixels()[i]) - int(b.pixels()[i])));
    }
    return largest;
}

} // namespace tavric::test
