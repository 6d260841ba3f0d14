#version 330 core
// A fitted frame's pixels: the frame's texture, sampled where the pixel's
// centre falls in the fitted rectangle. Only the frame's pixels are drawn;
// the bars around it are cleared to their colour beforehand. NV12 is
// video-range luminance plus interleaved chroma, converted unclamped.
// Textures have one level, so each is read at level 0.
// The program is built twice, with NV12_FRAMES defined as 1 for slots that
// hold NV12 and as 0 for the rest: a software rasterizer runs both sides of a
// branch for every pixel, so the choice is made when the program is built.

// Surface rows from the top, as the frame rectangles count them: `rows` is
// (height, -1) for a framebuffer shown as it is and (0, 1) for one drawn
// upside down, its top row first in memory.
uniform vec2 rows;

// The vertices' is_nv12 and is_dark_mode are not read: the program itself is
// built for one kind, and the bars are not drawn here.
flat in uint v_channel;

out vec4 colour;

// The textures of the slot being drawn: each view is drawn on its own with
// its slot's pair bound here.
uniform sampler2D t_diffuse;
uniform sampler2D t_diffuse_secondary;

// The rectangle a slot's fitted frame covers, surface pixels.
struct FrameMetadata {
    vec2 position;
    vec2 size;
};

layout(std140) uniform FramesMetadata {
    FrameMetadata frames_metadata[8];
};

vec4 sample_texture(sampler2D main_texture, sampler2D secondary_texture, vec2 uv)
{
#if NV12_FRAMES
    float y = textureLod(main_texture, uv, 0.0).r - 0.06274509804;
    vec2 chroma = textureLod(secondary_texture, uv, 0.0).rg;
    float u = chroma.r - 0.5;
    float v = chroma.g - 0.5;
    return vec4(1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v, 1.164 * y + 2.017 * u, 1.0);
#else
    return textureLod(main_texture, uv, 0.0);
#endif
}

void main()
{
    FrameMetadata m = frames_metadata[min(v_channel, 7u)];
    float u = (gl_FragCoord.x - m.position.x) / m.size.x;
    float v = (rows.x + rows.y * gl_FragCoord.y - m.position.y) / m.size.y;
    colour = sample_texture(t_diffuse, t_diffuse_secondary, vec2(u, v));
}
