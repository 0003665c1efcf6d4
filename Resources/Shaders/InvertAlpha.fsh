// Writes the complement of a single-channel texture's value: the mask inverted, grey for colour.
precision highp float;

uniform sampler2D u_image;

varying highp vec2 v_imageTextureCoordinates;

void main()
{
    gl_FragColor = vec4(1.0 - texture2D(u_image, v_imageTextureCoordinates).r);
}
