// The window's cairo backing, uploaded byte for byte: cairo keeps a pixel as one native-endian
// 32-bit word A R G B, which a little-endian machine stores as the bytes B G R A, so the texture's
// red and blue are swapped back here. The colour stays premultiplied for blending over the canvas.
precision highp float;

uniform sampler2D u_image;

varying highp vec2 v_textureCoordinates;

void main()
{
    gl_FragColor = texture2D(u_image, v_textureCoordinates).bgra;
}
