#pragma once

// Makes the decoder tests' input files with the libraries' own encoders, so each test states the
// pixels it stores and the fixtures stay out of the repository.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <lcms2.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIC_TEST_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIC_TEST_HAS_LSAN 1
#endif
#endif
#ifdef TAVRIC_TEST_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavric::test {

using Bytes = std::vector<uint8_t>;

// A small picture as the tests store it: straight (unpremultiplied) RGBA, top row first.
struct TestPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes rgba;

    const uint8_t* pixel(uint32_t x, uint32_t y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// Distinct colours in every pixel, so a flip, a transposition or a channel mix-up shows. With
// alpha, the values run through 0, partial and 255.
inline TestPicture patternPicture(uint32_t width, uint32_t height, bool withAlpha)
{
    TestPicture picture { width, height, Bytes(size_t(width) * height * 4) };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = picture.rgba.data() + (size_t(y) * width + x) * 4;
            pixel[0] = uint8_t(20 + x * 37 + y * 5);
            pixel[1] = uint8_t(200 - y * 41 + x * 3);
            pixel[2] = uint8_t((x * 53 + y * 97) % 256);
            pixel[3] = withAlpha ? uint8_t((x * 3 + y * 7) * 37 % 256) : 255;
        }
    }
    if (withAlpha && width * height >= 2) {
        picture.rgba[3] = 0;
        picture.rgba[7] = 255;
    }
    return picture;
}

// Large areas of flat colour that lossy codecs keep nearly exact away from the edges.
inline TestPicture blocksPicture(uint32_t width, uint32_t height)
{
    static constexpr uint8_t colours[4][3] = { { 230, 30, 30 }, { 30, 200, 40 }, { 40, 50, 220 }, { 240, 240, 240 } };
    TestPicture picture { width, height, Bytes(size_t(width) * height * 4) };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto& colour = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            uint8_t* pixel = picture.rgba.data() + (size_t(y) * width + x) * 4;
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
            pixel[3] = 255;
        }
    }
    return picture;
}

inline TestPicture solidPicture(uint32_t width, uint32_t height, std::array<uint8_t, 4> colour)
{
    TestPicture picture { width, height, Bytes(size_t(width) * height * 4) };
    for (size_t i = 0; i < size_t(width) * height; ++i)
        std::memcpy(picture.rgba.data() + i * 4, colour.data(), 4);
    return picture;
}

// What the decoder must deliver for straight pixels: premultiplied, with the same rounding.
inline Bytes premultiplied(const Bytes& rgba)
{
    Bytes result = rgba;
    for (size_t i = 0; i < result.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            result[i + c] = uint8_t((result[i + c] * unsigned(result[i + 3]) + 127) / 255);
    }
    return result;
}

inline Bytes readWholeFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// ---- EXIF and ICC -------------------------------------------------------------------------------

// The block as a JPEG APP1 payload ("Exif\0\0" and the TIFF structure); releases the block.
inline Bytes savedExifBlock(ExifData* exif)
{
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &buffer, &size);
    Bytes block(buffer, buffer + size);
    std::free(buffer);
    exif_data_unref(exif);
    return block;
}

// An EXIF block ("Exif\0\0" and the TIFF structure) holding only an Orientation in IFD 0.
inline Bytes exifBlockWithOrientation(int orientation)
{
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_MOTOROLA);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, EXIF_BYTE_ORDER_MOTOROLA, ExifShort(orientation));
    exif_entry_unref(entry);
    return savedExifBlock(exif);
}

// The same block without the "Exif\0\0" header, as PNG's eXIf and usually WebP's EXIF hold it.
inline Bytes bareExifWithOrientation(int orientation)
{
    Bytes block = exifBlockWithOrientation(orientation);
    return Bytes(block.begin() + 6, block.end());
}

inline Bytes saveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes data(size);
    cmsSaveProfileToMem(profile, data.data(), &size);
    cmsCloseProfile(profile);
    return data;
}

