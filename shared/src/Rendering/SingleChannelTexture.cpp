/*
 * Creates, reads back, clears and measures a one-byte-a-pixel GL texture in the red channel.
 * pixelData binds the texture as the render target and reads it into a tightly packed copy, and
 * boundingBoxOfOpaqueRegion scans that copy.
 */
#include "SingleChannelTexture.h"

#include <algorithm>

std::shared_ptr<SingleChannelTexture> SingleChannelTexture::initWithContentSize(QMSize size, std::shared_ptr<SingleChannelTexture> recycled)
{
    auto texture = std::shared_ptr<SingleChannelTexture>(new SingleChannelTexture);
    // A use count of 1 means the argument is the only holder, and a nonzero name means it still
    // has a GL object to hand over.
    if (recycled && recycled.use_count() == 1 && recycled->name() && recycled->pixelsWide() == size.width
        && recycled->pixelsHigh() == size.height)
        texture->takeTextureObjectOf(*recycled);
    texture->initWithData(nullptr, size.width, size.height, size, GL_RED_EXT, GL_UNSIGNED_BYTE, GL_LINEAR, GL_LINEAR);
    return texture;
}

platform::Data SingleChannelTexture::pixelData()
{
    setupRenderToTexture();
    // With an alignment of 1, rows of a width that is not a multiple of 4 are not padded, so the
    // buffer of exactly width × height bytes holds them.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    QMSize size = contentSize();
    platform::Data data(size_t(size.width * size.height));
    if (!data.empty())
        glReadPixels(0, 0, GLsizei(size.width), GLsizei(size.height), GL_RED_EXT, GL_UNSIGNED_BYTE, data.data());
    return data;
}

void SingleChannelTexture::clearToValue(float value)
{
    clearTexture(value, 0, 0, 0);
    glFlush();
}

QMRect SingleChannelTexture::boundingBoxOfOpaqueRegion()
{
    platform::Data data = pixelData();
    const int64_t w = int64_t(contentSize().width), h = int64_t(contentSize().height);
    int64_t minX = w, maxX = -1, minY = h, maxY = -1;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* row = data.data() + y * w;
        for (int64_t x = 0; x < w; ++x) {
            if (row[x] > 50) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0)
        return qm_rect_make(0, 0, 0, 0);
    // For pixels above 50 at x 3 and x 7, the width comes out as 4, not 5.
    return qm_rect_make(uint64_t(minX), uint64_t(minY), uint64_t(maxX - minX), uint64_t(maxY - minY));
}
