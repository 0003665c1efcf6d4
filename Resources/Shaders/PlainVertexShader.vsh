// Places a flat quad by the model-view-projection matrix.
attribute vec4 a_position;

uniform mat4 u_mvpMatrix;

void main()
{
    gl_Position = u_mvpMatrix * a_position;
}
