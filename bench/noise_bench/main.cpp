// noise_bench: the recurrent-network noise engine on 10 s of 48 kHz mono
// audio, one 480-sample frame (10 ms) per call on one thread: the whole
// frame (input buffer, high-pass, two forward and one inverse transform,
// features, pitch search, network, gains, synthesis, mix) and the network
// alone, each as microseconds per frame and as a share of the frame's 10 ms
// of audio, the best of five passes, and the network beside
// onnxruntime-node (test-only, run by Node) running its ONNX form
// (random.onnx) once per frame with the GRU states passed on. The network is the random one the
// tests generate (tests/rnn_weights.py, which needs Python 3 with NumPy):
// the widest layers the weight file allows. The machine's load average is
// printed beside the figures.
//
// Then the deep filter on the same audio, one 480-sample block per call: the
// whole frame (block read, analysis, features, the three networks, mask,
// deep filter, synthesis, mix) as a share of its 10 ms, and the three
// streamed networks alone per frame beside onnxruntime-node (test-only, run
// by Node) running the same graphs once over a whole sequence of frames, as
// it batches over time. The networks are the random ones the tests generate
// (tests/deep_filter_networks.py, Python 3 with ONNX and NumPy) with the
// shipped configuration's shapes.
// Usage: noise_bench [weights.rnn]

#include "../common/bench_main.hpp"

#include "timing.hpp"

