// Places a rectangle given in window pixels (origin at the top left) in the window's drawable.
// Every varying is declared highp in both stages: a pipeline whose stages disagree on a
// varying's precision is rejected and then draws nothing.
attribute vec2 a_position;
attribute vec2 a_textureCoordinates;

uniform vec2 u_drawableSize;

varying highp vec2 v_textureCoordinates;

void main()
{
    vec2 normalized = a_position / u_drawableSize;
    gl_Position = vec4(normalized.x * 2.0 - 1.0, 1.0 - normalized.y * 2.0, 0.0, 1.0);
    v_textureCoordinates = a_textureCoordinates;
}
