// One tile of the full-size export. The tile holds a strip of the stored image in reading order,
// wrapped at the tile's width, so a tile pixel stands for the image pixel whose number in the strip
// is its own number in the tile. Each is composited as the screen composites it: the adjusted
// colour where the mask is low, the tinted adjusted grey where it is high. The mask follows the
// upright photo while the file's pixels keep their stored orientation.
// This file comes first in the fragment stage, imageManipOptim.fsh (adjusted()) after it.
// With ROW_UNDER_ROW defined, the tile is its strip's rows one under the other
// (TiledStripTexCoords.vsh): a tile pixel's column is the image's and its row the strip's, which
// the wrapped tile's steps below come to as well, and the draw's settings come as varyings. With
// MASK_PLACE_FROM_VERTICES defined too, for a mask sampled at its nearest texel, the mask's place
// comes interpolated from the vertex stage: every place is then a texel's centre within a tiny
// fraction of a texel, and the texel the same as the one worked out here.
precision highp float;
precision highp sampler2D;

uniform sampler2D u_image;
uniform sampler2D u_blendMask;

varying highp vec2 v_imageTextureCoordinates;

vec4 adjusted(vec3 photo);

#ifdef ROW_UNDER_ROW
// Every varying of the vertex stage (TiledStripTexCoords.vsh), in its order.
varying highp vec2 v_maskTextureCoordinates;
varying highp vec4 v_dimsTileAndImage;
varying highp vec4 v_uprightSAndRowStart;
varying highp vec3 v_uprightT;
varying highp vec2 v_maxAlphaCoord;
#ifndef MASK_PLACE_FROM_VERTICES
#define u_dimsTile v_dimsTileAndImage.xy
#define u_dimsImage v_dimsTileAndImage.zw
#define u_rowStart v_uprightSAndRowStart.w
#define u_uprightS v_uprightSAndRowStart.xyz
#define u_uprightT v_uprightT
#define u_maxAlphaCoord v_maxAlphaCoord

// The stored image pixel (column, row) this fragment stands for: the tile pixel, moved down by
// the strip's first row. Both are whole numbers below 2^24, so the sum is exact and the same as
// the wrapped tile's steps give.
vec2 imagePixel()
{
    vec2 tilePixel = floor(v_imageTextureCoordinates * u_dimsTile);
    return vec2(tilePixel.x, u_rowStart + tilePixel.y);
}
#endif
// The draw's settings, from the vertex stage (imageManipOptim.fsh reads them by these names too).
varying highp vec3 v_whiteBalanceColorSrgb;
varying highp mat3 v_hueShiftRotationMatrix;
varying highp vec3 v_greyChannelWeights;
varying highp vec3 v_greyBlendColor;
varying highp vec3 v_greyTintColor;
varying highp vec3 v_saturationAndAlphaRange;
#define u_whiteBalanceColorSrgb v_whiteBalanceColorSrgb
#define u_hueShiftRotationMatrix v_hueShiftRotationMatrix
#define u_greyChannelWeights v_greyChannelWeights
#define u_greyBlendColor v_greyBlendColor
#define u_greyTintColor v_greyTintColor
#define u_hsvSaturation v_saturationAndAlphaRange.x
#define u_minAlpha v_saturationAndAlphaRange.y
#define u_maxAlpha v_saturationAndAlphaRange.z
#else
uniform vec3 u_greyTintColor;
uniform float u_minAlpha;
uniform float u_maxAlpha;
// The mask's maxS and maxT.
uniform vec2 u_maxAlphaCoord;
// Stored width and height of the image, and width and height of the tile, in pixels.
uniform vec2 u_dimsImage;
uniform vec2 u_dimsTile;
// The image row of the strip's first pixel.
uniform float u_rowStart;
// The stored image's orientation as the upright photo's coordinates of a stored place p: each is
// a constant (0 or 1) plus p.x or p.y taken once, negated or not, and the other taken zero times:
// (weight of p.x, weight of p.y, constant). A product with 1, -1 or 0 is exact and so is adding a
// zero, so each comes out as exactly as 1.0 - p.x or p.y would, without a software rasteriser
// running a branch per orientation for every pixel.
uniform vec3 u_uprightS;
uniform vec3 u_uprightT;

// The stored image pixel (column, row) this fragment stands for. Every count here stays below
// 2^24, which highp floats hold exactly (the tile layout sees to it), so only the division can
// be a little off; the quotient is put right by whole rows.
// The tile pixel comes from the highp texture coordinate, which runs from 0 at the tile's first
// pixel to 1 past its last in both directions, never from gl_FragCoord: GLSL ES 1.00 declares
// that mediump, and drivers that compute mediump in 16 bits (llvmpipe among them) round
// positions above 1024 to whole or even numbers, so a column would take its neighbour's mask.
vec2 imagePixel()
{
    vec2 tilePixel = floor(v_imageTextureCoordinates * u_dimsTile);
    float index = tilePixel.y * u_dimsTile.x + tilePixel.x;
    float width = u_dimsImage.x;
    float stripRow = floor(index / width);
    float column = index - stripRow * width;
    for (int i = 0; i < 2; ++i) {
        if (column < 0.0) {
            stripRow -= 1.0;
            column += width;
        } else if (column >= width) {
            stripRow += 1.0;
            column -= width;
        }
    }
    return vec2(column, u_rowStart + stripRow);
}
#endif

#ifdef MASK_PLACE_FROM_VERTICES
float maskValue() { return texture2D(u_blendMask, v_maskTextureCoordinates).r; }
#else
// Where a place of the stored image (0 to 1 from its top left) lies in the upright photo.
vec2 uprightPlace(vec2 p)
{
    return vec2(u_uprightS.z + u_uprightS.x * p.x + u_uprightS.y * p.y, u_uprightT.z + u_uprightT.x * p.x + u_uprightT.y * p.y);
}

float maskValue()
{
    vec2 place = (imagePixel() + 0.5) / u_dimsImage;
    return texture2D(u_blendMask, uprightPlace(place) * u_maxAlphaCoord).r;
}
#endif

void main()
{
    float mask = maskValue();
    vec4 adjustment = adjusted(texture2D(u_image, v_imageTextureCoordinates).rgb);
    float opacity = mix(u_minAlpha, u_maxAlpha, mask);
    // Opaque, so that nothing of the cleared buffer shows through.
    gl_FragColor = vec4(mix(adjustment.rgb, adjustment.a * u_greyTintColor, opacity), 1.0);
}
