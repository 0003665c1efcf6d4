#include "ImageDrawing.h"

#include "ImageDecoderSupport.h"

#include "FoundationErrors.h"
#include "ImageEncoder.h"
#include "ImageStripDecoder.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

bool isKnownOrientation(ImageOrientation orientation)
{
    int value = int(orientation);
    return value >= 0 && value <= 7;
}

bool swapsSides(ImageOrientation orientation)
{
    switch (orientation) {
    case ImageOrientation::Left:
    case ImageOrientation::Right:
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored:
        return true;
    default:
        return false;
    }
}

// Where a pixel of a grid laid out as stored (ow x oh, top row first) lands in the upright
// destination: byte offset = origin + x * xStep + y * yStep. Walking the stored grid row by row
// and scattering through these steps orients the picture without an upright copy of it.
struct OrientedPlacement {
    int64_t origin = 0;
    int64_t xStep = 0;
    int64_t yStep = 0;
};

OrientedPlacement placementFor(ImageOrientation orientation, uint32_t ow, uint32_t oh, uint64_t bytesPerRow)
{
    const int64_t row = int64_t(bytesPerRow), px = 4;
    const int64_t lastX = int64_t(ow) - 1, lastY = int64_t(oh) - 1;
    switch (orientation) {
    case ImageOrientation::Up: // (x, y)
        return { 0, px, row };
    case ImageOrientation::Down: // (ow-1-x, oh-1-y)
        return { lastY * row + lastX * px, -px, -row };
    case ImageOrientation::Left: // (y, ow-1-x): the stored top row becomes the left column, read upward
        return { lastX * row, -row, px };
    case ImageOrientation::Right: // (oh-1-y, x): the stored top row becomes the right column, read downward
        return { lastY * px, row, -px };
    case ImageOrientation::UpMirrored: // (ow-1-x, y)
        return { lastX * px, -px, row };
    case ImageOrientation::DownMirrored: // (x, oh-1-y)
        return { lastY * row, px, -row };
    case ImageOrientation::LeftMirrored: // (y, x)
        return { 0, row, px };
    case ImageOrientation::RightMirrored: // (oh-1-y, ow-1-x)
        return { lastX * row + lastY * px, -row, -px };
    }
    return {};
}

// Premultiplied RGBA of one stored pixel. Rounds to nearest, as the float path does.
inline void premultipliedPixel(const uint8_t* s, ImageAlphaInfo alphaInfo, uint8_t* d)
{
    switch (alphaInfo) {
    case ImageAlphaInfo::PremultipliedLast:
        std::memcpy(d, s, 4);
        return;
    case ImageAlphaInfo::NoneSkipLast:
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        return;
    case ImageAlphaInfo::Last: {
        const uint32_t a = s[3];
        d[0] = uint8_t((s[0] * a + 127) / 255);
        d[1] = uint8_t((s[1] * a + 127) / 255);
        d[2] = uint8_t((s[2] * a + 127) / 255);
        d[3] = uint8_t(a);
        return;
    }
    }
}

// A picture already at the content size is only oriented (and premultiplied), byte for byte.
void copyOriented(const Image& image, uint8_t* destination, const OrientedPlacement& placement)
{
    const uint32_t w = image.pixelWidth(), h = image.pixelHeight();
    const ImageAlphaInfo alphaInfo = image.alphaInfo();
    if (placement.xStep != 4 && placement.xStep != -4) {
        // Turned: a stored row is a destination column. Bands of stored rows are written a
        // column at a time, so each destination row takes several neighbouring pixels at once
        // rather than one pixel per cache line.
        constexpr uint32_t kBandRows = 16;
        for (uint32_t y0 = 0; y0 < h; y0 += kBandRows) {
            const uint32_t y1 = std::min(h, y0 + kBandRows);
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* column = destination + (placement.origin + int64_t(x) * placement.xStep);
                for (uint32_t y = y0; y < y1; ++y)
                    premultipliedPixel(image.pixel(x, y), alphaInfo, column + int64_t(y) * placement.yStep);
            }
        }
        return;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* source = image.pixel(0, y);
        uint8_t* rowStart = destination + (placement.origin + int64_t(y) * placement.yStep);
        if (placement.xStep == 4 && alphaInfo == ImageAlphaInfo::PremultipliedLast) {
            std::memcpy(rowStart, source, uint64_t(w) * 4);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x)
            premultipliedPixel(source + uint64_t(x) * 4, alphaInfo, rowStart + int64_t(x) * placement.xStep);
    }
}

