// onnx_bench: the voice-activity model run chunk after chunk (480 samples of
// 16 kHz audio, the recurrent state carried), as milliseconds per chunk: our
// interpreter beside onnxruntime-node on the same model and audio, both on
// one thread, the best of five passes over 10 s each, with our pass's
// real-time factor (run time over audio time). The machine's load average
// is printed beside the figures.
// Usage: onnx_bench [model] (default: the model tools/install-deps.sh fetches)

#include "../common/bench_main.hpp"

#include "silero_reference.hpp"
#include "timing.hpp"

#include <zevrat/onnx/session.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace onnx_bench {

using namespace zevrat::onnx;

namespace {

    constexpr std::size_t chunk_samples = 480;
    constexpr int passes = 5;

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
    auto const samples = zevrat::bench::silero_test_signal(10 * 16000);
    std::size_t const chunks = samples.size() / chunk_samples;
    bool ok = true;
    double const ours
        = zevrat::bench::best_ms(passes, [&] { ok = ok && run_pass(*session, samples); }) / static_cast<double>(chunks);
    if (!ok)
        return 1;
    std::printf("ours:             %.4f ms per chunk, real-time factor %.4f\n", ours, ours / 30.0);
    double const reference
        = zevrat::bench::onnxruntime_silero_ms(ZEVRAT_ONNX_ORACLE, ZEVRAT_ONNXRUNTIME_NODE, model, samples, passes);
    if (reference > 0)
        std::printf("onnxruntime-node: %.4f ms per chunk (ours at %.2fx its time)\n", reference, ours / reference);
    else
        std::printf("onnxruntime-node: not run (tools/install-deps.sh installs it; node must be on the path)\n");
    return 0;
}
