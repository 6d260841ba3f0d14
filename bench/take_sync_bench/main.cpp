// take_sync_bench: how far a take's picture lies from its sound, alone and
// beside two busy loops.
//
// Under a private Xvfb (1280x720) and PulseAudio daemon, a window covering the
// screen flashes white for 0.1 s at uneven gaps, and each flash starts a 1 kHz
// beep of as long in the daemon's `mic` (a null sink's monitor, fed in real
// time; a quiet 440 Hz tone between the beeps). `zevrat service --service
// local_capture`, started as the main process starts it, records the monitor
// and the microphone meanwhile. Where each flash truly lies is where the X
// server drew it (the time of its Damage report, on the monotonic clock the
// server keeps); where each beep truly lies is where the sound server captured
// it, read by a record stream of its own on `mic` (each read's latency, the
// median of what they say of its first sample). For each flash the bench
// prints how much later its beep lies than the flash in the take's files
// (placed by the start offsets the service reports) and in the take's video
// export (the export task's body, in this process), less the truth: 0 is a
// take in step; negative, the picture lies behind its sound. Then min, median
// and max of each, alone and beside two busy loops. The service's own log
// says where each file starts on the monotonic clock, so the error is also
// split between the picture and the sound.
//
// Run it on two cores (`taskset -c 0,1`): the busy loops take the cores the
// bench runs on.
//
// With `--our-window`, a small window marked as one of the program's own lies
// over a corner of the flasher, as a recorder open on the recorded screen
// does: the capture then composes its frames without it.
//
// Usage: take_sync_bench [flashes] [--runs N] [--our-window]   (20 flashes a take, 1 run each way)

