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
//    (H.264 at 30 Mb/s, the real-time preset, no B-frames or look-ahead, in
//    fragmented MP4; 32-bit float WAV) for the same
//    length; its CPU from wait4.
// For each, ffprobe's durations of the written video and sound and their
// difference (the drift over the take), and each screen file's size with
// the number of its fragments and what their headers weigh.
//
// With `--frames-kept`, takes as a user records them instead, through the
// service alone: a page whose counter and ball move (moving_screen.hpp,
// painted 60 times a second) with the microphone, `--runs` times (3 by
// default), then as many times with the fake camera too (640x480 at 30 fps,
// preloaded into the service). For each take: the share of the 1/30 s slots
// of the screen file's length that hold a frame as a viewer meets them (on
// the grid the frames fit best, whatever their phase; beside it the share
// of the length the picture is at most 1/30 s old, and the older count on
// the grid from the first frame) and its longest gap between two frames,
// with where it fell; the
// service's CPU against ffmpeg's encoding the very pictures the file shows
// (read back from their bar codes, fed in order as raw BGRA; the camera's red
// frames from a colour source), with the capture encoder's bit rate,
// low-delay settings and `--ffmpeg-preset` (the capture's preset by default;
// whether the two encoders' written settings agree is printed); both files'
// bit rates, whether they decode whole, their luma PSNR against the painted
// pictures, and the first frame's against the median frame's. Then the
// worst of each figure over the takes.
//
// With `--page`, takes as a user records them through the whole program: a
// copy of `zevrat main` (ZEVRAT_BINARY names another build's, to hold one
// tree's figures against another's) beside the window host's test page,
// whose steps open a project, open the recorder on its screen, microphone
// and fake camera, preview them as the recorder's page does and record
// `seconds` (60 by default), `--runs` times, on the left half of a display
// two monitors wide: the painter moves the program's windows to the right
// half, so no window of ours covers the recorded page. For each take the same figures
// from the take's medias: the screen's and the camera's 1/30 s slots kept
// and their longest gaps, the sound the capture says it lost, the capture
// service's CPU against ffmpeg's for the same frames and settings (the main
// process's and the page's beside it), the pictures' quality.
//
// Every mode prints the settings ffmpeg is given: the capture encoder's
// (H.264 at 30 Mb/s, the real-time preset, no B-frames or look-ahead, slice
// threads, fragmented MP4).
// Run it on the cores a user would have (`taskset -c 0,1`):
// bench/recording_bench/frames_kept.sh builds the optimized program and this
// benchmark and runs it so.
//
// Usage: recording_bench [seconds]                (60 by default; a few for a smoke run)
//        recording_bench --frames-kept [seconds] [--runs N] [--paint-rate FPS] [--ffmpeg-preset NAME]
//                                                 (30 s, 3 runs, 60 fps, veryfast by default)
//        recording_bench --page [seconds] [--runs N] [--paint-rate FPS] [--ffmpeg-preset NAME]
//                                                 (60 s, 3 runs, 60 fps, veryfast by default)

#include "local_capture_child.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include "../common/bench_home.hpp"
#include "../common/bench_main.hpp"
#include "../common/child_time.hpp"
#include "../common/encoder_settings.hpp"
#include "../common/fd_io.hpp"
#include "../common/kept_messages.hpp"
#include "../common/screen_animator.hpp"
#include "../../desktop/zevrat/tests/main/page_scripts.hpp"
// Last: it brings Xlib, whose macros would rename what the headers above declare.
#include "moving_screen.hpp"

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
namespace moving_screen = zevrat::bench::moving_screen;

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

using bench::keep_until_done;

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

// A video file's frames over its length (from its first frame to the end
// of its last), as a viewer meets them. A viewer misses a picture where a
// 1/30 s slot of the picture's own grid holds no frame: `slots_held` counts
// the slots holding a frame on the grid laid where the frames fit it best
// (of 60 phases), since a player's or an export's grid has no phase of its
// own against the capture's, and a capture paced on its clock's 1/30 s
// slots keeps their phase, not its first frame's. `fresh` is how long the
// picture shown was at most 1/30 s old (each frame counts until the next,
// or its own duration for the last, but never more than 1/30 s): a gap of g
// costs g - 1/30 s, so frames kept late in their slots show there. The
// longest gap is the longest a viewer sees one picture. `first_grid_held`
// is the older count, kept to hold the figures against earlier ones: the
// slots of the grid from the first frame that hold a frame, which misses
// slots by the frames' phase alone.
struct Kept {
    std::size_t frames { 0 };
    std::size_t slots_held { 0 };
    std::size_t first_grid_held { 0 };
    double length { 0 };
    double longest_gap { 0 };
    double longest_gap_at { 0 }; // from the first frame to the gap's start
    double fresh { 0 };
};