#include <zevrat/audio_filter_noise_cancelling/deepfilternet/engine.hpp>
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/engine.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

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
                destination[i]
                    = m_samples[static_cast<std::size_t>(m_position + static_cast<std::int64_t>(i)) % m_samples.size()];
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
        std::string const command
            = std::string("/usr/bin/python3 ") + ZEVRAT_RNN_WEIGHTS_SCRIPT + " " + folder.string();
        if (std::system(command.c_str()) != 0)
            return {};
        return folder;
    }

    bool have_onnxruntime()
    {
        return std::filesystem::exists(std::filesystem::path(ZEVRAT_ONNXRUNTIME_NODE) / "node_modules")
            && std::system("node --version >/dev/null 2>&1") == 0;
    }

    // onnxruntime-node's milliseconds per frame for the generated network's
    // ONNX form (random.onnx, beside random.rnn), one run per frame with the
    // GRU states passed on, over the features the network-only timing uses;
    // negative when it cannot run.
    double onnxruntime_rnn_ms_per_frame(std::filesystem::path const& folder)
    {
        if (!have_onnxruntime() || !std::filesystem::exists(folder / "random.onnx"))
            return -1.0;
        std::vector<float> features(frames_per_pass * feature_count);
        for (std::size_t f = 0; f < frames_per_pass; ++f)
            for (std::size_t i = 0; i < feature_count; ++i)
                features[f * feature_count + i] = std::sin(static_cast<float>(f * 7 + i));
        std::ofstream(folder / "features.f32", std::ios::binary)
            .write(reinterpret_cast<char const*>(features.data()), static_cast<std::streamsize>(features.size() * 4));
        std::ofstream(folder / "job.json")
            << "{\"runtime\": \"" << ZEVRAT_ONNXRUNTIME_NODE << "\", \"model\": \"" << (folder / "random.onnx").string()
            << "\", \"chunk\": {\"input\": \"features\", \"dims\": [1, 1, 42], \"samples\": \""
            << (folder / "features.f32").string() << "\"}, \"state\": {"
            << "\"voice_h\": {\"from\": \"voice_h_out\", \"dims\": [1, 1, 42]}, "
            << "\"noise_h\": {\"from\": \"noise_h_out\", \"dims\": [1, 1, 43]}, "
            << "\"gain_h\": {\"from\": \"gain_h_out\", \"dims\": [1, 1, 127]}}, \"record\": \"gains\", "
            << "\"passes\": 5, \"timing\": \"" << (folder / "timing.txt").string() << "\"}";
        std::string const command
            = "node " + std::string(ZEVRAT_RUN_ORACLE) + " " + (folder / "job.json").string() + " >/dev/null";
        if (std::system(command.c_str()) != 0)
            return -1.0;
        double ms = -1.0;
        std::ifstream(folder / "timing.txt") >> ms;
        return ms;
    }

    namespace deep = zevrat::audio_filter_noise_cancelling::deepfilternet;

    constexpr char const* deep_filter_config = "[deepfilternet]\nconv_ch = 64\nconv_lookahead = 2\ndf_lookahead = 2\n"
                                               "[df]\nsr = 48000\nfft_size = 960\nhop_size = 480\nnb_erb = 32\n"
                                               "nb_df = 96\nmin_nb_erb_freqs = 2\ndf_order = 5\nnorm_tau = 1\n"
                                               "[train]\nmodel = deepfilternet3\n";

    // The networks and deepfilternet.tar.gz in `folder`; false when they
    // cannot be written.
    bool write_deep_filter(std::filesystem::path const& folder)
    {
        auto const networks = folder / "networks";
        std::string const generate
            = std::string("/usr/bin/python3 ") + ZEVRAT_DEEP_FILTER_SCRIPT + " " + networks.string();
        if (std::system(generate.c_str()) != 0)
            return false;
        std::ofstream(networks / "config.ini") << deep_filter_config;
        std::string const pack = "tar -czf " + (folder / "deepfilternet.tar.gz").string() + " -C " + networks.string()
            + " enc.onnx erb_dec.onnx df_dec.onnx config.ini";
        return std::system(pack.c_str()) == 0;
    }

    struct NetworkInput {
        char const* name;
        std::vector<std::int64_t> dims; // with the frames at `time_axis`
        std::size_t time_axis;
    };

    std::vector<std::pair<char const*, std::vector<NetworkInput>>> network_inputs()
    {
        return {
            { "enc.onnx", { { "feat_erb", { 1, 1, 1, 32 }, 2 }, { "feat_spec", { 1, 2, 1, 96 }, 2 } } },
            { "erb_dec.onnx",
                { { "emb", { 1, 1, 512 }, 1 }, { "e3", { 1, 64, 1, 8 }, 2 }, { "e2", { 1, 64, 1, 8 }, 2 },
                    { "e1", { 1, 64, 1, 16 }, 2 }, { "e0", { 1, 64, 1, 32 }, 2 } } },
            { "df_dec.onnx", { { "emb", { 1, 1, 512 }, 1 }, { "c0", { 1, 64, 1, 96 }, 2 } } },
        };
    }

    // onnxruntime-node's milliseconds per frame for the three networks over
    // `frames` frames at once, or a negative value when it cannot run.
    double onnxruntime_ms_per_frame(std::filesystem::path const& folder, std::int64_t frames)
    {
        if (!have_onnxruntime())
            return -1.0;
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        double total = 0.0;
        for (auto const& [file, inputs] : network_inputs()) {
            std::string job = std::string("{\"runtime\": \"") + ZEVRAT_ONNXRUNTIME_NODE + "\", \"model\": \""
                + (folder / "networks" / file).string() + "\", \"passes\": 5, \"timing\": \""
                + (folder / "timing.txt").string() + "\", \"outputs\": {}, \"inputs\": [";
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                auto dims = inputs[i].dims;
                dims[inputs[i].time_axis] = frames;
                std::size_t count = 1;
                std::string dims_text;
                for (auto d : dims) {
                    count *= static_cast<std::size_t>(d);
                    dims_text += (dims_text.empty() ? "" : ", ") + std::to_string(d);
                }
                std::vector<float> values(count);
                for (auto& v : values)
                    v = uniform(random);
                auto const data = folder / (std::string(inputs[i].name) + ".f32");
                std::ofstream(data, std::ios::binary)
                    .write(reinterpret_cast<char const*>(values.data()), static_cast<std::streamsize>(count * 4));
                job += std::string(i ? ", " : "") + "{\"name\": \"" + inputs[i].name + "\", \"dims\": [" + dims_text
                    + "], \"file\": \"" + data.string() + "\"}";
            }
            job += "]}";
            std::ofstream(folder / "job.json") << job;
            std::string const command
                = "node " + std::string(ZEVRAT_SEQUENCE_ORACLE) + " " + (folder / "job.json").string() + " >/dev/null";
            if (std::system(command.c_str()) != 0)
                return -1.0;
            double ms = 0.0;
            std::ifstream(folder / "timing.txt") >> ms;
            total += ms / static_cast<double>(frames);
        }
        return total;
    }

    int deep_filter_bench()
    {
        auto const stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        auto const folder
            = std::filesystem::temp_directory_path() / ("zevrat-noise-bench-dfn-" + std::to_string(stamp));
        if (!write_deep_filter(folder)) {
            std::fprintf(
                stderr, "cannot write the deep filter's networks: they need /usr/bin/python3 with ONNX and NumPy\n");
            return 1;
        }
        auto model = deep::load_model(folder / "deepfilternet.tar.gz");
        if (!model) {
            std::fprintf(stderr, "%s\n", model.error().to_string().c_str());
            return 1;
        }
        std::printf("deep filter: generated networks (nb_erb 32, nb_df 96, conv_ch 64, df_order 5, lookahead 2)\n");

        deep::DeepFilterNetEngine engine(
            folder / "deepfilternet.tar.gz", std::make_shared<deep::DeepFilterNetModelCache>());
        audio_filter::AudioBlockBuffer input(std::make_shared<Voice>());
        std::vector<float> destination(8192);
        bool failed = false;
        double const whole = zevrat::bench::best_ms(passes, [&] {
            for (std::size_t f = 0; f < frames_per_pass && !failed; ++f)
                failed = !deep::process(engine, input, 1, destination, 0.8f);
        });
        if (failed) {
            std::fprintf(stderr, "a deep filter read failed\n");
            return 1;
        }

        // The three networks on every frame, whatever the stages would pick.
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<std::vector<zevrat::onnx::Tensor>> frames;
        for (auto const& [file, inputs] : network_inputs()) {
            std::vector<zevrat::onnx::Tensor> tensors;
            for (auto const& in : inputs) {
                std::size_t count = 1;
                for (auto d : in.dims)
                    count *= static_cast<std::size_t>(d);
                std::vector<float> values(count);
                for (auto& v : values)
                    v = uniform(random);
                tensors.push_back(zevrat::onnx::Tensor::from<float>(in.dims, values));
            }
            frames.push_back(std::move(tensors));
        }
        zevrat::onnx::RunState* states[] = { &model->encoder, &model->erb_decoder, &model->df_decoder };
        double const networks = zevrat::bench::best_ms(passes, [&] {
            for (std::size_t f = 0; f < frames_per_pass && !failed; ++f)
                for (std::size_t n = 0; n < 3; ++n)
                    failed = failed || !states[n]->run(frames[n]);
        });
        if (failed) {
            std::fprintf(stderr, "a network run failed\n");
            return 1;
        }
        double const per_frame_whole = whole * 1000.0 / frames_per_pass;
        double const per_frame_networks = networks / frames_per_pass;
        std::printf("deep filter whole frame: %.1f us per frame, %.4f of its 10 ms (goal <= 0.1)\n", per_frame_whole,
            per_frame_whole / 10000.0);
        double const reference = onnxruntime_ms_per_frame(folder, 100);
        if (reference > 0)
            std::printf(
                "deep filter networks: %.1f us per frame streamed; onnxruntime-node over 100 frames at once %.1f us "
                "per frame; ratio %.2f (goal <= 1.5)\n",
                per_frame_networks * 1000.0, reference * 1000.0, per_frame_networks / reference);
        else
            std::printf("deep filter networks: %.1f us per frame streamed; onnxruntime-node not found\n",
                per_frame_networks * 1000.0);
        std::filesystem::remove_all(folder);
        return 0;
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
    std::printf(
        "%s: layers %zu/%zu/%zu/%zu, 480-sample frames of 48 kHz audio, one thread, load average %.2f %.2f %.2f\n",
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
    if (folder.empty()) {
        std::printf("onnxruntime-node comparison of the recurrent network: only with the generated network\n");
    } else {
        double const reference = onnxruntime_rnn_ms_per_frame(folder);
        if (reference > 0)
            std::printf(
                "network beside onnxruntime-node running it as an ONNX graph once per frame (states passed on): "
                "%.1f us per frame; ratio %.2f (goal <= 1.0)\n",
                reference * 1000.0, per_frame_network / (reference * 1000.0));
        else
            std::printf("onnxruntime-node comparison of the recurrent network: onnxruntime-node not found\n");
    }
    if (!folder.empty())
        std::filesystem::remove_all(folder);
    if (int const failed_deep = deep_filter_bench())
        return failed_deep;
    return sink == 12345.0f ? 2 : 0;
}
