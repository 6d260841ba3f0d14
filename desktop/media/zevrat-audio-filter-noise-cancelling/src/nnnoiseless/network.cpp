/*
 * Parses a small recurrent network from bytes and evaluates it one feature vector at a time.
 * Parsing reads six layers in a fixed order and checks that their sizes fit together, which lets
 * evaluation use fixed stack arrays. Evaluation leaves the weights unchanged; the memory between
 * frames sits in states that the caller gets from initial_states and passes back on each call.
 * Those states are updated in place, so frames must be evaluated in signal order.
 */
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/network.hpp>

#include <zevrat/base/check.hpp>

#include <algorithm>
#include <cmath>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

namespace {

    // The scratch of one evaluation: no layer input is wider than
    // 127 + 127 + 42 values and no GRU has more than 127 neurons.
    constexpr std::size_t max_input = 384;
    constexpr std::size_t max_neurons = 128;
    // Weights and biases are signed bytes, so a stored 64 counts as 0.25. The scale is applied
    // once to a finished sum instead of to each term.
    constexpr float weights_scale = 1.0f / 256.0f;

    // tanh(k / 25) rounded to six decimals, 1 from k = 190 on: RNNoise's table.
    struct TanhTable {
        // Steps of 0.04 up to 8.0 need indices 0 to 200, hence 201 entries.
        std::array<float, 201> values {};
        TanhTable()
        {
            for (std::size_t k = 0; k < values.size(); ++k)
                values[k] = k >= 190 ? 1.0f
                                     : static_cast<float>(std::round(std::tanh(static_cast<double>(k) / 25.0) * 1e6) / 1e6);
        }
    };
    TanhTable const tanh_table;

    class Reader {
    public:
        explicit Reader(std::span<std::uint8_t const> bytes)
            : m_bytes(bytes)
        {
        }
        // Subtracting avoids the overflow that m_at + count could have. byte and take do no
        // checking of their own, so callers must ask here first; that also keeps m_at from passing
        // the size and the subtraction from wrapping.
        bool has(std::size_t count) const { return m_bytes.size() - m_at >= count; }
        std::uint8_t byte() { return m_bytes[m_at++]; }
        std::vector<std::int8_t> take(std::size_t count)
        {
            std::vector<std::int8_t> out(count);
            for (auto& value : out)
                value = static_cast<std::int8_t>(m_bytes[m_at++]);
            return out;
        }
        bool at_end() const { return m_at == m_bytes.size(); }

    private:
        std::span<std::uint8_t const> m_bytes;
        std::size_t m_at { 0 };
    };

    struct Header {
        std::size_t inputs;
        std::size_t neurons;
        Activation activation;
    };

    // Takes three bytes: input count, neuron count and activation. The limit of 127 on both counts
    // keeps every layer within the scratch arrays, and the activation is checked before it is cast
    // to the enum.
    std::optional<Header> read_header(Reader& reader)
    {
        if (!reader.has(3))
            return std::nullopt;
        auto const inputs = reader.byte();
        auto const neurons = reader.byte();
        auto const activation = reader.byte();
        if (inputs > 127 || neurons > 127 || activation > 2)
            return std::nullopt;
        return Header { inputs, neurons, static_cast<Activation>(activation) };
    }

    // The size is checked before anything is allocated. A layer with 42 inputs and 24 neurons
    // needs 42 * 24 = 1008 weights followed by 24 biases, so 1032 bytes after its header.
    std::optional<DenseWeights> read_dense(Reader& reader)
    {
        auto header = read_header(reader);
        if (!header || !reader.has(header->inputs * header->neurons + header->neurons))
            return std::nullopt;
        DenseWeights layer;
        layer.weights = reader.take(header->inputs * header->neurons);
        layer.bias = reader.take(header->neurons);
        layer.inputs = header->inputs;
        layer.neurons = header->neurons;
        layer.activation = header->activation;
        return layer;
    }

    std::optional<GruWeights> read_gru(Reader& reader)
    {
        auto header = read_header(reader);
        if (!header)
            return std::nullopt;
        // Each input has three consecutive blocks of weights, for the update gate, the reset gate
        // and the candidate, which evaluate tells apart by offset alone. With 24 neurons the width
        // is 72: update at 0, reset at 24, candidate at 48.
        auto const width = 3 * header->neurons;
        if (!reader.has(header->inputs * width + header->neurons * width + width))
            return std::nullopt;
        GruWeights layer;
        layer.input_weights = reader.take(header->inputs * width);
        layer.recurrent_weights = reader.take(header->neurons * width);
        layer.bias = reader.take(width);
        layer.inputs = header->inputs;
        layer.neurons = header->neurons;
        layer.activation = header->activation;
        return layer;
    }

}