#include "local_capture_child.hpp"
#include "util/directory.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/media_test_support/cues.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/tasks/export_video.hpp>
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include "../common/bench_home.hpp"
#include "../common/bench_main.hpp"
#include "../common/kept_messages.hpp"
#include "../common/quiet_context.hpp"
#include "../../desktop/zevrat/tests/export/project_builder.hpp"

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace take_sync_bench {

using namespace zevrat;
namespace harness = zevrat::service::harness;
namespace out_msg = zevrat::service::local_capture_service;

namespace {

constexpr int width = 1280;
constexpr int height = 720;
constexpr double flash_seconds = 0.1;

double steady_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The gaps between flashes: uneven, so that the flashes fall anywhere between
// two frames of the capture.
double gap_after(int flash) { return 0.55 + 0.37 * std::fmod(flash * 0.618034, 1.0); }

// A window over the whole screen, black, painted white at each flash; each
// flash's instant is the time of the X server's Damage report of it.
class Flasher {
public:
    // With `ours`, a small window marked as one of the program's own lies
    // over a corner of it, as a recorder open on the recorded screen does,
    // so that the capture composes its frames without it.
    explicit Flasher(bool ours = false)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        int error_base = 0;
        if (!XDamageQueryExtension(m_display, &m_damage_event, &error_base))
            return;
        auto const root = DefaultRootWindow(m_display);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(m_display, DefaultScreen(m_display));
        m_window = XCreateWindow(m_display, root, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWBackPixel, &attributes);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        XMapRaised(m_display, m_window);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        m_damage = XDamageCreate(m_display, m_window, XDamageReportRawRectangles);
        if (ours) {
            attributes.background_pixel = 0x808080;
            m_ours = XCreateWindow(m_display, root, width - 260, 20, 240, 120, 0, CopyFromParent, InputOutput,
                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
            unsigned long const mark = 1;
            XChangeProperty(m_display, m_ours, XInternAtom(m_display, "_ZEVRAT_EXCLUDE_FROM_CAPTURE", False),
                XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(&mark), 1);
            XMapRaised(m_display, m_ours);
        }
        paint(0x000000);
        m_ok = true;
    }
    ~Flasher()
    {
        if (!m_display)
            return;
        if (m_ok) {
            XDamageDestroy(m_display, m_damage);
            XFreeGC(m_display, m_gc);
            XDestroyWindow(m_display, m_window);
            if (m_ours)
                XDestroyWindow(m_display, m_ours);
        }
        XCloseDisplay(m_display);
    }
    bool ok() const { return m_ok; }

    // How far the server's clock lies from the monotonic one (ms, server
    // less ours), by a property change's time between two readings of ours.
    double clock_difference()
    {
        double best_width = 1e9;
        double difference = 0;
        for (int i = 0; i < 20; ++i) {
            drain();
            double const before = steady_seconds();
            XChangeProperty(m_display, m_window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                reinterpret_cast<unsigned char const*>("flasher"), 7);
            XSync(m_display, False);
            double const after = steady_seconds();
            auto const at = drain();
            if (!at.property)
                continue;
            if (after - before < best_width) {
                best_width = after - before;
                difference = server_seconds(*at.property, after) * 1000.0 - (before + after) * 500.0;
            }
        }
        return difference;
    }

    // Paints the window white and black again `flash_seconds` later, starting
    // the beep once the server has drawn the white; the instant the server
    // drew it, on the monotonic clock (seconds), and the span our readings
    // around the paint give.
    struct Flash {
        double drawn { 0 };
        double asked { 0 };
        double synced { 0 };
    };
    Flash flash(media_test_support::PulseServer& pulse)
    {
        drain();
        Flash flash;
        flash.asked = steady_seconds();
        paint(0xffffff);
        flash.synced = steady_seconds();
        pulse.beep_microphone(flash_seconds);
        auto const seen = drain();
        flash.drawn = seen.damage ? server_seconds(*seen.damage, flash.synced) : flash.synced;
        std::this_thread::sleep_for(std::chrono::duration<double>(flash_seconds));
        paint(0x000000);
        return flash;
    }

private:
    struct Seen {
        std::optional<Time> damage;
        std::optional<Time> property;
    };
    // The pending events: the first damage report's time and the last
    // property change's.
    Seen drain()
    {
        Seen seen;
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_damage_event + XDamageNotify && !seen.damage)
                seen.damage = reinterpret_cast<XDamageNotifyEvent const&>(event).timestamp;
            else if (event.type == PropertyNotify)
                seen.property = event.xproperty.time;
        }
        return seen;
    }
    // A server time (32-bit milliseconds of its clock) as seconds of the
    // monotonic clock, unwrapped near `near`.
    static double server_seconds(Time at, double near)
    {
        auto const ours = static_cast<std::uint32_t>(static_cast<std::uint64_t>(near * 1000.0));
        auto const ahead = static_cast<std::int32_t>(static_cast<std::uint32_t>(at) - ours);
        return std::floor(near * 1000.0) / 1000.0 + ahead / 1000.0;
    }
    void paint(unsigned long rgb)
    {
        XSetForeground(m_display, m_gc, rgb);
        XFillRectangle(m_display, m_window, m_gc, 0, 0, width, height);
        XSync(m_display, False);
    }

    ::Display* m_display { nullptr };
    ::Window m_window {};
    ::Window m_ours {};
    ::GC m_gc {};
    Damage m_damage {};
    int m_damage_event {};
    bool m_ok { false };
};

// The microphone's sound as the sound server captured it, each sample on the
// monotonic clock: a record stream of `mic` whose every read says how long
// ago its newest sample was captured (the stream's latency, as the sound
// server's client library reckons it: the source's, less the owning sink's
// for a monitor, and what waits in the stream).
class SourceClock {
public:
    explicit SourceClock(std::string server)
        : m_server(std::move(server))
        , m_thread([this] { record(); })
    {
    }
    ~SourceClock() { stop(); }