// An RGB profile like sRGB but with the red and blue primaries exchanged: pure red stored under
// it is sRGB blue, and the other way round.
inline Bytes swappedRedBlueProfile()
{
    const double parameters[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries { { 0.15, 0.06, 1 }, { 0.30, 0.60, 1 }, { 0.64, 0.33, 1 } };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saveProfile(profile);
}

// A grey profile with a plain gamma of 1.0: mid grey under it is much lighter in sRGB.
inline Bytes linearGreyProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saveProfile(profile);
}

// ---- JPEG ---------------------------------------------------------------------------------------

struct JPEGOptions {
    J_COLOR_SPACE inputSpace = JCS_RGB; // JCS_RGB, JCS_GRAYSCALE (the red channel) or JCS_CMYK (rgba holds C, M, Y, K)
    J_COLOR_SPACE storedSpace = JCS_UNKNOWN; // as libjpeg chooses by default, or JCS_YCCK for CMYK
    bool adobeMarker = true;                 // for CMYK: the marker libjpeg writes by default
    int quality = 95;
    bool progressive = false;
    bool arithmetic = false;                 // arithmetic coding instead of Huffman
    unsigned restartInterval = 0;            // MCUs between restart markers; 0: none
    Bytes exifBlock {};
    Bytes iccProfile {};
};

struct TestJPEGErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

inline void testJPEGErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<TestJPEGErrors*>(info->err)->jump, 1); }

inline Bytes encodeJPEG(const TestPicture& picture, const JPEGOptions& options = {})
{
    jpeg_compress_struct info {};
    TestJPEGErrors errors {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = testJPEGErrorExit;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    const int components = options.inputSpace == JCS_GRAYSCALE ? 1 : options.inputSpace == JCS_CMYK ? 4 : 3;
    std::vector<uint8_t> row(size_t(picture.width) * components);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(output);
        ADD_FAILURE() << "libjpeg could not write the test file";
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output, &outputSize);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = components;
    info.in_color_space = options.inputSpace;
    jpeg_set_defaults(&info);
    if (options.storedSpace != JCS_UNKNOWN)
        jpeg_set_colorspace(&info, options.storedSpace);
    if (options.inputSpace == JCS_CMYK)
        info.write_Adobe_marker = options.adobeMarker;
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.progressive)
        jpeg_simple_progression(&info);
    info.arith_code = options.arithmetic;
    info.restart_interval = options.restartInterval;
    jpeg_start_compress(&info, TRUE);
    if (!options.exifBlock.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, options.exifBlock.data(), unsigned(options.exifBlock.size()));
    if (!options.iccProfile.empty())
        jpeg_write_icc_profile(&info, options.iccProfile.data(), unsigned(options.iccProfile.size()));
    while (info.next_scanline < info.image_height) {
        const uint8_t* source = picture.pixel(0, info.next_scanline);
        for (uint32_t x = 0; x < picture.width; ++x) {
            for (int c = 0; c < components; ++c)
                row[size_t(x) * components + c] = source[x * 4 + c];
        }
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&info, &rowPointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes result(output, output + outputSize);
    std::free(output);
    return result;
}

// ---- PNG ----------------------------------------------------------------------------------------

// A PNG in any of its layouts: the rows are given already packed as PNG stores them.
struct PNGLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<Bytes> rows {};
    std::vector<png_color> palette {};
    Bytes transparency {}; // tRNS for palettes: alpha per entry
    bool greyTransparency = false;
    png_color_16 transparentColour {}; // tRNS for grey and RGB
    Bytes iccProfile {};
    Bytes exif {}; // bare, without "Exif\0\0"
    // A stored thumbnail of the primary image: this picture, scaled by libheif into a square of
    // the side given (a test tells it from the primary by drawing it differently).
    const TestPicture* thumbnail = nullptr;
    int thumbnailSide = 0;
};

inline void testPNGWrite(png_structp png, png_bytep data, size_t length)
{
    auto* output = static_cast<Bytes*>(png_get_io_ptr(png));
    output->insert(output->end(), data, data + length);
}
inline void testPNGFlush(png_structp) { }

