#pragma once

// A whisper model as read from a ggml file: hyper-parameters, the mel filter
// bank, the vocabulary with its special tokens, and every weight of the
// encoder and decoder.
//
// Weights keep their file's precision: f32 stays f32, f16 is widened to f32
// (only the small convolution kernels come as f16 in the published files),
// and q5_1 stays in its blocks, which the matrix kernels read directly.

#include "quant.hpp"

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zevrat::whisper::engine {

struct HParams {
    std::int32_t n_vocab = 0;
    std::int32_t n_audio_ctx = 0;
    std::int32_t n_audio_state = 0;
    std::int32_t n_audio_head = 0;
    std::int32_t n_audio_layer = 0;
    std::int32_t n_text_ctx = 0;
    std::int32_t n_text_state = 0;
    std::int32_t n_text_head = 0;
    std::int32_t n_text_layer = 0;
    std::int32_t n_mels = 0;
    std::int32_t ftype = 0;
};

// A matrix of `rows` rows of `cols` values each (a ggml tensor with ne[0] =
// cols), in f32 or in q5_1 blocks; a vector is one row.
struct Weight {
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    std::vector<float> f32; // rows * cols, when not quantized
    std::vector<BlockQ5_1> q5_1; // rows * cols / 32, when quantized

    bool quantized() const { return !q5_1.empty(); }
    float const* row_f32(std::int64_t row) const { return f32.data() + row * cols; }
    BlockQ5_1 const* row_q5_1(std::int64_t row) const { return q5_1.data() + row * (cols / qk5_1); }
    // One row as f32 (the token embedding's rows are read one at a time).
    void row(std::int64_t row, float* out) const;
};

struct AttentionWeights {
    Weight query_w, query_b, key_w, value_w, value_b, out_w, out_b;
};

struct LayerNormWeights {
    Weight weight, bias;
};

struct EncoderLayer {
    LayerNormWeights attn_ln;
    AttentionWeights attn;
    LayerNormWeights mlp_ln;
    Weight mlp0_w, mlp0_b, mlp2_w, mlp2_b;
};

struct DecoderLayer {
    LayerNormWeights attn_ln;
    AttentionWeights attn;
    LayerNormWeights cross_attn_ln;
    AttentionWeights cross_attn;
    LayerNormWeights mlp_ln;
    Weight mlp0_w, mlp0_b, mlp2_w, mlp2_b;
};

struct Vocab {
    std::vector<std::string> tokens; // by id, n_vocab of them
    std::int32_t eot = 0, sot = 0, translate = 0, transcribe = 0, solm = 0, prev = 0, nosp = 0, not_ = 0, beg = 0;
    std::int32_t n_languages = 0; // language tokens are sot + 1 ... sot + n_languages

    bool is_timestamp(std::int32_t id) const { return id >= beg; }
    bool is_special(std::int32_t id) const { return id >= eot; }
};

struct Model {
    HParams hparams;
    std::int32_t filter_n_mel = 0;
    std::int32_t filter_n_fft = 0; // bins per filter: 1 + the FFT size / 2
    std::vector<float> filters; // n_mel rows of n_fft weights
    Vocab vocab;

    Weight encoder_pos, conv1_w, conv1_b, conv2_w, conv2_b;
    std::vector<EncoderLayer> encoder_layers;
    LayerNormWeights encoder_ln_post;

    Weight decoder_pos, token_embedding;
    std::vector<DecoderLayer> decoder_layers;
    LayerNormWeights decoder_ln;
};

// Reads a model from the whole file's bytes. Every count, length and offset is
// checked against the bytes that remain before it is used; a malformed,
// truncated or inconsistent file fails with a message naming what was wrong.
// The base library's result, named in full: a unit that includes the binding's
// error header first would otherwise read `Result` as the binding's, and call
// this function with a result of another layout than the one it returns.
::zevrat::Result<Model> read_model(std::span<std::uint8_t const> bytes);

// The texts given to the special tokens, which the file's vocabulary lacks.
std::string special_token_text(Vocab const&, std::int32_t id);

}
