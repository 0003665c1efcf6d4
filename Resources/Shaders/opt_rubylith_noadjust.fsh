// As opt_realtime_noadjust.fsh, with the red mask overlay.
precision highp float;
// Texture reads at full precision too, as in every compositor program: half-precision texels
// would let the baked and the realtime routes drift apart.
precision highp sampler2D;

uniform sampler2D u_image;
uniform vec3 u_greyChannelWeights;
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

// The red overlay marks what the user has coloured: where the mask lets the photo's colour
// through (mask 0), in proportion to how much of it shows.
vec3 withOverlay(vec3 composite, float mask)
{
    return mix(composite, vec3(1.0, 0.0, 0.0), 0.5 * (1.0 - mask));
}

void main()
{
    vec3 photo = texture2D(u_image, v_imageTextureCoordinates).rgb;
    float mask = maskValue();
    float opacity = mix(u_minAlpha, u_maxAlpha, mask);
    gl_FragColor = vec4(withOverlay(mix(photo, vec3(dot(photo, u_greyChannelWeights)), opacity), mask), 1.0);
}