inline Bytes encodePNG(const PNGLayout& layout)
{
    Bytes output;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_const_bytep> rows;
    for (const Bytes& row : layout.rows)
        rows.push_back(row.data());
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test file";
        return {};
    }
    png_set_write_fn(png, &output, testPNGWrite, testPNGFlush);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), int(layout.palette.size()));
    if (!layout.transparency.empty())
        png_set_tRNS(png, info, layout.transparency.data(), int(layout.transparency.size()), nullptr);
    if (layout.greyTransparency)
        png_set_tRNS(png, info, nullptr, 0, &layout.transparentColour);
    if (!layout.iccProfile.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, layout.iccProfile.data(), png_uint_32(layout.iccProfile.size()));
    if (!layout.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(layout.exif.size()), const_cast<png_bytep>(layout.exif.data()));
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return output;
}

// The usual case: 8-bit RGB or RGBA from a picture.
inline PNGLayout pngLayout(const TestPicture& picture, bool withAlpha)
{
    PNGLayout layout { picture.width, picture.height, withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB };
    const int channels = withAlpha ? 4 : 3;
    for (uint32_t y = 0; y < picture.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < picture.width; ++x)
            row.insert(row.end(), picture.pixel(x, y), picture.pixel(x, y) + channels);
        layout.rows.push_back(row);
    }
    return layout;
}

inline Bytes encodePNG(const TestPicture& picture, bool withAlpha) { return encodePNG(pngLayout(picture, withAlpha)); }

