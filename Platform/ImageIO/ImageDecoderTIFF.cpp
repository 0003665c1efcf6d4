#include "ImageDecoderSupport.h"
#include "TIFFSampleRows.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace platform::image_decoding {

namespace {

// The file in memory that libtiff reads through the client procedures, and the first error it
// reported. Every handler is set per handle through TIFFOpenOptions, so nothing goes through
// libtiff's process-wide handlers and two decodes never share state.
// With `file`, the bytes are the file's, read through it where libtiff asks instead.
struct TIFFMemorySource {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t offset = 0;
    FileReadWindow* file = nullptr;
    char firstError[256] = {};
};

tmsize_t tiffRead(thandle_t handle, void* destination, tmsize_t length)
{
    auto* source = static_cast<TIFFMemorySource*>(handle);
    if (length <= 0 || source->offset >= source->size)
        return 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(length), source->size - source->offset);
    if (source->file) {
        source->file->position = source->offset;
        const size_t got = source->file->readAt(destination, size_t(count));
        source->offset += got;
        return tmsize_t(got);
    }
    std::memcpy(destination, source->data + source->offset, count);
    source->offset += count;
    return tmsize_t(count);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TIFFMemorySource*>(handle);
    uint64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = source->offset; break;
    case SEEK_END: base = source->size; break;
    default: return toff_t(-1);
    }
    // Offsets are unsigned; a negative relative seek arrives wrapped around and is refused when it
    // would go before the start. Positions past the end are allowed, reading there gives nothing.
    if (offset > UINT64_MAX - base)
        return toff_t(-1);
    source->offset = base + offset;
    return source->offset;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TIFFMemorySource*>(handle)->size; }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) { }

// Returning 1 keeps libtiff from passing the report on to its process-wide handler as well.
int tiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    auto* source = static_cast<TIFFMemorySource*>(userData);
    if (!source->firstError[0]) {
        char message[200];
        std::vsnprintf(message, sizeof message, format, arguments);
        std::snprintf(source->firstError, sizeof source->firstError, "%s%s%s", module ? module : "", module ? ": " : "", message);
    }
    return 1;
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsRelease {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TIFFRelease {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The largest single buffer libtiff may allocate for itself (a strip or tile, a tag's values).
// An uncompressed single-strip image at the decoder's pixel limit needs less than this.
constexpr tmsize_t maximumLibTIFFAllocation = tmsize_t(1) << 30;

// The first directory of a TIFF file in memory, opened for reading.
struct OpenedTIFF {
    TIFFMemorySource source;
    std::unique_ptr<TIFF, TIFFRelease> tiff;

    const char* failure(const char* fallback) const { return source.firstError[0] ? source.firstError : fallback; }
};

// Null tiff when libtiff cannot read the file; failure() says why.
std::unique_ptr<OpenedTIFF> openTIFF(std::span<const uint8_t> data, FileReadWindow* file = nullptr)
{
    auto opened = std::make_unique<OpenedTIFF>();
    opened->source.data = data.data();
    opened->source.size = file ? file->size : data.size();
    opened->source.file = file;
    std::unique_ptr<TIFFOpenOptions, OptionsRelease> options(TIFFOpenOptionsAlloc());
    if (!options)
        return opened;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffError, &opened->source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffWarning, &opened->source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maximumLibTIFFAllocation);
    // "m": never map; the bytes are already in memory and are read through tiffRead.
    opened->tiff.reset(TIFFClientOpenExt("memory", "rm", &opened->source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                         tiffMap, tiffUnmap, options.get()));
    return opened;
}

// Whether the strips or tiles in the file can hold the picture, for the codecs with a known limit
// to what a byte of their data decodes to; none for the others (LZMA and the rest, which can code a
// plain picture in next to nothing, and old-style JPEG, whose stream may lie outside the strips). The picture's samples as stored (luma alone for YCbCr, whose
// chroma may be subsampled) are held against what the bytes present can decode to. libtiff fails
// those codecs when their data runs short, so only files that would fail anyway are refused, but
// before the pixels are allocated. JPEG is held as the JPEG decoder holds it, to half a bit a block
// (libtiff fills a short JPEG stream with grey), and fax codings to a bit a row.
std::optional<bool> dataCanHoldPicture(TIFF* tiff, uint64_t fileSize, uint32_t width, uint32_t height)
{
    uint16_t compression = COMPRESSION_NONE;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);

    uint64_t present = 0;
    const uint32_t striles = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t strile = 0; strile < striles; ++strile) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, strile);
        if (offset < fileSize)
            present += std::min<uint64_t>(TIFFGetStrileByteCount(tiff, strile), fileSize - offset);
    }
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t storedSamples = photometric == PHOTOMETRIC_YCBCR ? 1 : samplesPerPixel;
    const uint64_t storedBytes = pixels * storedSamples * bitsPerSample / 8;
    switch (compression) {
    case COMPRESSION_NONE: return storedBytes <= present;
    case COMPRESSION_PACKBITS: return storedBytes <= present * 64; // 2 bytes make at most 128
    // An LZW code of 9 or more bits yields a string at most as long as the codes read since the
    // last clear, of which there are at most 3838: under 1821 bytes a byte.
    case COMPRESSION_LZW: return storedBytes <= present * 2048;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return storedBytes <= present * 1032; // a 258-byte match in two bits
    // A ZSTD block decodes to at most 128 KiB and takes at least 4 bytes (a run of one byte).
    case COMPRESSION_ZSTD: return storedBytes <= present * 32768;
    case COMPRESSION_JPEG: return pixels / 64 <= present * 16;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return height <= present * 8;
    default: return std::nullopt;
    }
}

