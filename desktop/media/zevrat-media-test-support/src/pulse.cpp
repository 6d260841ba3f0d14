/*
 * Runs a private pulseaudio server for a test and points the whole process at it through
 * PULSE_SERVER until the server object is destroyed. What programs play into its sink is recorded
 * from the sink's monitor by parec into files of the server's folder. A thread plays a sine into a
 * second sink, whose monitor is remapped as the microphone, and beeps replace that sine for a
 * counted number of samples. `find_tone` then looks for a steady sound in a recording. A
 * counterpart without a server makes connections fail instead.
 */
#include <zevrat/media_test_support/pulse.hpp>

#include <zevrat/test_support/shell.hpp>

#include <fmt/format.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zevrat::media_test_support {

namespace {

    std::optional<std::string> set_server(std::string const& value)
    {
        char const* previous = std::getenv("PULSE_SERVER");
        // Copied before `setenv`, which may invalidate the pointer that `getenv` gave. An unset
        // variable is kept apart from an empty one, so that `restore_server` can unset it again.
        std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("PULSE_SERVER", value.c_str(), 1);
        return kept;
    }

    void restore_server(std::optional<std::string> const& previous)
    {
        if (previous)
            ::setenv("PULSE_SERVER", previous->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }

    // The variables of the server's own tools: its folder is their home and
    // runtime folder, so they keep nothing in the caller's home, which may
    // be gone by the time the server ends.
    std::string tool_variables(std::filesystem::path const& folder, std::string const& server)
    {
        return fmt::format("HOME='{0}' XDG_RUNTIME_DIR='{0}' PULSE_SERVER='{1}'", folder.string(), server);
    }

    std::string run_pactl(std::filesystem::path const& folder, std::string const& server, std::string const& command)
    {
        return test_support::run_shell(fmt::format("{} pactl {}", tool_variables(folder, server), command));
    }

}

PulseServer::PulseServer()
{
    auto const runtime = m_dir.path();
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    test_support::write_file(runtime / "daemon.pa",
        fmt::format("load-module module-native-protocol-unix auth-anonymous=1\n"
                    "load-module module-null-sink sink_name={} rate=48000 channels=2\n"
                    "set-default-sink {}\n"
                    "load-module module-sine-source source_name={} rate=48000 frequency=440\n"
                    "load-module module-null-source source_name={}\n"
                    "load-module module-null-sink sink_name=zv_mic_feed rate=48000 channels=2\n"
                    "load-module module-remap-source source_name={} master=zv_mic_feed.monitor channels=1 "
                    "channel_map=mono master_channel_map=front-left remix=no\n",
            sink_name, sink_name, sine_source, silent_source, microphone_source));
    // The native protocol's socket lies under the daemon's XDG_RUNTIME_DIR, which is this same
    // folder.
    m_server = "unix:" + (runtime / "pulse" / "native").string();

    std::map<std::string, std::string> environment {
        { "HOME", runtime.string() },
        { "XDG_RUNTIME_DIR", runtime.string() },
        { "PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin" },
    };
    // The daemon stays in the foreground so that the child held here is the server itself, whose
    // pid `stall` signals, and it does not exit while no client is connected.
    auto daemon = platform::Process::spawn("/usr/bin/pulseaudio",
        { "-n", "-F", (runtime / "daemon.pa").string(), "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disable-shm=yes" },
        { .environment = environment, .output = runtime / "daemon.log", .error = runtime / "daemon.log" });
    if (!daemon)
        throw std::runtime_error("Failed to start pulseaudio: " + daemon.error().to_string());
    m_daemon = std::move(daemon).value();

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The default sink shows up only once the server answers and has run that part of its script.
    // The name searched for has to equal `sink_name`. A daemon that has already exited ends the
    // wait before the 5 seconds are over.
    while (run_pactl(m_dir.path(), m_server, "info").find("Default Sink: zv_out") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || m_daemon->try_wait())
            throw std::runtime_error("pulseaudio did not answer: " + test_support::read_file(runtime / "daemon.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Set last, so a constructor that throws leaves the variable as it was; the destructor would
    // not run to restore it.
    m_previous = set_server(m_server);
}

PulseServer::~PulseServer()
{
    // The feeder writes to the server, so it is ended and joined before the server is told to
    // exit. It looks at the flag once per chunk of 10 ms.
    m_feeding = false;
    if (m_feeder.joinable())
        m_feeder.join();
    restore_server(m_previous);
    (void)run_pactl(m_dir.path(), m_server, "exit");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!m_daemon->try_wait() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Destroying a child that still runs kills and reaps it.
}

std::vector<float> PulseServer::record_monitor(double seconds, int channels) const
{
    return record_monitor_into(m_dir.path() / fmt::format("monitor-{}.raw", m_recordings++), seconds, channels);
}

PulseServer::MonitorRecording PulseServer::start_monitor_recording(double seconds, int channels) const
{
    MonitorRecording recording;
    // The name is chosen before the recording starts, so `delivering` and `bytes` can look at the
    // file right away. The counter gives each recording its own file.
    recording.m_file = m_dir.path() / fmt::format("monitor-{}.raw", m_recordings++);
    // The task uses this server, which therefore has to outlive the recording.
    recording.m_samples = std::async(std::launch::async,
        [this, file = recording.m_file, seconds, channels] { return record_monitor_into(file, seconds, channels); });
    return recording;
}

bool PulseServer::MonitorRecording::delivering() const
{
    using namespace std::chrono_literals;
    // Waits up to about 10 seconds, in steps of 10 ms, for the first bytes, and gives up early
    // when the recording has ended without them.
    for (int i = 0; i < 1000; ++i) {
        std::error_code error;
        // For a missing file `file_size` returns the largest value and sets the error, so the size
        // alone would look like data.
        if (std::filesystem::file_size(m_file, error) > 0 && !error)
            return true;
        if (m_samples.wait_for(10ms) == std::future_status::ready)
            return false;
    }
    return false;
}

std::uintmax_t PulseServer::MonitorRecording::bytes() const
{
    std::error_code error;
    auto const size = std::filesystem::file_size(m_file, error);
    return error ? 0 : size;
}

std::vector<float> PulseServer::record_monitor_into(
    std::filesystem::path const& file, double seconds, int channels) const
{
    // parec records until it is stopped, so `timeout` sets the length. `seconds` has to be above
    // 0, since a timeout of 0 means no limit.
    std::string const said = test_support::run_shell(
        fmt::format("{} timeout {} parec --raw --format=float32le --rate=48000 "
                    "--channels={} --latency-msec=10 -d {}.monitor > '{}'",
            tool_variables(m_dir.path(), m_server), seconds, channels, sink_name, file.string()));
    std::string const bytes = test_support::read_file(file);
    if (bytes.empty())
        throw std::runtime_error("parec recorded nothing: " + said);
    // A float cut off at the end is dropped: 10 bytes give 2 values, and 8 bytes are copied.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

void PulseServer::stall(std::chrono::milliseconds duration) const
{
    // SIGSTOP cannot be caught, so the server freezes with its connections open until SIGCONT; the
    // caller is blocked for as long.
    if (::kill(m_daemon->pid(), SIGSTOP) != 0)
        throw std::runtime_error(fmt::format("Failed to stop pulseaudio: {}", std::strerror(errno)));
    std::this_thread::sleep_for(duration);
    ::kill(m_daemon->pid(), SIGCONT);
}

std::string PulseServer::pactl(std::string const& arguments) const
{
    return run_pactl(m_dir.path(), m_server, arguments);
}

void PulseServer::feed_microphone(double frequency, float amplitude)
{
    // Stored before the check, so a call while the feed runs changes the amplitude from the next
    // chunk on. The frequency of such a call is ignored, as the thread keeps the first one.
    m_amplitude = amplitude;
    if (m_feeding.exchange(true))
        return;
    pa_sample_spec const spec { PA_SAMPLE_FLOAT32LE, 48000, 1 };
    // About 10 ms queued ahead, so the sine reaches the microphone as it is played.
    pa_buffer_attr const attributes { static_cast<std::uint32_t>(-1), 1920 * 2, static_cast<std::uint32_t>(-1),
        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1) };
    int error = 0;
    pa_simple* stream = pa_simple_new(m_server.c_str(), "zevrat-test", PA_STREAM_PLAYBACK, "zv_mic_feed", "sine",
        &spec, nullptr, &attributes, &error);
    if (!stream) {
        // Taken back so that a later call can try again.
        m_feeding = false;
        throw std::runtime_error(std::string("Failed to open the microphone feed: ") + pa_strerror(error));
    }
    m_feeder = std::thread([this, stream, frequency] {
        std::vector<float> chunk(480);
        // Counts on across chunks, which keeps the sine free of jumps where one chunk meets the
        // next.
        std::uint64_t frame = 0;
        while (m_feeding) {
            float const amplitude = m_amplitude;
            for (auto& value : chunk) {
                double const t = static_cast<double>(frame++) / 48000.0;
                // Each beeping sample uses up one of the count, and the first test keeps the count
                // from sinking below 0 while no beep is due.
                bool const beeping = m_beep_samples.load() > 0 && m_beep_samples.fetch_sub(1) > 0;
                value = beeping ? 0.8f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * t))
                                : amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * t));
            }
            int write_error = 0;
            // Blocks while the server's buffer is full, which is what paces this loop.
            if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &write_error) < 0)
                break;
        }
        pa_simple_free(stream);
    });
}

