/*
 * Turns audio samples into text-token scores in stages that the caller chains. log_mel makes one
 * spectrogram of the whole recording, encode runs the encoder over the window of it starting at a
 * given frame, and cross_kv projects that result into keys and values for each decoder layer.
 * decode then takes new tokens, appends their self-attention keys and values to a KvCache, and
 * returns scores for what follows the last one. The cache is the only state carried between decode
 * calls, so tokens must be fed in order, and copy_filled lets a second sequence continue from the
 * same prefix.
 */
#include "network.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zevrat::whisper::engine {

namespace {

    // The real DFT of a frame as a product with a cosine and sine basis; in
    // double, so that the weak bins near the clamp keep their precision.
    struct DftBasis {
        // A real signal's spectrum mirrors itself, so only these bins are distinct. log_mel also
        // steps through the model's filters by this count, so filter_n_fft must equal it.
        static constexpr int bins = fft_size / 2 + 1;
        std::vector<double> basis; // fft_size rows of 2 * bins: cos then sin
        std::vector<double> window;

        DftBasis()
            : basis(static_cast<std::size_t>(fft_size * 2 * bins))
            , window(fft_size)
        {
            for (int n = 0; n < fft_size; ++n) {
                // Periodic Hann window: it divides by fft_size, not fft_size - 1, giving 0 at n =
                // 0 and 1 at the middle.
                window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / fft_size);
                for (int k = 0; k < bins; ++k) {
                    // n * k stays below fft_size^2, so the angle is exact enough.
                    double const angle = 2.0 * std::numbers::pi * static_cast<double>((n * k) % fft_size) / fft_size;
                    // Row n holds all cosines, then all sines, so a frame times this matrix yields
                    // its real parts followed by its imaginary parts.
                    basis[static_cast<std::size_t>(n * 2 * bins + k)] = std::cos(angle);
                    basis[static_cast<std::size_t>(n * 2 * bins + bins + k)] = -std::sin(angle);
                }
            }
        }
    };

    DftBasis const& dft_basis()
    {
        // Built once, on the first call; the language makes that initialisation thread-safe, and
        // the tables are constant afterwards, so the workers share them without locking.
        static DftBasis const basis;
        return basis;
    }

    // n counts floats, not rows; callers pass rows * width.
    void add_rows(float* x, float const* y, std::int64_t n)
    {
        for (std::int64_t i = 0; i < n; ++i)
            x[i] += y[i];
    }

    // Kernel-3 convolution with padding 1 as one product: each output step
    // gathers its three input steps (im2col, channel-major then tap).
    std::vector<float> convolve(Compute& compute, std::vector<float> const& input, std::int64_t steps,
        std::int64_t channels, int stride, Weight const& w, Weight const& b)
    {
        // Stride 1 keeps the step count; stride 2 halves it, rounding up: 8 steps give 7 / 2 + 1 =
        // 4.
        std::int64_t const out_steps = (steps - 1) / stride + 1;
        // The zero fill is the padding: taps that fall outside the input are skipped below and
        // keep it.
        std::vector<float> columns(static_cast<std::size_t>(out_steps * channels * 3), 0.0f);
        compute.pool().run(out_steps, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t)
                for (int tap = 0; tap < 3; ++tap) {
                    // The middle tap sits on t * stride. With 8 steps and stride 2, t = 0 reads
                    // -1, 0, 1 (the first skipped) and t = 3 reads 5, 6, 7.
                    std::int64_t const source = t * stride + tap - 1;
                    if (source < 0 || source >= steps)
                        continue;
                    // Value c of a tap lands at c * 3 + tap, so each row of w must hold channels *
                    // 3 weights in that same order.
                    float* column = columns.data() + t * channels * 3 + tap;
                    float const* row = input.data() + source * channels;
                    for (std::int64_t c = 0; c < channels; ++c)
                        column[c * 3] = row[c];
                }
        });
        std::vector<float> out(static_cast<std::size_t>(out_steps * w.rows));
        compute.linear(columns.data(), out_steps, w, &b, out.data());
        compute.gelu(out.data(), static_cast<std::int64_t>(out.size()));
        return out;
    }

    // Attention of the queries `q` and the output projection, added to `residual`.
    void attend(Compute& compute, AttentionWeights const& attn, float const* q, std::int64_t tq, float const* k,
        float const* v, std::int64_t tk, std::int64_t width, int heads, bool causal, float* residual)
    {
        std::vector<float> mixed(static_cast<std::size_t>(tq * width));
        compute.attention(q, tq, k, v, tk, width, heads, causal, mixed.data());
        std::vector<float> out(mixed.size());
        compute.linear(mixed.data(), tq, attn.out_w, &attn.out_b, out.data());
        add_rows(residual, out.data(), tq * width);
    }

    // Computes only the queries from x; the caller supplies keys and values, so the same code
    // serves the encoder's self-attention and the decoder's cross-attention.
    void attention_block(Compute& compute, AttentionWeights const& attn, float const* x, std::int64_t tq,
        float const* k, float const* v, std::int64_t tk, std::int64_t width, int heads, bool causal, float* residual)
    {
        std::vector<float> q(static_cast<std::size_t>(tq * width));
        compute.linear(x, tq, attn.query_w, &attn.query_b, q.data());
        attend(compute, attn, q.data(), tq, k, v, tk, width, heads, causal, residual);
    }

    // A template because encoder and decoder layers are separate types that share the mlp_ln, mlp0
    // and mlp2 names.
    template<typename Layer>
    void mlp_block(Compute& compute, Layer const& layer, float* x, std::int64_t rows, std::int64_t width)
    {
        // The norm works in place, so it gets a copy; x must stay unnormalised for the result to
        // be added to it.
        std::vector<float> h(x, x + rows * width);
        compute.layer_norm(h.data(), rows, width, layer.mlp_ln);
        std::vector<float> wide(static_cast<std::size_t>(rows * 4 * width));
        compute.linear(h.data(), rows, layer.mlp0_w, &layer.mlp0_b, wide.data());
        compute.gelu(wide.data(), static_cast<std::int64_t>(wide.size()));
        compute.linear(wide.data(), rows, layer.mlp2_w, &layer.mlp2_b, h.data());
        add_rows(x, h.data(), rows * width);
    }

}

