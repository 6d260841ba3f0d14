#pragma once

// The signal side of the deep filter, one state per audio channel: the
// windowed short-time analysis of each new hop into fft_size / 2 + 1 complex
// bins, the overlap-add synthesis back into samples, the grouping of bins
// into ERB bands, the two running normalisations that make the networks'
// features, band gains and the optional post filter.
//
// The transform pair is unnormalised (av_tx's real transform): the only scale
// is `wnorm` in analysis, so with fft_size = 2 x hop_size a spectrum passed
// through unchanged comes out as the input delayed by fft_size - hop_size
// samples. A state is used by one thread at a time; a copy owns its own
// transform contexts and memories.

#include <zevrat/base/result.hpp>

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

using Complex = std::complex<float>;

// Bins per ERB band, lowest first; they sum to fft_size / 2 + 1. Bands below
// `min_nb_erb_freqs` bins get that many, the shortfall carried into the next
// bands; the last band takes or gives whatever makes the sum exact.
std::vector<std::uint64_t> erb_band_widths(
    std::uint64_t sr, std::uint64_t fft_size, std::uint64_t nb_erb, std::uint64_t min_nb_erb_freqs);

class DeepFilterNetSpectralState {
public:
    // Refuses 2 x hop_size > fft_size with "assertion failed: hop_size * 2 <=
    // fft_size" (and an empty transform or no band, which nothing can run).
    static Result<DeepFilterNetSpectralState> create(std::uint64_t sr, std::uint64_t fft_size, std::uint64_t hop_size,
        std::uint64_t nb_erb, std::uint64_t min_nb_erb_freqs);

    DeepFilterNetSpectralState(DeepFilterNetSpectralState const&);
    DeepFilterNetSpectralState& operator=(DeepFilterNetSpectralState const&);
    DeepFilterNetSpectralState(DeepFilterNetSpectralState&&) noexcept;
    DeepFilterNetSpectralState& operator=(DeepFilterNetSpectralState&&) noexcept;
    ~DeepFilterNetSpectralState();

    // A straight line from -60 dB (lowest band) to -90 dB (highest); one band
    // alone starts at -60.
    void init_mean_norm();
    // A straight line from 0.001 down to 0.0001 over `nb_df` bins; one bin
    // alone starts at 0.001.
    void init_unit_norm(std::size_t nb_df);

    // Band powers in dB, smoothed by `alpha` into the mean state, as
    // (level - mean) / 40.
    void erb_features(std::span<Complex const> spectrum, float alpha, std::span<float> out);
    // The lowest out.size() bins over the square root of their smoothed
    // magnitude. `spectrum` holds at least out.size() bins.
    void complex_features(std::span<Complex const> spectrum, float alpha, std::span<Complex> out);

    std::uint64_t sr() const { return m_sr; }
    std::uint64_t fft_size() const { return m_fft_size; }
    std::uint64_t hop_size() const { return m_hop_size; }
    std::uint64_t freq_size() const { return m_fft_size / 2 + 1; }
    std::vector<std::uint64_t> const& erb_widths() const { return m_erb_widths; }
    std::vector<float> const& window() const { return m_window; }
    float wnorm() const { return m_wnorm; }
    std::vector<float> const& mean_norm_state() const { return m_mean_norm_state; }
    std::vector<float> const& unit_norm_state() const { return m_unit_norm_state; }

    // One hop of `input` (at most hop_size samples; missing ones count as
    // zero) into freq_size bins of `spectrum`.
    friend void frame_analysis(std::span<float const> input, std::span<Complex> spectrum, DeepFilterNetSpectralState&);
    // One spectrum into hop_size samples of `output`; `spectrum` is used as
    // scratch.
    friend void frame_synthesis(std::span<Complex> spectrum, std::span<float> output, DeepFilterNetSpectralState&);

private:
    struct Transforms;

    DeepFilterNetSpectralState() = default;

    std::uint64_t m_sr { 0 };
    std::uint64_t m_fft_size { 0 };
    std::uint64_t m_hop_size { 0 };
    std::unique_ptr<Transforms> m_transforms;
    std::vector<std::uint64_t> m_erb_widths;
    std::vector<float> m_analysis_memory;
    std::vector<float> m_synthesis_memory;
    std::vector<float> m_window;
    float m_wnorm { 0 };
    std::vector<float> m_mean_norm_state;
    std::vector<float> m_unit_norm_state;
    std::vector<float> m_buffer;
    std::vector<Complex> m_spectrum_scratch;
};

void frame_analysis(std::span<float const> input, std::span<Complex> spectrum, DeepFilterNetSpectralState&);
void frame_synthesis(std::span<Complex> spectrum, std::span<float> output, DeepFilterNetSpectralState&);

// Multiplies each band of `spectrum` by its gain, for as many bands as both
// `gains` and `widths` have.
void apply_band_gains(std::span<Complex> spectrum, std::span<float const> gains, std::span<std::uint64_t const> widths);

// Damps bins whose enhanced magnitude is low against the noisy one, in groups
// of four bins (up to three trailing bins are left as they are).
void post_filter(std::span<Complex const> noisy, std::span<Complex> enhanced, float beta);

}