// The box filter along one axis: output pixel o covers source [o * s, (o + 1) * s) with
// s = sourceLength / outputLength, and each source pixel counts by its overlap with that span.
// Overlaps are counted exactly in integers (a source pixel is outputLength units long, an output
// span sourceLength units), so the weights of an output sum to 1 up to float rounding and a
// uniform colour stays exact.
struct BoxTaps {
    std::vector<uint32_t> first; // first source pixel of each output
    std::vector<size_t> offset;  // index of the output's first weight; offset[o + 1] ends it
    std::vector<float> weights;
};

BoxTaps boxTaps(uint32_t sourceLength, uint32_t outputLength)
{
    BoxTaps taps;
    taps.first.resize(outputLength);
    taps.offset.resize(uint64_t(outputLength) + 1);
    taps.weights.reserve(uint64_t(outputLength) * (sourceLength / outputLength + 2));
    const uint64_t unit = outputLength;
    for (uint32_t o = 0; o < outputLength; ++o) {
        // o < outputLength <= sourceLength < 2^32, so these products fit in 64 bits.
        const uint64_t begin = uint64_t(o) * sourceLength, end = (uint64_t(o) + 1) * sourceLength;
        const uint64_t firstPixel = begin / unit, lastPixel = (end - 1) / unit;
        taps.first[o] = uint32_t(firstPixel);
        taps.offset[o] = taps.weights.size();
        for (uint64_t i = firstPixel; i <= lastPixel; ++i) {
            const uint64_t overlap = std::min((i + 1) * unit, end) - std::max(i * unit, begin);
            taps.weights.push_back(float(double(overlap) / double(sourceLength)));
        }
    }
    taps.offset[outputLength] = taps.weights.size();
    return taps;
}

// One pixel's four channels, added and scaled together (GCC and Clang vector extensions; SSE2 or
// NEON registers on the machines we build for).
typedef float Channels __attribute__((vector_size(16)));
typedef uint8_t ByteChannels __attribute__((vector_size(4)));
typedef int32_t IntChannels __attribute__((vector_size(16)));

inline Channels loadPixel(const uint8_t* s)
{
    ByteChannels bytes;
    std::memcpy(&bytes, s, 4);
    return __builtin_convertvector(bytes, Channels);
}

// Premultiplied floats of one stored row.
void premultipliedRow(const uint8_t* s, uint32_t width, ImageAlphaInfo alphaInfo, Channels* out)
{
    switch (alphaInfo) {
    case ImageAlphaInfo::PremultipliedLast:
        for (uint32_t x = 0; x < width; ++x, s += 4)
            out[x] = loadPixel(s);
        return;
    case ImageAlphaInfo::NoneSkipLast:
        for (uint32_t x = 0; x < width; ++x, s += 4) {
            out[x] = loadPixel(s);
            out[x][3] = 255.0f;
        }
        return;
    case ImageAlphaInfo::Last:
        for (uint32_t x = 0; x < width; ++x, s += 4) {
            const Channels v = loadPixel(s);
            const float a = v[3];
            out[x] = v * (a * (1.0f / 255.0f));
            out[x][3] = a;
        }
        return;
    }
}

// Rounds to bytes, colour never above alpha: premultiplied data must not gain it by rounding.
inline void storePixel(Channels v, uint8_t* d)
{
    const float alpha = std::min(v[3] + 0.5f, 255.5f);
    const float colourLimit = float(int32_t(alpha)) + 0.5f;
    const Channels limit = { colourLimit, colourLimit, colourLimit, 255.5f };
    Channels rounded = v + 0.5f;
    rounded = rounded < limit ? rounded : limit;
    rounded = rounded > 0.0f ? rounded : Channels {};
    const ByteChannels bytes = __builtin_convertvector(__builtin_convertvector(rounded, IntChannels), ByteChannels);
    std::memcpy(d, &bytes, 4);
}

