#pragma once

// The pitch period of a frame, by RNNoise's pitch analysis: a whitened
// half-rate copy of the 1728-sample pitch buffer, a coarse search at quarter
// rate, a fine search at half rate around the two best coarse lags, and a
// check for period doubling against sub-multiples of the period that leans
// towards the previous frame's period. Only the last period and gain carry
// over between frames; the buffers are scratch.

#include <array>
#include <cstdint>
#include <span>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t pitch_buffer_size = 1728;
inline constexpr std::uint32_t min_period = 60;
inline constexpr std::uint32_t max_period = 768;

// out[i] = sum over j < n of x[j] * y[i + j], for i < out.size().
void cross_correlate(std::span<float const> x, std::span<float const> y, std::size_t n, std::span<float> out);

class PitchTracker {
public:
    // `buffer` is the pitch buffer, oldest sample first. Returns the period in
    // full-rate samples, 60 to 767, and keeps it with its gain for the next
    // frame.
    std::uint32_t find_period(std::span<float const, pitch_buffer_size> buffer);

    std::uint32_t last_period() const { return m_last_period; }
    float last_gain() const { return m_last_gain; }

private:
    std::array<float, pitch_buffer_size / 2> m_half {};
    std::array<float, 769> m_energies {}; // the quarter-rate copy first, then the doubling check's energies
    std::array<float, 240> m_quarter_target {};
    std::array<float, 294> m_correlations {};
    std::uint32_t m_last_period { 0 };
    float m_last_gain { 0.0f };
};

}
