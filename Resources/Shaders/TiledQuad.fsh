// A stretchable frame. The quad is drawn with texture coordinates from (0, 0) to (1, 1) over an
// image that fills its texture. Border bands of the inset widths (top, left, bottom, right, in
// pixels) keep their own pixel size; the middle of the image stretches over the rest.
precision highp float;

uniform sampler2D u_image;
uniform vec4 u_edgeInsets;
uniform vec2 u_originalQuadSize;
uniform vec2 u_currentQuadSize;

varying highp vec2 v_imageTextureCoordinates;

float stretch(float position, float nearInset, float farInset, float original, float current)
{
    if (position < nearInset)
        return position;
    if (position > current - farInset)
        return original - (current - position);
    float middleCurrent = max(current - nearInset - farInset, 1.0);
    float middleOriginal = original - nearInset - farInset;
    return nearInset + (position - nearInset) * middleOriginal / middleCurrent;
}

void main()
{
    vec2 position = v_imageTextureCoordinates * u_currentQuadSize;
    vec2 source = vec2(
        stretch(position.x, u_edgeInsets.y, u_edgeInsets.w, u_originalQuadSize.x, u_currentQuadSize.x),
        stretch(position.y, u_edgeInsets.x, u_edgeInsets.z, u_originalQuadSize.y, u_currentQuadSize.y));
    gl_FragColor = texture2D(u_image, source / max(u_originalQuadSize, vec2(1.0)));
}
