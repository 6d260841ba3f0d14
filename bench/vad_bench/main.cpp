// vad_bench: `SileroVad::detect` over 10 s of 16 kHz audio, a fresh detector
// per pass, as milliseconds per 30 ms chunk beside onnxruntime-node running
// the same model on the same audio chunk after chunk (both on one thread, the
// best of five passes each), with the pass's real-time factor (run time over
// audio time). Goal: our chunk at most 1.0x onnxruntime-node's. The
// machine's load average is printed beside the figures.
// Usage: vad_bench [model] (default: the model tools/install-deps.sh fetches)

#include "../common/bench_main.hpp"

#include "silero_reference.hpp"
#include "timing.hpp"

#include <zevrat/vad/silero.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vad_bench {

constexpr int passes = 5;
constexpr double audio_seconds = 10;

}

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace vad_bench;
    using zevrat::vad::SileroVad;
    std::filesystem::path const model = argc > 1 ? argv[1] : ZEVRAT_SILERO_MODEL;
    auto const samples = zevrat::bench::silero_test_signal(static_cast<std::size_t>(audio_seconds * 16000));
    std::size_t const chunks = samples.size() / zevrat::vad::chunk_samples;
    std::size_t spans = 0;
    bool ok = true;
    // One fresh detector per pass, made outside the timing: a pass is the
    // detection alone, from zero states as in a transcription.
    std::vector<SileroVad> detectors;
    for (int i = 0; i < passes; ++i) {
        auto created = SileroVad::create(model);
        if (!created) {
            std::fprintf(
                stderr, "%s\n(tools/install-deps.sh fetches the model)\n", created.error().to_string().c_str());
            return 1;
        }
        detectors.push_back(std::move(created).value());
    }
    int next = 0;
    double const detect_ms = zevrat::bench::best_ms(passes, [&] {
        auto result = detectors[static_cast<std::size_t>(next++)].detect(samples);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
            ok = false;
            return;
        }
        spans = result->size();
    });
    if (!ok)
        return 1;
    double load[3] = { -1, -1, -1 };
    getloadavg(load, 3);
    std::printf("%s, %.0f s of 16 kHz audio in %zu chunks of 480 samples, one thread, load average %.2f %.2f %.2f\n",
        model.filename().c_str(), audio_seconds, chunks, load[0], load[1], load[2]);
    double const ours = detect_ms / static_cast<double>(chunks);
    std::printf("ours (SileroVad::detect): %.4f ms per chunk, pass %.1f ms, real-time factor %.4f, %zu spans\n", ours,
        detect_ms, detect_ms / (audio_seconds * 1000), spans);
    double const reference
        = zevrat::bench::onnxruntime_silero_ms(ZEVRAT_ONNX_ORACLE, ZEVRAT_ONNXRUNTIME_NODE, model, samples, passes);
    if (reference > 0)
        std::printf("onnxruntime-node:         %.4f ms per chunk, real-time factor %.4f (ours at %.2fx its time)\n",
            reference, reference / 30.0, ours / reference);
    else
        std::printf("onnxruntime-node: not run (tools/install-deps.sh installs it; node must be on the path)\n");
    return 0;
}