void PulseServer::beep_microphone(double seconds)
{
    // Replaces what is left of an earlier beep: 0.1 seconds store 4800 samples, ten chunks of the
    // feeder. Only the feeder counts them down, so a beep asked for before `feed_microphone` waits
    // until it runs.
    m_beep_samples = static_cast<std::int64_t>(std::lround(seconds * 48000.0));
}

NoPulseServer::NoPulseServer()
{
    // Nothing listens at this path, so clients that follow the variable fail to connect instead of
    // finding the user's own server.
    m_previous = set_server("unix:" + (m_dir.path() / "nothing-here").string());
}

NoPulseServer::~NoPulseServer()
{
    restore_server(m_previous);
}

std::optional<Tone> find_tone(std::vector<float> const& recorded, float floor)
{
    std::vector<float> left;
    // Takes the recording as interleaved stereo and keeps the even places, the left channel; an
    // odd last value is left out.
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2)
        left.push_back(recorded[i]);
    // At 48000 Hz a block is 10 ms and a window 100 ms. Each of the ten blocks has to rise above
    // the floor, so a click or a sound with a gap does not pass, and fewer than 4800 left samples
    // find nothing.
    constexpr std::size_t block = 480, window = 10 * block;
    auto block_peak = [&](std::size_t from) {
        float peak = 0.0f;
        for (std::size_t i = from; i < from + block; ++i)
            peak = std::max(peak, std::abs(left[i]));
        return peak;
    };
    for (std::size_t start = 0; start + window <= left.size(); start += block) {
        bool all = true;
        for (std::size_t b = start; b < start + window && all; b += block)
            all = block_peak(b) > floor;
        if (!all)
            continue;
        Tone tone;
        for (std::size_t i = start + 1; i < start + window; ++i) {
            tone.peak = std::max(tone.peak, std::abs(left[i]));
            // A sine changes sign twice per cycle, so 440 Hz gives about 88 crossings in the
            // window.
            if ((left[i - 1] < 0.0f) != (left[i] < 0.0f))
                ++tone.crossings;
        }
        return tone;
    }
    return std::nullopt;
}

}