// Rows libtiff delivers at a time: a strip's or a row of tiles', so that each is decoded once.
uint32_t bandHeight(TIFF* tiff, uint32_t height)
{
    uint32_t rows = height;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::clamp<uint32_t>(rows, 1, std::max<uint32_t>(height, 1));
}

std::vector<uint8_t> iccProfileOf(TIFF* tiff)
{
    uint32_t profileLength = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile && profileLength > 0)
        return std::vector<uint8_t>(static_cast<const uint8_t*>(profile), static_cast<const uint8_t*>(profile) + profileLength);
    return {};
}

// A picture the sample reader takes, band by band, as the RGBA reader's pictures are read below.
DecodeResult decodeTIFFSamples(const OpenedTIFF& opened, TIFFSampleRows& samples, uint64_t fileSize, std::span<const uint8_t> icc)
{
    TIFF* tiff = opened.tiff.get();
    const uint32_t width = samples.width();
    const uint32_t height = samples.height();
    if (std::string refusal = sizeRefusal(width, height); !refusal.empty())
        return DecodeResult::failed(refusal);
    const std::optional<bool> dataHoldsPicture = dataCanHoldPicture(tiff, fileSize, width, height);
    if (dataHoldsPicture == false)
        return DecodeResult::failed("the image data is too short for the size of the picture");
    uint16_t orientation = 1;
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);

    const uint32_t rowsPerBand = samples.bandHeight();
    const uint64_t byteCount = uint64_t(width) * height * 4;
    std::vector<uint8_t> rgba;
    for (uint32_t top = 0; top < height; top += rowsPerBand) {
        const uint32_t rows = std::min(rowsPerBand, height - top);
        const size_t start = rgba.size();
        growPixelsForRows(rgba, start + size_t(width) * rows * 4, byteCount, dataHoldsPicture.has_value());
        if (!samples.readRows(rgba.data() + start, rows))
            return DecodeResult::failed(opened.failure("libtiff could not read the pixels"));
    }
    const std::span<const uint8_t> profile = samples.isConvertedToSRGB() ? std::span<const uint8_t>() : icc;
    return finishImage(width, height, std::move(rgba), samples.alpha(), profile, samples.isGrey(), orientationFromExifValue(orientation));
}

} // namespace

namespace {

HeaderResult headerOf(const OpenedTIFF& opened);

} // namespace

HeaderResult readTIFFHeader(std::span<const uint8_t> data) { return headerOf(*openTIFF(data)); }

HeaderResult readTIFFHeaderFromFile(int fd, uint64_t size)
{
    FileReadWindow file { fd, size };
    return headerOf(*openTIFF({}, &file));
}

namespace {

HeaderResult headerOf(const OpenedTIFF& openedTIFF)
{
    const OpenedTIFF* opened = &openedTIFF;
    TIFF* tiff = opened->tiff.get();
    if (!tiff)
        return { std::nullopt, opened->failure("not a readable TIFF file") };
    ImageHeader header;
    uint16_t bitsPerSample = 1;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t orientation = 0;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &header.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &header.height))
        return { std::nullopt, opened->failure("the image has no size") };
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation))
        header.orientation = orientation;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes)
        header.hasAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    header.bitsPerSample = bitsPerSample;
    header.colorModel = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? ImageHeader::ColorModel::Gray
        : photometric == PHOTOMETRIC_SEPARATED                                                        ? ImageHeader::ColorModel::CMYK
                                                                                                       : ImageHeader::ColorModel::RGB;
    header.iccProfile = iccProfileOf(tiff);
    return { std::move(header), {} };
}

} // namespace

