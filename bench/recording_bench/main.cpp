// recording_bench: what recording a take costs through the real service.
//
// Under a private Xvfb (1920x1080) and PulseAudio daemon, a child process
// repaints the whole screen 30 times a second and a 440 Hz sine is played
// into the paced `mic` source. Then, one after the other:
// 1. `zevrat service --service local_capture` started as the main process
//    starts it (the IPC manager and a service handle), recording the monitor
//    and the microphone for the take's length, paused never; the service's
//    CPU seconds (user + system, from /proc) per recorded second from the
//    start request to the durations; then `Exit` at once, and how long the
//    service takes to end;
// 2. `ffmpeg -f x11grab -framerate 30 -video_size 1920x1080 -i :N -f pulse
//    -i mic` writing the same two files with the service encoder's settings
//    (H.264 at 30 Mb/s in fragmented MP4, 32-bit float WAV) for the same
//    length; its CPU from wait4.
// For each, ffprobe's durations of the written video and sound and their
// difference (the drift over the take), and each screen file's size with
// the number of its fragments and what their headers weigh.
//
// With `--frames-kept`, one take as a user records it instead: the screen
// repainted 60 times a second, the microphone and the fake camera (640x480
// at 30 fps, preloaded into the service), through the service alone; then
// the share of the frames a 30 fps screen file should hold that it does
// hold (the 1/30 s slots of its length that hold a frame), and its longest
// gap between two frames. Run it on the cores a user would have (`taskset -c
// 0,1`): bench/recording_bench/frames_kept.sh builds the optimized program
// and this benchmark and runs it so.
//
// Usage: recording_bench [seconds]                (60 by default; a few for a smoke run)
//        recording_bench --frames-kept [seconds]  (30 by default)

#include "local_capture_child.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include "../common/bench_home.hpp"
#include "../common/bench_main.hpp"
#include "../common/child_time.hpp"
#include "../common/screen_animator.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace recording_bench {

using namespace zevrat;
namespace harness = zevrat::service::harness;
namespace out_msg = zevrat::service::local_capture_service;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr char const* camera_device = "/dev/video7";

struct Written {
    double video { 0 };
    double sound { 0 };
};

// ffprobe's durations: the video from its first frame to the end of its
// last, the sound from its format.
Written probe(std::filesystem::path const& video, std::filesystem::path const& sound)
{
    Written written;
    auto frames = media_test_support::probe(video, "-select_streams v -show_frames");
    double first = -1;
    for (auto const& frame : frames["frames"]) {
        double time = std::stod(frame["pts_time"].get<std::string>());
        if (first < 0)
            first = time;
        written.video = time + std::stod(frame["pkt_duration_time"].get<std::string>()) - first;
    }
    written.sound = std::stod(media_test_support::probe(sound)["format"]["duration"].get<std::string>());
    return written;
}

// Messages until `done()` or `limit`, like `harness::receive_until`, but
// previews are dropped as they come: only what the take needs is kept.
template<typename Done>
asio::awaitable<bool> keep_until_done(rt::Receiver<service::LocalCaptureServiceMessage>& messages,
    harness::Messages& seen, Done done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        bool reached = co_await harness::receive_until(messages, seen, done, std::max(left, std::chrono::milliseconds(1)));
        std::erase_if(seen, [](auto const& message) {
            return std::holds_alternative<out_msg::PreviewVideoPacket>(message)
                || std::holds_alternative<out_msg::PreviewAudioPacket>(message);
        });
        if (reached || std::chrono::steady_clock::now() >= deadline)
            co_return reached;
    }
}

struct ServiceRun {
    bool ok { false };
    double cpu { 0 };
    double wall { 0 };
    std::map<std::string, double> durations;
    std::map<std::string, double> offsets; // how much earlier than the latest source each started
    double exit { 0 }; // from the Exit asked right after the durations to the child's end
    bool clean_exit { false };
};

