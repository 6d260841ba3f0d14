// export_bench: the wall time of the two exports that re-encode, beside
// ffmpeg doing the same work in the same run.
//
// 1. A `seconds` (default 60) 1080p two-layer project (a 1920x1200 screen
//    recording inset over a background, a 640x480 camera in the bottom-right
//    corner, a microphone) through the export_video body, in this process
//    (its "renderer" thread and encoder as the task worker runs them),
//    beside
//      ffmpeg -i screen -i camera -i mic -filter_complex <scale, crop,
//      overlay onto a 1920x1080 background> -c:v libx264 -b:v 30M -r 60
//      -c:a aac -b:a 180k -ac 1 -ar 48000 out.mp4
//    (libx264's default preset, as ours). ffmpeg's composite has no rounded
//    corners and no shadows: it does less than ours.
// 2. The recordings export of a take whose 1080p30 camera and microphone
//    start 0.5 s into their files, merged into one file, beside ffmpeg
//    trimming both files and encoding them into one with the same settings
//    (the sound in stereo, as the muxer writes it); and once more with the
//    muxer's round trip of the picture through RGBA in front of ffmpeg's
//    encoder, printed for comparison.
// Goal: each <= 1.0x ffmpeg's wall time (the plain twins).
//
// Usage: export_bench [seconds [video|recordings]]: the second argument runs
// only that export and its ffmpeg twin.

#include "../common/bench_main.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "child_time.hpp"
#include "composite_project.hpp"
#include "media_files.hpp"
#include "quiet_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace export_bench {

using namespace zevrat;
namespace forms = zevrat::tasks::forms;