inline uint32_t crc32Of(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG signature, an IHDR claiming the size and an empty IDAT, with correct checksums: the
// header reads, the image data is missing.
inline Bytes pngHeaderOnly(uint32_t width, uint32_t height)
{
    Bytes data = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    for (uint32_t value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(uint8_t(value >> shift));
    data.insert(data.end(), { 8, 2, 0, 0, 0 });
    const uint32_t crc = crc32Of(data.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(uint8_t(crc >> shift));
    const uint8_t idat[] = { 0, 0, 0, 0, 'I', 'D', 'A', 'T' };
    data.insert(data.end(), idat, idat + 8);
    const uint32_t idatCRC = crc32Of(idat + 4, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(uint8_t(idatCRC >> shift));
    return data;
}

// ---- TIFF ---------------------------------------------------------------------------------------

struct TIFFOptions {
    bool withAlpha = false;
    bool associatedAlpha = false; // the stored colours are premultiplied
    bool grey = false;            // one sample from the red channel
    int orientation = 0;          // 0: no tag
    Bytes iccProfile {};
};

inline Bytes encodeTIFF(const TestPicture& picture, const TIFFOptions& options, const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / "picture.tiff";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) {
        ADD_FAILURE() << "libtiff could not write the test file";
        return {};
    }
    const uint16_t samples = uint16_t((options.grey ? 1 : 3) + (options.withAlpha ? 1 : 0));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, options.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    if (options.withAlpha) {
        const uint16_t extra = options.associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (options.orientation)
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(options.orientation));
    if (!options.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(options.iccProfile.size()), options.iccProfile.data());
    const Bytes stored = options.associatedAlpha ? premultiplied(picture.rgba) : picture.rgba;
    Bytes row;
    for (uint32_t y = 0; y < picture.height; ++y) {
        row.clear();
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* pixel = stored.data() + (size_t(y) * picture.width + x) * 4;
            row.insert(row.end(), pixel, pixel + (options.grey ? 1 : 3));
            if (options.withAlpha)
                row.push_back(pixel[3]);
        }
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    return readWholeFile(path);
}

// A TIFF of any sample layout, from samples the test lays out itself: `samples` holds each
// pixel's samples one after another, row after row, bitsPerSample / 8 bytes each in the machine's
// byte order. Written in strips of rowsPerStrip or in tiles of 16 x 16, the samples interleaved
// or each in a plane of its own.
struct TIFFSampleLayout {
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t samplesPerPixel = 3;
    uint16_t bitsPerSample = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t extraSample = 0; // EXTRASAMPLE_* of the last sample, when there is one more than the colours
    bool bigTIFF = false;
    bool tiled = false;
    bool separatePlanes = false;
    uint32_t rowsPerStrip = 2;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    uint16_t predictor = PREDICTOR_NONE;
    Bytes iccProfile {};
};

inline Bytes encodeTIFFSamples(uint32_t width, uint32_t height, const Bytes& samples, const TIFFSampleLayout& layout,
                               const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / "samples.tiff";
    TIFF* tiff = TIFFOpen(path.c_str(), layout.bigTIFF ? "w8" : "w");
    if (!tiff) {
        ADD_FAILURE() << "libtiff could not write the test file";
        return {};
    }
    const size_t sampleBytes = layout.bitsPerSample / 8u;
    const size_t spp = layout.samplesPerPixel;
    if (samples.size() != size_t(width) * height * spp * sampleBytes) {
        ADD_FAILURE() << "the samples do not fill the picture";
        TIFFClose(tiff);
        return {};
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.predictor != PREDICTOR_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    if (layout.extraSample) {
        const uint16_t extra = layout.extraSample;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!layout.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(layout.iccProfile.size()), layout.iccProfile.data());
    const uint32_t pieceWidth = layout.tiled ? 16 : width;
    const uint32_t pieceHeight = layout.tiled ? 16 : layout.rowsPerStrip;
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, pieceWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, pieceHeight);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, pieceHeight);
    }
    const uint16_t planes = layout.separatePlanes ? layout.samplesPerPixel : 1;
    const size_t pieceSamples = layout.separatePlanes ? 1 : spp;
    for (uint16_t plane = 0; plane < planes; ++plane) {
        for (uint32_t top = 0; top < height; top += pieceHeight) {
            for (uint32_t left = 0; left < width; left += pieceWidth) {
                const uint32_t rows = layout.tiled ? pieceHeight : std::min(pieceHeight, height - top);
                Bytes piece(size_t(pieceWidth) * rows * pieceSamples * sampleBytes, 0);
                for (uint32_t y = top; y < std::min(top + rows, height); ++y)
                    for (uint32_t x = left; x < std::min(left + pieceWidth, width); ++x)
                        for (size_t s = 0; s < pieceSamples; ++s) {
                            const size_t sample = layout.separatePlanes ? plane : s;
                            std::memcpy(piece.data() + ((size_t(y - top) * pieceWidth + (x - left)) * pieceSamples + s) * sampleBytes,
                                        samples.data() + ((size_t(y) * width + x) * spp + sample) * sampleBytes, sampleBytes);
                        }
                const bool written = layout.tiled
                    ? TIFFWriteTile(tiff, piece.data(), left, top, 0, plane) >= 0
                    : TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, plane), piece.data(), tmsize_t(piece.size())) >= 0;
                if (!written)
                    ADD_FAILURE() << "libtiff could not write a strip or tile";
            }
        }
    }
    TIFFClose(tiff);
    return readWholeFile(path);
}

// Floats as the sample bytes encodeTIFFSamples takes.
inline Bytes floatSamples(const std::vector<float>& values)
{
    Bytes bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A CMYK output profile (CMYK to Lab through a table) under which the inks mean what the plain
// conversion makes of them with red and blue exchanged: cyan ink is yellow, magenta and yellow
// ink together blue, black and white stay. So a picture converted through it differs plainly from
// one converted without it.
inline Bytes swappedRedBlueCMYKProfile()
{
    cmsHPROFILE sRGB = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(sRGB, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        table,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            double remaining[4];
            for (int i = 0; i < 4; ++i)
                remaining[i] = 1.0 - in[i] / 65535.0;
            // The plain conversion's red, green and blue, with red and blue exchanged.
            const double rgb[3] = { remaining[2] * remaining[3], remaining[1] * remaining[3], remaining[0] * remaining[3] };
            cmsCIELab colour;
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &colour, 1);
            cmsFloat2LabEncoded(out, &colour);
            return 1;
        },
        toLab, 0);
    // A table between curves, as an A-to-B tag is stored; the curves do nothing.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(sRGB);
    return saveProfile(profile);
}

