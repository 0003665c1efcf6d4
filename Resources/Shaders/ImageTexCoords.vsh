// Places a quad by the model-view-projection matrix and hands its texture coordinates on.
// Every varying is declared highp in both stages: a pipeline whose stages disagree on a
// varying's precision is rejected and then draws nothing.
attribute vec4 a_position;
attribute vec2 a_imageTextureCoordinates;

uniform mat4 u_mvpMatrix;

varying highp vec2 v_imageTextureCoordinates;

void main()
{
    gl_Position = u_mvpMatrix * a_position;
    v_imageTextureCoordinates = a_imageTextureCoordinates;
}