Kept kept_frames(std::filesystem::path const& video)
{
    constexpr double slot = 1.0 / 30.0;
    Kept kept;
    auto probed = media_test_support::probe(video, "-select_streams v -show_frames");
    double first = -1;
    double previous = -1;
    double last_duration = 0;
    std::set<long> slots;
    std::vector<double> times;
    for (auto const& frame : probed["frames"]) {
        double time = std::stod(frame["pts_time"].get<std::string>());
        if (first < 0)
            first = time;
        if (previous >= 0) {
            if (time - previous > kept.longest_gap) {
                kept.longest_gap = time - previous;
                kept.longest_gap_at = previous - first;
            }
            kept.fresh += std::clamp(time - previous, 0.0, slot);
        }
        previous = time;
        last_duration = std::stod(frame["pkt_duration_time"].get<std::string>());
        kept.length = time + last_duration - first;
        // (Times are printed to the microsecond: a frame 1/30 s after the
        // first reads 0.033333, which is still its slot.)
        slots.insert(static_cast<long>(std::floor((time - first) * 30.0 + 1e-3)));
        times.push_back(time - first);
        ++kept.frames;
    }
    if (previous >= 0)
        kept.fresh += std::clamp(last_duration, 0.0, slot);
    kept.first_grid_held = slots.size();
    constexpr int phases = 60;
    for (int phase = 0; phase < phases; ++phase) {
        std::set<long> held;
        for (double time : times)
            held.insert(static_cast<long>(std::floor(time * 30.0 + double(phase) / phases + 1e-3)));
        kept.slots_held = std::max(kept.slots_held, held.size());
    }
    return kept;
}

// The pixels a frame is compared by: all but the pointer's corner.
constexpr std::size_t compared_pixels = std::size_t(moving_screen::width) * moving_screen::height
    - std::size_t(moving_screen::width - moving_screen::pointer_left) * moving_screen::pointer_bottom;

// A decoded recording of the moving screen against the pictures painted: the
// pictures its frames show (read from their bar codes, in order; a frame
// that does not read shows the one before it), and the luma PSNR of the
// frames that read. Whole when ffmpeg decodes every frame ffprobe counts
// without an error.
struct Compared {
    std::size_t frames { 0 };
    std::vector<std::uint32_t> pictures;
    std::size_t unread { 0 };
    std::set<std::uint32_t> distinct;
    double squared_error { 0 }; // summed over the frames that read
    double worst { 1e9 };       // the lowest frame's PSNR
    std::vector<double> frame_psnr; // of each frame that read, in order
    bool whole { false };

    // The first frame's PSNR and the median frame's (0 when none read).
    double first() const { return frame_psnr.empty() ? 0.0 : frame_psnr.front(); }
    double median() const
    {
        if (frame_psnr.empty())
            return 0.0;
        auto sorted = frame_psnr;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }

    double psnr() const
    {
        auto const read = frames - unread;
        if (read == 0)
            return 0;
        double const mse = squared_error / double(read) / double(compared_pixels);
        return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
    }
};

Compared compare(std::filesystem::path const& file, moving_screen::Screen const& screen)
{
    using namespace moving_screen;
    Compared compared;
    auto const expected = media_test_support::probe(file, "-count_frames -select_streams v -show_streams")["streams"][0];
    auto const counted = std::stoul(expected["nb_read_frames"].get<std::string>());
    std::string const command = "ffmpeg -nostdin -v error -xerror -i '" + file.string()
        + "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return compared;
    std::size_t const pixels = std::size_t(width) * height;
    std::vector<std::uint8_t> frame(pixels * 3 / 2);
    Bytes band_rows(std::size_t(width) * band_height * 4);
    auto const& page = screen.background_luma();
    std::uint32_t last = 0;
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
        ++compared.frames;
        auto const k = moving_screen::Screen::read(frame.data(), width);
        if (!k) {
            ++compared.unread;
            compared.pictures.push_back(last);
            continue;
        }
        last = *k;
        compared.pictures.push_back(*k);
        compared.distinct.insert(*k);
        screen.band(*k, band_rows.data());
        double error = 0;
        for (std::size_t row = 0; row < std::size_t(height); ++row) {
            bool const in_band = row >= std::size_t(band_top) && row < std::size_t(band_top + band_height);
            auto const* got = &frame[row * width];
            for (std::size_t column = 0; column < std::size_t(width); ++column) {
                if (moving_screen::under_pointer(int(column), int(row)))
                    continue;
                double const want = in_band
                    ? luma(&band_rows[((row - std::size_t(band_top)) * width + column) * 4])
                    : page[row * width + column];
                double const d = double(got[column]) - want;
                error += d * d;
            }
        }
        compared.squared_error += error;
        double const mse = error / double(compared_pixels);
        double const psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
        compared.worst = std::min(compared.worst, psnr);
        compared.frame_psnr.push_back(psnr);
    }
    int const status = ::pclose(pipe);
    compared.whole = status == 0 && compared.frames == counted;
    return compared;
}

