// Bakes the adjustments once per settings change: the adjusted colour in RGB and the adjusted
// grey level (before the tint, which the reassembly applies) in alpha. adjusted() is the same in
// opt_realtime.fsh and opt_rubylith.fsh; the compositor tests hold all three to one C++ reference.
precision highp float;
// Texture reads at full precision too: the tone curve picks its entry by rounding the adjusted
// level, and half-precision texels would tip levels near a rounding boundary to the next entry.
precision highp sampler2D;

uniform sampler2D u_image;
uniform float u_toneCurve[256];
uniform vec3 u_greyChannelWeights;
uniform vec3 u_greyBlendColor;
uniform float u_hsvSaturation;
uniform mat3 u_hueShiftRotationMatrix;
uniform vec3 u_whiteBalanceColorSrgb;

varying highp vec2 v_imageTextureCoordinates;

// The tone curve: entry round(level x 255) of its 256 levels. The level is never negative, so
// the conversion's truncation rounds it down as floor() would, one instruction fewer per lookup.
float toneLevel(float level)
{
    return u_toneCurve[int(level * 255.0 + 0.5)];
}

// The adjusted colour in RGB and the adjusted grey level (before the tint) in alpha, as the
// realtime programs compute it.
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

void main()
{
    gl_FragColor = adjusted(texture2D(u_image, v_imageTextureCoordinates).rgb);
}
