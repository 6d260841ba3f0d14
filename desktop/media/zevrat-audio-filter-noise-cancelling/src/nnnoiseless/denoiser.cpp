/*
 * Reduces noise frame by frame, scaling frequency bands with gains from a neural network.
 * process_frame high-passes the input into m_pitch_buffer, and analyse_frame turns the newest
 * window and the one a pitch period earlier into spectra and features. Unless the frame is nearly
 * silent, the network maps the features to gains, enhance_harmonics strengthens the periodic part
 * and the smoothed gains are applied. An inverse transform with overlap-add gives the output.
 * Filter, ring, gains and overlap carry over, so frames must be passed in order.
 */
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/denoiser.hpp>

#include <zevrat/base/check.hpp>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

namespace {

    // Band edges in units of 4 bins (200 Hz); the last is 20 kHz.
    constexpr std::array<std::size_t, band_count> band_edges { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 34,
        40, 48, 60, 78, 100 };

    // Computed once per process, read only afterwards.
    struct SharedTables {
        std::array<float, window_size> window {};
        // The row is the input band, the column the output coefficient.
        std::array<float, band_count * band_count> dct {};
        float scale { 0.0f };

        SharedTables()
        {
            double const half_pi = std::numbers::pi / 2.0;
            for (std::size_t i = 0; i < frame_size; ++i) {
                double const s = std::sin(half_pi * (static_cast<double>(i) + 0.5) / static_cast<double>(frame_size));
                auto const w = static_cast<float>(std::sin(half_pi * s * s));
                window[i] = w;
                window[window_size - 1 - i] = w;
            }
            for (std::size_t i = 0; i < band_count; ++i)
                for (std::size_t j = 0; j < band_count; ++j) {
                    auto value = static_cast<float>(std::cos((static_cast<double>(i) + 0.5) * static_cast<double>(j)
                        * std::numbers::pi / static_cast<double>(band_count)));
                    // Together with the factor in dct22, the square root of 2 / 22, this makes the
                    // transform orthonormal: 22 ones give about 4.69, the square root of 22, in
                    // coefficient 0 and about 0 elsewhere.
                    if (j == 0)
                        value *= 0.70710677f;
                    dct[i * band_count + j] = value;
                }
            float sum = 0.0f;
            for (float w : window)
                sum += w * w;
            scale = 1.0f / sum;
        }
    };

    SharedTables const& tables()
    {
        static SharedTables const shared;
        return shared;
    }

    // Calls `f(k, frac, band)` for every bin of every band interval.
    template<typename F> void for_each_band_bin(F&& f)
    {
        // Neighbouring bands overlap as triangles, with frac the share of the upper one. Between
        // edges 8 and 10 lie bins 32 to 39, with frac 0 to 7/8. Bins from 400 up are not visited.
        for (std::size_t i = 0; i + 1 < band_count; ++i) {
            std::size_t const size = 4 * (band_edges[i + 1] - band_edges[i]);
            for (std::size_t j = 0; j < size; ++j)
                f(4 * band_edges[i] + j, static_cast<float>(j) / static_cast<float>(size), i);
        }
    }

}

// Has no destructor, so RealTransform's own must free both transforms.
struct RealTransform::Context {
    AVTXContext* forward { nullptr };
    av_tx_fn forward_fn { nullptr };
    AVTXContext* inverse { nullptr };
    av_tx_fn inverse_fn { nullptr };
    Spectrum inverse_input {};
};

RealTransform::RealTransform()
    : m_context(std::make_unique<Context>())
{
    float const unit = 1.0f;
    // Only allocation can fail here; like any failed allocation it ends the
    // process.
    ZV_CHECK(av_tx_init(&m_context->forward, &m_context->forward_fn, AV_TX_FLOAT_RDFT, 0, window_size, &unit,
                 AV_TX_UNALIGNED)
        == 0);
    ZV_CHECK(av_tx_init(&m_context->inverse, &m_context->inverse_fn, AV_TX_FLOAT_RDFT, 1, window_size, &unit,
                 AV_TX_UNALIGNED)
        == 0);
}

RealTransform::~RealTransform()
{
    av_tx_uninit(&m_context->forward);
    av_tx_uninit(&m_context->inverse);
}

void RealTransform::forward(std::span<float const, window_size> input, Spectrum& output)
{
    // av_tx takes a non-const input; the forward real transform does not
    // write to it.
    m_context->forward_fn(m_context->forward, output.data(), const_cast<float*>(input.data()), sizeof(float));
}

void RealTransform::inverse(Spectrum const& input, std::span<float, window_size> output)
{
    // The inverse transform may overwrite its input, so it gets a copy and the caller's spectrum
    // stays intact.
    m_context->inverse_input = input;
    m_context->inverse_fn(
        m_context->inverse, output.data(), m_context->inverse_input.data(), sizeof(std::complex<float>));
}

