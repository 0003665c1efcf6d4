// One brush dab: the brush image's alpha is the dab's strength, scaled by the segment's opacity.
// The blend mask keeps only red; the value goes to every component, so a dab means the same
// whatever channels the target keeps.
precision highp float;

uniform sampler2D u_image;
uniform float u_opacity;

varying highp vec2 v_imageTextureCoordinates;

void main()
{
    gl_FragColor = vec4(texture2D(u_image, v_imageTextureCoordinates).a * u_opacity);
}
