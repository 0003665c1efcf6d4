// Writes the texel unchanged: texture copies, read-backs and mipmap levels rely on an exact copy.
precision highp float;

uniform sampler2D u_image;

varying highp vec2 v_imageTextureCoordinates;

void main()
{
    gl_FragColor = texture2D(u_image, v_imageTextureCoordinates);
}