    bool delivering() const
    {
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_reads.load() <= 10 && !m_failed.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_reads.load() > 10 && !m_failed;
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The instants (monotonic seconds) at which the sound turns loud.
    std::vector<double> onsets()
    {
        stop();
        auto starts = m_starts;
        if (starts.empty())
            return {};
        std::sort(starts.begin(), starts.end());
        double const first = starts[starts.size() / 2];
        std::vector<double> out;
        for (double t : media_test_support::beep_times(m_samples, 1, rate))
            out.push_back(first + t);
        return out;
    }

private:
    static constexpr int rate = 48000;
    static constexpr std::size_t block = 240;

    void record()
    {
        pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, rate, 1 };
        pa_buffer_attr attributes {};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = block * sizeof(float);
        int error = 0;
        pa_simple* stream = pa_simple_new(m_server.c_str(), "take-sync-truth", PA_STREAM_RECORD,
            media_test_support::PulseServer::microphone_source, "truth", &spec, nullptr, &attributes, &error);
        if (!stream) {
            m_failed = true;
            return;
        }
        std::vector<float> chunk(block);
        while (!m_stop) {
            if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                m_failed = true;
                break;
            }
            double const now = steady_seconds();
            pa_usec_t const latency = pa_simple_get_latency(stream, &error);
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            double const newest = now - static_cast<double>(latency) / 1e6;
            m_starts.push_back(newest - static_cast<double>(m_samples.size() - 1) / rate);
            ++m_reads;
        }
        pa_simple_free(stream);
    }

    std::string m_server;
    std::vector<float> m_samples;
    std::vector<double> m_starts;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_failed { false };
    std::atomic<int> m_reads { 0 };
    std::thread m_thread;
};

// Two processes that spin on the cores they are given until killed.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            if (auto loop = platform::Process::spawn("/bin/sh", { "-c", "while :; do :; done" }))
                m_loops.push_back(std::move(loop).value());
    }
    std::size_t size() const { return m_loops.size(); }

private:
    // Destroying a child that still runs kills and reaps it.
    std::vector<std::unique_ptr<platform::Process>> m_loops;
};

struct Recorded {
    bool ok { false };
    std::map<std::string, double> offsets;
    std::map<std::string, double> durations;
    std::vector<Flasher::Flash> flashes;
};