// ---- WebP ---------------------------------------------------------------------------------------

inline Bytes encodeWebP(const TestPicture& picture, bool lossless, bool withAlpha)
{
    uint8_t* output = nullptr;
    size_t size = 0;
    Bytes source;
    const int channels = withAlpha ? 4 : 3;
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
        source.insert(source.end(), picture.rgba.begin() + long(i), picture.rgba.begin() + long(i) + channels);
    const int stride = int(picture.width) * channels;
    if (lossless)
        size = withAlpha ? WebPEncodeLosslessRGBA(source.data(), int(picture.width), int(picture.height), stride, &output)
                         : WebPEncodeLosslessRGB(source.data(), int(picture.width), int(picture.height), stride, &output);
    else
        size = withAlpha ? WebPEncodeRGBA(source.data(), int(picture.width), int(picture.height), stride, 95, &output)
                         : WebPEncodeRGB(source.data(), int(picture.width), int(picture.height), stride, 95, &output);
    Bytes result(output, output + size);
    WebPFree(output);
    return result;
}

inline void appendLittleEndian(Bytes& data, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data.push_back(uint8_t(value >> (8 * i)));
}

inline void appendChunk(Bytes& data, const char identifier[4], const Bytes& payload)
{
    data.insert(data.end(), identifier, identifier + 4);
    appendLittleEndian(data, uint32_t(payload.size()), 4);
    data.insert(data.end(), payload.begin(), payload.end());
    if (payload.size() % 2)
        data.push_back(0);
}

inline Bytes riffWebP(const Bytes& chunks)
{
    Bytes data = { 'R', 'I', 'F', 'F' };
    appendLittleEndian(data, uint32_t(chunks.size() + 4), 4);
    data.insert(data.end(), { 'W', 'E', 'B', 'P' });
    data.insert(data.end(), chunks.begin(), chunks.end());
    return data;
}

// Rewraps a simple WebP file in the extended layout with ICCP and EXIF chunks. The encoder's
// output must be a single VP8L chunk (lossless), which carries its own alpha.
inline Bytes webPWithMetadata(const Bytes& simple, uint32_t width, uint32_t height, bool withAlpha, const Bytes& iccProfile,
                              const Bytes& exif)
{
    EXPECT_TRUE(simple.size() > 20 && std::memcmp(simple.data() + 12, "VP8L", 4) == 0);
    Bytes features;
    features.push_back(uint8_t((iccProfile.empty() ? 0 : 0x20) | (withAlpha ? 0x10 : 0) | (exif.empty() ? 0 : 0x08)));
    features.insert(features.end(), { 0, 0, 0 });
    appendLittleEndian(features, width - 1, 3);
    appendLittleEndian(features, height - 1, 3);
    Bytes chunks;
    appendChunk(chunks, "VP8X", features);
    if (!iccProfile.empty())
        appendChunk(chunks, "ICCP", iccProfile);
    // The VP8L chunk's payload as the encoder wrote it (its length is in the chunk header).
    const size_t length = size_t(simple[16]) | size_t(simple[17]) << 8 | size_t(simple[18]) << 16 | size_t(simple[19]) << 24;
    const Bytes body(simple.begin() + 20, simple.begin() + 20 + long(std::min(length, simple.size() - 20)));
    appendChunk(chunks, "VP8L", body);
    if (!exif.empty())
        appendChunk(chunks, "EXIF", exif);
    return riffWebP(chunks);
}

// A lossless WebP header that claims the size, with no image data behind it.
inline Bytes webPHeaderOnly(uint32_t width, uint32_t height)
{
    Bytes payload = { 0x2F };
    appendLittleEndian(payload, (width - 1) | ((height - 1) << 14), 4);
    payload.insert(payload.end(), 16, 0);
    Bytes chunks;
    appendChunk(chunks, "VP8L", payload);
    return riffWebP(chunks);
}

