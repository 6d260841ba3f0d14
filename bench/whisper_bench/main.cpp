// whisper_bench: a random model with the small model's shapes (12 + 12
// layers, 768 wide, 12 heads, 51865 tokens), built in memory in f32 and in
// q5_1, run through:
// - the log-mel front end over 30 s;
// - the encoder over one 30 s window, as GFLOP/s beside OpenBLAS's sgemm on
//   the encoder's matrix sizes measured in the same run;
// - 50 decoder steps after the prompt, as milliseconds and GFLOP/s per step;
// and the real-time factor of a 30 s window: mel + encoder + 100 decoder
// steps (about the tokens of 30 s of speech) over 30 s. Then, when Python
// with NumPy and whisper.cpp's Node binding are installed, one q5_1 file with
// the same encoder written by the engine's reference script, its encoder
// timed in ours and in whisper.cpp (its own encoder benchmark) with the same
// thread count, and the ratio of the two.
// The machine's load average is printed beside the figures.
// Usage: whisper_bench [threads] [f32|q5_1] (default: every processor, both)

#include "../common/bench_main.hpp"

#include "engine/compute.hpp"
#include "engine/network.hpp"

#include "timing.hpp"

#include "engine/model.hpp"

#include <cblas.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace whisper_bench {

using namespace zevrat::whisper::engine;

namespace {

constexpr int width = 768;
constexpr int layers = 12;
constexpr int heads = 12;
constexpr int vocab = 51865;
constexpr int audio_ctx = 1500;
constexpr int text_ctx = 448;

std::mt19937 random_engine(1);

Weight random_weight(std::int64_t rows, std::int64_t cols, bool quantized, float scale = 0.0f)
{
    std::normal_distribution<float> normal(0.0f, scale > 0 ? scale : 1.0f / std::sqrt(static_cast<float>(cols)));
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    for (auto& v : values)
        v = normal(random_engine);
    Weight w;
    w.rows = rows;
    w.cols = cols;
    if (quantized && cols % qk5_1 == 0 && rows > 1) {
        w.q5_1.resize(values.size() / qk5_1);
        quantize_q5_1(values.data(), w.q5_1.data(), static_cast<std::int64_t>(values.size()));
    } else {
        w.f32 = std::move(values);
    }
    return w;
}

LayerNormWeights norm()
{
    LayerNormWeights n;
    n.weight = random_weight(1, width, false, 0.1f);
    for (auto& v : n.weight.f32)
        v += 1.0f;
    n.bias = random_weight(1, width, false, 0.1f);
    return n;
}

AttentionWeights attention(bool q)
{
    return { random_weight(width, width, q), random_weight(1, width, false, 0.1f), random_weight(width, width, q),
        random_weight(width, width, q), random_weight(1, width, false, 0.1f), random_weight(width, width, q),
        random_weight(1, width, false, 0.1f) };
}

template<typename Layer> void mlp(Layer& layer, bool q)
{
    layer.mlp_ln = norm();
    layer.mlp0_w = random_weight(4 * width, width, q);
    layer.mlp0_b = random_weight(1, 4 * width, false, 0.1f);
    layer.mlp2_w = random_weight(width, 4 * width, q);
    layer.mlp2_b = random_weight(1, width, false, 0.1f);
}

Model make_model(bool q)
{
    Model m;
    m.hparams = { vocab, audio_ctx, width, heads, layers, text_ctx, width, heads, layers, 80, q ? 9 : 0 };
    m.filter_n_mel = 80;
    m.filter_n_fft = 201;
    m.filters.resize(80 * 201);
    for (std::size_t i = 0; i < m.filters.size(); ++i)
        m.filters[i] = (i % 201) / 3 == i / 201 ? 0.01f : 0.0f;
    m.vocab.tokens.resize(vocab);
    m.vocab.eot = 50257;
    m.vocab.sot = 50258;
    m.vocab.n_languages = 99;
    m.vocab.transcribe = 50359;
    m.vocab.beg = 50364;
    m.encoder_pos = random_weight(audio_ctx, width, false, 0.5f);
    m.conv1_w = random_weight(width, 80 * 3, false);
    m.conv1_b = random_weight(1, width, false, 0.1f);
    m.conv2_w = random_weight(width, width * 3, false);
    m.conv2_b = random_weight(1, width, false, 0.1f);
    m.encoder_layers.resize(layers);
    for (auto& layer : m.encoder_layers) {
        layer.attn_ln = norm();
        layer.attn = attention(q);
        mlp(layer, q);
    }
    m.encoder_ln_post = norm();
    m.decoder_pos = random_weight(text_ctx, width, false, 0.5f);
    m.token_embedding = random_weight(vocab, width, q, 1.0f);
    m.decoder_layers.resize(layers);
    for (auto& layer : m.decoder_layers) {
        layer.attn_ln = norm();
        layer.attn = attention(q);
        layer.cross_attn_ln = norm();
        layer.cross_attn = attention(q);
        mlp(layer, q);
    }
    m.decoder_ln = norm();
    return m;
}

double encoder_flops()
{
    double const t = audio_ctx;
    double f = 2.0 * 2 * t * 240 * width + 2.0 * t * 3 * width * width; // the two convolutions
    f += layers * (2.0 * t * width * width * 4 + 2.0 * t * width * 4 * width * 2 + 2.0 * t * t * width * 2);
    return f;
}

double decoder_step_flops(int position)
{
    double f = layers * (2.0 * width * width * 8 + 2.0 * width * 4 * width * 2 + 2.0 * 2 * width * (position + audio_ctx));
    return f + 2.0 * vocab * width;
}

double sgemm_gflops(int threads)
{
    openblas_set_num_threads(threads);
    struct Shape {
        int m, n, k;
    };
    Shape const shapes[] = { { audio_ctx, width, width }, { audio_ctx, 4 * width, width }, { audio_ctx, width, 4 * width } };
    double flops = 0, ms = 0;
    for (auto const& s : shapes) {
        std::vector<float> a(static_cast<std::size_t>(s.m) * s.k, 0.5f), b(static_cast<std::size_t>(s.n) * s.k, 0.25f),
            c(static_cast<std::size_t>(s.m) * s.n);
        ms += zevrat::bench::best_ms(5, [&] {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f,
                c.data(), s.n);
        });
        flops += 2.0 * s.m * s.n * s.k;
    }
    return flops / (ms * 1e6);
}

}