// Records `monitor` and the microphone while `flasher` flashes `count` times.
asio::awaitable<Recorded> record(std::string const& monitor, std::filesystem::path const& folder, Flasher& flasher,
    media_test_support::PulseServer& pulse, int count)
{
    Recorded recorded;
    std::vector<std::string> sources { monitor, "mic" };
    auto handle = co_await harness::spawn(harness::args_for(sources));
    if (!handle) {
        std::fprintf(stderr, "service did not start: %s\n", handle.error().to_string().c_str());
        co_return recorded;
    }
    auto messages = co_await handle.value().take_receiver();
    if (!messages)
        co_return recorded;
    harness::Messages seen;
    if (!co_await bench::keep_until_done(messages.value(), seen, [&] { return harness::ready_seen(seen); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "service sources never became ready\n");
        co_return recorded;
    }
    service::LocalCaptureRecordingOptions options;
    options.context = { "bench", "scene", "take" };
    options.destination_ids[monitor] = "m-screen";
    options.destination_ids["mic"] = "m-mic";
    options.destination_paths["m-screen"] = folder / "screen.mp4";
    options.destination_paths["m-mic"] = folder / "mic.wav";
    options.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    service::LocalCaptureMainMessage start = service::local_capture_main::StartRecording { sources, options };
    if (!co_await handle.value().send(std::move(start)))
        co_return recorded;
    (void)co_await bench::keep_until_done(messages.value(), seen, [] { return false; }, std::chrono::milliseconds(1500));
    // The flashes run on a thread of their own while the messages are read.
    std::thread flashes([&] {
        for (int i = 0; i < count; ++i) {
            recorded.flashes.push_back(flasher.flash(pulse));
            std::this_thread::sleep_for(std::chrono::duration<double>(gap_after(i)));
        }
    });
    auto const flashing = std::chrono::duration<double>(count * (flash_seconds + 0.92) + 1.0);
    auto const until = std::chrono::steady_clock::now() + flashing;
    while (recorded.flashes.size() < static_cast<std::size_t>(count) && std::chrono::steady_clock::now() < until)
        (void)co_await bench::keep_until_done(messages.value(), seen, [] { return false; }, std::chrono::milliseconds(100));
    flashes.join();
    (void)co_await bench::keep_until_done(messages.value(), seen, [] { return false; }, std::chrono::milliseconds(1000));
    service::LocalCaptureMainMessage stop = service::local_capture_main::StopRecording {};
    if (!co_await handle.value().send(std::move(stop)))
        co_return recorded;
    recorded.ok = co_await bench::keep_until_done(
        messages.value(), seen, [&] { return harness::durations(seen).size() == sources.size(); }, std::chrono::seconds(120));
    recorded.durations = harness::durations(seen);
    for (auto const& updates : harness::all<out_msg::MediaUpdates>(seen))
        for (auto const& update : updates.updates)
            if (update.offset)
                recorded.offsets[update.source_id] = *update.offset;
    co_await handle.value().terminate(std::chrono::seconds(30));
    co_return recorded;
}

// The take on a scene of its own, its screen full, exported by the video
// export's body into `out`.
bool export_take(rt::Runtime& runtime, std::filesystem::path const& folder, Recorded const& recorded,
    std::string const& monitor, std::filesystem::path const& out)
{
    double const screen_offset = recorded.offsets.at(monitor);
    double const mic_offset = recorded.offsets.at("mic");
    double const seconds = std::min(recorded.durations.at(monitor) - screen_offset,
                               recorded.durations.at("mic") - mic_offset)
        - 0.2;
    testing::exports::ProjectBuilder built("Flashes", width, height);
    built.source("screen", "Screen", store::SourceKind::Screen { false })
        .source("mic", "Mic", store::SourceKind::Microphone {})
        .media("ms", store::MediaKind::Video, "screen", (folder / "screen.mp4").string(), recorded.durations.at(monitor))
        .media("mm", store::MediaKind::Audio, "mic", (folder / "mic.wav").string(), recorded.durations.at("mic"))
        .scene("s", "a")
        .take("s", "t", 0)
        .clip("s", "t", "cs", "ms", "screen", screen_offset)
        .clip("s", "t", "cm", "mm", "mic", mic_offset)
        .video("s", "v", 0, seconds, "t", "cs")
        .audio("s", "x", 0, seconds, "t", "cm")
        .layout("s", "l", 0, seconds)
        .screen_full("s", "v", "l")
        .ready();
    auto context = std::make_shared<bench::QuietContext>();
    tasks::ExportVideoTaskArgs args(
        tasks::forms::ExportVideoTaskArgs { built.project(), out, store::VideoEncoderKind::Hardware });
    auto outcome = runtime.block_on(tasks::export_video::ExportVideoTask::run(args, context));
    if (auto const* error = std::get_if<task::TaskError>(&outcome)) {
        std::fprintf(stderr, "export failed: %s\n", error->debug().c_str());
        return false;
    }
    return true;
}

// For each flash at `flashes[i]`, the first beep of `beeps` within a quarter
// of a second after it, less the flash (seconds); none where there is none.
std::vector<std::optional<double>> beep_after(std::vector<double> const& flashes, std::vector<double> const& beeps)
{
    std::vector<std::optional<double>> out;
    for (double flash : flashes) {
        std::optional<double> found;
        for (double beep : beeps)
            if (beep >= flash - 0.1 && beep < flash + 0.25) {
                found = beep - flash;
                break;
            }
        out.push_back(found);
    }
    return out;
}

// The flashes of `file` matched to the true ones: each true flash's nearest
// in the file once the file is placed on the monotonic clock by the first
// match (the file's flashes are in order, one per true flash).
std::vector<double> placed_in(std::vector<double> const& file, std::size_t count)
{
    auto out = file;
    if (out.size() > count)
        out.resize(count);
    return out;
}

struct Summary {
    std::vector<double> take;
    std::vector<double> exported;
    std::vector<double> picture;
    std::vector<double> sound;
};

std::string figures(std::vector<double> values)
{
    if (values.empty())
        return "none";
    std::sort(values.begin(), values.end());
    char text[160];
    std::size_t beyond = std::count_if(values.begin(), values.end(), [](double v) { return std::abs(v) > 0.020; });
    std::snprintf(text, sizeof text, "min %+.1f ms, median %+.1f ms, max %+.1f ms (%zu of %zu beyond 20 ms)",
        values.front() * 1000, values[values.size() / 2] * 1000, values.back() * 1000, beyond, values.size());
    return text;
}

// Where the service's log places each file's first sample (monotonic
// seconds): the "Setting start time for source <id> to <seconds>" lines of
// the log files in `session`.
std::map<std::string, double> start_times(std::filesystem::path const& session)
{
    std::map<std::string, double> found;
    std::string const marker = "Setting start time for source ";
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(session, error)) {
        if (!entry.is_regular_file())
            continue;
        auto const text = test_support::read_file(entry.path());
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            auto const id_start = at + marker.size();
            auto const to = text.find(" to ", id_start);
            if (to == std::string::npos)
                continue;
            found[text.substr(id_start, to - id_start)] = std::atof(text.c_str() + to + 4);
        }
    }
    return found;
}

