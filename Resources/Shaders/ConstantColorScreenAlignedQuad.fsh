// Fills with one colour.
precision mediump float;

uniform vec4 u_constantColor;

void main()
{
    gl_FragColor = u_constantColor;
}