// Takes the nearest table entry and corrects it with a second-order Taylor step, using 1 - y * y
// as the derivative. For x = 1.01, k is 25, the table gives 0.761594, the remainder is 0.01 and
// the result is about 0.765762.
float tanh_approx(float x)
{
    // Written as negated tests so that NaN gives 1.
    if (!(x < 8.0f))
        return 1.0f;
    if (!(x > -8.0f))
        return -1.0f;
    float sign = 1.0f;
    if (x < 0.0f) {
        x = -x;
        sign = -1.0f;
    }
    // Rounds to the nearest step. The tests above keep x below 8, so k is at most 200, the last
    // index of the table.
    auto const k = static_cast<int>(std::floor(0.5f + 25.0f * x));
    x -= 0.04f * static_cast<float>(k);
    float y = tanh_table.values[static_cast<std::size_t>(k)];
    float const dy = 1.0f - y * y;
    y = y + x * dy * (1.0f - y * x);
    return sign * y;
}

// Uses the identity sigmoid(x) = (1 + tanh(x / 2)) / 2, so both functions share one table and an
// input of 0 gives 0.5.
float sigmoid_approx(float x) { return 0.5f + 0.5f * tanh_approx(0.5f * x); }

float activate(Activation activation, float x)
{
    switch (activation) {
    case Activation::Tanh:
        return tanh_approx(x);
    case Activation::Sigmoid:
        return sigmoid_approx(x);
    case Activation::Relu:
        return x > 0.0f ? x : 0.0f;
    }
    return x;
}

void DenseWeights::evaluate(std::span<float> output, std::span<float const> input) const
{
    ZV_CHECK(output.size() == neurons && input.size() == inputs && neurons > 0 && neurons <= max_neurons);
    std::array<float, max_neurons> sum;
    for (std::size_t i = 0; i < neurons; ++i)
        sum[i] = static_cast<float>(bias[i]);
    // One input's weights at a time: contiguous, so the inner loop vectorises.
    for (std::size_t j = 0; j < inputs; ++j) {
        std::int8_t const* w = weights.data() + j * neurons;
        float const x = input[j];
        for (std::size_t i = 0; i < neurons; ++i)
            sum[i] += static_cast<float>(w[i]) * x;
    }
    for (std::size_t i = 0; i < neurons; ++i)
        output[i] = activate(activation, sum[i] * weights_scale);
}

// Replaces the state with that of the next time step. Gates are computed first from the old state,
// then the candidate from the old state scaled by the reset gate, and only then is the state
// overwritten.
void GruWeights::evaluate(std::span<float> state, std::span<float const> input) const
{
    std::size_t const n = neurons;
    std::size_t const width = 3 * n;
    ZV_CHECK(state.size() == n && input.size() == inputs && n > 0 && n <= max_neurons);
    // Per neuron, in this order: the bias, the input terms, the recurrent
    // terms (over the state for the gates, over reset x state for the
    // candidate).
    std::array<float, 3 * max_neurons> sum;
    for (std::size_t i = 0; i < width; ++i)
        sum[i] = static_cast<float>(bias[i]);
    for (std::size_t j = 0; j < inputs; ++j) {
        std::int8_t const* w = input_weights.data() + j * width;
        float const x = input[j];
        for (std::size_t i = 0; i < width; ++i)
            sum[i] += static_cast<float>(w[i]) * x;
    }
    for (std::size_t j = 0; j < n; ++j) {
        std::int8_t const* u = recurrent_weights.data() + j * width;
        float const h = state[j];
        // Stops after the two gate blocks, because the candidate's recurrent terms need reset
        // values that exist only once these sums are complete.
        for (std::size_t i = 0; i < 2 * n; ++i)
            sum[i] += static_cast<float>(u[i]) * h;
    }
    std::array<float, max_neurons> update;
    std::array<float, max_neurons> reset;
    for (std::size_t i = 0; i < n; ++i) {
        update[i] = sigmoid_approx(sum[i] * weights_scale);
        reset[i] = sigmoid_approx(sum[n + i] * weights_scale);
    }
    for (std::size_t j = 0; j < n; ++j) {
        // Skips the update and reset blocks of this row to reach the candidate's weights.
        std::int8_t const* u = recurrent_weights.data() + j * width + 2 * n;
        float const rh = reset[j] * state[j];
        for (std::size_t i = 0; i < n; ++i)
            sum[2 * n + i] += static_cast<float>(u[i]) * rh;
    }
    // All at once: the candidate above read the old state.
    for (std::size_t i = 0; i < n; ++i) {
        float const candidate = activate(activation, sum[2 * n + i] * weights_scale);
        // An update gate near 1 keeps the old state and one near 0 takes the candidate. With
        // update 0.75, state 0.4 and candidate 0.8 the new state is 0.3 + 0.2 = 0.5.
        state[i] = update[i] * state[i] + (1.0f - update[i]) * candidate;
    }
}