struct KeptOptions {
    int seconds { 30 };
    int runs { 3 };
    int paint_rate { 60 };
    // The preset ffmpeg encodes the same frames with: the capture's own.
    std::string ffmpeg_preset { "veryfast" };
};

struct TakeFigures {
    double kept { 0 };
    double gap { 0 };
    double camera_kept { 1 };
    double camera_gap { 0 };
    double sound_kept { 1 };
    double ratio { 0 };
    double psnr { 0 };
    double first_below_median { 0 }; // the median frame's PSNR less the first frame's
    bool whole { false };
    bool same_settings { false };
};

// The files of one take and what recording it cost.
struct TakeFiles {
    std::filesystem::path screen;
    std::optional<std::filesystem::path> camera;
    std::filesystem::path sound;
    double capture_cpu { 0 }; // the capture service's, from the take's start to its files' end
    double wall { 0 };
    double sound_lost { 0 }; // seconds the capture says it lost (silence in the file)
    std::string others; // the CPU of the other processes, as text
};

// The share of a file's 1/30 s slots that hold a frame as a viewer meets
// them (`Kept`), on the best grid or the older one from the first frame.
double slots_share(Kept const& kept, std::size_t held)
{
    auto const slots = static_cast<std::size_t>(std::ceil(kept.length * 30.0 - 1e-6));
    return slots > 0 ? double(std::min(slots, held)) / double(slots) : 0.0;
}
double kept_share(Kept const& kept) { return slots_share(kept, kept.slots_held); }

// The share of a file's length its picture was at most 1/30 s old in.
double fresh_share(Kept const& kept) { return kept.length > 0 ? std::min(1.0, kept.fresh / kept.length) : 0.0; }

// How the kept slots are counted, printed once with each take's figures.
constexpr char const* kept_counted
    = "kept = the 1/30 s slots holding a frame on the grid the frames fit best (a viewer's grid has no phase of its"
      " own); fresh = the share of the length the picture shown is at most 1/30 s old (a gap g costs g - 1/30 s);"
      " first-frame grid = the older count, slots from the first frame holding a frame";

