// As opt_realtime.fsh, with the red mask overlay.
precision highp float;
// Texture reads at full precision too: the tone curve picks its entry by rounding the adjusted
// level, and half-precision texels would tip levels near a rounding boundary to the next entry.
precision highp sampler2D;

uniform sampler2D u_image;
uniform float u_toneCurve[256];
uniform vec3 u_greyChannelWeights;
uniform vec3 u_greyBlendColor;
uniform vec3 u_greyTintColor;
uniform float u_hsvSaturation;
uniform mat3 u_hueShiftRotationMatrix;
uniform vec3 u_whiteBalanceColorSrgb;
uniform sampler2D u_blendMask;
#ifdef BRUSH_PREVIEW
uniform sampler2D u_brushTexture;
uniform mat3 u_predictedBrushTexCoordTransform;
uniform float u_predictedBrushMultiplier;
#endif
uniform float u_minAlpha;
uniform float u_maxAlpha;

varying highp vec2 v_imageTextureCoordinates;
varying highp vec2 v_blendMaskTextureCoordinates;

// The mask value with the faint dab of the predicted brush added (the multiplier is negative
// while erasing; outside the brush image nothing is added).
// BRUSH_PREVIEW is defined only in the program of the frames that show the preview: a software
// rasteriser would run the test of the multiplier, and the brush image's lookup, for every pixel.
float maskValue()
{
    float mask = texture2D(u_blendMask, v_blendMaskTextureCoordinates).r;
#ifdef BRUSH_PREVIEW
    // The brush image is read only while a preview is shown: otherwise its sampler may still name
    // whatever texture was last bound to its unit, the one being drawn into included.
    if (u_predictedBrushMultiplier == 0.0)
        return mask;
    vec2 brush = (u_predictedBrushTexCoordTransform * vec3(v_blendMaskTextureCoordinates, 1.0)).xy;
    float inside = step(0.0, brush.x) * step(brush.x, 1.0) * step(0.0, brush.y) * step(brush.y, 1.0);
    float dab = inside * texture2D(u_brushTexture, brush).a;
    return clamp(mask + 0.25 * u_predictedBrushMultiplier * dab, 0.0, 1.0);
#else
    return mask;
#endif
}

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

// The red overlay marks what the user has coloured: where the mask lets the photo's colour
// through (mask 0), in proportion to how much of it shows.
vec3 withOverlay(vec3 composite, float mask)
{
    return mix(composite, vec3(1.0, 0.0, 0.0), 0.5 * (1.0 - mask));
}

void main()
{
    vec4 adjustment = adjusted(texture2D(u_image, v_imageTextureCoordinates).rgb);
    float mask = maskValue();
    float opacity = mix(u_minAlpha, u_maxAlpha, mask);
    gl_FragColor = vec4(withOverlay(mix(adjustment.rgb, adjustment.a * u_greyTintColor, opacity), mask), 1.0);
}
