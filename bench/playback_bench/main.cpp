// playback_bench: render_bench's composition (a 1920x1200 screen recording
// inset in a 1080p30 frame beside a 640x480 camera in the bottom-right
// corner, both rounded and shadowed, with a microphone) as a recorded
// project, played for `seconds` (default 20) at `Best` through the real
// playback actor and `zevrat service --service playback` child, as
// `zevrat main` runs them (every start-up row, a fake window loop that notes
// each frame's arrival, a private PulseAudio daemon for the sound):
//   frames a second that reach the window loop, the 95th percentile of their
//   lateness (arrival minus the play request plus the frame's time; printed
//   also against the time less the service's picture lead, the instant the
//   session means to hand the frame out: that figure is the wait for the
//   session's next tick and the way to the window loop, not where the
//   picture is on the screen, which the playback process tests measure at
//   the window's pixels against the sink's sound), and the CPU per frame of
//   both processes;
// beside the bare `Renderer` on the same render timeline, unpaced, in this
// process, in the same run: its frames a second and CPU per frame.
// Goals: >= 0.98 of 30 frames/s and p95 <= 16 ms where the bare renderer
// passes 30; CPU per frame <= 1.2x the bare renderer's.
//
// Then the preview player on the take's three files (autoplay) for the same
// length beside `ffmpeg -re -i screen -re -i camera -re -i mic -pix_fmt
// rgba -f null -`: the CPU per played second of the player's service and the
// main process against ffmpeg's. Goal: <= 1.0x. The CPU of both processes'
// busiest threads over the player's play is printed beside it. The player and
// ffmpeg take turns, `rounds` times (default 3); the goal is read from the
// median of the rounds' ratios. The service plays the timeline `rounds` times
// too, and its figures pool the frames of every play.
//
// This process is the main process, but its own thread that only waits on
// the store and reads the clock is no part of it: its CPU over each measured
// play is left out of the figures (and printed apart).
//
// Usage: playback_bench [seconds [rounds]]

#include "../common/bench_home.hpp"
#include "../common/bench_main.hpp"

#include "local_capture_child.hpp"
#include "main_runtime.hpp"
#include "process/main/runtime/actors/window/sample_frame.hpp"
#include "service/handle.hpp"
#include "service/services/playback/service.hpp"
#include "shared/timeline/render/mod.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/render/renderer.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "child_time.hpp"
#include "composite_project.hpp"
#include "media_files.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace playback_bench {

using namespace zevrat;
using Kind = store::commands::CommandKind;
using store::commands::GenericCommand;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int fps = 30;
// How often the waits over a measured play look at the store.
constexpr std::chrono::milliseconds measured_poll { 20 };

// The frames of one channel as the window loop took them.
class Arrivals {
public:
    void note(std::string const& channel, window::ChannelFrame const& frame, Clock::time_point arrival)
    {
        if (frame.channel != channel)
            return;
        auto const* sample = process::main::runtime::actors::window::sample_of(*frame.sample);
        if (!sample)
            return;
        auto const t = sample->time();
        std::lock_guard lock(m_mutex);
        m_frames.push_back({ static_cast<double>(t.value) / static_cast<double>(t.timescale), arrival });
    }
    struct Frame {
        double time;
        Clock::time_point arrival;
    };
    std::vector<Frame> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

using bench::make;
using bench::quoted;

struct Bare {
    int frames = 0;
    double wall = 0;
    double cpu = 0;
};

// The bare renderer at scale 1 (what `Best` asks of playback), unpaced.
Bare bare_renderer(rt::Runtime& runtime, render::Timeline timeline)
{
    Bare out;
    render::RendererConfig config;
    config.mode = render::RendererMode::VideoOnly;
    config.fps = fps;
    auto renderer = render::Renderer::create(config);
    if (!renderer) {
        std::fprintf(stderr, "renderer: %s\n", renderer.error().to_string().c_str());
        return out;
    }
    (*renderer)->set_timeline(std::move(timeline));
    double const cpu = bench::own_cpu();
    double const start = bench::wall_now();
    for (;;) {
        auto frame = runtime.block_on((*renderer)->render_video_frame());
        if (!frame) {
            std::fprintf(stderr, "render: %s\n", frame.error().to_string().c_str());
            return out;
        }
        if (!*frame)
            break;
        ++out.frames;
    }
    out.wall = bench::wall_now() - start;
    out.cpu = bench::own_cpu() - cpu;
    return out;
}

// The child of this process running `service` (one at a time here); 0 if none.
pid_t service_child(std::string const& service)
{
    auto pids = service::harness::service_children(service);
    return pids.empty() ? 0 : static_cast<pid_t>(pids.back());
}

// Polls `done` every `every`; the waits over a measured play look less often.
bool settles(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds(60),
    std::chrono::milliseconds every = std::chrono::milliseconds(5))
{
    auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The CPU time of the calling thread.
double this_thread_cpu()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU seconds of each thread of `pid` by thread id, with its name.
struct ThreadTime {
    std::string name;
    double cpu = 0;
};
std::map<std::string, ThreadTime> thread_times(pid_t pid)
{
    std::map<std::string, ThreadTime> out;
    std::error_code error;
    auto const tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (auto const& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto after = text.rfind(')');
        if (name.empty() || after == std::string::npos)
            continue;
        std::istringstream fields(text.substr(after + 2));
        std::string field;
        double ticks = 0;
        // utime and stime are fields 14 and 15; these start at field 3.
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index >= 14)
                ticks += std::atof(field.c_str());
        out[task.path().filename().string()] = { name, ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)) };
    }
    return out;
}