// The figures of a take's files: the frames kept, the gaps, the sound, and
// the capture's CPU against ffmpeg encoding the pictures its screen file
// shows, in their order, with the capture encoder's settings (the camera's
// red frames from a colour source), and the pictures' quality.
std::optional<TakeFigures> figures_of(
    KeptOptions const& options, moving_screen::Screen const& screen, TakeFiles const& files, std::filesystem::path const& folder)
{
    auto const kept = kept_frames(files.screen);
    TakeFigures figures;
    figures.kept = kept_share(kept);
    figures.gap = kept.longest_gap;
    auto const slots = static_cast<std::size_t>(std::ceil(kept.length * 30.0 - 1e-6));
    std::printf("  counted  %s\n", kept_counted);
    std::printf("  screen   %zu frames over %.3f s; kept %.3f of its %zu slots at 30 fps (%zu), longest gap %.0f ms"
                " (at %.2f s); fresh %.3f; first-frame grid %.3f (%zu)\n",
        kept.frames, kept.length, figures.kept, slots, kept.slots_held, kept.longest_gap * 1000.0, kept.longest_gap_at,
        fresh_share(kept), slots_share(kept, kept.first_grid_held), kept.first_grid_held);
    std::optional<Kept> camera;
    if (files.camera) {
        camera = kept_frames(*files.camera);
        figures.camera_kept = kept_share(*camera);
        figures.camera_gap = camera->longest_gap;
        std::printf("  camera   %zu frames over %.3f s; kept %.3f of its 30 fps slots, longest gap %.0f ms (at %.2f s);"
                    " fresh %.3f; first-frame grid %.3f\n",
            camera->frames, camera->length, figures.camera_kept, camera->longest_gap * 1000.0,
            camera->longest_gap_at, fresh_share(*camera), slots_share(*camera, camera->first_grid_held));
    }
    double const sound = std::stod(media_test_support::probe(files.sound)["format"]["duration"].get<std::string>());
    figures.sound_kept = sound > 0 ? std::max(0.0, 1.0 - files.sound_lost / sound) : 0.0;
    std::printf("  sound    %.3f s written, %.3f s of it lost (silence): kept %.3f\n", sound, files.sound_lost,
        figures.sound_kept);

    auto const ours = compare(files.screen, screen);
    if (ours.frames == 0) {
        std::fprintf(stderr, "the screen file did not decode\n");
        return std::nullopt;
    }

    auto const ffmpeg_file = folder / "ffmpeg.mp4";
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3f", kept.length > 0 ? double(kept.frames) / kept.length : 30.0);
    std::string const settings = bench::capture_settings(options.ffmpeg_preset);
    std::string const command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgra -video_size 1920x1080"
                                " -framerate "
        + std::string(rate) + " -i -" + settings + ffmpeg_file.string();
    auto const fed = ours.pictures;
    auto theirs = bench::run_timed(command, [&](int fd) {
        moving_screen::Bytes picture(std::size_t(moving_screen::width) * moving_screen::height * 4);
        for (auto k : fed) {
            screen.picture(k, picture.data());
            if (!bench::write_all(fd, picture.data(), picture.size()))
                return;
        }
    });
    if (theirs.status != 0) {
        std::fprintf(stderr, "ffmpeg failed (status %d): %s\n", theirs.status, command.c_str());
        return std::nullopt;
    }
    double ffmpeg_cpu = theirs.cpu;
    if (camera) {
        // The fake camera's frames: one red picture, 640x480 in YUYV.
        auto const camera_command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0xFE0000:s=640x480:r=30"
                                    " -frames:v "
            + std::to_string(camera->frames) + " -vf format=yuyv422" + settings + (folder / "ffmpeg-camera.mov").string();
        auto camera_run = bench::run_timed(camera_command);
        if (camera_run.status != 0) {
            std::fprintf(stderr, "ffmpeg failed (status %d): %s\n", camera_run.status, camera_command.c_str());
            return std::nullopt;
        }
        ffmpeg_cpu += camera_run.cpu;
    }
    auto const reference = compare(ffmpeg_file, screen);

    figures.ratio = ffmpeg_cpu > 0 ? files.capture_cpu / ffmpeg_cpu : 0.0;
    std::printf("  CPU      capture service %.2f s over %.2f s of take; ffmpeg encoding the same %zu screen frames"
                " (raw BGRA at the file's own %s fps)%s with the capture's settings (%s) %.2f s: ratio %.2fx; %s\n",
        files.capture_cpu, files.wall, ours.frames, rate, camera ? " and the camera's (YUYV at 30 fps)" : "",
        settings.c_str() + 1, ffmpeg_cpu, figures.ratio, files.others.c_str());
    auto const ours_settings = bench::encoder_settings(files.screen);
    auto const difference = bench::settings_difference(ours_settings, bench::encoder_settings(ffmpeg_file));
    figures.same_settings = !ours_settings.empty() && difference.empty();
    std::printf("  settings %s%s\n", figures.same_settings ? "the same as ffmpeg's" : "differ from ffmpeg's:",
        difference.c_str());
    auto const bits = [&](std::filesystem::path const& file, double seconds) {
        return double(std::filesystem::file_size(file)) * 8.0 / seconds / 1e6;
    };
    std::printf("  bit rate service %.2f Mb/s, ffmpeg %.2f Mb/s (the quality level's 30 Mb/s)\n",
        bits(files.screen, kept.length), bits(ffmpeg_file, kept.length));
    figures.psnr = ours.psnr();
    figures.first_below_median = ours.median() - ours.first();
    figures.whole = ours.whole && reference.whole;
    std::printf("  picture  luma PSNR against the painted pictures (but the pointer's corner): service %.2f dB (worst frame %.2f), ffmpeg %.2f dB"
                " (worst %.2f); %zu distinct pictures, %zu frames unread; decoded %s\n",
        ours.psnr(), ours.worst, reference.psnr(), reference.worst, ours.distinct.size(), ours.unread,
        figures.whole ? "whole" : "NOT whole");
    std::printf("  first    frame's PSNR: service %.2f dB, its median frame %.2f dB (%.2f dB below it); ffmpeg's first"
                " %.2f dB, median %.2f dB\n",
        ours.first(), ours.median(), figures.first_below_median, reference.first(), reference.median());
    return figures;
}

