#version 330 core
// A fitted frame's pixels: the frame's texture, sampled where the pixel's
// centre falls in the fitted rectangle. Only the frame's pixels are drawn;
// the bars around it are cleared to their colour beforehand. NV12 is
// video-range luminance plus interleaved chroma, converted unclamped. The
// picture is opaque: a frame's own alpha is not shown.
// Textures have one level, so each is read at level 0.
// The program is built twice, with NV12_FRAMES defined as 1 for slots that
// hold NV12 and as 0 for the rest: a software rasterizer runs both sides of a
// branch for every pixel, so the choice is made when the program is built.

// Where the pixel's centre falls in the frame, 0 to 1 from its top left.
in vec2 v_texcoord;

out vec4 colour;

// The textures of the slot being drawn: each view is drawn on its own with
// its slot's pair bound here.
uniform sampler2D t_diffuse;
uniform sampler2D t_diffuse_secondary;

vec4 sample_texture(sampler2D main_texture, sampler2D secondary_texture, vec2 uv)
{
#if NV12_FRAMES
    float y = textureLod(main_texture, uv, 0.0).r - 0.06274509804;
    vec2 chroma = textureLod(secondary_texture, uv, 0.0).rg;
    float u = chroma.r - 0.5;
    float v = chroma.g - 0.5;
    return vec4(1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v, 1.164 * y + 2.017 * u, 1.0);
#else
    return vec4(textureLod(main_texture, uv, 0.0).rgb, 1.0);
#endif
}

void main()
{
    colour = sample_texture(t_diffuse, t_diffuse_secondary, v_texcoord);
}
