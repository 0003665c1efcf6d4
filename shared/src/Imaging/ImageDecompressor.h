#pragma once

#include "ExifSupport.h"
#include "Image.h"
#include "ImageStripDecoder.h"

#include <cstdint>
#include <memory>
#include <string>

// Reads an image file in strips of rows, 4 bytes a pixel (R, G, B and an unused fourth byte, 255),
// so the tiled export can walk originals that are not plain JPEGs. This general reader streams the
// formats whose codecs can (a PNG row by row, a TIFF by strips or tiles, through
// platform::ImageStripDecoder) and decodes the others whole with the platform's image loader
// (bounded by its 200-megapixel cap); the pixels are the loader's either way. JPEGDecompressor
// reads JPEGs without decoding them whole.
class ImageDecompressor {
public:
    // Never null: a file the loader cannot decode gives a reader of size 0 that delivers nothing.
    static std::shared_ptr<ImageDecompressor> initWithFilename(const std::string& path);
    virtual ~ImageDecompressor();
    ImageDecompressor(const ImageDecompressor&) = delete;
    ImageDecompressor& operator=(const ImageDecompressor&) = delete;

    // Size of the stored pixels, before the orientation is applied.
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // Bytes a pixel the reader delivers; the general reader leaves it 0.
    int32_t numComponents() const { return m_numComponents; }
    // The platform image orientation (0 up ... 7 right-mirrored).
    int64_t orientation() const { return m_orientation; }
    // The EXIF block, or null. The general reader makes one holding only the Orientation when the
    // image is not up.
    const ExifData* exifData() const { return m_exifData.get(); }
    // The whole decoded picture of a file that does not stream; null while streaming.
    const std::shared_ptr<platform::Image>& originalCGImage() const { return m_originalCGImage; }

    // Delivers the next n rows; false once every row has been delivered. The general reader writes
    // the strip into the memory at rows[0] only, rows 4 x width bytes apart, so the rows must lie
    // back to back there. A strip cut short by the end of the image lands in the last rows of the
    // n-row buffer; the first ones are left alone.
    virtual bool readScanlines_intoArray(uint32_t n, uint8_t* const* rows);
    // Releases everything; later reads deliver nothing. Never raises.
    virtual void tearDown();
    // Whether the file ended before the picture did (a file cut short), so the rows read past its
    // end were delivered grey rather than failing; known once they have been read, and still
    // after tearDown. Only the JPEG reader reads on past an end: the others fail there.
    virtual bool dataEndedEarly() const { return false; }

protected:
    ImageDecompressor() = default;

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_numComponents = 0;
    int64_t m_orientation = 0;
    platform::ExifDataPointer m_exifData;
    bool m_tornDown = false;

private:
    std::shared_ptr<platform::Image> m_originalCGImage;
    std::unique_ptr<platform::ImageStripDecoder> m_stripDecoder;
    uint32_t m_stripStartY = 0;
};