// Reduces stored rows, fed top to bottom, into output rows [rowBegin, rowEnd) of an ow-wide grid
// in the stored orientation: each stored row is premultiplied into floats and reduced
// horizontally once, then added into the output rows it falls in with its vertical weight (two at
// most, when it straddles their boundary). Each finished output row goes to the caller's store.
// Only a few rows of floats are held, never a full-size copy of the picture, so the rows may come
// from a whole decode or from a decoder that streams them.
class BoxRowReducer {
public:
    BoxRowReducer(const BoxTaps& columns, const BoxTaps& rows, uint32_t sourceWidth, ImageAlphaInfo alphaInfo, uint32_t ow,
                  uint32_t rowBegin, uint32_t rowEnd)
        : m_columns(columns)
        , m_rows(rows)
        , m_alphaInfo(alphaInfo)
        , m_sourceRow(sourceWidth)
        , m_reducedRow(ow)
        , m_accumulator(ow)
        , m_nextRow(rows.first[rowBegin])
        , m_outputRow(rowBegin)
        , m_rowEnd(rowEnd)
    {
    }

    // The stored rows the output rows take, from the first to one past the last.
    uint32_t firstStoredRow() const { return m_rows.first[m_outputRow]; }
    uint32_t endStoredRow() const
    {
        const uint32_t last = m_rowEnd - 1;
        return m_rows.first[last] + uint32_t(m_rows.offset[last + 1] - m_rows.offset[last]);
    }

    // Adds the next stored row; store(oy, floats) takes every output row it finishes.
    template<typename Store>
    void addRow(const uint8_t* stored, Store&& store)
    {
        const uint32_t y = m_nextRow++;
        premultipliedRow(stored, uint32_t(m_sourceRow.size()), m_alphaInfo, m_sourceRow.data());
        const float* weights = m_columns.weights.data();
        const uint32_t ow = uint32_t(m_reducedRow.size());
        for (uint32_t o = 0; o < ow; ++o) {
            const Channels* p = m_sourceRow.data() + m_columns.first[o];
            Channels sum {};
            for (size_t t = m_columns.offset[o], end = m_columns.offset[o + 1]; t < end; ++t, ++p)
                sum += weights[t] * *p;
            m_reducedRow[o] = sum;
        }
        while (m_outputRow < m_rowEnd && y >= m_rows.first[m_outputRow]) {
            const uint32_t oy = m_outputRow;
            const size_t t = m_rows.offset[oy] + (y - m_rows.first[oy]);
            const float wt = m_rows.weights[t];
            Channels* acc = m_accumulator.data();
            const Channels* in = m_reducedRow.data();
            if (t == m_rows.offset[oy])
                for (uint32_t i = 0; i < ow; ++i)
                    acc[i] = wt * in[i];
            else
                for (uint32_t i = 0; i < ow; ++i)
                    acc[i] += wt * in[i];
            if (t + 1 != m_rows.offset[oy + 1])
                break;
            store(oy, m_accumulator.data());
            // The row on a boundary also begins the next output row.
            ++m_outputRow;
        }
    }

private:
    const BoxTaps& m_columns;
    const BoxTaps& m_rows;
    ImageAlphaInfo m_alphaInfo;
    std::vector<Channels> m_sourceRow;
    std::vector<Channels> m_reducedRow;
    std::vector<Channels> m_accumulator;
    uint32_t m_nextRow;
    uint32_t m_outputRow;
    uint32_t m_rowEnd;
};

// Writes the reduced rows of an ow-wide output grid into the destination through the placement.
// A turned picture's output row is a destination column: written one pixel a row, it would touch
// a cache line per pixel. A few rows are staged and written out together instead, so each
// destination row gets kStagedRows neighbouring pixels at once.
class OrientedRowWriter {
public:
    OrientedRowWriter(uint8_t* destination, const OrientedPlacement& placement, uint32_t ow, uint32_t rowBegin, uint32_t rowEnd)
        : m_destination(destination)
        , m_placement(placement)
        , m_ow(ow)
        , m_turned(placement.xStep != 4 && placement.xStep != -4)
        , m_staged(m_turned ? uint64_t(kStagedRows) * ow * 4 : 0)
        , m_stagedBegin(rowBegin)
        , m_rowEnd(rowEnd)
    {
    }

    void store(uint32_t oy, const Channels* row)
    {
        if (!m_turned) {
            uint8_t* rowStart = m_destination + (m_placement.origin + int64_t(oy) * m_placement.yStep);
            for (uint32_t ox = 0; ox < m_ow; ++ox)
                storePixel(row[ox], rowStart + int64_t(ox) * m_placement.xStep);
            return;
        }
        uint8_t* stagedRow = m_staged.data() + uint64_t(oy - m_stagedBegin) * m_ow * 4;
        for (uint32_t ox = 0; ox < m_ow; ++ox)
            storePixel(row[ox], stagedRow + uint64_t(ox) * 4);
        if (oy + 1 - m_stagedBegin == kStagedRows || oy + 1 == m_rowEnd)
            flushStaged(oy + 1);
    }

private:
    static constexpr uint32_t kStagedRows = 16;

