/*
 * Keeps the canvas's colour texture, the picture's size inside it, and a spare texture that lets
 * storage outlive a take followed by a new allocation. allocateStorage sets up the storage, or
 * takes the spare when the storage was taken. Each present then widens the changed box that
 * takeChangedBox hands to the host, and raises the frame count. The host reports through
 * setShownByHost and notePresentShown how far its window has caught up, and tasks queued by
 * runWhenLastPresentShown run once it has. readPixels turns the texture, or the last present's
 * solid colour, into top-down opaque RGBA.
 */
#include "CAEAGLLayer.h"

#include "EAGLContext.h"
#include "GLStateScope.h"
#include "SystemLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace platform {

std::shared_ptr<CAEAGLLayer> CAEAGLLayer::layer() { return std::shared_ptr<CAEAGLLayer>(new CAEAGLLayer); }

bool CAEAGLLayer::allocateStorage(int32_t pixelsWide, int32_t pixelsHigh)
{
    const int32_t maxSize = GLTexture2D::maxSize();
    // Zero or negative sides, and sides above GL's texture limit, are refused before anything
    // changes, so the old storage and size stay as they were.
    if (pixelsWide <= 0 || pixelsHigh <= 0 || pixelsWide > maxSize || pixelsHigh > maxSize) {
        char message[96];
        std::snprintf(message, sizeof message, "layer storage of %d x %d pixels refused", int(pixelsWide), int(pixelsHigh));
        SystemLog::error("gl", message);
        return false;
    }
    // Storage of another context is let go of (in that context) and made anew in this one.
    if (m_texture && m_texture.context() != EAGLContext::currentContext())
        m_texture.reset();
    if (m_spare && m_spare.context() != EAGLContext::currentContext())
        m_spare.reset();
    // The spare is used only when there is no texture now (the storage was taken) and it holds the
    // new size; a kept texture that is too small is grown below instead.
    if (!m_texture && m_spare && pixelsWide <= m_spareWidth && pixelsHigh <= m_spareHeight) {
        m_texture = std::move(m_spare);
        m_textureWidth = m_spareWidth;
        m_textureHeight = m_spareHeight;
    }
    // A texture that already holds the size is kept without a new specify, so its old pixels
    // remain; a larger size respecifies at roomFor, e.g. 800 x 600 gives an 800 x 800 texture,
    // which a later 600 x 800 still fits.
    if (!m_texture || pixelsWide > m_textureWidth || pixelsHigh > m_textureHeight) {
        const auto [textureWidth, textureHeight] = roomFor(pixelsWide, pixelsHigh);
        GLStateScope state;
        state.keepTextureBinding();
        if (!m_texture)
            m_texture = GLTexture2D::make(GL_NEAREST, GL_NEAREST);
        m_texture.specify(textureWidth, textureHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        m_textureWidth = textureWidth;
        m_textureHeight = textureHeight;
    }
    m_width = pixelsWide;
    m_height = pixelsHigh;
    // New storage counts as wholly changed, and no solid colour describes it yet.
    m_changedSinceTaken = { 0, 0, m_width, m_height };
    m_solidColor.reset();
    return true;
}

std::pair<int32_t, int32_t> CAEAGLLayer::roomFor(int32_t pixelsWide, int32_t pixelsHigh)
{
    // The square is capped at GL's limit; e.g. with a limit of 4096, 1920 x 1080 gives side 1920
    // and a 1920 x 1920 texture.
    const int32_t side = std::min(GLTexture2D::maxSize(), std::max(pixelsWide, pixelsHigh));
    return { std::max(pixelsWide, side), std::max(pixelsHigh, side) };
}

void CAEAGLLayer::makeSpare()
{
    const auto [width, height] = roomFor(m_width, m_height);
    // Nothing to do without a picture, or when the current context already has a spare at least
    // roomFor the picture.
    if (m_width <= 0 || m_height <= 0 || (m_spare && m_spare.context() == EAGLContext::currentContext()
                                           && width <= m_spareWidth && height <= m_spareHeight))
        return;
    GLStateScope state;
    state.keepTextureBinding();
    m_spare = GLTexture2D::make(GL_NEAREST, GL_NEAREST);
    m_spare.specify(width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    m_spareWidth = width;
    m_spareHeight = height;
}

void CAEAGLLayer::keepSpare(GLTexture2D texture, int32_t textureWide, int32_t textureHigh)
{
    const auto [width, height] = roomFor(m_width, m_height);
    // A texture of another context, or one too small for the picture turned, is not kept; it goes
    // out of scope here instead.
    if (!texture || texture.context() != EAGLContext::currentContext() || textureWide < width || textureHigh < height)
        return;
    m_spare = std::move(texture);
    m_spareWidth = textureWide;
    m_spareHeight = textureHigh;
}

GLTexture2D CAEAGLLayer::takeStorage()
{
    // With zero sizes and no texture, presents return false until the next allocation.
    m_width = m_height = 0;
    m_textureWidth = m_textureHeight = 0;
    m_changedSinceTaken = {};
    m_solidColor.reset();
    return std::move(m_texture);
}

bool CAEAGLLayer::presentRenderbuffer() { return presentRenderbufferChanging({ 0, 0, m_width, m_height }); }

bool CAEAGLLayer::presentRenderbufferFilledWith(float red, float green, float blue)
{
    // As GL stores a clear colour in an 8-bit channel: clamped, then to the nearest step (a tie
    // to the even one).
    auto channel = [](float value) { return uint8_t(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 255.0f)); };
    return present({ 0, 0, m_width, m_height }, SolidColor { channel(red), channel(green), channel(blue) });
}

bool CAEAGLLayer::presentRenderbufferChanging(PixelBox changed) { return present(changed, std::nullopt); }

bool CAEAGLLayer::present(PixelBox changed, std::optional<SolidColor> solidColor)
{
    if (!m_texture)
        return false;
    m_solidColor = solidColor;
    // The box is clipped to the picture, with a negative width or height counting as zero; e.g.
    // {-10, 5, 30, 20} on a 100 x 50 picture becomes x 0..20, y 5..25.
    const int32_t x0 = std::clamp(changed.x, 0, m_width), y0 = std::clamp(changed.y, 0, m_height);
    const int32_t x1 = std::clamp(changed.x + std::max(0, changed.width), 0, m_width);
    const int32_t y1 = std::clamp(changed.y + std::max(0, changed.height), 0, m_height);
    // A box with nothing left inside the picture leaves the changed box as it was, yet the frame
    // still counts.
    if (x1 > x0 && y1 > y0) {
        if (m_changedSinceTaken.isEmpty()) {
            m_changedSinceTaken = { x0, y0, x1 - x0, y1 - y0 };
        } else {
            const PixelBox& was = m_changedSinceTaken;
            // The new box is the bounding box of both; e.g. {0,0,10,10} then {20,20,5,5} gives
            // {0,0,25,25}.
            const int32_t ux0 = std::min(was.x, x0), uy0 = std::min(was.y, y0);
            const int32_t ux1 = std::max(was.x + was.width, x1), uy1 = std::max(was.y + was.height, y1);
            m_changedSinceTaken = { ux0, uy0, ux1 - ux0, uy1 - uy0 };
        }
    }
    ++m_presentedFrameCount;
    // The handler is called after the count is raised, so it sees this present counted.
    if (m_presentHandler)
        m_presentHandler();
    return true;
}

void CAEAGLLayer::runWhenLastPresentShown(std::function<void()> task)
{
    if (!task)
        return;
    // When no host shows the layer, or its window already has the last present, the task runs now
    // rather than being queued.
    if (!isLastPresentBeingShown()) {
        task();
        return;
    }
    m_whenShown.push_back(std::move(task));
}

void CAEAGLLayer::setShownByHost(bool shown)
{
    if (shown == m_shownByHost)
        return;
    m_shownByHost = shown;
    // What the host has not shown yet counts as shown from when it shows the layer.
    m_shownFrameCount = m_presentedFrameCount;
    runTasksWhenShown();
}

void CAEAGLLayer::notePresentShown(uint64_t presentedFrameCount)
{
    // max keeps a report that arrives late from moving the shown count back.
    m_shownFrameCount = std::max(m_shownFrameCount, presentedFrameCount);
    runTasksWhenShown();
}

void CAEAGLLayer::runTasksWhenShown()
{
    // Tasks wait while the host still has a present it has not shown.
    if (isLastPresentBeingShown())
        return;
    // A task may present again, or ask to run once more.
    for (auto& task : std::exchange(m_whenShown, {}))
        task();
}

CAEAGLLayer::PixelBox CAEAGLLayer::takeChangedBox()
{
    PixelBox box = m_changedSinceTaken;
    m_changedSinceTaken = {};
    // Storage made smaller since the present: only what is still there.
    const int32_t x1 = std::min(box.x + box.width, m_width), y1 = std::min(box.y + box.height, m_height);
    box.width = std::max(0, x1 - box.x);
    box.height = std::max(0, y1 - box.y);
    return box;
}

std::vector<uint8_t> CAEAGLLayer::readPixels() const
{
    // A colour frame is not in the texture, so the bytes are made from the colour; the texture
    // check keeps the result empty without storage, as on the texture path.
    if (m_solidColor && m_texture && m_width > 0 && m_height > 0) {
        std::vector<uint8_t> filled(size_t(m_width) * size_t(m_height) * 4);
        for (size_t i = 0; i < filled.size(); i += 4) {
            filled[i] = m_solidColor->red;
            filled[i + 1] = m_solidColor->green;
            filled[i + 2] = m_solidColor->blue;
            filled[i + 3] = 255;
        }
        return filled;
    }
    // readRGBA gives rows bottom first; an empty result is passed on as empty.
    std::vector<uint8_t> bottomUp = m_texture.readRGBA(m_width, m_height);
    if (bottomUp.empty())
        return {};
    const size_t rowBytes = size_t(m_width) * 4;
    std::vector<uint8_t> topDown(bottomUp.size());
    // Output row r is texture row height-1-r; e.g. in a picture three rows high, row 0 copies
    // texture row 2.
    for (int32_t row = 0; row < m_height; ++row)
        std::copy_n(bottomUp.begin() + ptrdiff_t(size_t(m_height - 1 - row) * rowBytes), rowBytes,
                    topDown.begin() + ptrdiff_t(size_t(row) * rowBytes));
    // Alpha is set to 255 whatever the texture holds, since the layer is opaque.
    for (size_t i = 3; i < topDown.size(); i += 4)
        topDown[i] = 255;
    return topDown;
}

} // namespace platform