// One take of the moving screen and the microphone (and the camera) through
// the service alone.
std::optional<TakeFigures> take(KeptOptions const& options, moving_screen::Screen const& screen,
    std::string const& monitor, std::filesystem::path const& folder, bool with_camera)
{
    std::filesystem::create_directories(folder);
    pid_t painter = moving_screen::start_painter(screen, options.paint_rate);
    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "recording-bench" });
    if (!runtime)
        return std::nullopt;
    double const painter_before = bench::process_cpu(painter);
    auto run = runtime.value()->block_on(record_with_service(monitor, folder, std::chrono::seconds(options.seconds),
        with_camera ? std::optional<std::string>(camera_device) : std::nullopt));
    double const painter_cpu = bench::process_cpu(painter) - painter_before;
    ::kill(painter, SIGKILL);
    ::waitpid(painter, nullptr, 0);
    if (!run.ok) {
        std::fprintf(stderr, "the service's take did not finish\n");
        return std::nullopt;
    }
    TakeFiles files { folder / "screen.mp4", std::nullopt, folder / "mic.wav", run.cpu, run.wall, 0, {} };
    if (with_camera)
        files.camera = folder / "camera.mov";
    char others[64];
    std::snprintf(others, sizeof others, "the painter %.2f s", painter_cpu);
    files.others = others;
    return figures_of(options, screen, files, folder);
}

// The worst of each figure over `all`, printed under `what`.
void print_worst(char const* what, std::vector<TakeFigures> const& all)
{
    if (all.empty())
        return;
    auto worst = all.front();
    bool whole = true, same = true;
    for (auto const& f : all) {
        worst.kept = std::min(worst.kept, f.kept);
        worst.gap = std::max(worst.gap, f.gap);
        worst.camera_kept = std::min(worst.camera_kept, f.camera_kept);
        worst.camera_gap = std::max(worst.camera_gap, f.camera_gap);
        worst.sound_kept = std::min(worst.sound_kept, f.sound_kept);
        worst.ratio = std::max(worst.ratio, f.ratio);
        worst.psnr = std::min(worst.psnr, f.psnr);
        worst.first_below_median = std::max(worst.first_below_median, f.first_below_median);
        whole = whole && f.whole;
        same = same && f.same_settings;
    }
    std::printf("%s, worst of %zu: screen kept %.3f, longest gap %.0f ms; camera kept %.3f, longest gap %.0f ms;"
                " sound kept %.3f (goals >= 0.95, <= 100 ms); CPU %.2fx ffmpeg's (goal <= 1.25x); luma PSNR %.2f dB,"
                " first frame %.2f dB below the median (goal <= 3); %s, settings %s\n",
        what, all.size(), worst.kept, worst.gap * 1000.0, worst.camera_kept, worst.camera_gap * 1000.0,
        worst.sound_kept, worst.ratio, worst.psnr, worst.first_below_median,
        whole ? "all decoded whole" : "NOT all decoded whole", same ? "the same" : "NOT the same");
    std::fflush(stdout);
}

// The takes of `options.runs` with and without the camera, each with its
// figures and then the worst of each kind.
int frames_kept(KeptOptions const& options, std::string const& monitor, std::filesystem::path const& folder)
{
    std::printf("recording_bench --frames-kept: 1920x1080 page with a counter and a moving ball painted at %d fps"
                " + paced sine microphone [+ fake camera (YUYV 640x480 at 30 fps)], %d takes of %d s each\n",
        options.paint_rate, options.runs, options.seconds);
    moving_screen::Screen const screen;
    bool failed = false;
    for (bool with_camera : { false, true }) {
        std::vector<TakeFigures> all;
        for (int run = 1; run <= options.runs; ++run) {
            std::printf("take %d of %d: screen + microphone%s\n", run, options.runs, with_camera ? " + camera" : "");
            std::fflush(stdout);
            auto figures = take(options, screen, monitor,
                folder / ((with_camera ? "camera-" : "screen-") + std::to_string(run)), with_camera);
            std::fflush(stdout);
            if (!figures) {
                failed = true;
                continue;
            }
            all.push_back(*figures);
        }
        print_worst(with_camera ? "screen + microphone + camera" : "screen + microphone", all);
    }
    return failed ? 1 : 0;
}

// The steps of a take through the page: the take's project opened (made),
// its scene added and the recorder opened on its three sources, previewed
// as the recorder's page does, reported; then, once the gate "record"
// opens, the take, reported once it records, and stopped when the gate
// "stop" opens; then its medias once all are done.
constexpr char const* page_take_steps = R"js(
steps(async () => {
  await openForATake(%PROJECT%, "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  report("open");
  await gate("record");
  send({ kind: "request.recorder.start_recording" });
  await until((s) => s.root.recorder.status.kind === "Recording");
  report("recording");
  await gate("stop");
  send({ kind: "request.recorder.stop_recording", close_recorder: true, show_preview: false });
  const medias = await until((s) => {
    const all = Object.values(only(s).medias);
    return all.length >= 3 && s.root.recorder.status.kind !== "Recording"
      && all.every((m) => m.status.kind === "Ready" || m.status.kind === "Error") ? all : null;
  });
  report("done " + medias.map((m) => m.status.kind).join(","));
});
)js";