// Records `monitor`, the microphone and, when named, `camera` for `length`.
asio::awaitable<ServiceRun> record_with_service(std::string const& monitor, std::filesystem::path const& folder,
    std::chrono::seconds length, std::optional<std::string> camera = std::nullopt)
{
    ServiceRun run;
    std::vector<std::string> sources { monitor, "mic" };
    if (camera)
        sources.push_back(*camera);
    auto args = harness::args_for(sources);
    auto handle = co_await harness::spawn(std::move(args));
    if (!handle) {
        std::fprintf(stderr, "service did not start: %s\n", handle.error().to_string().c_str());
        co_return run;
    }
    auto messages = co_await handle.value().take_receiver();
    if (!messages)
        co_return run;
    harness::Messages seen;
    auto keep_until = [&](auto done, std::chrono::milliseconds limit) {
        return keep_until_done(messages.value(), seen, done, limit);
    };
    bool ready = co_await keep_until([&] { return harness::ready_seen(seen); }, std::chrono::seconds(30));
    if (!ready) {
        std::fprintf(stderr, "service sources never became ready\n");
        co_return run;
    }

    service::LocalCaptureRecordingOptions options;
    options.context = { "bench", "scene", "take" };
    options.destination_ids[monitor] = "m-screen";
    options.destination_ids["mic"] = "m-mic";
    options.destination_paths["m-screen"] = folder / "screen.mp4";
    options.destination_paths["m-mic"] = folder / "mic.wav";
    if (camera) {
        options.destination_ids[*camera] = "m-camera";
        options.destination_paths["m-camera"] = folder / "camera.mov";
    }
    options.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    auto pid = static_cast<pid_t>(co_await handle.value().pid());
    double const cpu_before = bench::process_cpu(pid);
    double const wall_before = bench::wall_now();
    service::LocalCaptureMainMessage start = service::local_capture_main::StartRecording { sources, options };
    if (!co_await handle.value().send(std::move(start)))
        co_return run;
    (void)co_await keep_until([] { return false; }, length);
    service::LocalCaptureMainMessage stop = service::local_capture_main::StopRecording {};
    if (!co_await handle.value().send(std::move(stop)))
        co_return run;
    run.ok = co_await keep_until(
        [&] { return harness::durations(seen).size() == sources.size(); }, std::chrono::seconds(300));
    run.cpu = bench::process_cpu(pid) - cpu_before;
    run.wall = bench::wall_now() - wall_before;
    run.durations = harness::durations(seen);
    for (auto const& updates : harness::all<out_msg::MediaUpdates>(seen))
        for (auto const& update : updates.updates)
            if (update.offset)
                run.offsets[update.source_id] = *update.offset;
    double const exit_asked = bench::wall_now();
    co_await handle.value().terminate(std::chrono::seconds(30));
    run.exit = bench::wall_now() - exit_asked;
    auto status = co_await handle.value().status();
    run.clean_exit = status.is_exited() && status.success;
    co_return run;
}

// The top-level boxes of an MP4: its size, how many fragments it holds and
// what their `moof` headers weigh (the cost of cutting fragments).
struct Layout {
    std::uintmax_t bytes { 0 };
    std::size_t fragments { 0 };
    std::uintmax_t moof_bytes { 0 };
};

Layout layout_of(std::filesystem::path const& file)
{
    Layout layout;
    std::ifstream in(file, std::ios::binary);
    in.seekg(0, std::ios::end);
    layout.bytes = static_cast<std::uintmax_t>(in.tellg());
    std::uintmax_t at = 0;
    while (at + 8 <= layout.bytes) {
        in.seekg(static_cast<std::streamoff>(at));
        unsigned char head[16] {};
        in.read(reinterpret_cast<char*>(head), 16);
        std::uintmax_t size = (std::uintmax_t(head[0]) << 24) | (std::uintmax_t(head[1]) << 16)
            | (std::uintmax_t(head[2]) << 8) | head[3];
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | head[i];
        }
        if (size < 8)
            break;
        if (std::string(reinterpret_cast<char*>(head) + 4, 4) == "moof") {
            ++layout.fragments;
            layout.moof_bytes += size;
        }
        at += size;
    }
    return layout;
}

void print_layout(char const* who, std::filesystem::path const& file, double seconds)
{
    auto layout = layout_of(file);
    std::printf("  %-8s %ju bytes (%.2f Mb/s), %zu fragments (%.2f s each), moof headers %ju bytes (%.3f%%)\n", who,
        layout.bytes, static_cast<double>(layout.bytes) * 8 / seconds / 1e6, layout.fragments,
        layout.fragments ? seconds / static_cast<double>(layout.fragments) : 0.0, layout.moof_bytes,
        layout.bytes ? 100.0 * static_cast<double>(layout.moof_bytes) / static_cast<double>(layout.bytes) : 0.0);
}

