#pragma once

#include "Error.h"
#include "Image.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class ImageStripDecoder;

// Pixel size of an image once its orientation is applied: the four rotated orientations swap
// width and height.
struct UprightSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
UprightSize uprightSizeOfImage(const Image& image);

// Draws the image upright (its orientation applied, as the platform's drawing does) into the
// top-left contentWidth x contentHeight pixels of an RGBA destination whose rows are
// destinationBytesPerRow apart, premultiplied alpha, top row first. When the content is smaller
// than the upright size the picture is scaled down with an area-averaging filter (the platform's
// high interpolation quality); it is never scaled up here. Pixels outside the content are left
// alone. An image without alpha draws with alpha 255. Returns false, drawing nothing, when the
// content size is 0, larger than the upright size, or the orientation is not one of the eight.
bool drawImageUpright(const Image& image, uint8_t* destination, uint64_t destinationBytesPerRow, uint32_t contentWidth,
                      uint32_t contentHeight);

// Rows firstRow .. firstRow + rowCount - 1 of the image drawn upright at its own size: the same
// pixels drawImageUpright gives those rows, with no upright copy of the whole picture. The
// destination's rows are destinationBytesPerRow apart. False, drawing nothing, when the rows are
// not all within the upright height or the orientation is not one of the eight.
bool drawImageUprightRows(const Image& image, uint32_t firstRow, uint32_t rowCount, uint8_t* destination,
                          uint64_t destinationBytesPerRow);

// The image drawn upright at width x height (at most its upright size; the area filter reduces
// it), premultiplied; the same image when it is upright at that size already. Null when it
// cannot be drawn.
std::shared_ptr<Image> uprightImageAtSize(const std::shared_ptr<Image>& image, uint32_t width, uint32_t height);
// The same at the size whose longer side is at most maxPixelSize, in the image's upright proportions.
std::shared_ptr<Image> uprightReducedImage(const std::shared_ptr<Image>& image, uint32_t maxPixelSize);

// A picture as a decoder delivers it, top to bottom, in its stored orientation: readRows fills the
// next `count` rows (4 x width bytes each) at the pointers, false when the decoder fails.
struct RowSource {
    uint32_t width = 0;
    uint32_t height = 0;
    ImageOrientation orientation = ImageOrientation::Up;
    ImageAlphaInfo alphaInfo = ImageAlphaInfo::NoneSkipLast;
    std::function<bool(uint8_t* const* rows, uint32_t count)> readRows;
};

// The picture read a band of rows at a time and reduced on the way to the size that drawn upright
// is contentWidth x contentHeight: the pixels drawImageUpright gives from the whole decode at that
// size, but in the stored orientation, which the image reports. The picture is never held whole.
// Null when the decoder fails or the content is 0 or larger than the picture upright.
std::shared_ptr<Image> reducedImageFromRows(const RowSource& source, uint32_t contentWidth, uint32_t contentHeight);

// The same for the rows of a PNG or TIFF strip decoder, whose pixels are the whole decode's.
std::shared_ptr<Image> reducedImageFromStripDecoder(ImageStripDecoder& decoder, uint32_t contentWidth, uint32_t contentHeight);

// The image upright and premultiplied, encoded as a JPEG at a quality in 0..1; its pixels are
// redrawn only when its orientation or alpha says they must be. Nothing when the image has no
// pixels, cannot be drawn or the encoder fails (error says why).
std::optional<Data> uprightJPEGRepresentation(const Image& image, float quality, Error* error = nullptr);

} // namespace platform
