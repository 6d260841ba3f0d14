#pragma once

// The recurrent network of the RNN engine: 42 frame features in, 22 band
// gains and a voice-activity probability out. One dense input layer, three
// GRU layers and two dense output layers, with 8-bit weights that stay 8-bit
// in memory and are widened to f32 while summed (one unit is 1/256).
//
// The weight file `nnnoiseless.rnn` is six records in the order of the
// layers below, nothing before, between or after them. Each record is a
// 3-byte header (inputs, neurons, activation) and its body:
//   dense: inputs x neurons weights (input-major), neurons biases;
//   GRU:   inputs x 3N input weights, N x 3N recurrent weights, 3N biases,
//          each 3N group being N update-gate, N reset-gate, N candidate.
// A network is a value: copying it copies its weights. Evaluation allocates
// nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t feature_count = 42;
inline constexpr std::size_t band_count = 22;

enum class Activation : std::uint8_t {
    Tanh = 0,
    Sigmoid = 1,
    Relu = 2,
};

// RNNoise's table-driven approximations: tanh(±8 and beyond) is exactly ±1,
// and NaN gives 1; sigmoid(x) = 0.5 + 0.5 tanh(x / 2).
float tanh_approx(float x);
float sigmoid_approx(float x);
float activate(Activation, float x);

struct DenseWeights {
    std::vector<std::int8_t> bias;    // neurons
    std::vector<std::int8_t> weights; // inputs x neurons; input j to neuron i at j * neurons + i
    std::size_t inputs { 0 };
    std::size_t neurons { 0 };
    Activation activation { Activation::Tanh };

    // `output` holds `neurons` values, `input` `inputs` values.
    void evaluate(std::span<float> output, std::span<float const> input) const;
};

struct GruWeights {
    std::vector<std::int8_t> bias;              // 3N
    std::vector<std::int8_t> input_weights;     // inputs x 3N
    std::vector<std::int8_t> recurrent_weights; // N x 3N
    std::size_t inputs { 0 };
    std::size_t neurons { 0 };
    Activation activation { Activation::Tanh }; // of the candidate

    // Updates `state` (N values) in place from `input` (`inputs` values).
    void evaluate(std::span<float> state, std::span<float const> input) const;
};

// The per-stream states of the three GRU layers, zero at the start.
struct RecurrentStates {
    std::vector<float> voice;
    std::vector<float> noise_estimate;
    std::vector<float> gain;
};

struct NetworkOutput {
    std::array<float, band_count> gains {};
    float voice_probability { 0.0f };
};

struct RnnNetwork {
    DenseWeights input_layer;
    GruWeights voice_gru;
    GruWeights noise_estimate_gru;
    GruWeights gain_gru;
    DenseWeights gains_layer;
    DenseWeights voice_layer;

    // None when the bytes are not a weight file of the shape above: a short
    // or long file, a count of 128 or more, an activation above 2, a layer
    // that does not take what the one before gives, or a layer of zero
    // neurons (which could not be evaluated).
    static std::optional<RnnNetwork> parse(std::span<std::uint8_t const> bytes);

    RecurrentStates initial_states() const;

    // Exactly 42 features (a programming error otherwise); updates `states`.
    NetworkOutput evaluate(RecurrentStates& states, std::span<float const> features) const;
};

}