    void flushStaged(uint32_t stagedEnd)
    {
        for (uint32_t ox = 0; ox < m_ow; ++ox) {
            uint8_t* column = m_destination + (m_placement.origin + int64_t(ox) * m_placement.xStep);
            for (uint32_t oy = m_stagedBegin; oy < stagedEnd; ++oy)
                std::memcpy(column + int64_t(oy) * m_placement.yStep, m_staged.data() + (uint64_t(oy - m_stagedBegin) * m_ow + ox) * 4, 4);
        }
        m_stagedBegin = stagedEnd;
    }

    uint8_t* m_destination;
    OrientedPlacement m_placement;
    uint32_t m_ow;
    bool m_turned;
    std::vector<uint8_t> m_staged;
    uint32_t m_stagedBegin;
    uint32_t m_rowEnd;
};

// Resamples the stored picture to output rows [rowBegin, rowEnd) of an ow x oh grid in its stored
// orientation.
void drawScaledRows(const Image& image, uint8_t* destination, const OrientedPlacement& placement, const BoxTaps& columns,
                    const BoxTaps& rows, uint32_t ow, uint32_t rowBegin, uint32_t rowEnd)
{
    BoxRowReducer reducer(columns, rows, image.pixelWidth(), image.alphaInfo(), ow, rowBegin, rowEnd);
    OrientedRowWriter writer(destination, placement, ow, rowBegin, rowEnd);
    for (uint32_t y = reducer.firstStoredRow(), end = reducer.endStoredRow(); y < end; ++y)
        reducer.addRow(image.pixel(0, y), [&](uint32_t oy, const Channels* row) { writer.store(oy, row); });
}

// Photos are reduced while the user waits (opening one for editing), so large ones are split into
// bands of output rows, one thread each. Bands write disjoint pixels; a stored row on a band
// boundary is reduced by both bands. Small pictures stay on the calling thread.
void drawScaled(const Image& image, uint8_t* destination, const OrientedPlacement& placement, uint32_t ow, uint32_t oh)
{
    const BoxTaps columns = boxTaps(image.pixelWidth(), ow);
    const BoxTaps rows = boxTaps(image.pixelHeight(), oh);
    constexpr uint64_t pixelsPerBand = 1 << 20;
    constexpr uint32_t maximumBands = 8;
    const uint64_t storedPixels = uint64_t(image.pixelWidth()) * image.pixelHeight();
    uint32_t bands = uint32_t(std::min<uint64_t>({ storedPixels / pixelsPerBand + 1, maximumBands,
                                                    std::max(1u, std::thread::hardware_concurrency()), oh }));
    if (bands <= 1) {
        drawScaledRows(image, destination, placement, columns, rows, ow, 0, oh);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(bands - 1);
    auto bandStart = [&](uint32_t band) { return uint32_t(uint64_t(oh) * band / bands); };
    for (uint32_t band = 1; band < bands; ++band) {
        try {
            workers.emplace_back(drawScaledRows, std::cref(image), destination, std::cref(placement), std::cref(columns),
                                 std::cref(rows), ow, bandStart(band), bandStart(band + 1));
        } catch (const std::system_error&) {
            // No thread to be had: the band is drawn here instead.
            drawScaledRows(image, destination, placement, columns, rows, ow, bandStart(band), bandStart(band + 1));
        }
    }
    drawScaledRows(image, destination, placement, columns, rows, ow, 0, bandStart(1));
    for (auto& worker : workers)
        worker.join();
}

} // namespace

UprightSize uprightSizeOfImage(const Image& image)
{
    if (swapsSides(image.orientation()))
        return { image.pixelHeight(), image.pixelWidth() };
    return { image.pixelWidth(), image.pixelHeight() };
}

