#version 330 core
// The presenter's vertices: the corners of a fitted frame's pixels, in clip
// space, each with the frame's texture coordinates at that corner. The
// coordinates are interpolated to each pixel's centre.

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;

out vec2 v_texcoord;

void main()
{
    gl_Position = vec4(position, 0.0, 1.0);
    v_texcoord = texcoord;
}
