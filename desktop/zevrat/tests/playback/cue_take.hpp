#pragma once

// What the playback sync tests share: a take of flashes and beeps together,
// a project that plays one take's screen full with its sound, the bounds
// within which picture and sound count as together, and `SinkClock`, which
// gives every sample that left the private PulseAudio daemon's null sink its
// instant on the test's steady clock.

#include "../export/project_builder.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>

namespace zevrat::testing::playback_cues {

using SteadyClock = std::chrono::steady_clock;

// Picture and sound count as together when the sound comes no more than
// 45 ms before the picture and no more than 45 ms after it.
inline constexpr double sound_early_bound = 0.045;
inline constexpr double sound_late_bound = 0.045;

// A take of flashes and beeps together, 6 s long: from 0.55 s every 0.75 s
// the picture turns white and a 1 kHz beep sounds, both for 0.1 s (half the
// flashes fall between two ticks of the 30 fps playback). The screen either
// records only when its picture changes (still) or 60 pictures a second of a
// moving pattern, dimmed to a quarter, under the flash.
inline constexpr double cue_seconds = 6.0;
inline constexpr double first_cue = 0.55;
inline constexpr double cue_period = 0.75;
inline constexpr int cue_count = 8;

inline std::string cue_expression()
{
    return fmt::format("gte(t,{0})*lt(mod(t-{0},{1}),0.1)", first_cue, cue_period);
}

// `seconds` long (the cues go on every 0.75 s to its end), a moving screen
// of `size`, the microphone at `mic_rate`.
inline void make_cue_take(std::filesystem::path const& screen, std::filesystem::path const& mic, bool moving,
    double seconds = cue_seconds, std::string const& size = "320x240", int mic_rate = 48000)
{
    std::string const encode = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 60"
                               " -movflags frag_keyframe+empty_moov+default_base_moof";
    std::string const cues = cue_expression();
    if (moving)
        media_test_support::make_media(screen,
            fmt::format("-f lavfi -i testsrc2=size={}:rate=60:duration={} -vf "
                        "\"lutrgb=r=val/4:g=val/4:b=val/4,"
                        "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='{}'\"",
                size, seconds, cues)
                + encode);
    else
        media_test_support::make_media(screen,
            fmt::format("-f lavfi -i color=black:size=320x240:rate=600:duration={0} -vf "
                        "\"drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='{1}',"
                        "select='eq(n,0)+abs({1}-{2})'\" -fps_mode vfr",
                seconds, cues, std::regex_replace(cues, std::regex("\\bt\\b"), "(t-1/600)"))
                + encode);
    media_test_support::make_media(mic,
        fmt::format("-f lavfi -i \"aevalsrc=exprs='0.8*sin(2*PI*1000*t)*{}':s={}:d={}\" -c:a pcm_f32le", cues, mic_rate,
            seconds));
}

// A project of one take of `media_seconds`, its screen shown full and its
// microphone played for the first `played_seconds` of it, `Ready`, with a
// render target of `width` x `height`; with `camera`, the take's camera
// beside them as the media "mc".
inline store::Project screen_project(std::string const& name, std::filesystem::path const& screen,
    std::filesystem::path const& mic, double media_seconds, double played_seconds, std::uint32_t width,
    std::uint32_t height, std::optional<std::filesystem::path> const& camera = std::nullopt)
{
    exports::ProjectBuilder built(name, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    if (camera)
        built.source("camera", "Camera", store::SourceKind::Camera {})
            .media("mc", store::MediaKind::Video, "camera", camera->string(), media_seconds);
    built.source("screen", "Screen", store::SourceKind::Screen { false })
        .source("mic", "Mic", store::SourceKind::Microphone {})
        .media("ms", store::MediaKind::Video, "screen", screen.string(), media_seconds)
        .media("mm", store::MediaKind::Audio, "mic", mic.string(), media_seconds)
        .scene("s", "a")
        .take("s", "t", 0)
        .clip("s", "t", "cs", "ms", "screen")
        .clip("s", "t", "cm", "mm", "mic")
        .video("s", "v", 0, played_seconds, "t", "cs")
        .audio("s", "x", 0, played_seconds, "t", "cm")
        .layout("s", "l", 0, played_seconds)
        .screen_full("s", "v", "l")
        .ready();
    return built.project();
}

// The null sink's sound as it leaves the sink, mono 48 kHz, each sample on
// the test's clock: a recording of the sink's monitor whose every read says
// how long ago its newest sample reached the monitor (the recording's
// latency), so that the instant of the first sample is known to within a
// read.
class SinkClock {
public:
    explicit SinkClock(std::string server)
        : m_server(std::move(server))
        , m_thread([this] { record(); })
    {
    }
    ~SinkClock() { stop(); }
    SinkClock(SinkClock const&) = delete;
    SinkClock& operator=(SinkClock const&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Whether the monitor delivers (waits up to 10 s for its first reads).
    bool delivering() const
    {
        auto const until = SteadyClock::now() + std::chrono::seconds(10);
        while (m_reads.load() <= 10 && !m_failed.load() && SteadyClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_reads.load() > 10 && !m_failed;
    }
    // The instants at which the sound turns loud: a sample above 0.2 in
    // magnitude after at least 50 ms without one. Stops the recording.
    std::vector<SteadyClock::time_point> onsets()
    {
        stop();
        std::vector<double> starts = m_starts;
        std::sort(starts.begin(), starts.end());
        double const first = starts.empty() ? 0.0 : starts[starts.size() / 2];
        std::vector<SteadyClock::time_point> out;
        std::size_t quiet = rate;
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            if (std::abs(m_samples[i]) > 0.2f) {
                if (quiet >= rate / 20)
                    out.push_back(SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(
                        std::chrono::duration<double>(first + static_cast<double>(i) / rate))));
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        return out;
    }

private:
    static constexpr std::size_t rate = 48000;
    static constexpr std::size_t block = 240; // 5 ms

    void record()
    {
        pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, rate, 1 };
        pa_buffer_attr attributes {};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = block * sizeof(float);
        int error = 0;
        std::string const monitor = std::string(media_test_support::PulseServer::sink_name) + ".monitor";
        pa_simple* stream = pa_simple_new(m_server.c_str(), "zevrat-sync-probe", PA_STREAM_RECORD, monitor.c_str(),
            "sink clock", &spec, nullptr, &attributes, &error);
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
            auto const now = SteadyClock::now();
            pa_usec_t const latency = pa_simple_get_latency(stream, &error);
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            // The newest sample read reached the monitor `latency` ago. The
            // null sink renders a block ahead of the time it plays it, the
            // block the monitor's reads ask for, so the sample is heard
            // that block later: measured, a 5 ms read put every beep 5 ms
            // before the sink's own reckoning, a 10 ms read 10 ms. The first
            // sample is the recording's length before.
            double const newest = std::chrono::duration<double>(now.time_since_epoch()).count()
                - static_cast<double>(latency) / 1e6 + static_cast<double>(block) / rate;
            m_starts.push_back(newest - static_cast<double>(m_samples.size()) / rate);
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

// For each beep, the instant of the flash nearest to it, less the beep's
// (positive: the sound comes late), in seconds; none where no flash came
// within a quarter of a second of it.
inline std::vector<std::optional<double>> offsets_of(
    std::vector<SteadyClock::time_point> const& beeps, std::vector<SteadyClock::time_point> const& flashes)
{
    std::vector<std::optional<double>> out;
    for (auto const beep : beeps) {
        auto nearest = std::min_element(flashes.begin(), flashes.end(),
            [&](auto a, auto b) { return std::chrono::abs(a - beep) < std::chrono::abs(b - beep); });
        double const offset
            = nearest == flashes.end() ? 1.0 : std::chrono::duration<double>(beep - *nearest).count();
        out.push_back(std::abs(offset) < 0.25 ? std::optional(offset) : std::nullopt);
    }
    return out;
}

}