std::shared_ptr<Image> uprightImageAtSize(const std::shared_ptr<Image>& image, uint32_t width, uint32_t height)
{
    const UprightSize upright = uprightSizeOfImage(*image);
    if (image->orientation() == ImageOrientation::Up && width == upright.width && height == upright.height)
        return image;
    if (width == 0 || height == 0 || width > upright.width || height > upright.height)
        return nullptr;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    if (!drawImageUpright(*image, pixels.data(), uint64_t(width) * 4, width, height))
        return nullptr;
    const ImageAlphaInfo alpha
        = image->alphaInfo() == ImageAlphaInfo::NoneSkipLast ? ImageAlphaInfo::NoneSkipLast : ImageAlphaInfo::PremultipliedLast;
    return Image::imageWithPixels(width, height, std::move(pixels), alpha);
}

std::shared_ptr<Image> uprightReducedImage(const std::shared_ptr<Image>& image, uint32_t maxPixelSize)
{
    const UprightSize upright = uprightSizeOfImage(*image);
    const image_decoding::ReducedSize size = image_decoding::reducedSize(upright.width, upright.height, maxPixelSize);
    return uprightImageAtSize(image, size.width, size.height);
}

bool drawImageUpright(const Image& image, uint8_t* destination, uint64_t destinationBytesPerRow, uint32_t contentWidth,
                      uint32_t contentHeight)
{
    const ImageOrientation orientation = image.orientation();
    if (!isKnownOrientation(orientation) || !destination)
        return false;
    const UprightSize upright = uprightSizeOfImage(image);
    if (contentWidth == 0 || contentHeight == 0 || contentWidth > upright.width || contentHeight > upright.height)
        return false;
    if (destinationBytesPerRow < uint64_t(contentWidth) * 4)
        return false;
    if (image.pixels().size() != uint64_t(image.pixelWidth()) * image.pixelHeight() * 4)
        return false;

    // The output grid in the stored orientation: its sides are the content's, swapped back for
    // the rotations.
    const bool swapped = swapsSides(orientation);
    const uint32_t ow = swapped ? contentHeight : contentWidth;
    const uint32_t oh = swapped ? contentWidth : contentHeight;
    const OrientedPlacement placement = placementFor(orientation, ow, oh, destinationBytesPerRow);
    if (ow == image.pixelWidth() && oh == image.pixelHeight())
        copyOriented(image, destination, placement);
    else
        drawScaled(image, destination, placement, ow, oh);
    return true;
}

bool drawImageUprightRows(const Image& image, uint32_t firstRow, uint32_t rowCount, uint8_t* destination,
                          uint64_t destinationBytesPerRow)
{
    const ImageOrientation orientation = image.orientation();
    if (!isKnownOrientation(orientation) || !destination || rowCount == 0)
        return false;
    const UprightSize upright = uprightSizeOfImage(image);
    if (uint64_t(firstRow) + rowCount > upright.height || destinationBytesPerRow < uint64_t(upright.width) * 4)
        return false;
    const uint32_t w = image.pixelWidth(), h = image.pixelHeight();
    if (image.pixels().size() != uint64_t(w) * h * 4)
        return false;
    // The whole picture's placement, moved up so that the first row wanted is the destination's
    // first. Its origin is some row and some pixel within it; the stored coordinate that picks the
    // destination row (x when the sides swap, y otherwise) steps one row up or down.
    OrientedPlacement placement = placementFor(orientation, w, h, destinationBytesPerRow);
    const int64_t row = int64_t(destinationBytesPerRow);
    const int64_t originRow = placement.origin / row;
    placement.origin -= int64_t(firstRow) * row;
    const bool swapped = swapsSides(orientation);
    const int64_t rowStep = (swapped ? placement.xStep : placement.yStep) / row;
    // The stored coordinates c with originRow + c * rowStep in [firstRow, firstRow + rowCount).
    const int64_t a = (int64_t(firstRow) - originRow) * rowStep, b = (int64_t(firstRow) + rowCount - 1 - originRow) * rowStep;
    const uint32_t first = uint32_t(std::min(a, b)), last = uint32_t(std::max(a, b));
    const ImageAlphaInfo alphaInfo = image.alphaInfo();
    if (swapped) {
        // A few stored columns: each stored row gives a short run of neighbouring pixels.
        for (uint32_t y = 0; y < h; ++y) {
            const int64_t rowStart = placement.origin + int64_t(y) * placement.yStep;
            for (uint32_t x = first; x <= last; ++x)
                premultipliedPixel(image.pixel(x, y), alphaInfo, destination + (rowStart + int64_t(x) * placement.xStep));
        }
        return true;
    }
    for (uint32_t y = first; y <= last; ++y) {
        const uint8_t* source = image.pixel(0, y);
        const int64_t rowStart = placement.origin + int64_t(y) * placement.yStep;
        for (uint32_t x = 0; x < w; ++x)
            premultipliedPixel(source + uint64_t(x) * 4, alphaInfo, destination + (rowStart + int64_t(x) * placement.xStep));
    }
    return true;
}

