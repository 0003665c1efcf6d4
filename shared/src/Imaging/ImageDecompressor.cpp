/*
 * Implements the general strip reader. initWithFilename uses a streaming strip decoder when one
 * exists for the file; otherwise it decodes the whole image with the platform loader and keeps it.
 * readScanlines_intoArray then serves rows from whichever source was kept, moving the
 * m_stripStartY cursor until it reaches the height. Both roads write 4-byte pixels with the fourth
 * byte forced to 255, and both put a short final strip in the last rows of the caller's n-row
 * buffer. tearDown drops both sources, and every read after it returns false.
 */
#include "ImageDecompressor.h"

#include "ImageDecoder.h"
#include "UIImageRotation.h"

#include <algorithm>
#include <vector>

// Returns a reader in every case; when neither source works its sizes stay 0, so the first read
// returns false.
std::shared_ptr<ImageDecompressor> ImageDecompressor::initWithFilename(const std::string& path)
{
    auto reader = std::shared_ptr<ImageDecompressor>(new ImageDecompressor);
    if (auto decoder = platform::ImageStripDecoder::decoderForFile(path)) {
        reader->m_width = static_cast<int32_t>(decoder->width());
        reader->m_height = static_cast<int32_t>(decoder->height());
        reader->m_orientation = static_cast<int64_t>(decoder->orientation());
        // An EXIF block is made only for an orientation other than up, and it holds that
        // orientation's EXIF flag.
        if (decoder->orientation() != platform::ImageOrientation::Up)
            reader->m_exifData = platform::exifDataWithOrientation(
                UIImageRotation::exifOrientationFlagForImageOrientation(reader->m_orientation));
        reader->m_stripDecoder = std::move(decoder);
        return reader;
    }
    auto image = platform::ImageDecoder::imageWithContentsOfFile(path);
    // An image wider or taller than the loader's maximum side is treated like one that cannot be
    // decoded: the reader keeps size 0.
    if (!image || image->pixelWidth() > platform::ImageDecoder::maximumSide
        || image->pixelHeight() > platform::ImageDecoder::maximumSide)
        return reader;
    reader->m_originalCGImage = image;
    reader->m_width = static_cast<int32_t>(image->pixelWidth());
    reader->m_height = static_cast<int32_t>(image->pixelHeight());
    reader->m_orientation = static_cast<int64_t>(image->orientation());
    if (image->orientation() != platform::ImageOrientation::Up)
        reader->m_exifData = platform::exifDataWithOrientation(UIImageRotation::exifOrientationFlag(*image));
    return reader;
}

ImageDecompressor::~ImageDecompressor()
{
    // The qualified call runs this class's tearDown directly, so a reader already torn down is not
    // released twice.
    if (!m_tornDown)
        ImageDecompressor::tearDown();
}

bool ImageDecompressor::readScanlines_intoArray(uint32_t n, uint8_t* const* rows)
{
    // A negative height counts as 0, so such a reader delivers nothing.
    const uint32_t height = static_cast<uint32_t>(std::max(m_height, 0));
    if (m_tornDown || m_stripStartY >= height)
        return false;
    // cut is the rows left, at most n. With height 100, cursor 96 and n 8, cut is 4, and those
    // rows fill buffer rows 4 to 7.
    const uint32_t cut = std::min(n, height - m_stripStartY);
    if (m_stripDecoder) {
        if (!rows || !rows[0])
            return false;
        // The same place as below: a cut short strip in the last rows of the n-row buffer.
        const uint64_t pitch = uint64_t(m_width) * 4;
        // The row pointers are derived from rows[0] alone, pitch bytes apart; the caller's other
        // pointers are not read.
        std::vector<uint8_t*> destination(cut);
        for (uint32_t y = 0; y < cut; ++y)
            destination[y] = rows[0] + (uint64_t(n) - cut + y) * pitch;
        if (!m_stripDecoder->readRows(destination.data(), cut)) {
            // A damaged file ends the reading, as the whole decode would have refused it.
            m_stripStartY = height;
            return false;
        }
        // The loader's pixels drawn into an opaque context: premultiplied colours, on black.
        for (uint8_t* row : destination)
            for (uint64_t x = 3; x < pitch; x += 4)
                row[x] = 255;
        m_stripStartY += cut;
        return true;
    }
    // When cut is 0 or the buffer is missing nothing is written, yet the cursor below still moves
    // and the call returns true.
    if (m_originalCGImage && rows && rows[0] && cut > 0) {
        const platform::Image& image = *m_originalCGImage;
        const uint32_t width = image.pixelWidth();
        const uint64_t pitch = uint64_t(width) * 4;
        // Only straight alpha stored last is multiplied in; every other layout has its colours
        // copied as they are.
        const bool premultiply = image.alphaInfo() == platform::ImageAlphaInfo::Last;
        // A cut shorter than the strip sits at the bottom of the n-row strip.
        uint8_t* destination = rows[0] + (uint64_t(n) - cut) * pitch;
        for (uint32_t y = 0; y < cut; ++y, destination += pitch) {
            const uint8_t* source = image.pixel(0, m_stripStartY + y);
            uint8_t* out = destination;
            for (uint32_t x = 0; x < width; ++x, source += 4, out += 4) {
                if (premultiply) {
                    // Drawn into an opaque context, straight alpha ends up premultiplied.
                    const unsigned alpha = source[3];
                    // Rounded division: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
                    out[0] = static_cast<uint8_t>((source[0] * alpha + 127) / 255);
                    out[1] = static_cast<uint8_t>((source[1] * alpha + 127) / 255);
                    out[2] = static_cast<uint8_t>((source[2] * alpha + 127) / 255);
                } else {
                    out[0] = source[0];
                    out[1] = source[1];
                    out[2] = source[2];
                }
                out[3] = 255;
            }
        }
    }
    // The cursor moves by n rather than cut and is clamped to the height, so the call after the
    // last strip returns false.
    m_stripStartY = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(m_stripStartY) + n, height));
    return true;
}

void ImageDecompressor::tearDown()
{
    // Once both sources are gone and m_tornDown is set, readScanlines_intoArray returns false at
    // once.
    m_originalCGImage.reset();
    m_stripDecoder.reset();
    m_exifData.reset();
    m_tornDown = true;
}
