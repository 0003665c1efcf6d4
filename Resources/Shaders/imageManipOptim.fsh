// The adjustments of the compositors for a fragment stage made of several files: the program's
// own file declares adjusted() and calls it, this file defines it. toneLevel() and adjusted() are
// word for word those of opt_realtime.fsh, opt_rubylith.fsh and opt_precompute.fsh, so the export
// adjusts exactly as the screen does.
precision highp float;
// Texture reads at full precision too: the tone curve picks its entry by rounding the adjusted
// level, and half-precision texels would tip levels near a rounding boundary to the next entry.
precision highp sampler2D;

uniform float u_toneCurve[256];
// The export's row-under-row tiles take these as varyings from their vertex stage, under the
// same names (tiledGreyscale.fsh).
#ifndef ROW_UNDER_ROW
uniform vec3 u_greyChannelWeights;
uniform vec3 u_greyBlendColor;
uniform float u_hsvSaturation;
uniform mat3 u_hueShiftRotationMatrix;
uniform vec3 u_whiteBalanceColorSrgb;
#endif

// The tone curve: entry round(level x 255) of its 256 levels. The level is never negative, so
// the conversion's truncation rounds it down as floor() would, one instruction fewer per lookup.
float toneLevel(float level)
{
    return u_toneCurve[int(level * 255.0 + 0.5)];
}

// The adjusted colour in RGB and the adjusted grey level (before the tint) in alpha, exactly as
// opt_precompute.fsh bakes them.
vec4 adjusted(vec3 photo)
{
    vec3 filtered = clamp(photo * u_whiteBalanceColorSrgb, 0.0, 1.0);
    // A row vector times the matrix keeps the luma of the hue rotation.
    vec3 rotated = clamp(filtered * u_hueShiftRotationMatrix, 0.0, 1.0);
    float luma = dot(rotated, u_greyChannelWeights);
    vec3 saturated = clamp(mix(vec3(luma), rotated, u_hsvSaturation), 0.0, 1.0);
    vec3 colour = vec3(toneLevel(saturated.r), toneLevel(saturated.g), toneLevel(saturated.b));
    return vec4(colour, toneLevel(clamp(dot(saturated, u_greyBlendColor), 0.0, 1.0)));
}