namespace {

using bench::QuietContext;

using bench::make;
using bench::quoted;

// A take of a camera and a microphone that start `offset` into their files.
using bench::add_clip;
using bench::add_media;
using bench::add_source;
using bench::add_take;
using bench::composite_project;

store::Project take_project(std::filesystem::path const& dir, double seconds, double offset)
{
    store::Project project;
    project.id = "take";
    project.name = "Take";
    add_source(project, "camera", store::SourceKind::Camera {});
    add_source(project, "mic", store::SourceKind::Microphone {});
    add_media(project, "mc", store::MediaKind::Video, "camera", dir / "camera1080.mp4", seconds);
    add_media(project, "mm", store::MediaKind::Audio, "mic", dir / "mic.wav", seconds);
    auto& take = add_take(project);
    add_clip(take, "cc", "mc", "camera", offset);
    add_clip(take, "cm", "mm", "mic", offset);
    // Only takes on the timeline are exported.
    auto& segment = project.scenes["s"].timeline.segments["v"];
    segment.id = "v";
    segment.duration = seconds - offset;
    store::SceneTimelineSegmentKind::VideoClip kind;
    kind.scene_id = "s";
    kind.take_id = "t";
    kind.clip_id = "cc";
    segment.kind = store::SceneTimelineSegmentKind(kind);
    return project;
}

// The wall time of the body; `cpu` gets this process's CPU time over it
// (every thread of the export: renderer, decoders, encoder's).
template<typename Task> double run_body(rt::Runtime& runtime, typename Task::Args args, bool& ok, double& cpu)
{
    auto context = std::make_shared<QuietContext>();
    double const start = bench::wall_now();
    double const cpu_start = bench::own_cpu();
    auto outcome = runtime.block_on(Task::run(args, context));
    double const wall = bench::wall_now() - start;
    cpu = bench::own_cpu() - cpu_start;
    ok = outcome.index() == 0;
    if (auto const* error = std::get_if<task::TaskError>(&outcome))
        std::fprintf(stderr, "export failed: %s\n", error->debug().c_str());
    return wall;
}

}

} // namespace export_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace export_bench;
    double const seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::string const only = argc > 2 ? argv[2] : "";
    if (seconds <= 0 || (only != "" && only != "video" && only != "recordings")) {
        std::fprintf(stderr, "usage: export_bench [seconds [video|recordings]]\n");
        return 2;
    }
    bool const run_video = only != "recordings";
    bool const run_recordings = only != "video";
    test_support::TempDir dir { "export-bench" };
    auto const d = std::to_string(seconds);
    auto const fragmented = std::string(" -c:v libx264 -pix_fmt yuv420p -bf 0 -g 30"
                                        " -movflags frag_keyframe+empty_moov+default_base_moof");
    std::fprintf(stderr, "making the take...\n");
    if ((run_video
            && (!make(dir.path() / "screen.mp4", "-f lavfi -i testsrc2=s=1920x1200:r=30:d=" + d + fragmented)
                || !make(dir.path() / "camera.mp4", "-f lavfi -i testsrc=s=640x480:r=30:d=" + d + fragmented)))
        || (run_recordings
            && !make(dir.path() / "camera1080.mp4", "-f lavfi -i testsrc=s=1920x1080:r=30:d=" + d + fragmented))
        || !make(dir.path() / "mic.wav", media_test_support::sine_source(seconds) + " -c:a pcm_f32le"))
        return 1;
    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "export-bench" }).value();
    std::string const audio = " -c:a aac -b:a 180k -ac 1 -ar 48000";

    bool video_ok = false;
    double ours_video = 0;
    double ours_video_cpu = 0;
    bench::Times theirs_video {};
    if (run_video) {
        std::fprintf(stderr, "exporting the video...\n");
        ours_video = run_body<tasks::export_video::ExportVideoTask>(*runtime,
            tasks::ExportVideoTaskArgs(forms::ExportVideoTaskArgs {
                composite_project(dir.path(), seconds), dir.path() / "ours.mp4", store::VideoEncoderKind::Hardware }),
            video_ok, ours_video_cpu);
        std::string const graph = "color=c=0x203040:s=1920x1080:r=60[bg];"
                                  "[0:v]scale=1651:1032[s];[1:v]crop=480:480,scale=288:288[c];"
                                  "[bg][s]overlay=x=134:y=24:shortest=1[b1];[b1][c]overlay=x=1593:y=753:shortest=1[out]";
        std::fprintf(stderr, "exporting the video with ffmpeg...\n");
        theirs_video = bench::run_timed("ffmpeg -nostdin -y -v error -i " + quoted(dir.path() / "screen.mp4") + " -i "
            + quoted(dir.path() / "camera.mp4") + " -i " + quoted(dir.path() / "mic.wav") + " -filter_complex \""
            + graph + "\" -map '[out]' -map 2:a -c:v libx264 -b:v 30M -r 60" + audio + " -t " + d + " "
            + quoted(dir.path() / "ffmpeg.mp4"));
    }

    constexpr double offset = 0.5;
    bool recordings_ok = false;
    double ours_recordings = 0;
    double ours_recordings_cpu = 0;
    bench::Times theirs_recordings {};
    bench::Times theirs_round_trip {};
    if (run_recordings) {
        std::fprintf(stderr, "exporting the recordings...\n");
        std::filesystem::create_directories(dir.path() / "recordings");
        ours_recordings = run_body<tasks::export_recordings::ExportRecordingsTask>(*runtime,
            tasks::ExportRecordingsTaskArgs(forms::ExportRecordingsTaskArgs { take_project(dir.path(), seconds, offset),
                dir.path() / "recordings", store::ExportRecordingsOptions { true }, store::VideoEncoderKind::Hardware }),
            recordings_ok, ours_recordings_cpu);
        std::fprintf(stderr, "trimming and encoding them with ffmpeg...\n");
        auto const trim = std::to_string(offset);
        theirs_recordings = bench::run_timed("ffmpeg -nostdin -y -v error -ss " + trim + " -i "
            + quoted(dir.path() / "camera1080.mp4") + " -ss " + trim + " -i " + quoted(dir.path() / "mic.wav")
            + " -map 0:v -map 1:a -c:v libx264 -b:v 30M -c:a aac -b:a 180k -ac 2 -ar 48000 "
            + quoted(dir.path() / "ffmpeg-take.mp4"));
        // Our muxer's video takes a round trip through RGBA: the decoder hands
        // out RGBA pictures (bilinear chroma), the encoder turns them back
        // into 4:2:0 (nearest-neighbour). The same trip in front of ffmpeg's
        // encoder, for comparison.
        std::fprintf(stderr, "and again through RGBA, as the muxer converts...\n");
        theirs_round_trip = bench::run_timed("ffmpeg -nostdin -y -v error -ss " + trim + " -i "
            + quoted(dir.path() / "camera1080.mp4") + " -ss " + trim + " -i " + quoted(dir.path() / "mic.wav")
            + " -map 0:v -map 1:a -vf scale=flags=bilinear,format=rgba,scale=flags=neighbor,format=yuv420p"
            + " -c:v libx264 -b:v 30M -c:a aac -b:a 180k -ac 2 -ar 48000 "
            + quoted(dir.path() / "ffmpeg-take-rgba.mp4"));
    }

    std::printf("export_bench: %.0f s takes\n", seconds);
    std::printf("  load: ");
    std::fflush(stdout);
    (void)std::system("uptime");
    if (run_video) {
        std::printf("  video, 1080p60 two-layer composite + mic:\n");
        std::printf("    ours (export_video body)   wall %7.2f s  (cpu %.2f s)%s\n", ours_video, ours_video_cpu,
            video_ok ? "" : "  FAILED");
        std::printf("    ffmpeg -filter_complex     wall %7.2f s  (cpu %.2f s, exit %d)\n", theirs_video.wall,
            theirs_video.cpu, WEXITSTATUS(theirs_video.status));
        std::printf("    ratio %.2fx (goal <= 1.0x)\n", ours_video / theirs_video.wall);
    }
    if (run_recordings) {
        std::printf("  recordings, merged 1080p30 camera + mic from 0.5 s:\n");
        std::printf("    ours (export_recordings)   wall %7.2f s  (cpu %.2f s)%s\n", ours_recordings,
            ours_recordings_cpu, recordings_ok ? "" : "  FAILED");
        std::printf("    ffmpeg -ss, re-encoded     wall %7.2f s  (cpu %.2f s, exit %d)\n", theirs_recordings.wall,
            theirs_recordings.cpu, WEXITSTATUS(theirs_recordings.status));
        std::printf("    ratio %.2fx (goal <= 1.0x)\n", ours_recordings / theirs_recordings.wall);
        std::printf("    ffmpeg through RGBA        wall %7.2f s  (cpu %.2f s, exit %d)\n", theirs_round_trip.wall,
            theirs_round_trip.cpu, WEXITSTATUS(theirs_round_trip.status));
        std::printf("    ratio to it %.2fx (for comparison)\n", ours_recordings / theirs_round_trip.wall);
    }
    return 0;
}
