#version 330 core
// The presenter's vertices: six a view, in clip space, each carrying its
// slot, whether the slot holds NV12 and whether the theme is dark.

layout(location = 0) in vec4 position;
layout(location = 1) in uint channel;
layout(location = 2) in uint is_nv12;
layout(location = 3) in uint is_dark_mode;

flat out uint v_channel;
flat out uint v_is_nv12;
flat out uint v_is_dark_mode;

void main()
{
    gl_Position = vec4(position.x, position.y, 0.0, 1.0);
    v_channel = channel;
    v_is_nv12 = is_nv12;
    v_is_dark_mode = is_dark_mode;
}