// ---- HEIC ---------------------------------------------------------------------------------------

struct HEICOptions {
    heif_orientation orientation = heif_orientation_normal;
    Bytes iccProfile {};
    bool withAlpha = false;
    Bytes exif {}; // bare, without "Exif\0\0"
    // A stored thumbnail of the primary image: this picture, scaled by libheif into a square of
    // the side given (a test tells it from the primary by drawing it differently).
    const TestPicture* thumbnail = nullptr;
    int thumbnailSide = 0;
};

inline heif_error testHEIFWrite(heif_context*, const void* data, size_t size, void* userData)
{
    auto* output = static_cast<Bytes*>(userData);
    output->insert(output->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
}

inline Bytes encodeHEIC(const TestPicture& picture, const HEICOptions& options = {})
{
#ifdef TAVRIC_TEST_HAS_LSAN
    // x265 keeps a small allocation per encoder that it never frees; it is the test's encoder, not
    // the code under test, so the leak checker looks away while it runs.
    __lsan::ScopedDisabler lsanDisabled;
#endif
    Bytes output;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    const int channels = options.withAlpha ? 4 : 3;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_image_create(int(picture.width), int(picture.height), heif_colorspace_RGB,
                             options.withAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image)
               .code
            == heif_error_Ok
        && heif_image_add_plane(image, heif_channel_interleaved, int(picture.width), int(picture.height), 8).code == heif_error_Ok;
    if (ok) {
        heif_encoder_set_lossy_quality(encoder, 95);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
                std::memcpy(plane + size_t(y) * size_t(stride) + x * channels, picture.pixel(x, y), size_t(channels));
        if (!options.iccProfile.empty())
            heif_image_set_raw_color_profile(image, "prof", options.iccProfile.data(), options.iccProfile.size());
        heif_encoding_options* encoding = heif_encoding_options_alloc();
        encoding->image_orientation = options.orientation;
        heif_image_handle* handle = nullptr;
        ok = heif_context_encode_image(context, image, encoder, encoding, &handle).code == heif_error_Ok;
        heif_encoding_options_free(encoding);
        if (ok && !options.exif.empty())
            ok = heif_context_add_exif_metadata(context, handle, options.exif.data(), int(options.exif.size())).code == heif_error_Ok;
        if (ok && options.thumbnail) {
            const TestPicture& small = *options.thumbnail;
            heif_image* thumbnailImage = nullptr;
            ok = heif_image_create(int(small.width), int(small.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &thumbnailImage).code
                    == heif_error_Ok
                && heif_image_add_plane(thumbnailImage, heif_channel_interleaved, int(small.width), int(small.height), 8).code
                    == heif_error_Ok;
            if (ok) {
                int stride = 0;
                uint8_t* plane = heif_image_get_plane(thumbnailImage, heif_channel_interleaved, &stride);
                for (uint32_t y = 0; y < small.height; ++y)
                    for (uint32_t x = 0; x < small.width; ++x)
                        std::memcpy(plane + size_t(y) * size_t(stride) + x * 3, small.pixel(x, y), 3);
                heif_image_handle* thumbnailHandle = nullptr;
                ok = heif_context_encode_thumbnail(context, thumbnailImage, handle, encoder, nullptr, options.thumbnailSide, &thumbnailHandle).code
                    == heif_error_Ok;
                if (thumbnailHandle)
                    heif_image_handle_release(thumbnailHandle);
            }
            if (thumbnailImage)
                heif_image_release(thumbnailImage);
        }
        if (handle)
            heif_image_handle_release(handle);
        heif_writer writer { 1, testHEIFWrite };
        ok = ok && heif_context_write(context, &writer, &output).code == heif_error_Ok;
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    if (!ok)
        ADD_FAILURE() << "libheif could not write the test file";
    return output;
}

} // namespace tavric::test
