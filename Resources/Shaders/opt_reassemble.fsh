#version 300 es
// Draws the baked adjustments: the adjusted colour (RGB of the baked texture) where the mask is
// low, the tinted adjusted grey (its alpha) where it is high.
precision highp float;
// Texture reads at full precision too, as in every compositor program: half-precision texels
// would let the baked and the realtime routes drift apart.
precision highp sampler2D;

uniform sampler2D u_image;
uniform sampler2D u_blendMask;
#ifdef BRUSH_PREVIEW
uniform sampler2D u_brushTexture;
uniform mat3 u_predictedBrushTexCoordTransform;
uniform float u_predictedBrushMultiplier;
#endif

in highp vec2 v_imageTextureCoordinates;
in highp vec2 v_blendMaskTextureCoordinates;

// The draw's settings come from the vertex stage as flat varyings (see
// ImageAndAlphaTexCoords.vsh for why), under the uniforms' names, so that the functions
// shared with the programs that read them as uniforms stay word for word the same. Every
// program drawn with that vertex stage declares all of them, read or not: the stages of a
// pipeline must match exactly, or it does not validate and draws nothing.
flat in highp vec3 v_whiteBalanceColorSrgb;
flat in highp mat3 v_hueShiftRotationMatrix;
flat in highp vec3 v_greyChannelWeights;
flat in highp vec3 v_greyBlendColor;
flat in highp vec3 v_greyTintColor;
flat in highp vec3 v_saturationAndAlphaRange;
#define u_greyTintColor v_greyTintColor
#define u_minAlpha v_saturationAndAlphaRange.y
#define u_maxAlpha v_saturationAndAlphaRange.z

// The mask value with the faint dab of the predicted brush added (the multiplier is negative
// while erasing; outside the brush image nothing is added).
// BRUSH_PREVIEW is defined only in the program of the frames that show the preview: a software
// rasteriser would run the test of the multiplier, and the brush image's lookup, for every pixel.
float maskValue()
{
    float mask = texture(u_blendMask, v_blendMaskTextureCoordinates).r;
#ifdef BRUSH_PREVIEW
    // The brush image is read only while a preview is shown: otherwise its sampler may still name
    // whatever texture was last bound to its unit, the one being drawn into included.
    if (u_predictedBrushMultiplier == 0.0)
        return mask;
    vec2 brush = (u_predictedBrushTexCoordTransform * vec3(v_blendMaskTextureCoordinates, 1.0)).xy;
    float inside = step(0.0, brush.x) * step(brush.x, 1.0) * step(0.0, brush.y) * step(brush.y, 1.0);
    float dab = inside * texture(u_brushTexture, brush).a;
    return clamp(mask + 0.25 * u_predictedBrushMultiplier * dab, 0.0, 1.0);
#else
    return mask;
#endif
}

out vec4 fragColor;

void main()
{
    vec4 baked = texture(u_image, v_imageTextureCoordinates);
    float opacity = mix(u_minAlpha, u_maxAlpha, maskValue());
    fragColor = vec4(mix(baked.rgb, baked.a * u_greyTintColor, opacity), 1.0);
}