// The live processes of the program at `program`, and the children of
// `parent` that run something else (the page's web processes).
std::vector<pid_t> processes_of(std::filesystem::path const& program, pid_t parent, bool children)
{
    std::vector<pid_t> found;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code code;
        auto const exe = std::filesystem::read_symlink(entry.path() / "exe", code);
        if (code)
            continue;
        pid_t const pid = static_cast<pid_t>(std::stoi(name));
        if (!children && exe == program) {
            found.push_back(pid);
            continue;
        }
        if (children && exe != program) {
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            auto const after = text.rfind(')');
            if (after == std::string::npos)
                continue;
            int parent_of = 0;
            char state = 0;
            if (std::sscanf(text.c_str() + after + 1, " %c %d", &state, &parent_of) == 2 && parent_of == parent)
                found.push_back(pid);
        }
    }
    return found;
}

std::string command_line(pid_t pid)
{
    auto text = test_support::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// The CPU seconds of the capture service (the copy's process whose command
// line names `local_capture`), of the main process and of the page's
// processes, at this moment.
struct CpuNow {
    double capture { 0 };
    double main { 0 };
    double page { 0 };
};

CpuNow cpu_now(std::filesystem::path const& program, pid_t parent)
{
    CpuNow now;
    for (auto pid : processes_of(program, parent, false)) {
        if (pid == parent)
            now.main += bench::process_cpu(pid);
        else if (command_line(pid).find("local_capture") != std::string::npos)
            now.capture += bench::process_cpu(pid);
    }
    for (auto pid : processes_of(program, parent, true))
        now.page += bench::process_cpu(pid);
    return now;
}

// The seconds of sound the capture says it lost over the take: the last
// total of its "Lost ... s of sound" lines.
double sound_lost_in(std::string const& log)
{
    double lost = 0;
    for (auto at = log.find("Lost "); at != std::string::npos; at = log.find("Lost ", at + 1)) {
        auto const in = log.find(" s in ", at);
        auto const line_end = log.find('\n', at);
        if (in == std::string::npos || in > line_end)
            continue;
        auto const comma = log.rfind(", ", in);
        if (comma != std::string::npos && comma > at)
            lost = std::atof(log.c_str() + comma + 2);
    }
    return lost;
}

std::size_t count_of(std::string const& text, std::string const& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A take as a user records it: a copy of `program` started as `zevrat main`
// beside the window host's test page, which opens a project, the recorder
// on its screen, microphone and camera, previews them and records for
// `options.seconds`.
std::optional<TakeFigures> page_take(KeptOptions const& options, moving_screen::Screen const& screen,
    std::filesystem::path const& program, std::map<std::string, std::string> env, std::filesystem::path const& folder)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    // A home of the take's own, so its log session holds this take alone;
    // with the runtime folder a desktop session has (the capture's named
    // locks live there).
    test_support::TempHome home;
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    test_support::TempDir install { "recording-bench-install" };
    auto const copy = install.path() / "zevrat";
    fs::copy_file(program, copy);
    auto const bundle = install.path() / "resources" / "ui";
    fs::create_directories(bundle.parent_path());
    auto const project = folder / "project";
    std::string steps = std::string(testing::take_steps_prelude) + page_take_steps;
    steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
    if (!testing::write_page_bundle(bundle, steps)) {
        std::fprintf(stderr, "the test page has no body\n");
        return std::nullopt;
    }

    platform::SpawnOptions spawn;
    spawn.environment = home.environment(env);
    spawn.input = "/dev/null";
    spawn.output = folder / "stdout";
    spawn.error = folder / "stderr";
    auto started = platform::Process::spawn(copy, { "main" }, spawn);
    auto const printed = [&] {
        return test_support::read_file(folder / "stdout") + test_support::read_file(folder / "stderr");
    };
    pid_t painter = 0;
    auto const end_all = [&] {
        if (painter <= 0)
            return;
        ::kill(painter, SIGKILL);
        ::waitpid(painter, nullptr, 0);
    };
    if (!started) {
        std::fprintf(stderr, "main did not start: %s\n", started.error().to_string().c_str());
        return std::nullopt;
    }
    auto& process = *started.value();
    auto const wait_for = [&](std::string const& text, std::chrono::seconds limit) {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto const now = printed();
            if (now.find(text) != std::string::npos)
                return true;
            if (now.find("desktop.step.failed") != std::string::npos || process.try_wait())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    std::string const step = "Received event: 'desktop.step.";
    // The painted page is mapped over the program's windows once they are
    // open, as the window a user records would be.
    bool const opened = wait_for(step + "open'", std::chrono::seconds(120));
    if (opened) {
        painter = moving_screen::start_painter(screen, options.paint_rate);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        test_support::write_file(bundle / "gates" / "record", "open");
    }
    double const painter_before = bench::process_cpu(painter);
    if (!opened || !wait_for(step + "recording'", std::chrono::seconds(120))) {
        std::fprintf(stderr, "the take did not start:\n%s\n", printed().c_str());
        test_support::end_politely(process, std::chrono::seconds(30));
        end_all();
        return std::nullopt;
    }
    auto const before = cpu_now(copy, process.pid());
    double const wall_before = bench::wall_now();
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    test_support::write_file(bundle / "gates" / "stop", "open");
    bool const done = wait_for(step + "done ", std::chrono::seconds(300));
    auto const after = cpu_now(copy, process.pid());
    double const wall = bench::wall_now() - wall_before;
    double const painter_cpu = bench::process_cpu(painter) - painter_before;
    test_support::end_politely(process, std::chrono::seconds(60));
    end_all();
    // What the processes wrote into their log session, else what they
    // printed.
    std::string log;
    for (auto const& entry : fs::recursive_directory_iterator(home.path(), fs::directory_options::skip_permission_denied))
        if (entry.is_regular_file() && entry.path().string().find("log") != std::string::npos)
            log += test_support::read_file(entry.path());
    if (log.find(step) == std::string::npos)
        log = printed();
    // Kept beside the take's files (ZEVRAT_BENCH_KEEP keeps them), to find
    // what a gap fell beside.
    test_support::write_file(folder / "log.txt", log);
    if (!done) {
        std::fprintf(stderr, "the take did not end:\n%s\n", log.c_str());
        return std::nullopt;
    }
    auto const terminal = printed();
    auto const medias_at = terminal.find(step + "done ") + step.size() + 5;
    std::printf("  medias   %s; the log: %zu \"Skipped video sample\", %zu paced (\"cannot keep\")\n",
        terminal.substr(medias_at, terminal.find('\'', medias_at) - medias_at).c_str(),
        count_of(log, "Skipped video sample"), count_of(log, "cannot keep"));

    TakeFiles files;
    files.capture_cpu = after.capture - before.capture;
    files.wall = wall;
    files.sound_lost = sound_lost_in(log);
    char others[160];
    std::snprintf(others, sizeof others, "main %.2f s, the page's processes %.2f s, the painter %.2f s",
        after.main - before.main, after.page - before.page, painter_cpu);
    files.others = others;
    for (auto const& entry : fs::directory_iterator(project / "medias")) {
        auto const extension = entry.path().extension();
        if (extension == ".wav") {
            files.sound = entry.path();
        } else if (extension == ".mp4" || extension == ".mov") {
            auto const stream = media_test_support::probe(entry.path(), "-select_streams v -show_streams")["streams"][0];
            if (stream["width"].get<int>() == width)
                files.screen = entry.path();
            else
                files.camera = entry.path();
        }
    }
    if (files.screen.empty() || files.sound.empty() || !files.camera) {
        std::fprintf(stderr, "the take's medias are not all there\n");
        return std::nullopt;
    }
    return figures_of(options, screen, files, folder);
}

// `options.runs` takes through the main process and its page, each with its
// figures and then the worst of each.
int page_takes(KeptOptions const& options, std::filesystem::path const& program,
    std::map<std::string, std::string> const& env, std::filesystem::path const& folder)
{
    std::printf("recording_bench --page: `%s main` and its page recording a take of the 1920x1080 page with a"
                " counter and a moving ball painted at %d fps + paced sine microphone + fake camera (YUYV 640x480 at"
                " 30 fps), previewed as the recorder's page does; %d takes of %d s each\n",
        program.c_str(), options.paint_rate, options.runs, options.seconds);
    moving_screen::Screen const screen;
    std::vector<TakeFigures> all;
    bool failed = false;
    for (int run = 1; run <= options.runs; ++run) {
        std::printf("take %d of %d: screen + microphone + camera through the page\n", run, options.runs);
        std::fflush(stdout);
        auto figures = page_take(options, screen, program, env, folder / ("page-" + std::to_string(run)));
        std::fflush(stdout);
        if (!figures) {
            failed = true;
            continue;
        }
        all.push_back(*figures);
    }
    print_worst("through the page", all);
    return failed ? 1 : 0;
}

}

} // namespace recording_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace recording_bench;
    bool const page_mode = argc > 1 && std::string(argv[1]) == "--page";
    bool const kept_mode = page_mode || (argc > 1 && std::string(argv[1]) == "--frames-kept");
    KeptOptions kept;
    if (page_mode)
        kept.seconds = 60;
    int seconds = 60;
    bool usage = false;
    if (kept_mode) {
        for (int i = 2; i < argc; ++i) {
            std::string const arg = argv[i];
            if (arg == "--runs" && i + 1 < argc)
                kept.runs = std::atoi(argv[++i]);
            else if (arg == "--paint-rate" && i + 1 < argc)
                kept.paint_rate = std::atoi(argv[++i]);
            else if (arg == "--ffmpeg-preset" && i + 1 < argc)
                kept.ffmpeg_preset = argv[++i];
            else if (i == 2)
                kept.seconds = std::atoi(argv[i]);
            else
                usage = true;
        }
        usage = usage || kept.seconds <= 0 || kept.runs <= 0 || kept.paint_rate <= 0;
    } else {
        seconds = argc > 1 ? std::atoi(argv[1]) : 60;
        usage = seconds <= 0;
    }
    if (usage) {
        std::fprintf(stderr,
            "usage: recording_bench [seconds] | recording_bench --frames-kept|--page [seconds] [--runs N]"
            " [--paint-rate FPS] [--ffmpeg-preset NAME]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    test_support::TempHome home;
    bench::adopt_home(home);
    bench::use_service_executable(ZEVRAT_EXECUTABLE);
    if (!std::getenv("ZEVRAT_SOURCE_DIR"))
        ::setenv("ZEVRAT_SOURCE_DIR", ZEVRAT_SOURCE_DIR, 1);
    // The service's children meet the fake camera (only the --frames-kept
    // and --page takes record it).
    test_support::ScopedEnvironment camera;
    if (kept_mode) {
        std::string preload = ZEVRAT_FAKE_CAMERA_LIBRARY;
        if (char const* previous = std::getenv("LD_PRELOAD"))
            preload += std::string(":") + previous;
        camera.set("LD_PRELOAD", preload);
        camera.set("ZEVRAT_FAKE_CAMERA", camera_device);
        camera.set("ZEVRAT_FAKE_CAMERA_FORMATS", "YUYV 640x480 30");
    }

    // A page take's display is two monitors wide: the recorded one, which
    // the painted page covers, and room beside it for the program's own
    // windows, which the painter moves there (as a user records a monitor
    // the recorder is not on).
    test_support::VirtualDisplay display(test_support::VirtualDisplay::Options { page_mode ? 2 * width : width, height });
    display.apply_to_this_process();
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    test_support::TempDir temporary { "recording-bench" };
    // ZEVRAT_BENCH_KEEP names a folder that keeps the takes' files instead.
    char const* kept_folder = std::getenv("ZEVRAT_BENCH_KEEP");
    std::filesystem::path const folder = kept_folder ? std::filesystem::path(kept_folder) : temporary.path();

    auto sources = capture::list_screen_sources();
    if (!sources || sources.value().empty()) {
        std::fprintf(stderr, "no monitor on %s\n", display.name().c_str());
        return 1;
    }
    auto monitor = sources.value().front()->id();
    if (page_mode) {
        // The recorded screen is one named monitor, the display's left half,
        // as the display's tools report it (what the main process's source
        // detection lists); the right half is no monitor.
        std::map<std::string, std::string> env = display.environment();
        auto named = test_support::run_child(
            "/usr/bin/xrandr", { "--setmonitor", "T-1", "1920/508x1080/286+0+0", "screen" }, env);
        if (named.status != 0) {
            std::fprintf(stderr, "xrandr: %s\n", named.err.c_str());
            return 1;
        }
        env["ZEVRAT_EXECUTION_SCOPE"] = "dev";
        env["PULSE_SERVER"] = pulse.server();
        for (char const* name : { "LD_PRELOAD", "ZEVRAT_FAKE_CAMERA", "ZEVRAT_FAKE_CAMERA_FORMATS" })
            env[name] = std::getenv(name);
        char const* named_program = std::getenv("ZEVRAT_BINARY");
        return page_takes(kept, named_program ? named_program : ZEVRAT_EXECUTABLE, env, folder);
    }
    if (kept_mode)
        return frames_kept(kept, monitor, folder);
    pid_t animator = bench::start_animator(width, height, 30);

    std::printf("recording_bench: 1920x1080 monitor repainted at 30 fps + paced sine microphone, %d s take\n", seconds);
    auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "recording-bench" });
    if (!runtime)
        return 1;
    std::fprintf(stderr, "recording through the service...\n");
    auto ours = runtime.value()->block_on(record_with_service(monitor, folder, std::chrono::seconds(seconds)));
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
        + bench::capture_settings("veryfast") + ffmpeg_video.string() + " -map 1:a -t " + std::to_string(seconds) + " -c:a pcm_f32le "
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
    std::printf("  ratio    %.2fx (goal <= 1.25x); ffmpeg's settings, the capture encoder's:%s\n",
        (ours.cpu / recorded) / (theirs.cpu / seconds), bench::capture_settings("veryfast").c_str());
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