// The reference script's q5_1 file of the small model's encoder shapes (one
// decoder layer: whisper.cpp's benchmark also runs thousands of decoder
// tokens, which the encoder's figure does not need), made in a fresh folder:
// its path, or nothing when the script cannot run.
std::string write_small_model()
{
    char folder[] = "/tmp/zevrat-whisper-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return {};
    std::string const path = std::string(folder) + "/small-q5_1.bin";
    std::string const command = std::string("/usr/bin/python3 ") + ZEVRAT_WHISPER_REFERENCE_SCRIPT
        + " make-model --type q5_1 --width " + std::to_string(width) + " --heads " + std::to_string(heads)
        + " --layers " + std::to_string(layers) + " --text-layers 1 --out " + path + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// whisper.cpp's encoder milliseconds on `path`, or a negative number.
double whisper_cpp_encoder_ms(std::string const& path, int threads)
{
    // Bounded: on a loaded machine whisper.cpp's benchmark (its decoder runs
    // too) can take many minutes.
    std::string const command = std::string("timeout 900 node ") + ZEVRAT_WHISPER_CPP_SCRIPT + " " + ZEVRAT_WHISPER_NODE
        + " bench " + path + " " + std::to_string(threads) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    double ms = -1;
    if (std::fscanf(pipe, "encode_ms %lf", &ms) != 1)
        ms = -1;
    ::pclose(pipe);
    return ms;
}

void compare_with_whisper_cpp(int threads)
{
    std::printf("\nthe reference script's q5_1 file, ours beside whisper.cpp\n");
    if (!std::filesystem::exists(std::filesystem::path(ZEVRAT_WHISPER_NODE) / "node_modules/@fugood/whisper.node")) {
        std::printf("  whisper.cpp's Node binding is not installed (tools/install-deps.sh)\n");
        return;
    }
    auto const path = write_small_model();
    if (path.empty()) {
        std::printf("  the reference script could not write the file (Python 3 with NumPy)\n");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto model = read_model(bytes);
    if (model.is_error()) {
        std::printf("  our reader refused the file: %s\n", model.error().to_string().c_str());
        return;
    }
    std::vector<float> samples(30 * 16000, 0.0f);
    Compute compute(threads);
    Mel mel = log_mel(model.value(), compute, samples.data(), static_cast<std::int64_t>(samples.size()));
    std::vector<float> audio;
    double const ours = zevrat::bench::best_ms(2, [&] { audio = encode(model.value(), compute, mel, 0); });
    double const theirs = whisper_cpp_encoder_ms(path, threads);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    std::printf("  encoder, one window: ours %.1f ms", ours);
    if (theirs < 0) {
        std::printf(", whisper.cpp did not finish within 15 minutes\n");
        return;
    }
    std::printf(", whisper.cpp %.1f ms, ours / whisper.cpp %.2fx\n", theirs, ours / theirs);
}

} // namespace whisper_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace whisper_bench;
    int const threads = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    double const sgemm = sgemm_gflops(threads);
    // Other work on the machine takes processors from the pool: the figures
    // mean little without it.
    double load[3] = { -1, -1, -1 };
    getloadavg(load, 3);
    std::printf("threads %d, load average %.2f %.2f %.2f\nsgemm on the encoder's sizes: %.1f GFLOP/s\n", threads,
        load[0], load[1], load[2], sgemm);

    std::vector<float> samples(30 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)) * std::sin(1e-4 * static_cast<double>(i)));

    std::string const only = argc > 2 ? argv[2] : "";
    for (bool const quantized : { false, true }) {
        if ((quantized && only == "f32") || (!quantized && only == "q5_1"))
            continue;
        Model const model = make_model(quantized);
        Compute compute(threads);
        Mel mel;
        double const mel_ms = zevrat::bench::best_ms(2, [&] { mel = log_mel(model, compute, samples.data(), static_cast<std::int64_t>(samples.size())); });
        std::vector<float> audio;
        double const encoder_ms = zevrat::bench::best_ms(2, [&] { audio = encode(model, compute, mel, 0); });
        CrossKv cross;
        double const cross_ms = zevrat::bench::best_ms(1, [&] { cross = cross_kv(model, compute, audio); });
        KvCache cache = make_cache(model);
        (void)decode(model, compute, cross, cache, { model.vocab.sot, model.vocab.sot + 1, model.vocab.transcribe });
        double step_flops = 0;
        double const steps_ms = zevrat::bench::best_ms(1, [&] {
            for (int step = 0; step < 50; ++step) {
                step_flops += decoder_step_flops(3 + step);
                (void)decode(model, compute, cross, cache, { 1000 + step });
            }
        });
        double const step_ms = steps_ms / 50;
        double const window_s = (mel_ms + encoder_ms + cross_ms + 100 * step_ms) / 1000.0;
        std::printf("\n%s weights\n", quantized ? "q5_1" : "f32");
        std::printf("  log-mel of 30 s: %.1f ms\n", mel_ms);
        std::printf("  encoder, one window: %.1f ms, %.1f GFLOP/s (%.0f %% of sgemm)\n", encoder_ms,
            encoder_flops() / (encoder_ms * 1e6), 100.0 * encoder_flops() / (encoder_ms * 1e6) / sgemm);
        std::printf("  cross-attention keys and values: %.1f ms\n", cross_ms);
        std::printf("  decoder: 50 steps %.1f ms, %.2f ms a step, %.1f GFLOP/s\n", steps_ms, step_ms,
            step_flops / (steps_ms * 1e6));
        std::printf("  30 s window with 100 tokens: %.2f s, real-time factor %.3f\n", window_s, window_s / 30.0);
    }
    if (only != "f32")
        compare_with_whisper_cpp(threads);
    return 0;
}
