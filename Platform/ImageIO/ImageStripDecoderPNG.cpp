#include "ImageStripDecoder.h"

#include "ColorProfileStripConverter.h"
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "PNGErrorHandling.h"
#include "PNGReadSetup.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace platform::image_decoding {

namespace {

// The stream buffer: libpng reads a few bytes or a chunk at a time.
constexpr size_t fileBufferBytes = 256 * 1024;

// Everything the libpng calls touch, outside the functions that call setjmp, so its fields keep
// their values across a jump; those functions hold no C++ objects whose destructors a jump would
// skip. Pointers are malloc'ed and freed by release().
struct PNGStripState {
    png_structp png;
    png_infop info;
    FILE* file;
    uint64_t readable; // the file up to the end of its last whole chunk
    uint64_t offset;
    PNGErrorRecord errors;
    PNGHeaderFacts header;
    uint8_t* icc;
    size_t iccLength;

    void release()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
        if (file)
            std::fclose(file);
        file = nullptr;
        std::free(icc);
        icc = nullptr;
    }
};

// libpng reads through this, and never beyond the last chunk the file holds whole: it allocates a
// chunk's stated length before reading it, so a chunk claiming more than the file holds must not
// reach it. It then fails there as at the end of a cut file.
void pngReadFromFile(png_structp png, png_bytep destination, size_t length)
{
    auto* state = static_cast<PNGStripState*>(png_get_io_ptr(png));
    if (length > state->readable - state->offset || std::fread(destination, 1, length, state->file) != length)
        png_error(png, "the data ends early");
    state->offset += length;
}

// Reads the header and sets up the transformations the loader uses, so rows come out as it
// decodes them (pngReadHeaderAsRGBA).
bool readPNGInfo(PNGStripState* state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_set_read_fn(state->png, state, pngReadFromFile);
    state->header = pngReadHeaderAsRGBA(state->png, state->info, ImageDecoder::maximumSide);
    if (png_get_rowbytes(state->png, state->info) != size_t(state->header.width) * 4)
        png_error(state->png, "unexpected row size after the transformations");
    pngCopyColorProfile(state->png, state->info, &state->icc, &state->iccLength);
    return true;
}

bool readPNGRow(PNGStripState* state, uint8_t* row)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_read_row(state->png, row, nullptr);
    return true;
}

uint32_t bigEndian32(const uint8_t* bytes) { return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]; }

struct ChunkWalk {
    uint64_t completeLength = 0; // the file up to the end of its last whole chunk
    std::vector<uint8_t> exif;
};

// Walks the chunk headers, skipping their data, up to IEND or the first chunk the file does not
// hold whole (image data cut short excepted); keeps the first eXIf chunk wherever it lies: the loader reads one after the image
// data too, where a reader that stops at the last row would never get to it.
ChunkWalk walkChunks(FILE* file)
{
    ChunkWalk walk;
    struct stat status {};
    if (::fstat(::fileno(file), &status) != 0 || std::fseek(file, 8, SEEK_SET) != 0)
        return walk;
    const uint64_t fileLength = uint64_t(status.st_size);
    uint64_t offset = 8;
    walk.completeLength = std::min<uint64_t>(fileLength, 8);
    uint8_t header[8];
    while (offset + 12 <= fileLength && std::fread(header, 1, sizeof header, file) == sizeof header) {
        const uint64_t length = bigEndian32(header);
        if (length > fileLength - offset - 12) {
            // libpng reads image data as it inflates it, allocating nothing for the chunk: a cut
            // file gives its rows up to the cut.
            if (std::memcmp(header + 4, "IDAT", 4) == 0)
                walk.completeLength = fileLength;
            break;
        }
        if (std::memcmp(header + 4, "eXIf", 4) == 0 && walk.exif.empty() && length > 0 && length <= pngLargestReadChunk) {
            walk.exif.resize(length);
            if (std::fread(walk.exif.data(), 1, length, file) != length)
                walk.exif.clear();
        }
        if (std::fseek(file, long(offset + 12 + length), SEEK_SET) != 0)
            break;
        offset += length + 12;
        walk.completeLength = offset;
        if (std::memcmp(header + 4, "IEND", 4) == 0)
            break;
    }
    return walk;
}

class PNGStripDecoder final : public ImageStripDecoder {
public:
    ~PNGStripDecoder() override { m_state.release(); }

    // Null when the file does not stream or cannot be read.
    static std::unique_ptr<PNGStripDecoder> open(const std::string& path)
    {
        std::unique_ptr<PNGStripDecoder> decoder(new PNGStripDecoder);
        PNGStripState& state = decoder->m_state;
        state.file = std::fopen(path.c_str(), "rb");
        if (!state.file)
            return nullptr;
        std::setvbuf(state.file, nullptr, _IOFBF, fileBufferBytes);
        const ChunkWalk walk = walkChunks(state.file);
        const std::vector<uint8_t>& exif = walk.exif;
        state.readable = walk.completeLength;
        if (std::fseek(state.file, 0, SEEK_SET) != 0)
            return nullptr;
        state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.errors, pngRecordErrorAndJump, pngIgnoreWarning);
        if (!state.png)
            return nullptr;
        state.info = png_create_info_struct(state.png);
        if (!state.info || !readPNGInfo(&state) || state.header.interlaced || !sizeRefusal(state.header.width, state.header.height).empty())
            return nullptr;
        decoder->m_width = state.header.width;
        decoder->m_height = state.header.height;
        decoder->m_hasAlpha = state.header.hasAlpha;
        decoder->m_orientation = exif.empty() ? ImageOrientation::Up : orientationFromExifBlock(exif);
        // A profile the loader could not use leaves the colours as they are there too.
        if (state.icc)
            decoder->m_converter = ColorProfileStripConverter::converterForProfile({ state.icc, state.iccLength }, state.header.grey);
        return decoder;
    }

    bool readRows(uint8_t* const* rows, uint32_t count) override
    {
        if (m_failed || count > m_height - m_rowsRead) {
            m_failed = true;
            return false;
        }
        const size_t rowBytes = size_t(m_width) * 4;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* row = rows[i];
            if (!readPNGRow(&m_state, row)) {
                m_failed = true;
                return false;
            }
            ++m_rowsRead;
            // As the loader finishes a picture: colours converted while straight, then
            // premultiplied.
            if (m_converter)
                m_converter->convertRGBA({ row, rowBytes });
            if (m_hasAlpha) {
                for (size_t x = 0; x < rowBytes; x += 4) {
                    const unsigned alpha = row[x + 3];
                    for (size_t channel = 0; channel < 3; ++channel)
                        row[x + channel] = uint8_t((row[x + channel] * alpha + 127) / 255);
                }
            }
        }
        return true;
    }

private:
    PNGStripDecoder() { std::memset(&m_state, 0, sizeof m_state); }

    PNGStripState m_state;
    std::unique_ptr<ColorProfileStripConverter> m_converter;
    uint32_t m_rowsRead = 0;
    bool m_failed = false;
};

} // namespace

std::unique_ptr<ImageStripDecoder> pngStripDecoder(const std::string& path) { return PNGStripDecoder::open(path); }

} // namespace platform::image_decoding
