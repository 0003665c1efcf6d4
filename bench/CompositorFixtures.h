#pragma once

// What the benchmarks that draw a photo through a compositor share: the photo, the mask, and the
// reference every such frame is held against.

#include "ImageTexture.h"
#include "OffscreenRenderBuffer.h"
#include "PhotoLikePixels.h"
#include "ScreenAlignedQuad.h"
#include "SingleChannelTexture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// A photo-like picture filling a mipmapped allocation.
inline std::shared_ptr<ImageTexture> photoTexture(uint64_t width, uint64_t height)
{
    auto allocation = ImageTexture::allocationSizeForContentSize_generateMipMap({ width, height }, true);
    std::vector<uint8_t> rgba(allocation.width * allocation.height * 4);
    fillPhotoLikePixels(rgba.data(), allocation.width, allocation.height);
    return ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        rgba.data(), allocation.width, allocation.height, { width, height }, GL_RGBA, true);
}

// A mask of the photo's size, half grey and half colour, so both sides of the mix are drawn.
inline std::shared_ptr<SingleChannelTexture> halfMask(uint64_t width, uint64_t height)
{
    std::vector<uint8_t> bytes(width * height);
    for (uint64_t y = 0; y < height; ++y)
        std::fill_n(bytes.begin() + ptrdiff_t(y * width), width / 2, uint8_t(255));
    auto mask = SingleChannelTexture::initWithContentSize({ width, height });
    mask->setPixelsWithPointer_length_pixelFormat_pixelType(bytes.data(), int64_t(bytes.size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    return mask;
}

// The reference, measured in the same run: a width x height photo drawn 1:1 into a framebuffer of
// its size by the plain textured quad, without blending as the compositors draw, no mask, no
// adjustments; what any frame that shows the whole photo costs at least on this machine.
inline void measurePlainTexturedQuad(benchmark::State& state, uint64_t width, uint64_t height)
{
    auto quad = ScreenAlignedQuad::init();
    quad->setImage(photoTexture(width, height));
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(width), int32_t(height), false);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    auto projection = buffer->pixelProjection();
    const auto rect = platform::CGRectMake(0, 0, double(width), double(height));
    glDisable(GL_BLEND);
    quad->drawInRect_viewTransform_zDepth(rect, projection.get(), 0);
    glFinish();
    for (auto _ : state) {
        quad->drawInRect_viewTransform_zDepth(rect, projection.get(), 0);
        glFinish();
    }
    glEnable(GL_BLEND);
    state.SetLabel("plain textured quad");
}