std::array<float, band_count> band_correlation(Spectrum const& a, Spectrum const& b)
{
    std::array<float, band_count> s {};
    for_each_band_bin([&](std::size_t k, float frac, std::size_t i) {
        float const t = a[k].real() * b[k].real() + a[k].imag() * b[k].imag();
        s[i] += (1.0f - frac) * t;
        s[i + 1] += frac * t;
    });
    // The first and last band have a neighbour on one side only and collect half a triangle;
    // doubling makes up for it.
    s[0] *= 2.0f;
    s[band_count - 1] *= 2.0f;
    return s;
}

std::array<float, band_count> band_energy(Spectrum const& a) { return band_correlation(a, a); }

// Interpolates linearly between band values. Bins from 400 up stay 0, so multiplying a spectrum by
// the result silences them.
std::array<float, bin_count> spread_bands(std::array<float, band_count> const& bands)
{
    std::array<float, bin_count> out {};
    for_each_band_bin(
        [&](std::size_t k, float frac, std::size_t i) { out[k] = (1.0f - frac) * bands[i] + frac * bands[i + 1]; });
    return out;
}

std::array<float, band_count> dct22(std::array<float, band_count> const& values)
{
    auto const& d = tables().dct;
    std::array<float, band_count> out {};
    for (std::size_t i = 0; i < band_count; ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < band_count; ++j)
            sum += values[j] * d[j * band_count + i];
        out[i] = static_cast<float>(static_cast<double>(sum) * 0.30151134457776363);
    }
    return out;
}

RnnDenoiser::RnnDenoiser(RnnNetwork network)
    : m_network(std::move(network))
    , m_states(m_network.initial_states())
{
    // Builds the shared tables now if no one has yet, so the first frame does not have to.
    tables();
}

// Returns true for a nearly silent frame, whose features are zeroed and which leaves m_ring
// untouched; m_x is valid either way.
bool RnnDenoiser::analyse_frame()
{
    auto const& t = tables();
    auto transform = [&](std::size_t from, Spectrum& spectrum) {
        for (std::size_t k = 0; k < window_size; ++k)
            m_scratch[k] = t.window[k] * m_pitch_buffer[from + k];
        m_transform.forward(m_scratch, spectrum);
        for (auto& bin : spectrum)
            bin *= t.scale;
    };

    transform(pitch_buffer_size - window_size, m_x);
    m_ex = band_energy(m_x);

    auto const period = m_pitch.find_period(m_pitch_buffer);
    // The period must not exceed pitch_buffer_size - window_size, or the unsigned start index
    // wraps.
    transform(pitch_buffer_size - window_size - period, m_p);
    m_ep = band_energy(m_p);
    m_exp = band_correlation(m_x, m_p);
    for (std::size_t i = 0; i < band_count; ++i)
        m_exp[i] = m_exp[i] / std::sqrt(0.001f + m_ex[i] * m_ep[i]);

    auto const pitch_dct = dct22(m_exp);
    for (std::size_t i = 0; i < 6; ++i)
        m_features[34 + i] = pitch_dct[i];
    m_features[34] -= 1.3f;
    m_features[35] -= 0.9f;
    m_features[40] = 0.01f * (static_cast<float>(period) - 300.0f);

    std::array<float, band_count> ly {};
    float log_max = -2.0f;
    float follow = -2.0f;
    float energy = 0.0f;
    for (std::size_t i = 0; i < band_count; ++i) {
        // Limits how steeply the log energies fall from band to band. If the first is 2 and the
        // following bands are empty, they get 0.5, -1 and then -2, the floor set by log10(0.01).
        ly[i] = std::max({ std::log10(0.01f + m_ex[i]), log_max - 7.0f, follow - 1.5f });
        log_max = std::max(log_max, ly[i]);
        follow = std::max(follow - 1.5f, ly[i]);
        energy += m_ex[i];
    }
    if (energy < 0.04f) {
        m_features.fill(0.0f);
        return true;
    }

    auto const cepstrum = dct22(ly);
    std::copy(cepstrum.begin(), cepstrum.end(), m_features.begin());
    m_features[0] -= 12.0f;
    m_features[1] -= 4.0f;

    // The current slot and the two before it: at index 0 these are 0, 7 and 6. The references are
    // bound before the index advances, and the ring stores the plain values before the loop below
    // overwrites the first six features with sums.
    auto& c0 = m_ring[m_ring_index];
    auto const& c1 = m_ring[(m_ring_index + 7) % 8];
    auto const& c2 = m_ring[(m_ring_index + 6) % 8];
    std::copy(m_features.begin(), m_features.begin() + band_count, c0.begin());
    m_ring_index = (m_ring_index + 1) % 8;
    for (std::size_t i = 0; i < 6; ++i) {
        m_features[i] = c0[i] + c1[i] + c2[i];
        m_features[22 + i] = c0[i] - c2[i];
        m_features[28 + i] = c0[i] - 2.0f * c1[i] + c2[i];
    }

    // Averages the squared distance from each stored frame to its nearest other one, so a steady
    // sound scores low.
    float variability = 0.0f;
    for (std::size_t j = 0; j < 8; ++j) {
        float nearest = 1e15f;
        for (std::size_t k = 0; k < 8; ++k) {
            if (k == j)
                continue;
            float distance = 0.0f;
            for (std::size_t i = 0; i < band_count; ++i) {
                float const diff = m_ring[j][i] - m_ring[k][i];
                distance += diff * diff;
            }
            nearest = std::min(nearest, distance);
        }
        variability += nearest;
    }
    m_features[41] = variability / 8.0f - 2.1f;
    return false;
}

