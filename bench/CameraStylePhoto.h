#pragma once

// The photo the export and load benchmarks work on: what a camera or phone writes, not a test
// pattern. A 24-megapixel JPEG (6000 x 4000) at the quality cameras use, chroma subsampled 4:2:0,
// with an EXIF block (its Orientation, Make and Model) and no ICC profile, since most cameras
// tag sRGB in EXIF rather than embed a profile, so it takes the program's default road. The scene
// is drawn here: sky and ground, a ragged horizon, foliage-like texture at several scales, hard
// edges and sensor noise, so the entropy coder has as much to do as with a real photo (about 3
// bits a pixel at quality 92, like an 8.9 MB camera file). The same arguments give the same
// bytes in every process.

#include "ColorProfileConversion.h"
#include "ExifSupport.h"
#include "ImageEncoder.h"
#include "JpegSections.h"
#include "NSFileManager.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camera_style {

// A repeatable hash of a lattice point, 0..1.
inline float latticeValue(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xFFFFFF) * (1.0f / 16777215.0f);
}

// Smooth value noise, 0..1, features `period` pixels apart.
inline float valueNoise(float x, float y, float period, uint32_t seed)
{
    const float fx = x / period, fy = y / period;
    const float ix = std::floor(fx), iy = std::floor(fy);
    float tx = fx - ix, ty = fy - iy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const auto xi = int32_t(ix), yi = int32_t(iy);
    const float a = latticeValue(xi, yi, seed), b = latticeValue(xi + 1, yi, seed);
    const float c = latticeValue(xi, yi + 1, seed), d = latticeValue(xi + 1, yi + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Octaves from `period` down to 2 pixels, each half as strong: -0.5..0.5 around its mean.
inline float fractalNoise(float x, float y, float period, uint32_t seed)
{
    float sum = 0, weight = 0.5f, total = 0;
    for (; period >= 2.0f; period *= 0.5f, weight *= 0.6f, ++seed) {
        sum += weight * (valueNoise(x, y, period, seed) - 0.5f);
        total += weight;
    }
    return total > 0 ? sum / total : 0;
}

inline uint8_t byteOf(float value) { return uint8_t(std::clamp(value, 0.0f, 255.0f) + 0.5f); }

// RGBX pixels of the scene, rows of `width`; `detail` scales the fine texture and the noise
// (1 for the camera's file, less for a smaller file of the same scene).
inline void drawScene(uint8_t* rgbx, uint32_t width, uint32_t height, float detail, uint32_t firstRow, uint32_t rows)
{
    const float scale = float(width) / 6000.0f;
    for (uint32_t y = firstRow; y < firstRow + rows; ++y) {
        uint32_t grain = 0x9e3779b9u * (y + 1);
        uint8_t* p = rgbx + (uint64_t(y - firstRow) * width) * 4;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            const float fx = float(x), fy = float(y);
            const float horizon = float(height) * (0.45f + 0.08f * fractalNoise(fx, 0, 900 * scale, 7));
            float r, g, b;
            if (fy < horizon) {
                // Sky: a gradient with soft clouds.
                const float t = fy / horizon;
                const float cloud = std::max(0.0f, fractalNoise(fx, fy * 2, 700 * scale, 11) * 2.2f);
                r = 90 + 90 * t + 150 * cloud;
                g = 140 + 70 * t + 130 * cloud;
                b = 220 + 20 * t + 30 * cloud;
            } else {
                // Ground: foliage and grass at many scales, with sharp-edged stones.
                const float t = (fy - horizon) / (float(height) - horizon);
                const float coarse = fractalNoise(fx, fy, 400 * scale, 23);
                const float fine = fractalNoise(fx, fy, 24 * scale + 4, 31) * detail;
                const float blades = (valueNoise(fx * 3, fy * 0.3f, 6, 41) - 0.5f) * detail;
                r = 70 + 80 * coarse + 90 * fine + 60 * blades + 40 * t;
                g = 100 + 90 * coarse + 110 * fine + 70 * blades - 20 * t;
                b = 40 + 40 * coarse + 50 * fine + 25 * blades;
                const float stone = valueNoise(fx, fy, 160 * scale + 8, 53);
                if (stone > 0.78f) {
                    const float shade = 120 + 400 * (stone - 0.78f) + 60 * fine;
                    r = g = b = shade;
                    b += 10;
                }
            }
            grain = grain * 1664525u + 1013904223u;
            const float noise = (float(grain >> 24) - 127.5f) * (0.05f * detail);
            p[0] = byteOf(r + noise);
            p[1] = byteOf(g + noise * 0.8f);
            p[2] = byteOf(b + noise * 1.2f);
            p[3] = 255;
        }
    }
}

// The scene's pixels, drawn on every core.
inline std::vector<uint8_t> scenePixels(uint32_t width, uint32_t height, float detail)
{
    std::vector<uint8_t> rgbx(uint64_t(width) * height * 4);
    const uint32_t threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    const uint32_t band = (height + threads - 1) / threads;
    for (uint32_t t = 0; t < threads; ++t) {
        const uint32_t first = t * band;
        if (first >= height)
            break;
        const uint32_t rows = std::min(band, height - first);
        workers.emplace_back([&, first, rows] { drawScene(rgbx.data() + uint64_t(first) * width * 4, width, height, detail, first, rows); });
    }
    for (auto& worker : workers)
        worker.join();
    return rgbx;
}

inline void setASCIIEntry(ExifData* exif, ExifIfd ifd, ExifTag tag, const char* text)
{
    ExifEntry* entry = exif_entry_new();
    if (!entry)
        return;
    exif_content_add_entry(exif->ifd[ifd], entry);
    exif_entry_initialize(entry, tag);
    const size_t length = std::strlen(text) + 1;
    ExifMem* memory = exif_mem_new_default();
    if (entry->data)
        exif_mem_free(memory, entry->data);
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(memory, ExifLong(length)));
    exif_mem_unref(memory);
    if (entry->data) {
        std::memcpy(entry->data, text, length);
        entry->size = (unsigned int)length;
        entry->components = length;
        entry->format = EXIF_FORMAT_ASCII;
    }
    exif_entry_unref(entry);
}