// One take: flashes recorded, then each flash's beep in the take and in its
// export against the truth.
bool take(std::string const& monitor, std::filesystem::path const& folder, media_test_support::PulseServer& pulse,
    int count, bool ours, Summary& summary)
{
    std::filesystem::create_directories(folder);
    Flasher flasher(ours);
    if (!flasher.ok()) {
        std::fprintf(stderr, "the flasher has no window\n");
        return false;
    }
    SourceClock truth(pulse.server());
    if (!truth.delivering()) {
        std::fprintf(stderr, "the truth's record stream delivered nothing\n");
        return false;
    }
    // The take's service logs into a session of the take's own.
    static int taken = 0;
    auto const session_id = std::to_string(1000000100 + ++taken);
    auto const session = util::directory::log_dir().value() / session_id;
    std::filesystem::create_directories(session);
    test_support::ScopedEnvironment logged;
    logged.set("ZEVRAT_LOG_SESSION_ID", session_id);
    auto runtime_made = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "take-sync-bench" });
    if (!runtime_made)
        return false;
    auto& runtime = *runtime_made.value();
    auto recorded = runtime.block_on(record(monitor, folder, flasher, pulse, count));
    auto const heard = truth.onsets();
    if (!recorded.ok || !recorded.offsets.contains(monitor) || !recorded.offsets.contains("mic")) {
        std::fprintf(stderr, "the take did not finish\n");
        return false;
    }
    std::vector<double> drawn;
    std::size_t outside = 0;
    for (auto const& flash : recorded.flashes) {
        drawn.push_back(flash.drawn);
        // The server drew between our request and the end of its round trip.
        outside += flash.drawn < flash.asked - 0.0015 || flash.drawn > flash.synced + 0.0015;
    }
    auto const truths = beep_after(drawn, heard);

    // The take's files, placed by the reported start offsets.
    std::vector<double> seen;
    for (double t : media_test_support::flash_times(folder / "screen.mp4"))
        seen.push_back(t - recorded.offsets.at(monitor));
    std::vector<double> sounded;
    for (double t : media_test_support::beep_times(folder / "mic.wav"))
        sounded.push_back(t - recorded.offsets.at("mic"));
    seen = placed_in(seen, drawn.size());
    auto const in_take = beep_after(seen, sounded);

    auto const exported_file = folder / "export.mp4";
    std::vector<std::optional<double>> in_export;
    if (export_take(runtime, folder, recorded, monitor, exported_file))
        in_export = beep_after(placed_in(media_test_support::flash_times(exported_file), drawn.size()),
            media_test_support::beep_times(exported_file));

    // Where the files start on the monotonic clock, for the split.
    auto const starts = start_times(session);
    std::optional<double> screen_start, mic_start;
    if (auto found = starts.find(monitor); found != starts.end())
        screen_start = found->second;
    if (auto found = starts.find("mic"); found != starts.end())
        mic_start = found->second;
    std::vector<double> file_flashes = media_test_support::flash_times(folder / "screen.mp4");
    std::vector<double> file_beeps = media_test_support::beep_times(folder / "mic.wav");

    std::printf("  %zu flashes drawn (%zu outside our readings around them), %zu in the take's screen, %zu beeps heard,"
                " %zu in the take's sound\n",
        drawn.size(), outside, seen.size(), heard.size(), sounded.size());
    std::printf("  flash  truth (beep - flash)   take - truth   export - truth   picture late   sound late\n");
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        std::printf("  %5zu", i + 1);
        if (!truths[i]) {
            std::printf("  no beep heard\n");
            continue;
        }
        std::printf("  %+18.1f ms", *truths[i] * 1000);
        if (i < in_take.size() && in_take[i]) {
            double const error = *in_take[i] - *truths[i];
            summary.take.push_back(error);
            std::printf("  %+10.1f ms", error * 1000);
        } else {
            std::printf("  %13s", "none");
        }
        if (i < in_export.size() && in_export[i]) {
            double const error = *in_export[i] - *truths[i];
            summary.exported.push_back(error);
            std::printf("  %+12.1f ms", error * 1000);
        } else {
            std::printf("  %15s", "none");
        }
        // The file's flash on the monotonic clock less the drawn one, and its
        // beep's less the heard one.
        if (screen_start && i < file_flashes.size()) {
            double const late = *screen_start + file_flashes[i] - drawn[i];
            summary.picture.push_back(late);
            std::printf("  %+10.1f ms", late * 1000);
            if (mic_start) {
                double const heard_at = drawn[i] + *truths[i];
                auto nearest = std::min_element(file_beeps.begin(), file_beeps.end(),
                    [&](double a, double b) { return std::abs(*mic_start + a - heard_at) < std::abs(*mic_start + b - heard_at); });
                if (nearest != file_beeps.end() && std::abs(*mic_start + *nearest - heard_at) < 0.25) {
                    summary.sound.push_back(*mic_start + *nearest - heard_at);
                    std::printf("  %+9.1f ms", (*mic_start + *nearest - heard_at) * 1000);
                }
            }
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    return true;
}

}

} // namespace take_sync_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace take_sync_bench;
    int flashes = 20;
    int runs = 1;
    bool ours = false;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--our-window")
            ours = true;
        else if (i == 1)
            flashes = std::atoi(argv[i]);
        else
            usage = true;
    }
    if (usage || flashes <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: take_sync_bench [flashes] [--runs N] [--our-window]\n");
        return 2;
    }
    test_support::TempHome home;
    bench::adopt_home(home);
    bench::use_service_executable(ZEVRAT_EXECUTABLE);
    test_support::VirtualDisplay display(test_support::VirtualDisplay::Options { width, height });
    display.apply_to_this_process();
    media_test_support::PulseServer pulse;
    pulse.feed_microphone(440.0, 0.02f);
    test_support::TempDir temporary { "take-sync-bench" };
    char const* kept_folder = std::getenv("ZEVRAT_BENCH_KEEP");
    std::filesystem::path const folder = kept_folder ? std::filesystem::path(kept_folder) : temporary.path();
    auto sources = capture::list_screen_sources();
    if (!sources || sources.value().empty()) {
        std::fprintf(stderr, "no monitor on %s\n", display.name().c_str());
        return 1;
    }
    auto const monitor = sources.value().front()->id();
    {
        Flasher flasher;
        if (!flasher.ok()) {
            std::fprintf(stderr, "no flasher on %s\n", display.name().c_str());
            return 1;
        }
        std::printf("take_sync_bench: a %dx%d window flashing white for %.1f s with a 1 kHz beep in the microphone%s,"
                    " %d flashes a take, %d take(s) alone and beside two busy loops; the X server's clock lies"
                    " %+.1f ms from the monotonic one\n",
            width, height, flash_seconds, ours ? ", one of the program's windows over its corner" : "", flashes, runs,
            flasher.clock_difference());
    }
    std::printf("  (each figure: where the beep lies after its flash, less where it truly lay: negative, the picture"
                " lies behind its sound; picture late and sound late: each file placed by the service's start"
                " times against the truth)\n");
    bool failed = false;
    std::map<int, Summary> summaries;
    for (int busy : { 0, 2 }) {
        for (int run = 1; run <= runs; ++run) {
            BusyLoops loops(busy);
            std::printf("take %d of %d %s\n", run, runs,
                busy ? ("beside " + std::to_string(loops.size()) + " busy loops").c_str() : "alone");
            std::fflush(stdout);
            failed |= !take(
                monitor, folder / ((busy ? "busy-" : "alone-") + std::to_string(run)), pulse, flashes, ours, summaries[busy]);
        }
    }
    for (int busy : { 0, 2 }) {
        auto const& summary = summaries[busy];
        std::printf("%s, beep after flash less the truth:\n", busy ? "beside two busy loops" : "alone");
        std::printf("  take    %s\n", figures(summary.take).c_str());
        std::printf("  export  %s\n", figures(summary.exported).c_str());
        std::printf("  picture late %s\n", figures(summary.picture).c_str());
        std::printf("  sound late   %s\n", figures(summary.sound).c_str());
    }
    return failed ? 1 : 0;
}
