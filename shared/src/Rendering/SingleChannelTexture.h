#pragma once

#include "OpenGLTexture.h"
#include "Value.h"

// The blend mask: one byte a pixel, the opacity of the grey layer (255 grey, 0 full colour),
// allocated at exactly its content size with linear filtering.
class SingleChannelTexture : public OpenGLTexture {
public:
    // A recycled mask that no one else holds and has the same size gives the new one its GL
    // storage: the driver's pages are in memory already, where a new mask's would be allocated and
    // faulted in page by page (tens of megabytes for a camera photo's mask).
    static std::shared_ptr<SingleChannelTexture> initWithContentSize(QMSize size, std::shared_ptr<SingleChannelTexture> recycled = nullptr);

    // The content, width x height bytes, row 0 being texture row 0.
    platform::Data pixelData();
    // Fills the whole texture with v (0 to 1): 1 gives 255 everywhere.
    void clearToValue(float value);
    // The box of the pixels above 50; its extents are differences of the extreme indices, so a
    // single pixel gives width and height 0, and no pixel at all gives (0, 0, 0, 0).
    QMRect boundingBoxOfOpaqueRegion();

private:
    SingleChannelTexture() = default;
};
