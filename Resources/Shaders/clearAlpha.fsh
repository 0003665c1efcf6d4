// Clears a texture to transparent black: a new render target's contents are undefined until then.
precision mediump float;

void main()
{
    gl_FragColor = vec4(0.0);
}
