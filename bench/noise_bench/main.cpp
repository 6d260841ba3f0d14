// noise_bench: the recurrent-network noise engine on 10 s of 48 kHz mono
// audio, one 480-sample frame (10 ms) per call on one thread: the whole
// frame (input buffer, high-pass, two forward and one inverse transform,
// features, pitch search, network, gains, synthesis, mix) and the network
// alone, each as microseconds per frame and as a share of the frame's 10 ms
// of audio, the best of five passes. The network is the random one the
// tests generate (tests/rnn_weights.py, which needs Python 3 with NumPy):
// the widest layers the weight file allows. The machine's load average is
// printed beside the figures.
// Usage: noise_bench [weights.rnn]

#include "../common/bench_main.hpp"

#include "timing.hpp"

#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/engine.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace noise_bench {

using namespace zevrat::audio_filter_noise_cancelling::nnnoiseless;
namespace audio_filter = zevrat::audio_filter;

namespace {

    constexpr std::size_t frames_per_pass = 1000; // 10 s
    constexpr int passes = 5;

    // Speech-like sound: a 180 Hz buzz with harmonics, swelling three times a
    // second, over a little hiss. Made once, then handed out from memory
    // round and round, so every pass reads full frames and the timing holds
    // the engine alone.
    class Voice final : public audio_filter::AudioSource {
    public:
        Voice()
            : m_samples(48000 * 10)
        {
            std::uint32_t seed = 1;
            for (std::size_t i = 0; i < m_samples.size(); ++i) {
                double const t = static_cast<double>(i) / 48000.0;
                double value = 0.0;
                for (int h = 1; h <= 6; ++h)
                    value += std::sin(2 * M_PI * 180 * h * t) / h;
                seed = seed * 1664525u + 1013904223u;
                double const hiss = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
                m_samples[i] = static_cast<float>(0.2 * value * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) + hiss);
            }
        }
        zevrat::Result<void> seek(std::int64_t position) override
        {
            m_position = position;
            return {};
        }
        zevrat::Result<audio_filter::Read> read(std::uint64_t, std::span<float> destination) override
        {
            std::size_t const frames = std::min<std::size_t>(destination.size(), 1024);
            for (std::size_t i = 0; i < frames; ++i)
                destination[i] = m_samples[static_cast<std::size_t>(m_position + static_cast<std::int64_t>(i)) % m_samples.size()];
            auto const start = m_position;
            m_position += static_cast<std::int64_t>(frames);
            return audio_filter::Read { audio_filter::Samples { start, frames } };
        }

    private:
        std::vector<float> m_samples;
        std::int64_t m_position { 0 };
    };

    std::filesystem::path generated_weights()
    {
        auto const stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        auto const folder = std::filesystem::temp_directory_path() / ("zevrat-noise-bench-" + std::to_string(stamp));
        std::string const command = std::string("/usr/bin/python3 ") + ZEVRAT_RNN_WEIGHTS_SCRIPT + " " + folder.string();
        if (std::system(command.c_str()) != 0)
            return {};
        return folder;
    }

}

}

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace noise_bench;
    std::filesystem::path folder;
    std::filesystem::path weights;
    if (argc > 1) {
        weights = argv[1];
    } else {
        folder = generated_weights();
        if (folder.empty()) {
            std::fprintf(stderr, "cannot write the weight files: they need /usr/bin/python3 with NumPy\n");
            return 1;
        }
        weights = folder / "random.rnn";
    }
    auto network = load_network(weights);
    if (!network) {
        std::fprintf(stderr, "%s\n", network.error().to_string().c_str());
        return 1;
    }

    double load[3] = { -1, -1, -1 };
    getloadavg(load, 3);
    std::printf("%s: layers %zu/%zu/%zu/%zu, 480-sample frames of 48 kHz audio, one thread, load average %.2f %.2f %.2f\n",
        weights.filename().c_str(), network->input_layer.neurons, network->voice_gru.neurons,
        network->noise_estimate_gru.neurons, network->gain_gru.neurons, load[0], load[1], load[2]);

    NnNoiseless engine(weights, std::make_shared<RnnModelSlot>());
    audio_filter::AudioBlockBuffer input(std::make_shared<Voice>());
    std::vector<float> destination(8192);
    bool failed = false;
    double const whole = zevrat::bench::best_ms(passes, [&] {
        for (std::size_t f = 0; f < frames_per_pass && !failed; ++f)
            failed = !process(engine, input, 1, destination, 0.8f);
    });
    if (failed) {
        std::fprintf(stderr, "an engine read failed\n");
        return 1;
    }

    auto states = network->initial_states();
    std::array<float, feature_count> features {};
    float sink = 0.0f;
    double const network_only = zevrat::bench::best_ms(passes, [&] {
        for (std::size_t f = 0; f < frames_per_pass; ++f) {
            for (std::size_t i = 0; i < feature_count; ++i)
                features[i] = std::sin(static_cast<float>(f * 7 + i));
            sink += network->evaluate(states, features).gains[0];
        }
    });

    double const per_frame_whole = whole * 1000.0 / frames_per_pass;
    double const per_frame_network = network_only * 1000.0 / frames_per_pass;
    std::printf("whole frame:  %.1f us per frame, %.4f of its 10 ms (goal <= 0.02)\n", per_frame_whole,
        per_frame_whole / 10000.0);
    std::printf("network only: %.1f us per frame, %.4f of its 10 ms\n", per_frame_network, per_frame_network / 10000.0);
    std::printf("onnxruntime-node comparison: not run yet\n");
    if (!folder.empty())
        std::filesystem::remove_all(folder);
    return sink == 12345.0f ? 2 : 0;
}