// The bytes carry no offsets, so each layer's position follows from the sizes of those before it
// and the reading order is part of the format. Bytes left over after the last layer make the whole
// input invalid.
std::optional<RnnNetwork> RnnNetwork::parse(std::span<std::uint8_t const> bytes)
{
    Reader reader(bytes);
    auto input_layer = read_dense(reader);
    if (!input_layer)
        return std::nullopt;
    auto voice_gru = read_gru(reader);
    if (!voice_gru)
        return std::nullopt;
    auto noise_estimate_gru = read_gru(reader);
    if (!noise_estimate_gru)
        return std::nullopt;
    auto gain_gru = read_gru(reader);
    if (!gain_gru)
        return std::nullopt;
    auto gains_layer = read_dense(reader);
    if (!gains_layer)
        return std::nullopt;
    auto voice_layer = read_dense(reader);
    if (!voice_layer || !reader.at_end())
        return std::nullopt;

    // These sums mirror the concatenations in evaluate and must change along with them. The widest
    // possible input, 127 + 127 + 42 = 296 values, fits max_input. The single voice neuron is what
    // allows evaluate to pass one float as that layer's output.
    bool const shaped = input_layer->inputs == feature_count && gains_layer->neurons == band_count
        && voice_layer->neurons == 1 && voice_gru->inputs == input_layer->neurons
        && voice_layer->inputs == voice_gru->neurons
        && noise_estimate_gru->inputs == input_layer->neurons + voice_gru->neurons + feature_count
        && gain_gru->inputs == noise_estimate_gru->neurons + voice_gru->neurons + feature_count
        && gains_layer->inputs == gain_gru->neurons;
    // A layer without neurons has nothing to evaluate; refused here so that
    // no frame can fail later.
    bool const populated = input_layer->neurons > 0 && voice_gru->neurons > 0 && noise_estimate_gru->neurons > 0
        && gain_gru->neurons > 0;
    if (!shaped || !populated)
        return std::nullopt;
    return RnnNetwork { std::move(*input_layer), std::move(*voice_gru), std::move(*noise_estimate_gru),
        std::move(*gain_gru), std::move(*gains_layer), std::move(*voice_layer) };
}

// The sizes come from this network's layers; states made for a network of other sizes fail the
// size check in GruWeights::evaluate.
RecurrentStates RnnNetwork::initial_states() const
{
    return RecurrentStates { std::vector<float>(voice_gru.neurons, 0.0f),
        std::vector<float>(noise_estimate_gru.neurons, 0.0f), std::vector<float>(gain_gru.neurons, 0.0f) };
}

NetworkOutput RnnNetwork::evaluate(RecurrentStates& states, std::span<float const> features) const
{
    ZV_CHECK(features.size() == feature_count);
    std::array<float, max_input> first;
    std::array<float, max_input> second;
    NetworkOutput out;

    std::size_t const dense = input_layer.neurons;
    input_layer.evaluate(std::span(first.data(), dense), features);
    // Must run before the voice state is copied below, since the later layers take this frame's
    // voice state and not the previous one.
    voice_gru.evaluate(states.voice, std::span<float const>(first.data(), dense));
    voice_layer.evaluate(std::span(&out.voice_probability, 1), states.voice);

    // [dense output, voice state, features] for the noise estimate.
    std::size_t at = dense;
    // The dense output still occupies the front of the array, so the other two parts are appended
    // behind it.
    std::ranges::copy(states.voice, first.begin() + static_cast<std::ptrdiff_t>(at));
    at += states.voice.size();
    std::ranges::copy(features, first.begin() + static_cast<std::ptrdiff_t>(at));
    at += features.size();
    noise_estimate_gru.evaluate(states.noise_estimate, std::span<float const>(first.data(), at));

    // [voice state, noise state, features] for the gains.
    at = 0;
    std::ranges::copy(states.voice, second.begin());
    at += states.voice.size();
    // This is the noise state as just updated for the current frame, so the two GRU calls cannot
    // be swapped.
    std::ranges::copy(states.noise_estimate, second.begin() + static_cast<std::ptrdiff_t>(at));
    at += states.noise_estimate.size();
    std::ranges::copy(features, second.begin() + static_cast<std::ptrdiff_t>(at));
    at += features.size();
    gain_gru.evaluate(states.gain, std::span<float const>(second.data(), at));

    gains_layer.evaluate(out.gains, states.gain);
    return out;
}

}