Mel log_mel(Model const& model, Compute& compute, float const* samples, std::int64_t n_samples)
{
    auto const& dft = dft_basis();
    constexpr int bins = DftBasis::bins;
    // The added silence means even empty input produces frames, so the peak search at the end has
    // values to work on.
    std::int64_t const padded = n_samples + 30 * sample_rate;
    Mel mel;
    mel.n_mels = model.filter_n_mel;
    mel.frames = padded / hop_length;
    mel.data.assign(static_cast<std::size_t>(mel.n_mels * mel.frames), 0.0f);

    // The sample at a position of the centred signal: reflected at both ends
    // of the padded signal, silence after the audio.
    auto const sample_at = [&](std::int64_t i) -> double {
        // Shifting by half a window centres frame f on sample f * hop_length. Reflection does not
        // repeat the edge sample: -1 reads 1, and with padded = 10, position 10 reads 18 - 10 = 8.
        i -= fft_size / 2;
        if (i < 0)
            i = -i;
        if (i >= padded)
            i = 2 * (padded - 1) - i;
        return i < n_samples ? samples[i] : 0.0;
    };

    constexpr std::int64_t chunk = 64;
    // Rounded up so a partial chunk is kept: 100 frames make 2 chunks, the second with 36.
    std::int64_t const chunks = (mel.frames + chunk - 1) / chunk;
    compute.pool().run(chunks, [&](std::int64_t begin, std::int64_t end) {
        // Each worker keeps its buffers between chunks and calls. Stale contents do no harm: only
        // count rows are passed on, and the product's zero beta overwrites the spectrum.
        thread_local std::vector<double> frames;
        thread_local std::vector<double> spectrum;
        frames.resize(static_cast<std::size_t>(chunk * fft_size));
        spectrum.resize(static_cast<std::size_t>(chunk * 2 * bins));
        double power[bins];
        for (std::int64_t c = begin; c < end; ++c) {
            std::int64_t const first = c * chunk;
            std::int64_t const count = std::min(chunk, mel.frames - first);
            for (std::int64_t f = 0; f < count; ++f)
                for (int n = 0; n < fft_size; ++n)
                    frames[static_cast<std::size_t>(f * fft_size + n)]
                        = sample_at((first + f) * hop_length + n) * dft.window[static_cast<std::size_t>(n)];
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(count), 2 * bins, fft_size, 1.0,
                frames.data(), fft_size, dft.basis.data(), 2 * bins, 0.0, spectrum.data(), 2 * bins);
            for (std::int64_t f = 0; f < count; ++f) {
                double const* row = spectrum.data() + f * 2 * bins;
                for (int k = 0; k < bins; ++k)
                    power[k] = row[k] * row[k] + row[bins + k] * row[bins + k];
                for (std::int64_t m = 0; m < mel.n_mels; ++m) {
                    float const* filter = model.filters.data() + m * bins;
                    double sum = 0.0;
                    for (int k = 0; k < bins; ++k)
                        sum += filter[k] * power[k];
                    // Stored band by band, with mel.frames values per band. Chunks cover separate
                    // frames, so workers never write the same element. The floor turns a silent
                    // band into -10 instead of minus infinity.
                    mel.data[static_cast<std::size_t>(m * mel.frames + first + f)]
                        = static_cast<float>(std::log10(std::max(sum, 1e-10)));
                }
            }
        }
    });
    // The peak spans the whole recording, so this has to follow the parallel pass. Values are
    // clamped to 8 below it and rescaled: a peak of 1 becomes 1.25 and its floor of -7 becomes
    // -0.75.
    float const peak = *std::max_element(mel.data.begin(), mel.data.end());
    for (float& value : mel.data)
        value = (std::max(value, peak - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

// offset counts mel frames and must not be negative, as only the upper end is tested. The result
// has n_audio_ctx rows of n_audio_state values.
std::vector<float> encode(Model const& model, Compute& compute, Mel const& mel, std::int64_t offset)
{
    auto const& hp = model.hparams;
    std::int64_t const width = hp.n_audio_state;
    // Twice the context, because the second convolution halves the steps: 3000 become 2999 / 2 + 1
    // = 1500, one per row of encoder_pos.
    std::int64_t const steps = 2 * static_cast<std::int64_t>(hp.n_audio_ctx);
    // Time-major input; frames past the spectrogram's end are silence's floor.
    std::vector<float> input(static_cast<std::size_t>(steps * mel.n_mels));
    for (std::int64_t t = 0; t < steps; ++t)
        for (std::int64_t m = 0; m < mel.n_mels; ++m) {
            std::int64_t const frame = offset + t;
            input[static_cast<std::size_t>(t * mel.n_mels + m)]
                = frame < mel.frames ? mel.data[static_cast<std::size_t>(m * mel.frames + frame)] : 0.0f;
        }
    auto x1 = convolve(compute, input, steps, mel.n_mels, 1, model.conv1_w, model.conv1_b);
    auto x = convolve(compute, x1, steps, width, 2, model.conv2_w, model.conv2_b);
    std::int64_t const rows = hp.n_audio_ctx;
    // Reads the f32 storage directly, so the position table must not be quantized.
    add_rows(x.data(), model.encoder_pos.f32.data(), rows * width);

    std::vector<float> h(x.size()), k(x.size()), v(x.size());
    for (auto const& layer : model.encoder_layers) {
        // x carries the running sum through the layers; queries, keys and values all come from
        // this normalised copy.
        h = x;
        compute.layer_norm(h.data(), rows, width, layer.attn_ln);
        compute.linear(h.data(), rows, layer.attn.key_w, nullptr, k.data());
        compute.linear(h.data(), rows, layer.attn.value_w, &layer.attn.value_b, v.data());
        attention_block(compute, layer.attn, h.data(), rows, k.data(), v.data(), rows, width, hp.n_audio_head, false,
            x.data());
        mlp_block(compute, layer, x.data(), rows, width);
    }
    compute.layer_norm(x.data(), rows, width, model.encoder_ln_post);
    return x;
}

// Allocates room for n_text_ctx rows per layer up front, since decode writes into these buffers
// without growing them.
KvCache make_cache(Model const& model)
{
    auto const& hp = model.hparams;
    KvCache cache;
    auto const size = static_cast<std::size_t>(hp.n_text_ctx) * static_cast<std::size_t>(hp.n_text_state);
    cache.k.assign(model.decoder_layers.size(), std::vector<float>(size));
    cache.v.assign(model.decoder_layers.size(), std::vector<float>(size));
    cache.width = hp.n_text_state;
    return cache;
}

// Copies only the rows in use; what lies beyond them in the target is never read before decode
// overwrites it. The target must already have buffers as large as the source's filled part, as
// from make_cache on the same model.
void copy_filled(KvCache const& from, KvCache& to)
{
    auto const filled = static_cast<std::ptrdiff_t>(from.n_past * from.width);
    for (std::size_t l = 0; l < from.k.size(); ++l) {
        std::copy(from.k[l].begin(), from.k[l].begin() + filled, to.k[l].begin());
        std::copy(from.v[l].begin(), from.v[l].begin() + filled, to.v[l].begin());
    }
    to.n_past = from.n_past;
}

// These depend on the audio alone, so one result serves every decode call for the same encoder
// output.
CrossKv cross_kv(Model const& model, Compute& compute, std::vector<float> const& audio)
{
    std::int64_t const width = model.hparams.n_text_state;
    CrossKv kv;
    kv.frames = static_cast<std::int64_t>(audio.size()) / model.hparams.n_audio_state;
    for (auto const& layer : model.decoder_layers) {
        std::vector<float> k(static_cast<std::size_t>(kv.frames * width));
        std::vector<float> v(k.size());
        compute.linear(audio.data(), kv.frames, layer.cross_attn.key_w, nullptr, k.data());
        compute.linear(audio.data(), kv.frames, layer.cross_attn.value_w, &layer.cross_attn.value_b, v.data());
        kv.k.push_back(std::move(k));
        kv.v.push_back(std::move(v));
    }
    return kv;
}

// tokens must not be empty, and n_past plus their count must stay within n_text_ctx, the capacity
// of the cache.
std::vector<float> decode(
    Model const& model, Compute& compute, CrossKv const& cross, KvCache& cache, std::vector<std::int32_t> const& tokens)
{
    auto const& hp = model.hparams;
    std::int64_t const width = hp.n_text_state;
    std::int64_t const rows = static_cast<std::int64_t>(tokens.size());
    std::int64_t const past = cache.n_past;
    std::vector<float> x(static_cast<std::size_t>(rows * width));
    for (std::int64_t r = 0; r < rows; ++r) {
        float* row = x.data() + r * width;
        model.token_embedding.row(tokens[static_cast<std::size_t>(r)], row);
        // Positions continue from the cache: with 4 tokens past, 3 new ones take positions 4, 5
        // and 6.
        add_rows(row, model.decoder_pos.row_f32(past + r), width);
    }
    std::vector<float> h(x.size());
    for (std::size_t l = 0; l < model.decoder_layers.size(); ++l) {
        auto const& layer = model.decoder_layers[l];
        h = x;
        compute.layer_norm(h.data(), rows, width, layer.attn_ln);
        float* k = cache.k[l].data();
        float* v = cache.v[l].data();
        std::vector<float> q(h.size());
        // New keys and values go straight into the cache behind the old rows, before attention
        // runs, because new tokens also attend to themselves and each other. With past = 4 and 3
        // tokens, rows 4 to 6 are written and attention reads 7.
        compute.linears(h.data(), rows,
            { { layer.attn.query_w, &layer.attn.query_b, q.data() }, { layer.attn.key_w, nullptr, k + past * width },
                { layer.attn.value_w, &layer.attn.value_b, v + past * width } });
        attend(compute, layer.attn, q.data(), rows, k, v, past + rows, width, hp.n_text_head, true, x.data());

        h = x;
        compute.layer_norm(h.data(), rows, width, layer.cross_attn_ln);
        attention_block(compute, layer.cross_attn, h.data(), rows, cross.k[l].data(), cross.v[l].data(), cross.frames,
            width, hp.n_text_head, false, x.data());
        mlp_block(compute, layer, x.data(), rows, width);
    }
    // Advanced only after the last layer, as every layer writes at the same past offset.
    cache.n_past = past + rows;
    // Only the final token's row is scored; the earlier ones matter through the cache.
    std::vector<float> last(x.end() - width, x.end());
    compute.layer_norm(last.data(), 1, width, model.decoder_ln);
    std::vector<float> logits(static_cast<std::size_t>(hp.n_vocab));
    // The token embedding doubles as the output matrix, giving one raw score per vocabulary id,
    // with no softmax applied.
    compute.linear(last.data(), 1, model.token_embedding, nullptr, logits.data());
    return logits;
}

}