DecodeResult decodeTIFF(std::span<const uint8_t> data)
{
    const std::unique_ptr<OpenedTIFF> opened = openTIFF(data);
    auto failed = [&](const char* fallback) { return DecodeResult::failed(opened->failure(fallback)); };
    std::unique_ptr<TIFF, TIFFRelease>& tiff = opened->tiff;
    if (!tiff)
        return failed("not a readable TIFF file");

    // libtiff opens a file whatever its compression scheme and fails only at the first strip; a
    // scheme it has no codec for is refused before anything is allocated for the picture.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression)) {
        std::string refusal("the image's compression scheme ");
        refusal.append(std::to_string(compression)).append(" is not supported");
        return DecodeResult::failed(std::move(refusal));
    }
    const std::vector<uint8_t> icc = iccProfileOf(tiff.get());
    std::string refusal;
    if (std::unique_ptr<TIFFSampleRows> samples = TIFFSampleRows::open(tiff.get(), icc, &refusal))
        return decodeTIFFSamples(*opened, *samples, data.size(), icc);
    if (!refusal.empty())
        return DecodeResult::failed(std::move(refusal));
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        return DecodeResult::failed(message[0] ? message : "libtiff cannot convert the image");
    TIFFRGBAImage reader;
    std::memset(&reader, 0, sizeof reader);
    if (!TIFFRGBAImageBegin(&reader, tiff.get(), 1, message))
        return DecodeResult::failed(message[0] ? message : "libtiff cannot convert the image");
    struct ReaderEnd {
        TIFFRGBAImage* reader;
        ~ReaderEnd() { TIFFRGBAImageEnd(reader); }
    } readerEnd { &reader };

    const uint32_t width = reader.width;
    const uint32_t height = reader.height;
    if (std::string refusal = sizeRefusal(width, height); !refusal.empty())
        return DecodeResult::failed(refusal);
    const std::optional<bool> dataHoldsPicture = dataCanHoldPicture(tiff.get(), data.size(), width, height);
    if (dataHoldsPicture == false)
        return DecodeResult::failed("the image data is too short for the size of the picture");

    // TIFFRGBAImage flips rows and columns to turn the stored orientation into the requested one.
    // Requesting the stored orientation itself makes it deliver the pixels as stored, first row
    // first; the orientation is reported instead, as for the other formats.
    const uint16_t storedOrientation = reader.orientation;
    reader.req_orientation = storedOrientation;

    // Band by band: libtiff fills a band of packed 32-bit pixels, which are then appended as bytes
    // R, G, B, A whatever the machine's byte order. The band is left uninitialised until libtiff
    // writes it, and the picture grows band by band, so a file whose strips fail early never commits
    // its size. When its codec's data was held to that size above, the whole is reserved as address
    // space at once; otherwise the pixels grow with the bands.
    const uint32_t rowsPerBand = bandHeight(tiff.get(), height);
    const auto band = std::make_unique_for_overwrite<uint32_t[]>(size_t(width) * rowsPerBand);
    const uint64_t byteCount = uint64_t(width) * height * 4;
    std::vector<uint8_t> rgba;
    for (uint32_t top = 0; top < height; top += rowsPerBand) {
        const uint32_t rows = std::min(rowsPerBand, height - top);
        reader.row_offset = int(top);
        if (!TIFFRGBAImageGet(&reader, band.get(), width, rows))
            return failed("libtiff could not read the pixels");
        const size_t count = size_t(width) * rows;
        const size_t start = rgba.size();
        growPixelsForRows(rgba, start + count * 4, byteCount, dataHoldsPicture.has_value());
        uint8_t* bytes = rgba.data() + start;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t packed = band[i];
            bytes[i * 4] = uint8_t(TIFFGetR(packed));
            bytes[i * 4 + 1] = uint8_t(TIFFGetG(packed));
            bytes[i * 4 + 2] = uint8_t(TIFFGetB(packed));
            bytes[i * 4 + 3] = uint8_t(TIFFGetA(packed));
        }
    }
    // TIFFRGBAImage multiplies unassociated alpha into the colours itself.
    const DecodedAlpha alpha = reader.alpha ? DecodedAlpha::Premultiplied : DecodedAlpha::None;

    uint16_t photometric = PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    return finishImage(width, height, std::move(rgba), alpha, icc, grey, orientationFromExifValue(storedOrientation));
}

} // namespace platform::image_decoding
