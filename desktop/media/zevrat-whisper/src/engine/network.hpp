#pragma once

// The log-mel front end and the forward passes of the encoder and decoder.

#include "compute.hpp"
#include "model.hpp"

#include <cstdint>
#include <vector>

namespace zevrat::whisper::engine {

inline constexpr int sample_rate = 16000;
inline constexpr int fft_size = 400; // 25 ms
inline constexpr int hop_length = 160; // 10 ms: one frame is one time unit
inline constexpr int window_frames = 3000; // 30 s

// n_mels rows of `frames` values. The samples are followed by 30 s of
// silence, so that a window starting inside the audio is always whole.
struct Mel {
    std::int64_t n_mels = 0;
    std::int64_t frames = 0;
    std::vector<float> data;
};

// Hann-windowed frames centred on every 10 ms (edges reflected), their power
// spectra through the model's filters, log10 clamped to 8 below the highest
// value, scaled to (x + 4) / 4.
Mel log_mel(Model const&, Compute&, float const* samples, std::int64_t n_samples);

// The encoder's output for the window of `window_frames` frames at `offset`:
// n_audio_ctx rows of n_audio_state.
std::vector<float> encode(Model const&, Compute&, Mel const&, std::int64_t offset);

// The decoder's working memory for one sequence: self-attention keys and
// values per layer, filled up to `n_past` positions.
struct KvCache {
    std::vector<std::vector<float>> k, v;
    std::int64_t width = 0; // values a position
    std::int64_t n_past = 0;
};

// Cross-attention keys and values of one window, per layer.
struct CrossKv {
    std::vector<std::vector<float>> k, v;
    std::int64_t frames = 0;
};

KvCache make_cache(Model const&);
// Makes `to` (a cache of the same model) hold `from`'s positions.
void copy_filled(KvCache const& from, KvCache& to);
CrossKv cross_kv(Model const&, Compute&, std::vector<float> const& audio);

// Feeds `tokens` after the cache's positions and returns the logits of the
// last one (n_vocab values).
std::vector<float> decode(Model const&, Compute&, CrossKv const&, KvCache&, std::vector<std::int32_t> const& tokens);

}