// "name cpu" of the threads that used at least 10 ms between `before` and
// `after`, busiest first, those of one name added up.
std::string busiest(std::map<std::string, ThreadTime> const& before, std::map<std::string, ThreadTime> const& after)
{
    std::map<std::string, double> by_name;
    for (auto const& [tid, time] : after) {
        auto found = before.find(tid);
        by_name[time.name] += time.cpu - (found == before.end() ? 0.0 : found->second.cpu);
    }
    std::vector<std::pair<double, std::string>> sorted;
    for (auto const& [name, cpu] : by_name)
        if (cpu >= 0.01)
            sorted.emplace_back(cpu, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string text;
    for (auto const& [cpu, name] : sorted) {
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.2f", cpu);
        text += (text.empty() ? "" : ", ") + name + figure;
    }
    return text.empty() ? "none" : text;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

}

} // namespace playback_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace playback_bench;
    double const seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    int const rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: playback_bench [seconds [rounds]]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    test_support::TempHome home;
    bench::adopt_home(home);
    bench::use_service_executable(ZEVRAT_EXECUTABLE);
    ::setenv("ZEVRAT_EXECUTION_SCOPE", "sidekick", 1);
    media_test_support::PulseServer pulse;
    test_support::TempDir dir { "playback-bench" };

    auto const length = std::to_string(seconds);
    auto const fragmented = std::string(" -movflags frag_keyframe+empty_moov+default_base_moof");
    if (!make(dir.path() / "screen.mp4",
            "-f lavfi -i testsrc2=s=1920x1200:r=30:d=" + length + " -c:v libx264 -pix_fmt yuv420p -bf 0 -g 60" + fragmented)
        || !make(dir.path() / "camera.mp4",
            "-f lavfi -i testsrc=s=640x480:r=30:d=" + length + " -c:v libx264 -pix_fmt yuv420p -bf 0 -g 60" + fragmented)
        || !make(dir.path() / "mic.wav", media_test_support::sine_source(seconds) + " -c:a pcm_f32le"))
        return 1;
    auto const project = bench::composite_project(dir.path(), seconds);

    auto generated = shared::timeline::render::generate_video_layers(project, false);
    if (!generated) {
        std::fprintf(stderr, "render timeline: %s\n", generated.error().to_string().c_str());
        return 1;
    }
    auto bare_runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread }).value();
    std::fprintf(stderr, "rendering with the bare renderer...\n");
    auto const bare = bare_renderer(*bare_runtime, generated.value().timeline);

    // The main runtime as `zevrat main` runs it.
    Arrivals playback_frames;
    Arrivals player_frames;
    service::harness::MainRuntime app("playback-bench");
    app.windows.observe_frames([&](window::ChannelFrame const& frame, Clock::time_point arrival) {
        playback_frames.note("playback", frame, arrival);
        player_frames.note("ms", frame, arrival);
    });
    auto send = [&](Kind kind, bool scoped = true) {
        return app.send(std::move(kind), scoped ? std::optional(project.id) : std::nullopt);
    };
    // The waits below look at the store from this thread while the process's
    // CPU is measured: a look through the read lock, without the main runtime
    // and without a copy of the whole store (which `snapshot()` makes, on a
    // task of the main runtime), keeps the bench's own polling out of the
    // figures. A look that finds the lock taken counts as "not yet".
    auto playback = [&] {
        std::optional<store::Playback> out;
        if (auto state = app.store.state()->try_read()) {
            auto const& projects = (**state).store.root.projects;
            if (auto found = projects.find(project.id); found != projects.end())
                out = found->second.playback;
        }
        return out;
    };
    auto player_status = [&] {
        std::optional<store::PlayerStatus> out;
        if (auto state = app.store.state()->try_read())
            out = (**state).store.root.player.status;
        return out;
    };
    auto end = [&](int code) {
        (void)app.stop();
        return code;
    };

    send(Kind::SettingsPlaybackQualityUpdate { store::PlaybackQuality::Best }, false);
    send(Kind::ProjectCreate { project });
    send(Kind::RequestPlaybackRegister {});
    if (!settles([&] {
            auto p = playback();
            return p && p->status == store::PlaybackStatus::Paused && std::abs(p->duration - seconds) < 0.1;
        })) {
        std::fprintf(stderr, "the playback service never reported the paused timeline\n");
        return end(1);
    }
    pid_t const playback_pid = service_child("playback");
    // A play's clock starts on the session's first tick after the request,
    // which falls anywhere in its 33 ms period, so the first frames' lateness
    // differs by up to that much from one play to the next: the timeline is
    // played `rounds` times from 0 and the figures pool the frames of all.
    std::vector<double> lateness;
    std::vector<double> due_late;
    std::vector<double> jitter;
    std::vector<double> round_p95;
    std::vector<double> round_first;
    std::size_t frame_count = 0;
    std::size_t paced_frames = 0;
    double paced_seconds = 0;
    double played_wall = 0;
    double played_waiting_cpu = 0;
    double played_main_cpu = 0;
    double played_service_cpu = 0;
    bool ended = true;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            send(Kind::RequestPlaybackSeek { 0.0 });
            if (!settles([&] {
                    auto p = playback();
                    return p && p->status == store::PlaybackStatus::Paused && p->time < 0.05;
                })) {
                std::fprintf(stderr, "the playback service never came back to 0 after the seek\n");
                return end(1);
            }
        }
        // The paused frame is not counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        playback_frames.clear();
        std::fprintf(stderr, "playing through the service...\n");
        double const main_cpu = bench::own_cpu();
        double const waiting_cpu = this_thread_cpu();
        double const service_cpu = bench::process_cpu(playback_pid);
        auto const play_start = Clock::now();
        send(Kind::RequestPlaybackPlay {});
        ended = settles(
                    [&] {
                        auto p = playback();
                        return p && p->status == store::PlaybackStatus::End;
                    },
                    std::chrono::seconds(static_cast<int>(seconds * 3 + 30)), measured_poll)
            && ended;
        played_wall += std::chrono::duration<double>(Clock::now() - play_start).count();
        double const waited = this_thread_cpu() - waiting_cpu;
        played_waiting_cpu += waited;
        played_main_cpu += bench::own_cpu() - main_cpu - waited;
        played_service_cpu += bench::process_cpu(playback_pid) - service_cpu;
        auto const frames = playback_frames.frames();
        if (frames.empty())
            continue;
        frame_count += frames.size();
        std::vector<double> late;
        double first_arrival = 0;
        double last_arrival = 0;
        for (auto const& frame : frames) {
            double const at = std::chrono::duration<double>(frame.arrival - play_start).count();
            late.push_back((at - frame.time) * 1000.0);
            // The session hands a frame out its picture lead before its time,
            // so that it reaches the screen with its sound.
            due_late.push_back((at - (frame.time - service::services::playback::picture_lead)) * 1000.0);
            first_arrival = late.size() == 1 ? at : first_arrival;
            last_arrival = at;
            // The same against the first frame's arrival: the pacing alone,
            // without the time the play request took to start the clock.
            jitter.push_back((std::chrono::duration<double>(frame.arrival - frames.front().arrival).count()
                                 - (frame.time - frames.front().time))
                * 1000.0);
        }
        round_p95.push_back(percentile(late, 0.95));
        round_first.push_back(late.front());
        lateness.insert(lateness.end(), late.begin(), late.end());
        paced_frames += frames.size() - 1;
        paced_seconds += last_arrival - first_arrival;
    }
    send(Kind::RequestPlaybackUnregister {});
    double const played_fps = paced_seconds > 0 ? static_cast<double>(paced_frames) / paced_seconds : 0;

    // The preview player on the take's files, in rounds that alternate with
    // ffmpeg on the same files: one play of either is a few tenths of a second
    // of CPU apart from the next on this machine, so the goal is read from
    // the median of the rounds' ratios, each pair run back to back.
    struct PlayerRound {
        double cpu = 0;
        double wall = 0;
        double waiting = 0;
        bool ended = false;
        std::size_t seen = 0;
        // The busiest threads of the service and of the main process.
        std::string service_threads;
        std::string main_threads;
    };
    auto play_player = [&] {
        PlayerRound out;
        settles([&] { return service_child("player") == 0; }, std::chrono::seconds(10));
        player_frames.clear();
        std::fprintf(stderr, "playing the take in the preview player...\n");
        double const main_cpu_before = bench::own_cpu();
        double const waiting_start = this_thread_cpu();
        auto const main_before = thread_times(::getpid());
        auto const start = Clock::now();
        send(Kind::RequestPlayerRegister { "bench",
            { { "ms", store::MediaKind::Video, 0.0 }, { "mc", store::MediaKind::Video, 0.0 },
                { "mm", store::MediaKind::Audio, 0.0 } },
            true });
        pid_t pid = 0;
        settles([&] { return (pid = service_child("player")) != 0; });
        // The store keeps the last round's End until the new player's first
        // update.
        settles([&] { return player_status() != store::PlayerStatus::End; }, std::chrono::seconds(10), measured_poll);
        out.ended = settles([&] { return player_status() == store::PlayerStatus::End; },
            std::chrono::seconds(static_cast<int>(seconds * 3 + 30)), measured_poll);
        out.wall = std::chrono::duration<double>(Clock::now() - start).count();
        out.waiting = this_thread_cpu() - waiting_start;
        out.cpu = (pid ? bench::process_cpu(pid) : 0) + bench::own_cpu() - main_cpu_before - out.waiting;
        out.service_threads = busiest({}, pid ? thread_times(pid) : std::map<std::string, ThreadTime> {});
        auto main_after = thread_times(::getpid());
        // The waiting thread is printed apart.
        main_after.erase(std::to_string(::getpid()));
        out.main_threads = busiest(main_before, main_after);
        out.seen = player_frames.frames().size();
        send(Kind::RequestPlayerUnregister { "bench" }, false);
        return out;
    };
    auto play_ffmpeg = [&] {
        std::fprintf(stderr, "playing the files with ffmpeg -re...\n");
        return bench::run_timed("ffmpeg -nostdin -v error -re -i " + quoted(dir.path() / "screen.mp4") + " -re -i "
            + quoted(dir.path() / "camera.mp4") + " -re -i " + quoted(dir.path() / "mic.wav")
            + " -map 0:v -map 1:v -map 2:a -pix_fmt rgba -f null -");
    };
    settles([&] { return service_child("playback") == 0; }, std::chrono::seconds(10));
    std::vector<PlayerRound> ours;
    std::vector<bench::Times> theirs;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(play_player());
        theirs.push_back(play_ffmpeg());
    }
    end(0);

    std::printf("playback_bench: %.1f s of render_bench's two-layer 1080p%d composite with a microphone, at Best\n",
        seconds, fps);
    std::printf("  load: ");
    std::fflush(stdout);
    (void)std::system("uptime");
    double const bare_fps = bare.frames / bare.wall;
    double const bare_cpu_per_frame = bare.frames ? bare.cpu / bare.frames * 1000.0 : 0;
    std::printf("  bare renderer, unpaced   %7.1f frames/s  (%d frames in %.2f s, cpu %.2f s: %.1f ms a frame)\n",
        bare_fps, bare.frames, bare.wall, bare.cpu, bare_cpu_per_frame);
    double const both_cpu = played_main_cpu + played_service_cpu;
    double const cpu_per_frame = frame_count ? both_cpu / static_cast<double>(frame_count) * 1000.0 : 0;
    std::printf("  service and actor        %7.1f frames/s  (%zu frames in %d plays over %.2f s%s; cpu main %.2f s + "
                "service %.2f s: %.1f ms a frame)\n",
        played_fps, frame_count, rounds, played_wall, ended ? ", each to End" : ", End NOT reported",
        played_main_cpu, played_service_cpu, cpu_per_frame);
    std::printf("  (this process's waiting thread: %.2f s cpu over the play, left out)\n", played_waiting_cpu);
    std::string each_p95;
    for (std::size_t play = 0; play < round_p95.size(); ++play) {
        char figure[48];
        std::snprintf(figure, sizeof figure, "%.1f (first frame %.1f)", round_p95[play], round_first[play]);
        each_p95 += (each_p95.empty() ? "" : ", ") + std::string(figure);
    }
    std::printf("  lateness: p50 %.1f ms, p95 %.1f ms, max %.1f ms (arrival minus play request plus frame time; "
                "p95 of each play: %s)\n",
        percentile(lateness, 0.5), percentile(lateness, 0.95), percentile(lateness, 1.0), each_p95.c_str());
    std::printf("  after the hand-out time: p50 %.1f ms, p95 %.1f ms, max %.1f ms (arrival at the window loop minus "
                "the play request plus the frame time less the picture lead of %.0f ms: the wait for the session's "
                "next tick, up to one, and the way to the window loop; the screen is not in it)\n",
        percentile(due_late, 0.5), percentile(due_late, 0.95), percentile(due_late, 1.0),
        service::services::playback::picture_lead * 1000.0);
    std::printf("  from the first frame: p50 %.1f ms, p95 %.1f ms, max %.1f ms (arrival minus first arrival plus "
                "frame time past the first)\n",
        percentile(jitter, 0.5), percentile(jitter, 0.95), percentile(jitter, 1.0));
    std::printf("  goals: frames/s %.3f of %d (goal >= 0.98), p95 %.1f ms (goal <= 16), bare passes %d: %s; "
                "cpu per frame %.2fx the bare renderer's (goal <= 1.2x)\n",
        played_fps / fps, fps, percentile(lateness, 0.95), fps, bare_fps >= fps ? "yes" : "NO",
        bare_cpu_per_frame > 0 ? cpu_per_frame / bare_cpu_per_frame : 0.0);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        auto const& player = ours[static_cast<std::size_t>(round)];
        auto const& ffmpeg = theirs[static_cast<std::size_t>(round)];
        double const player_per_second = player.cpu / player.wall;
        double const theirs_per_second = ffmpeg.cpu / ffmpeg.wall;
        ratios.push_back(player_per_second / theirs_per_second);
        std::printf("  round %d of %d:\n", round + 1, rounds);
        std::printf("    player (autoplay)        %.3f cpu s a played second  (%.2f s cpu over %.2f s%s, %zu screen "
                    "frames)\n",
            player_per_second, player.cpu, player.wall, player.ended ? ", to End" : ", End NOT reported", player.seen);
        std::printf("    ffmpeg -re ... -f null   %.3f cpu s a played second  (%.2f s cpu over %.2f s, exit %d)\n",
            theirs_per_second, ffmpeg.cpu, ffmpeg.wall, WEXITSTATUS(ffmpeg.status));
        std::printf("    player threads, cpu s: service %s; main process %s; this process's waiting thread %.2f, left "
                    "out\n",
            player.service_threads.c_str(), player.main_threads.c_str(), player.waiting);
        std::printf("    ratio player / ffmpeg: %.2fx\n", ratios.back());
    }
    std::string each;
    for (double ratio : ratios) {
        char figure[16];
        std::snprintf(figure, sizeof figure, "%.2f", ratio);
        each += (each.empty() ? "" : ", ") + std::string(figure);
    }
    std::printf("  ratio player / ffmpeg: median %.2fx of %d alternating rounds (%s) (goal <= 1.0x)\n",
        percentile(ratios, 0.5), rounds, each.c_str());
    return 0;
}