// Adds the pitch-delayed spectrum m_p to m_x, band by band, then restores the original band
// energies. Needs m_x, m_p, m_ex, m_ep and m_exp from analyse_frame for the same frame.
void RnnDenoiser::enhance_harmonics(std::array<float, band_count> const& gains)
{
    std::array<float, band_count> r {};
    for (std::size_t i = 0; i < band_count; ++i) {
        float value;
        if (m_exp[i] > gains[i]) {
            value = 1.0f;
        } else {
            float const e2 = m_exp[i] * m_exp[i];
            float const g2 = gains[i] * gains[i];
            // Less is added the closer the gain is to 1, and nothing at 1. Correlation 0.5 and
            // gain 0.8 give 0.09 / 0.481, about 0.19, or 0.43 after the root.
            value = e2 * (1.0f - g2) / (0.001f + g2 * (1.0f - e2));
        }
        value = std::sqrt(std::clamp(value, 0.0f, 1.0f));
        r[i] = value * std::sqrt(m_ex[i] / (1e-8f + m_ep[i]));
    }
    auto const spread = spread_bands(r);
    for (std::size_t k = 0; k < bin_count; ++k)
        m_x[k] += spread[k] * m_p[k];

    // m_ex still holds the energy from before the addition, so the ratio undoes the change in
    // loudness.
    auto const new_energy = band_energy(m_x);
    std::array<float, band_count> norm {};
    for (std::size_t i = 0; i < band_count; ++i)
        norm[i] = std::sqrt(m_ex[i] / (1e-8f + new_energy[i]));
    auto const norm_spread = spread_bands(norm);
    for (std::size_t k = 0; k < bin_count; ++k)
        m_x[k] *= norm_spread[k];
}

float RnnDenoiser::process_frame(std::span<float> output, std::span<float const> input)
{
    ZV_CHECK(input.size() == frame_size && output.size() == frame_size);

    std::copy(m_pitch_buffer.begin() + frame_size, m_pitch_buffer.end(), m_pitch_buffer.begin());
    // The high-pass in double, its values kept as f32.
    double const b = static_cast<double>(1.99599f);
    double const a = static_cast<double>(0.996f);
    float* y = m_pitch_buffer.data() + pitch_buffer_size - frame_size;
    // Computes y[n] = x[n] - 2x[n-1] + x[n-2] + b * y[n-1] - a * y[n-2], with the two members
    // carrying the history across frames. The x weights add up to 0, so a constant offset dies
    // away.
    for (std::size_t i = 0; i < frame_size; ++i) {
        double const x = input[i];
        double const value = x + static_cast<double>(m_highpass_m0);
        m_highpass_m0 = static_cast<float>(static_cast<double>(m_highpass_m1) + b * value - 2.0 * x);
        m_highpass_m1 = static_cast<float>(x - a * value);
        y[i] = static_cast<float>(value);
    }

    float voice = 0.0f;
    // A nearly silent frame skips the network and all gains, leaves m_states and m_smoothed as
    // they were, and reports voice 0.
    if (!analyse_frame()) {
        auto out = m_network.evaluate(m_states, m_features);
        voice = out.voice_probability;
        enhance_harmonics(out.gains);
        for (std::size_t i = 0; i < band_count; ++i) {
            // A gain may drop to no less than 0.6 of its previous value: after 1.0, network gains
            // of 0 still give 0.6, 0.36 and 0.216. Rises take effect at once.
            out.gains[i] = std::max(out.gains[i], 0.6f * m_smoothed[i]);
            m_smoothed[i] = out.gains[i];
        }
        auto const spread = spread_bands(out.gains);
        for (std::size_t k = 0; k < bin_count; ++k)
            m_x[k] *= spread[k];
    }

    auto const& window = tables().window;
    m_transform.inverse(m_x, m_scratch);
    // The forward scale is about 1 / frame_size, while the unnormalised transform pair multiplies
    // by window_size, twice that; 0.5 brings the level back to 1.
    for (std::size_t i = 0; i < window_size; ++i)
        m_scratch[i] = m_scratch[i] * 0.5f * window[i];
    for (std::size_t i = 0; i < frame_size; ++i)
        output[i] = m_scratch[i] + m_synthesis[i];
    // The second half waits for the next frame, whose fading-in first half completes it.
    std::copy(m_scratch.begin() + frame_size, m_scratch.end(), m_synthesis.begin());
    return voice;
}

}
