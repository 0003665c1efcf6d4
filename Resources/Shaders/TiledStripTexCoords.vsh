// Places the export's tile and hands on its texture coordinates, for a tile that is its strip's
// rows one under the other: there a tile pixel's column is the stored image's, and its row the
// strip's, with no wrapping to undo. It hands on where each place samples the mask, for a mask
// sampled at its nearest texel: the stored image's place, and so the upright photo's, is affine
// in the tile's coordinates, and the rasteriser's interpolation gives every pixel its mask place
// without the fragment stage working it out. It also hands on what the fragment stage needs to
// work the place out per pixel in the wrapped tile's steps, for a mask filtered linearly, where
// the interpolated place could tip a filter weight. A fragment stage reads what it uses of them.
// The draw's settings come in here too and reach the fragment stage as varyings equal at every
// corner (see ImageAndAlphaTexCoords.vsh: llvmpipe reads a fragment program's uniforms lane by
// lane for every eight pixels, where a varying without slope arrives to the bit).
// Every varying is declared highp in both stages, and the fragment stage declares them all, in
// the same order.
attribute vec4 a_position;
attribute vec2 a_imageTextureCoordinates;

uniform mat4 u_mvpMatrix;
// The mask's maxS and maxT.
uniform vec2 u_maxAlphaCoord;
// Stored width and height of the image, and width and height of the tile, in pixels.
uniform vec2 u_dimsImage;
uniform vec2 u_dimsTile;
// The image row of the strip's first pixel.
uniform float u_rowStart;
// The upright photo's coordinates of a stored place p: (weight of p.x, weight of p.y, constant).
uniform vec3 u_uprightS;
uniform vec3 u_uprightT;
uniform vec3 u_whiteBalanceColorSrgb;
uniform mat3 u_hueShiftRotationMatrix;
uniform vec3 u_greyChannelWeights;
uniform float u_hsvSaturation;
uniform vec3 u_greyBlendColor;
uniform vec3 u_greyTintColor;
uniform float u_minAlpha;
uniform float u_maxAlpha;

varying highp vec2 v_imageTextureCoordinates;
varying highp vec2 v_maskTextureCoordinates;
// The tile's width and height and the image's; the upright weights of s and the strip's first row;
// the upright weights of t; the mask's maxS and maxT.
varying highp vec4 v_dimsTileAndImage;
varying highp vec4 v_uprightSAndRowStart;
varying highp vec3 v_uprightT;
varying highp vec2 v_maxAlphaCoord;
varying highp vec3 v_whiteBalanceColorSrgb;
varying highp mat3 v_hueShiftRotationMatrix;
varying highp vec3 v_greyChannelWeights;
varying highp vec3 v_greyBlendColor;
varying highp vec3 v_greyTintColor;
// The saturation, and the grey's opacity where the mask is 0 and where it is 1.
varying highp vec3 v_saturationAndAlphaRange;

void main()
{
    gl_Position = u_mvpMatrix * a_position;
    v_imageTextureCoordinates = a_imageTextureCoordinates;
    // The tile's columns are the image's, its rows the strip's.
    vec2 place = vec2(a_imageTextureCoordinates.x, (u_rowStart + a_imageTextureCoordinates.y * u_dimsTile.y) / u_dimsImage.y);
    vec2 upright = vec2(u_uprightS.z + u_uprightS.x * place.x + u_uprightS.y * place.y,
                        u_uprightT.z + u_uprightT.x * place.x + u_uprightT.y * place.y);
    v_maskTextureCoordinates = upright * u_maxAlphaCoord;
    v_dimsTileAndImage = vec4(u_dimsTile, u_dimsImage);
    v_uprightSAndRowStart = vec4(u_uprightS, u_rowStart);
    v_uprightT = u_uprightT;
    v_maxAlphaCoord = u_maxAlphaCoord;
    v_whiteBalanceColorSrgb = u_whiteBalanceColorSrgb;
    v_hueShiftRotationMatrix = u_hueShiftRotationMatrix;
    v_greyChannelWeights = u_greyChannelWeights;
    v_greyBlendColor = u_greyBlendColor;
    v_greyTintColor = u_greyTintColor;
    v_saturationAndAlphaRange = vec3(u_hsvSaturation, u_minAlpha, u_maxAlpha);
}
