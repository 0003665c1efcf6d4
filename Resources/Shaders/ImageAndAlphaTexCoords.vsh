#version 300 es
// The compositors' quad: the photo and the blend mask may differ in resolution, so each has its
// own texture coordinates over the same corners. Varyings are highp in both stages (a pipeline
// whose stages disagree on a varying's precision is rejected and then draws nothing).
//
// The draw's settings are uniforms of this stage and reach the fragment stage as flat varyings.
// llvmpipe reads each uniform of a fragment program lane by lane, with a bounds check, for every
// eight pixels (some twenty instructions a float), and interpolates a smooth varying (two
// multiply-adds and the perspective's multiply a float, for every eight pixels), where a flat
// one is the provoking corner's value, set once per triangle and handed to every pixel as it is:
// the uniform's value to the bit. GLSL ES 3.00 for the flat qualifier; each fragment program
// declares the ones it reads, and the others cost nothing there.
in vec4 a_position;
in vec2 a_imageTextureCoordinates;
in vec2 a_blendMaskTextureCoordinates;

uniform mat4 u_mvpMatrix;
uniform vec3 u_whiteBalanceColorSrgb;
uniform mat3 u_hueShiftRotationMatrix;
uniform vec3 u_greyChannelWeights;
uniform float u_hsvSaturation;
uniform vec3 u_greyBlendColor;
uniform vec3 u_greyTintColor;
uniform float u_minAlpha;
uniform float u_maxAlpha;

out highp vec2 v_imageTextureCoordinates;
out highp vec2 v_blendMaskTextureCoordinates;
flat out highp vec3 v_whiteBalanceColorSrgb;
flat out highp mat3 v_hueShiftRotationMatrix;
flat out highp vec3 v_greyChannelWeights;
flat out highp vec3 v_greyBlendColor;
flat out highp vec3 v_greyTintColor;
// The saturation, and the grey's opacity where the mask is 0 and where it is 1.
flat out highp vec3 v_saturationAndAlphaRange;

void main()
{
    gl_Position = u_mvpMatrix * a_position;
    v_imageTextureCoordinates = a_imageTextureCoordinates;
    v_blendMaskTextureCoordinates = a_blendMaskTextureCoordinates;
    v_whiteBalanceColorSrgb = u_whiteBalanceColorSrgb;
    v_hueShiftRotationMatrix = u_hueShiftRotationMatrix;
    v_greyChannelWeights = u_greyChannelWeights;
    v_greyBlendColor = u_greyBlendColor;
    v_greyTintColor = u_greyTintColor;
    v_saturationAndAlphaRange = vec3(u_hsvSaturation, u_minAlpha, u_maxAlpha);
}