void print_written(char const* who, Written const& written)
{
    std::printf("  %-8s video %.3f s, sound %.3f s: drift %+.1f ms\n", who, written.video, written.sound,
        (written.sound - written.video) * 1000.0);
}

// The screen file's frames over its length (from its first frame to the end
// of its last): how many 1/30 s slots of that length hold at least one frame
// (a file of more frames than 30 a second counts each slot once), and the
// longest gap between two frames.
struct Kept {
    std::size_t frames { 0 };
    std::size_t slots_held { 0 };
    double length { 0 };
    double longest_gap { 0 };
};

Kept kept_frames(std::filesystem::path const& video)
{
    Kept kept;
    auto probed = media_test_support::probe(video, "-select_streams v -show_frames");
    double first = -1;
    double previous = -1;
    std::set<long> slots;
    for (auto const& frame : probed["frames"]) {
        double time = std::stod(frame["pts_time"].get<std::string>());
        if (first < 0)
            first = time;
        if (previous >= 0)
            kept.longest_gap = std::max(kept.longest_gap, time - previous);
        previous = time;
        kept.length = time + std::stod(frame["pkt_duration_time"].get<std::string>()) - first;
        slots.insert(static_cast<long>((time - first) * 30.0));
        ++kept.frames;
    }
    kept.slots_held = slots.size();
    return kept;
}

