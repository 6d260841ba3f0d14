#pragma once

// A private PulseAudio daemon for one test: its own temporary HOME and
// XDG_RUNTIME_DIR, anonymous access over a Unix socket, and one null sink
// (48000 Hz stereo) as the default sink. It runs as root too, as CI does.
// Its sources: `sine` (440 Hz, handed out in bursts of seconds), `silence`
// (a null source) and `mic`, a mono microphone that paces like a real one: a
// second null sink's monitor, remapped as an ordinary source, into which
// `feed_microphone` plays a sine (440 Hz and of amplitude 0.5 unless told)
// in real time, and `beep_microphone` a loud beep in its place.
// While it lives, PULSE_SERVER in this process names it, so libpulse in the
// test connects to it and to nothing else; the previous value comes back
// afterwards. The daemon is asked to exit, and killed if it does not.

#include <zevrat/platform/process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::media_test_support {

class PulseServer {
public:
    static constexpr char const* sink_name = "zv_out";

    // Throws when the daemon does not answer within five seconds.
    PulseServer();
    ~PulseServer();
    PulseServer(PulseServer const&) = delete;
    PulseServer& operator=(PulseServer const&) = delete;

    // "unix:<runtime dir>/pulse/native"
    std::string const& server() const { return m_server; }

    // Records the null sink's monitor for `seconds` with parec as 48000 Hz
    // float samples of `channels` channels, interleaved. parec takes about a
    // second to start delivering, so ask for more than that. Throws when
    // nothing was recorded.
    std::vector<float> record_monitor(double seconds, int channels = 2) const;

    // `record_monitor` on a thread of its own, for a test that plays while
    // it records. `delivering` waits (at most 10 s) until parec has written
    // its first samples, so the sound may start; `samples` waits for the end.
    class MonitorRecording {
    public:
        bool delivering() const;
        // The bytes parec has written so far.
        std::uintmax_t bytes() const;
        std::vector<float> samples() { return m_samples.get(); }

    private:
        friend class PulseServer;
        std::filesystem::path m_file;
        std::future<std::vector<float>> m_samples;
    };
    MonitorRecording start_monitor_recording(double seconds, int channels = 2) const;

    static constexpr char const* sine_source = "sine";
    static constexpr char const* silent_source = "silence";
    static constexpr char const* microphone_source = "mic";
    // Starts playing the sine (`frequency` Hz, peak `amplitude`) into `mic`
    // from a thread of this fixture, until the fixture ends; a later call
    // only sets the peak. Throws when the playback stream cannot be opened.
    void feed_microphone(double frequency = 440.0, float amplitude = 0.5f);
    // The next `seconds` the feed plays (from at most 10 ms after the call,
    // reaching `mic` about 20 ms later) are a 1 kHz beep of peak 0.8 in
    // place of the sine.
    void beep_microphone(double seconds);

    // Stops the daemon for `duration` (SIGSTOP, then SIGCONT), as a server
    // starved of its cores stalls: its null sink makes up the time once it
    // runs again. Blocks meanwhile.
    void stall(std::chrono::milliseconds duration) const;

    // Runs pactl with `arguments` against this daemon and returns its output.
    std::string pactl(std::string const& arguments) const;

private:
    test_support::TempDir m_dir { "pulse" };
    std::string m_server;
    std::optional<std::string> m_previous;
    std::unique_ptr<platform::Process> m_daemon;
    std::atomic<bool> m_feeding { false };
    std::atomic<float> m_amplitude { 0.5f };
    std::atomic<std::int64_t> m_beep_samples { 0 };
    std::thread m_feeder;
    mutable std::atomic<int> m_recordings { 0 };

    std::vector<float> record_monitor_into(std::filesystem::path const& file, double seconds, int channels) const;
};

// Names a server that is not there in PULSE_SERVER for the life of the
// value, so that no connection succeeds.
class NoPulseServer {
public:
    NoPulseServer();
    ~NoPulseServer();
    NoPulseServer(NoPulseServer const&) = delete;
    NoPulseServer& operator=(NoPulseServer const&) = delete;

private:
    test_support::TempDir m_dir { "no-pulse" };
    std::optional<std::string> m_previous;
};

// A steady tone found in a recording: its peak and how often it changes
// sign in a tenth of a second (twice its frequency / 10).
struct Tone {
    float peak { 0.0f };
    int crossings { 0 };
};

// The first tenth of a second of interleaved stereo 48000 Hz `recorded` in
// which every 10 ms of the left channel peaks above `floor`, measured; none
// when there is no such stretch.
std::optional<Tone> find_tone(std::vector<float> const& recorded, float floor);

}
