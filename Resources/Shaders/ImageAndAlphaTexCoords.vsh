// The compositors' quad: the photo and the blend mask may differ in resolution, so each has its
// own texture coordinates over the same corners. Varyings are highp in both stages (a pipeline
// whose stages disagree on a varying's precision is rejected and then draws nothing).
attribute vec4 a_position;
attribute vec2 a_imageTextureCoordinates;
attribute vec2 a_blendMaskTextureCoordinates;

uniform mat4 u_mvpMatrix;

varying highp vec2 v_imageTextureCoordinates;
varying highp vec2 v_blendMaskTextureCoordinates;

void main()
{
    gl_Position = u_mvpMatrix * a_position;
    v_imageTextureCoordinates = a_imageTextureCoordinates;
    v_blendMaskTextureCoordinates = a_blendMaskTextureCoordinates;
}
