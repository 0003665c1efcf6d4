// A view's GL content (the canvas's retained layer). The layer is opaque: its alpha channel holds
// whatever blending left there, so it is not part of the picture.
precision highp float;

uniform sampler2D u_image;

varying highp vec2 v_textureCoordinates;

void main()
{
    gl_FragColor = vec4(texture2D(u_image, v_textureCoordinates).rgb, 1.0);
}
