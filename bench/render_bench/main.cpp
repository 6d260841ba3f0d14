// render_bench: frames a second of rendering `seconds` (default 10) of a
// two-layer 1080p30 timeline: a 1920x1200 screen recording inset with rounded
// corners and a drop shadow over a solid background, and a 640x480 camera
// cropped to a 288 px rounded square with a shadow in the bottom-right
// corner. Ours at scale 1 (export size) and at the preview scales 1.5, 2
// and 3 (the surface and the decode both divided, as playback does), beside
//   ffmpeg -i screen -i camera -loop 1 -i masks... -filter_complex
//     scale, crop, alphamerge (rounded masks), boxblur (shadows), overlay x4
//     -f null -
// on the same files at scale 1. Both decode the files; ours renders to
// memory, ffmpeg to the null muxer. Goal: ours >= 1.0x ffmpeg at 1080p.
// Usage: render_bench [seconds]

#include "../common/bench_main.hpp"

#include <zevrat/render/renderer.hpp>
#include <zevrat/rt/runtime.hpp>

#include "child_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace render_bench {

using namespace zevrat;

namespace {

constexpr int fps = 30;

// Screen inset: 1.25 % of 1920 in, 16:10 fitted into 1872 x 1032.
constexpr int screen_w = 1651, screen_h = 1032, screen_x = 134, screen_y = 24;
constexpr int camera_size = 288, camera_x = 1593, camera_y = 753;
constexpr double radius = 19.2;
constexpr int shadow_dy = 20, shadow_pad = 60;

int run(std::string const& command)
{
    int const status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An 8-bit PGM of a w x h rounded rectangle, anti-aliased over one pixel,
// inside a border of `pad` pixels.
void write_mask(std::filesystem::path const& path, int w, int h, int pad)
{
    int const W = w + 2 * pad, H = h + 2 * pad;
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << W << " " << H << "\n255\n";
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double const px = x + 0.5 - pad, py = y + 0.5 - pad;
            double const qx = std::max({ radius - px, px - (w - radius), 0.0 });
            double const qy = std::max({ radius - py, py - (h - radius), 0.0 });
            double d = std::hypot(qx, qy) - radius; // distance outside the rounded edge
            if (qx == 0 && qy == 0)
                d = std::max({ -px, px - w, -py, py - h });
            double const coverage = std::clamp(0.5 - d, 0.0, 1.0);
            out.put(static_cast<char>(std::lround(coverage * 255)));
        }
}

render::Timeline timeline(std::filesystem::path const& dir, double seconds)
{
    using namespace render;
    auto t = make_timeline();
    t.layout = std::make_shared<LayoutTrack const>(LayoutTrack { { std::make_shared<LayoutSegment const>(LayoutSegment {
        layout_kind::CornerOverlay { "screen", "camera", corner::BottomRight {} }, 0, seconds, false }) } });
    t.background
        = std::make_shared<BackgroundTrack const>(BackgroundTrack { { std::make_shared<BackgroundSegment const>(
            BackgroundSegment { background::Solid { Color { 32, 48, 64 } }, 0, seconds }) } });
    auto layer = [&](std::string id, std::filesystem::path path, ContentKind content) {
        auto l = std::make_shared<VideoLayer>();
        l->id = std::move(id);
        l->content_kind = content;
        l->segments.push_back(std::make_shared<VideoSegment const>(
            VideoSegment { segment_kind::Video { std::move(path), {}, false }, 0, 0, seconds }));
        t.video.push_back(std::move(l));
    };
    layer("screen", dir / "screen.mp4", content_kind::Screen {});
    layer("camera", dir / "camera.mp4", content_kind::Camera {});
    return t;
}

// Frames a second of our renderer at `scale`; 0 on failure.
double ours(rt::Runtime& runtime, std::filesystem::path const& dir, double seconds, float scale, int& frames)
{
    render::RendererConfig config;
    config.mode = render::RendererMode::VideoOnly;
    config.fps = fps;
    config.scale = scale;
    config.decode_scale = scale;
    auto renderer = render::Renderer::create(config);
    if (!renderer) {
        std::fprintf(stderr, "renderer: %s\n", renderer.error().to_string().c_str());
        return 0;
    }
    (*renderer)->set_timeline(timeline(dir, seconds));
    frames = 0;
    double const start = bench::wall_now();
    for (;;) {
        auto frame = runtime.block_on((*renderer)->render_video_frame());
        if (!frame) {
            std::fprintf(stderr, "render: %s\n", frame.error().to_string().c_str());
            return 0;
        }
        if (!*frame)
            break;
        ++frames;
    }
    return frames / (bench::wall_now() - start);
}

}

} // namespace render_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace render_bench;
    double const seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    int const frames_expected = static_cast<int>(std::ceil(seconds * fps));
    auto const dir = std::filesystem::temp_directory_path() / ("render_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto const duration = std::to_string(seconds);
    if (run("ffmpeg -y -v error -f lavfi -i testsrc2=s=1920x1200:r=30:d=" + duration
            + " -c:v libx264 -pix_fmt yuv420p -g 60 '" + (dir / "screen.mp4").string() + "'")
            != 0
        || run("ffmpeg -y -v error -f lavfi -i testsrc=s=640x480:r=30:d=" + duration
               + " -c:v libx264 -pix_fmt yuv420p -g 60 '" + (dir / "camera.mp4").string() + "'")
            != 0) {
        std::fprintf(stderr, "could not make the media (ffmpeg)\n");
        return 1;
    }
    write_mask(dir / "screen_mask.pgm", screen_w, screen_h, 0);
    write_mask(dir / "camera_mask.pgm", camera_size, camera_size, 0);
    write_mask(dir / "screen_shadow.pgm", screen_w, screen_h, shadow_pad);
    write_mask(dir / "camera_shadow.pgm", camera_size, camera_size, shadow_pad);

    auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread });
    if (!runtime) {
        std::fprintf(stderr, "runtime: %s\n", runtime.error().to_string().c_str());
        return 1;
    }

    // The shadows: black at 39 % under the mask blurred by three box passes
    // of 39 px (what our canvas uses for its sigma of 20), 20 px down.
    auto const q = [&](char const* name) { return "'" + (dir / name).string() + "'"; };
    std::string const graph = "color=c=0x203040:s=1920x1080:r=30[bg];"
                              "[2:v]format=gray[sm];[3:v]format=gray[cm];"
                              "[4:v]format=gray,boxblur=19:3[ssb];[5:v]format=gray,boxblur=19:3[csb];"
                              "color=c=black:s="
        + std::to_string(screen_w + 2 * shadow_pad) + "x" + std::to_string(screen_h + 2 * shadow_pad)
        + ":r=30,format=rgba[ssc];[ssc][ssb]alphamerge,colorchannelmixer=aa=0.39[ss];"
          "color=c=black:s="
        + std::to_string(camera_size + 2 * shadow_pad) + "x" + std::to_string(camera_size + 2 * shadow_pad)
        + ":r=30,format=rgba[csc];[csc][csb]alphamerge,colorchannelmixer=aa=0.39[cs];"
          "[0:v]scale="
        + std::to_string(screen_w) + ":" + std::to_string(screen_h)
        + ",format=rgba[s];[s][sm]alphamerge[sr];"
          "[1:v]crop=480:480,scale="
        + std::to_string(camera_size) + ":" + std::to_string(camera_size)
        + ",format=rgba[c];[c][cm]alphamerge[cr];"
          "[bg][ss]overlay=x="
        + std::to_string(screen_x - shadow_pad) + ":y=" + std::to_string(screen_y - shadow_pad + shadow_dy)
        + ":shortest=1[b1];[b1][sr]overlay=x=" + std::to_string(screen_x) + ":y=" + std::to_string(screen_y)
        + ":shortest=1[b2];[b2][cs]overlay=x=" + std::to_string(camera_x - shadow_pad)
        + ":y=" + std::to_string(camera_y - shadow_pad + shadow_dy) + ":shortest=1[b3];[b3][cr]overlay=x="
        + std::to_string(camera_x) + ":y=" + std::to_string(camera_y) + ":shortest=1,format=bgra[out]";
    std::string const command = "ffmpeg -y -v error -i " + q("screen.mp4") + " -i " + q("camera.mp4") + " -loop 1 -i "
        + q("screen_mask.pgm") + " -loop 1 -i " + q("camera_mask.pgm") + " -loop 1 -i " + q("screen_shadow.pgm")
        + " -loop 1 -i " + q("camera_shadow.pgm") + " -filter_complex \"" + graph + "\" -map '[out]' -frames:v "
        + std::to_string(frames_expected) + " -f null -";
    auto const theirs = bench::run_timed(command);
    double const theirs_fps = frames_expected / theirs.wall;

    std::printf(
        "render_bench: %.1f s of a two-layer 1080p%d timeline (%d frames): inset screen + corner camera, rounded, "
        "shadowed\n",
        seconds, fps, frames_expected);
    std::printf("  ffmpeg filter_complex  %7.1f frames/s  (wall %.2f s, cpu %.2f s, exit %d)\n", theirs_fps,
        theirs.wall, theirs.cpu, WEXITSTATUS(theirs.status));
    double ours_1080 = 0;
    for (float const scale : { 1.0f, 1.5f, 2.0f, 3.0f }) {
        int frames = 0;
        double const cpu_start = bench::own_cpu();
        double const rate = ours(**runtime, dir, seconds, scale, frames);
        double const cpu = bench::own_cpu() - cpu_start;
        if (scale == 1.0f)
            ours_1080 = rate;
        std::printf("  ours at scale %.1f       %7.1f frames/s  (%d frames, cpu %.2f s)\n", scale, rate, frames, cpu);
    }
    std::printf("  ratio ours / ffmpeg at 1080p: %.3f (goal >= 1.0)\n", ours_1080 / theirs_fps);
    std::filesystem::remove_all(dir);
    return 0;
}
