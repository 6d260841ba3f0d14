// onnx_bench: the voice-activity model run chunk after chunk (480 samples of
// 16 kHz audio, the recurrent state carried), as milliseconds per chunk: our
// interpreter beside onnxruntime-node on the same model and audio, both on
// one thread, the best of five passes over 10 s each, with our pass's
// real-time factor (run time over audio time). The machine's load average
// is printed beside the figures.
// Usage: onnx_bench [model] (default: the model tools/install-deps.sh fetches)

#include "../common/bench_main.hpp"

#include "timing.hpp"

#include <zevrat/onnx/session.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace onnx_bench {

using namespace zevrat::onnx;

namespace {

    constexpr std::size_t chunk_samples = 480;
    constexpr int passes = 5;

    std::vector<float> audio(std::size_t samples)
    {
        std::vector<float> values(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            double const t = static_cast<double>(i) / 16000.0;
            values[i] = static_cast<float>(
                0.3 * std::sin(2 * 3.14159265 * 180 * t) * (0.5 + 0.5 * std::sin(2 * 3.14159265 * 3 * t))
                + 0.02 * std::sin(2 * 3.14159265 * 3100 * t));
        }
        return values;
    }

    bool run_pass(Session& session, std::vector<float> const& samples)
    {
        Tensor h = Tensor::zeros(ElementType::Float, { 2, 1, 64 });
        Tensor c = Tensor::zeros(ElementType::Float, { 2, 1, 64 });
        std::vector<std::string> const wanted { "output", "hn", "cn" };
        for (std::size_t start = 0; start + chunk_samples <= samples.size(); start += chunk_samples) {
            std::vector<NamedTensor> const inputs {
                { "input",
                    Tensor::from<float>({ 1, static_cast<std::int64_t>(chunk_samples) },
                        std::span<float const>(samples.data() + start, chunk_samples)) },
                { "sr", Tensor::from<std::int64_t>({ 1 }, { 16000 }) },
                { "h", h },
                { "c", c },
            };
            auto result = session.run(inputs, wanted);
            if (!result) {
                std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
                return false;
            }
            h = (*result)[1];
            c = (*result)[2];
        }
        return true;
    }

    // onnxruntime-node's milliseconds per chunk, or a negative number when it
    // is not installed.
    double reference_ms(std::filesystem::path const& model, std::vector<float> const& samples)
    {
        std::filesystem::path const runtime = ZEVRAT_ONNXRUNTIME_NODE;
        if (!std::filesystem::exists(runtime / "node_modules" / "onnxruntime-node"))
            return -1;
        auto const folder = std::filesystem::temp_directory_path() / ("onnx_bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        {
            std::ofstream raw(folder / "audio.f32", std::ios::binary);
            raw.write(reinterpret_cast<char const*>(samples.data()),
                static_cast<std::streamsize>(samples.size() * sizeof(float)));
            std::ofstream job(folder / "job.json");
            job << "{ \"runtime\": \"" << runtime.string() << "\", \"model\": \"" << model.string()
                << "\", \"passes\": " << passes << ", \"timing\": \"" << (folder / "timing.txt").string() << "\",\n"
                << "  \"chunk\": { \"input\": \"input\", \"dims\": [1, 480], \"samples\": \""
                << (folder / "audio.f32").string() << "\" },\n"
                << "  \"constants\": { \"sr\": { \"type\": \"int64\", \"dims\": [1], \"values\": [16000] } },\n"
                << "  \"state\": { \"h\": { \"from\": \"hn\", \"dims\": [2, 1, 64] }, \"c\": { \"from\": \"cn\", "
                   "\"dims\": [2, 1, 64] } },\n"
                << "  \"record\": \"output\" }\n";
        }
        std::string const command
            = std::string("node ") + ZEVRAT_ONNX_ORACLE + " " + (folder / "job.json").string() + " >/dev/null";
        double ms = -1;
        if (std::system(command.c_str()) == 0) {
            std::ifstream timing(folder / "timing.txt");
            timing >> ms;
        }
        std::filesystem::remove_all(folder);
        return ms;
    }

}

}

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace onnx_bench;
    std::filesystem::path const model = argc > 1 ? argv[1] : ZEVRAT_SILERO_MODEL;
    auto session = Session::create(model);
    if (!session) {
        std::fprintf(stderr, "%s\n(tools/install-deps.sh fetches the model)\n", session.error().to_string().c_str());
        return 1;
    }
    double load[3] = { -1, -1, -1 };
    getloadavg(load, 3);
    std::printf("%s, %zu-sample chunks of 16 kHz audio, one thread, load average %.2f %.2f %.2f\n",
        model.filename().c_str(), chunk_samples, load[0], load[1], load[2]);
    auto const samples = audio(10 * 16000);
    std::size_t const chunks = samples.size() / chunk_samples;
    bool ok = true;
    double const ours
        = zevrat::bench::best_ms(passes, [&] { ok = ok && run_pass(*session, samples); }) / static_cast<double>(chunks);
    if (!ok)
        return 1;
    std::printf("ours:             %.4f ms per chunk, real-time factor %.4f\n", ours, ours / 30.0);
    double const reference = reference_ms(model, samples);
    if (reference > 0)
        std::printf("onnxruntime-node: %.4f ms per chunk (ours at %.2fx its time)\n", reference, ours / reference);
    else
        std::printf("onnxruntime-node: not run (tools/install-deps.sh installs it; node must be on the path)\n");
    return 0;
}
