#version 330 core
// Each view's pixels: the bar colour outside the fitted frame, the frame's
// texture inside it. Slot k's pair sits at texture units 2k and 2k + 1. NV12
// is video-range luminance plus interleaved chroma, converted unclamped.
// Textures have one level, so each is read at level 0: inside branches no
// derivatives are needed.

// Surface pixels with the origin top left, as the frame rectangles are.
layout(origin_upper_left) in vec4 gl_FragCoord;

flat in uint v_channel;
flat in uint v_is_nv12;
flat in uint v_is_dark_mode;

out vec4 colour;

uniform sampler2D t_diffuse1;
uniform sampler2D t_diffuse1_secondary;
uniform sampler2D t_diffuse2;
uniform sampler2D t_diffuse2_secondary;
uniform sampler2D t_diffuse3;
uniform sampler2D t_diffuse3_secondary;
uniform sampler2D t_diffuse4;
uniform sampler2D t_diffuse4_secondary;
uniform sampler2D t_diffuse5;
uniform sampler2D t_diffuse5_secondary;
uniform sampler2D t_diffuse6;
uniform sampler2D t_diffuse6_secondary;
uniform sampler2D t_diffuse7;
uniform sampler2D t_diffuse7_secondary;
uniform sampler2D t_diffuse8;
uniform sampler2D t_diffuse8_secondary;

// The rectangle a slot's fitted frame covers, surface pixels.
struct FrameMetadata {
    vec2 position;
    vec2 size;
};

layout(std140) uniform FramesMetadata {
    FrameMetadata frames_metadata[8];
};

vec4 sample_texture(sampler2D main_texture, sampler2D secondary_texture, vec2 uv, uint is_nv12)
{
    if (is_nv12 == 1u) {
        float y = textureLod(main_texture, uv, 0.0).r - 0.06274509804;
        vec2 chroma = textureLod(secondary_texture, uv, 0.0).rg;
        float u = chroma.r - 0.5;
        float v = chroma.g - 0.5;
        return vec4(1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v, 1.164 * y + 2.017 * u, 1.0);
    }
    return textureLod(main_texture, uv, 0.0);
}

void main()
{
    FrameMetadata m = frames_metadata[min(v_channel, 7u)];
    float u = (gl_FragCoord.x - m.position.x) / m.size.x;
    float v = (gl_FragCoord.y - m.position.y) / m.size.y;
    // A frame fitted to nothing (a view of zero size) leaves only bars.
    bool empty = !(m.size.x > 0.0) || !(m.size.y > 0.0);
    if (empty || u < 0.0 || v < 0.0 || u > 1.0 || v > 1.0) {
        if (v_is_dark_mode == 1u)
            colour = vec4(0.09019607843, 0.09019607843, 0.09019607843, 1.0);
        else
            colour = vec4(0.96484375, 0.973, 0.96484375, 1.0);
        return;
    }
    vec2 uv = vec2(u, v);
    if (v_channel == 0u)
        colour = sample_texture(t_diffuse1, t_diffuse1_secondary, uv, v_is_nv12);
    else if (v_channel == 1u)
        colour = sample_texture(t_diffuse2, t_diffuse2_secondary, uv, v_is_nv12);
    else if (v_channel == 2u)
        colour = sample_texture(t_diffuse3, t_diffuse3_secondary, uv, v_is_nv12);
    else if (v_channel == 3u)
        colour = sample_texture(t_diffuse4, t_diffuse4_secondary, uv, v_is_nv12);
    else if (v_channel == 4u)
        colour = sample_texture(t_diffuse5, t_diffuse5_secondary, uv, v_is_nv12);
    else if (v_channel == 5u)
        colour = sample_texture(t_diffuse6, t_diffuse6_secondary, uv, v_is_nv12);
    else if (v_channel == 6u)
        colour = sample_texture(t_diffuse7, t_diffuse7_secondary, uv, v_is_nv12);
    else if (v_channel == 7u)
        colour = sample_texture(t_diffuse8, t_diffuse8_secondary, uv, v_is_nv12);
    else
        colour = vec4(0.0, 0.0, 1.0, 1.0);
}
