/*
 * Helpers for fitting, scaling, blending and easing affine transforms and sizes. Each is a free
 * function with no shared state, and each works in 32-bit floats where the header promises
 * bit-for-bit agreement.
 */
#include "TransformFunctions.h"

#include <algorithm>
#include <cmath>

using namespace platform;

CGAffineTransform interpolate_affine_transforms(const CGAffineTransform& a, const CGAffineTransform& b, float t)
{
    // 1 - t is rounded to a float before widening, so the weight matches the 32-bit value the
    // header specifies.
    const double wa = double(1.0f - t);
    const double wb = double(t);
    return { a.a * wa + b.a * wb, a.b * wa + b.b * wb, a.c * wa + b.c * wb,
             a.d * wa + b.d * wb, a.tx * wa + b.tx * wb, a.ty * wa + b.ty * wb };
}

CGAffineTransform transform_to_fit_size_in_size(QMSize content, CGSize view, float scale)
{
    const float scaledWidth = float(content.width) * scale;
    const float scaledHeight = float(content.height) * scale;
    // Worked example: content 100x50 at scale 2 in a 300x200 view gives tx = (300 - 200) / 2 = 50
    // and ty = (200 - 100) / 2 = 50.
    return { scale, 0, 0, scale, (view.width - scaledWidth) / 2, (view.height - scaledHeight) / 2 };
}

float fit_scale_for_size(QMSize content, bool rotated, CGSize view, float margin, float topInset, float bottomInset)
{
    const float verticalInsets = 2 * margin + topInset + bottomInset;
    const double width = view.width - 2 * double(margin);
    const double height = view.height - double(verticalInsets);
    double w = double(float(content.width)), h = double(float(content.height));
    if (rotated)
        std::swap(w, h);
    // The smaller ratio wins so both sides fit. For example, a 400x300 view with margin 10 and no
    // insets, holding 100x100 content, gives min(380/100, 280/100) = 2.8.
    return float(std::min(width / w, height / h));
}

float affine_transform_scale(const CGAffineTransform& transform)
{
    const float sum = float(transform.a * transform.a + transform.b * transform.b);
    return std::sqrt(std::fabs(sum));
}

QMSize size_fitting_within_size(QMSize size, QMSize maximum)
{
    if (size.width <= maximum.width && size.height <= maximum.height)
        return size;
    const float k = std::min(float(maximum.width) / float(size.width), float(maximum.height) / float(size.height));
    // Worked example: 200x100 into 100x100 gives k = min(0.5, 1) = 0.5, so the result is 100x50;
    // floor never rounds a side up past the maximum.
    return { uint64_t(std::floor(k * float(size.width))), uint64_t(std::floor(k * float(size.height))) };
}

float ease_in_out_quad(float t)
{
    const float u = 2 * t;
    if (u < 1)
        return u * u / 2;
    // The second half mirrors the first. At t = 0.25, u = 0.5 gives 0.125. At t = 0.75, u = 1.5
    // gives -((0.5)(-1.5) - 1) / 2 = 0.875.
    return -((u - 1) * (u - 3) - 1) / 2;
}
