#pragma once

#include "CGGeometry.h"
#include "QMSize.h"

// Plain functions on affine transforms and sizes shared by the canvas, the edit session and the
// editor screens. Where a result is documented in 32-bit floats, it is computed in them: the
// canvas and the session compare these values, so they must agree to the bit.

// Each component A x (1 - t) + B x t, with 1 - t formed in 32-bit floats.
platform::CGAffineTransform interpolate_affine_transforms(const platform::CGAffineTransform& a,
                                                          const platform::CGAffineTransform& b, float t);

// Scales content of the given size by s and centres it in the view.
platform::CGAffineTransform transform_to_fit_size_in_size(QMSize content, platform::CGSize view, float scale);

// The scale that fits the content (sides swapped when rotated) in the view less a margin on every
// side and the top and bottom insets.
float fit_scale_for_size(QMSize content, bool rotated, platform::CGSize view, float margin, float topInset, float bottomInset);

// The length of the transform's first column: its uniform scale.
float affine_transform_scale(const platform::CGAffineTransform& transform);

// The size scaled down to fit within the maximum, never enlarged.
QMSize size_fitting_within_size(QMSize size, QMSize maximum);

// The canvas animations' easing: 0, 0.5 and 1 map to themselves.
float ease_in_out_quad(float t);