std::shared_ptr<Image> reducedImageFromRows(const RowSource& source, uint32_t contentWidth, uint32_t contentHeight)
{
    if (!isKnownOrientation(source.orientation) || !source.readRows)
        return nullptr;
    const uint32_t width = source.width, height = source.height;
    const bool swapped = swapsSides(source.orientation);
    const uint32_t ow = swapped ? contentHeight : contentWidth;
    const uint32_t oh = swapped ? contentWidth : contentHeight;
    if (ow == 0 || oh == 0 || ow > width || oh > height)
        return nullptr;
    std::vector<uint8_t> pixels(uint64_t(ow) * oh * 4);
    const BoxTaps columns = boxTaps(width, ow);
    const BoxTaps rows = boxTaps(height, oh);
    BoxRowReducer reducer(columns, rows, width, source.alphaInfo, ow, 0, oh);
    OrientedRowWriter writer(pixels.data(), placementFor(ImageOrientation::Up, ow, oh, uint64_t(ow) * 4), ow, 0, oh);
    constexpr uint32_t kBandRows = 16;
    const uint64_t pitch = uint64_t(width) * 4;
    std::vector<uint8_t> band(pitch * kBandRows);
    uint8_t* bandRows[kBandRows];
    for (uint32_t r = 0; r < kBandRows; ++r)
        bandRows[r] = band.data() + r * pitch;
    for (uint32_t y = 0; y < height; y += kBandRows) {
        const uint32_t count = std::min(kBandRows, height - y);
        if (!source.readRows(bandRows, count))
            return nullptr;
        for (uint32_t r = 0; r < count; ++r)
            reducer.addRow(bandRows[r], [&](uint32_t oy, const Channels* row) { writer.store(oy, row); });
    }
    // A picture already at the content size keeps the whole decode's alpha description.
    return Image::imageWithPixels(ow, oh, std::move(pixels), source.alphaInfo == ImageAlphaInfo::Last ? ImageAlphaInfo::PremultipliedLast : source.alphaInfo,
                                  source.orientation);
}

std::shared_ptr<Image> reducedImageFromStripDecoder(ImageStripDecoder& decoder, uint32_t contentWidth, uint32_t contentHeight)
{
    // The whole decode's alpha: premultiplied with alpha, the fourth byte 255 without.
    const RowSource source { decoder.width(), decoder.height(), decoder.orientation(),
                             decoder.hasAlpha() ? ImageAlphaInfo::PremultipliedLast : ImageAlphaInfo::NoneSkipLast,
                             [&](uint8_t* const* rows, uint32_t count) { return decoder.readRows(rows, count); } };
    return reducedImageFromRows(source, contentWidth, contentHeight);
}

std::optional<Data> uprightJPEGRepresentation(const Image& image, float quality, Error* error)
{
    if (image.orientation() == ImageOrientation::Up && image.alphaInfo() != ImageAlphaInfo::Last)
        return ImageEncoder::JPEGRepresentation(image.pixels().data(), image.pixelWidth(), image.pixelHeight(), image.bytesPerRow(),
                                                EncoderPixelLayout::RGBAPremultipliedLast, quality, error);
    const UprightSize size = uprightSizeOfImage(image);
    if (size.width == 0 || size.height == 0) {
        if (error)
            *error = Error::make(NSCocoaErrorDomain, NSFileWriteUnknownError, "the image has no pixels");
        return std::nullopt;
    }
    std::vector<uint8_t> upright(uint64_t(size.width) * size.height * 4);
    if (!drawImageUpright(image, upright.data(), uint64_t(size.width) * 4, size.width, size.height)) {
        if (error)
            *error = Error::make(NSCocoaErrorDomain, NSFileWriteUnknownError, "the image cannot be drawn upright");
        return std::nullopt;
    }
    return ImageEncoder::JPEGRepresentation(upright.data(), size.width, size.height, uint64_t(size.width) * 4,
                                            EncoderPixelLayout::RGBAPremultipliedLast, quality, error);
}

} // namespace platform
