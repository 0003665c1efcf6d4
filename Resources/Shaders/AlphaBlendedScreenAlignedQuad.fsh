// Draws a texture of premultiplied colour at an opacity. Colour and alpha are scaled together, so
// the result stays premultiplied for blending with the factors one and one minus source alpha.
precision highp float;

uniform sampler2D u_image;
uniform float u_alpha;

varying highp vec2 v_imageTextureCoordinates;

void main()
{
    gl_FragColor = texture2D(u_image, v_imageTextureCoordinates) * u_alpha;
}
