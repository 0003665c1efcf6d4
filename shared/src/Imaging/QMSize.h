#pragma once

#include <cstdint>

// Integer sizes, points and rectangles of textures, masks, images, tiles and outputs.
struct QMSize {
    uint64_t width = 0;
    uint64_t height = 0;
};

struct QMPoint {
    uint64_t x = 0;
    uint64_t y = 0;
};

struct QMRect {
    QMPoint origin;
    QMSize size;
};

inline QMSize qm_size_make(uint64_t width, uint64_t height) { return QMSize { width, height }; }

inline bool qm_size_equal_to_size(QMSize a, QMSize b) { return a.width == b.width && a.height == b.height; }

inline QMRect qm_rect_make(uint64_t x, uint64_t y, uint64_t width, uint64_t height)
{
    return QMRect { QMPoint { x, y }, qm_size_make(width, height) };
}