// A take of the screen repainted 60 times a second, the microphone and the
// fake camera through the service, and the share of its screen frames kept.
int frames_kept(int seconds, std::string const& monitor, std::filesystem::path const& folder)
{
    std::printf("recording_bench --frames-kept: 1920x1080 monitor repainted at 60 fps + paced sine microphone"
                " + fake camera (YUYV 640x480 at 30 fps), %d s take\n",
        seconds);
    pid_t animator = bench::start_animator(width, height, 60);
    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "recording-bench" });
    if (!runtime)
        return 1;
    auto run = runtime.value()->block_on(
        record_with_service(monitor, folder, std::chrono::seconds(seconds), std::string(camera_device)));
    ::kill(animator, SIGKILL);
    ::waitpid(animator, nullptr, 0);
    if (!run.ok) {
        std::fprintf(stderr, "the service's take did not finish\n");
        return 1;
    }
    auto const kept = kept_frames(folder / "screen.mp4");
    auto const expected = static_cast<std::size_t>(std::ceil(kept.length * 30.0 - 1e-6));
    std::printf("  service CPU %.2f s over %.2f s (%.3f per recorded second)\n", run.cpu, run.wall,
        kept.length > 0 ? run.cpu / kept.length : 0.0);
    std::printf("  screen   %zu frames over %.3f s; of its %zu slots at 30 fps %zu hold a frame, %zu are missing;"
                " longest gap %.0f ms\n",
        kept.frames, kept.length, expected, kept.slots_held, expected - std::min(expected, kept.slots_held),
        kept.longest_gap * 1000.0);
    auto const camera = kept_frames(folder / "camera.mov");
    std::printf("  camera   %zu frames over %.3f s, longest gap %.0f ms\n", camera.frames, camera.length,
        camera.longest_gap * 1000.0);
    std::printf("frames kept: %.3f (goal >= 0.9)\n",
        expected > 0 ? static_cast<double>(std::min(expected, kept.slots_held)) / static_cast<double>(expected) : 0.0);
    return 0;
}

}

} // namespace recording_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace recording_bench;
    bool const kept_mode = argc > 1 && std::string(argv[1]) == "--frames-kept";
    int const arg = kept_mode ? 2 : 1;
    int const seconds = argc > arg ? std::atoi(argv[arg]) : kept_mode ? 30 : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: recording_bench [seconds] | recording_bench --frames-kept [seconds]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    test_support::TempHome home;
    bench::adopt_home(home);
    bench::use_service_executable(ZEVRAT_EXECUTABLE);
    // The service's children meet the fake camera (only the --frames-kept
    // take records it).
    test_support::ScopedEnvironment camera;
    if (kept_mode) {
        std::string preload = ZEVRAT_FAKE_CAMERA_LIBRARY;
        if (char const* previous = std::getenv("LD_PRELOAD"))
            preload += std::string(":") + previous;
        camera.set("LD_PRELOAD", preload);
        camera.set("ZEVRAT_FAKE_CAMERA", camera_device);
        camera.set("ZEVRAT_FAKE_CAMERA_FORMATS", "YUYV 640x480 30");
    }

    test_support::VirtualDisplay display;
    display.apply_to_this_process();
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    test_support::TempDir folder { "recording-bench" };

    auto sources = capture::list_screen_sources();
    if (!sources || sources.value().empty()) {
        std::fprintf(stderr, "no monitor on %s\n", display.name().c_str());
        return 1;
    }
    auto monitor = sources.value().front()->id();
    if (kept_mode)
        return frames_kept(seconds, monitor, folder.path());
    pid_t animator = bench::start_animator(width, height, 30);

    std::printf("recording_bench: 1920x1080 monitor repainted at 30 fps + paced sine microphone, %d s take\n", seconds);
    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "recording-bench" });
    if (!runtime)
        return 1;
    std::fprintf(stderr, "recording through the service...\n");
    auto ours = runtime.value()->block_on(record_with_service(monitor, folder.path(), std::chrono::seconds(seconds)));
    if (!ours.ok) {
        std::fprintf(stderr, "the service's take did not finish\n");
        ::kill(animator, SIGKILL);
        ::waitpid(animator, nullptr, 0);
        return 1;
    }

    auto const ffmpeg_video = folder / "ffmpeg.mp4";
    auto const ffmpeg_sound = folder / "ffmpeg.wav";
    auto const command = "ffmpeg -nostdin -loglevel error -y -f x11grab -framerate 30 -video_size 1920x1080 -i "
        + display.name() + " -f pulse -i mic -map 0:v -t " + std::to_string(seconds)
        + " -c:v libx264 -b:v 30M -pix_fmt yuv420p -sws_flags neighbor"
          " -movflags +frag_keyframe+empty_moov+default_base_moof "
        + ffmpeg_video.string() + " -map 1:a -t " + std::to_string(seconds) + " -c:a pcm_f32le "
        + ffmpeg_sound.string();
    std::fprintf(stderr, "recording with ffmpeg...\n");
    auto theirs = bench::run_timed(command);
    ::kill(animator, SIGKILL);
    ::waitpid(animator, nullptr, 0);
    if (theirs.status != 0) {
        std::fprintf(stderr, "ffmpeg failed (status %d): %s\n", theirs.status, command.c_str());
        return 1;
    }

    double const recorded = ours.durations.count(monitor) ? ours.durations[monitor] : seconds;
    std::printf("CPU seconds per recorded second:\n");
    std::printf("  service  %.3f  (%.2f s CPU from start to durations over %.2f s, video reported %.3f s)\n",
        ours.cpu / recorded, ours.cpu, ours.wall, recorded);
    std::printf("  ffmpeg   %.3f  (%.2f s CPU over %.2f s)\n", theirs.cpu / seconds, theirs.cpu, theirs.wall);
    std::printf("  ratio    %.2fx (goal <= 1.25x)\n", (ours.cpu / recorded) / (theirs.cpu / seconds));
    std::printf("Written durations (ffprobe), sound minus video (goal |drift| <= 40 ms):\n");
    auto written = probe(folder / "screen.mp4", folder / "mic.wav");
    print_written("service", written);
    // The service's sound may start before its first frame (the offsets it
    // reports); placed by them, the two ends differ by this much.
    double const sound_lead = ours.offsets["mic"] - ours.offsets[monitor];
    std::printf("  service  ends placed by the reported offsets (sound starts %.1f ms earlier): drift %+.1f ms\n",
        sound_lead * 1000.0, (written.sound - sound_lead - written.video) * 1000.0);
    print_written("ffmpeg", probe(ffmpeg_video, ffmpeg_sound));
    std::printf("  service reported: video %.3f s, sound %.3f s\n", recorded,
        ours.durations.count("mic") ? ours.durations["mic"] : 0.0);
    std::printf("Screen files:\n");
    print_layout("service", folder / "screen.mp4", written.video);
    print_layout("ffmpeg", ffmpeg_video, probe(ffmpeg_video, ffmpeg_sound).video);
    std::printf("Exit asked right after the durations: the service ended %s after %.3f s\n",
        ours.clean_exit ? "cleanly" : "NOT cleanly", ours.exit);
    return 0;
}