struct PhotoOptions {
    uint32_t width = 6000;
    uint32_t height = 4000;
    // libjpeg's quality (cameras write 90 to 95; phones about 92).
    int quality = 92;
    // 1 for the camera's file; lower draws a calmer scene that compresses to a smaller file.
    float detail = 1.0f;
    // The EXIF Orientation (1 up, 6 turned right as a phone held upright writes it).
    int exifOrientation = 1;
    // Embed the sRGB profile, as some editors do (the other road of the loader and the export).
    bool sRGBProfile = false;
};

// The JPEG file's bytes: SOI, the EXIF block (APP1), then what the encoder wrote.
inline std::optional<platform::Data> photoJPEG(const PhotoOptions& options)
{
    const std::vector<uint8_t> pixels = scenePixels(options.width, options.height, options.detail);
    const platform::Data profile = options.sRGBProfile ? platform::ColorProfileConversion::sRGBProfileData() : platform::Data();
    auto encoded = platform::ImageEncoder::JPEGRepresentation(pixels.data(), options.width, options.height, uint64_t(options.width) * 4,
                                                              platform::EncoderPixelLayout::RGBXSkipLast, float(options.quality) / 100.0f,
                                                              nullptr, profile);
    if (!encoded)
        return std::nullopt;
    platform::ExifDataPointer exif = platform::exifDataWithOrientation(options.exifOrientation);
    if (!exif)
        return std::nullopt;
    setASCIIEntry(exif.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Tavric Bench Camera");
    setASCIIEntry(exif.get(), EXIF_IFD_0, EXIF_TAG_MODEL, "CS-24");
    JpegSections* sections = jpeg_sections_new();
    if (!sections)
        return std::nullopt;
    jpeg_sections_load_data(sections, encoded->data(), encoded->size());
    jpeg_sections_set_exif_data(sections, exif.get());
    auto bytes = jpeg_sections_save_data(sections);
    jpeg_sections_unref(sections);
    return bytes;
}

} // namespace camera_style
