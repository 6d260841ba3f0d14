#pragma once

// One stream's RNNoise denoiser: 480-sample frames at 48 kHz in the 16-bit
// scale (full scale 32767) in, denoised frames out. Each frame is
// high-passed, windowed with the frame before it into a 960-point spectrum,
// reduced to 42 features (cepstrum, its deltas, pitch correlation, pitch
// period, spectral variability), turned into 22 band gains by the network,
// enhanced at the pitch harmonics, scaled by the gains and overlap-added. The
// output of a frame is the audio of the frame before it, so the denoiser
// delays by one frame. A silent frame (band energy below 0.04) skips the
// network and leaves the recurrent states, the cepstral ring and the smoothed
// gains as they were.

#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/network.hpp>
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/pitch.hpp>

#include <array>
#include <complex>
#include <memory>
#include <span>

struct AVTXContext;

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t frame_size = 480;
inline constexpr std::size_t window_size = 2 * frame_size;
inline constexpr std::size_t bin_count = frame_size + 1;

using Spectrum = std::array<std::complex<float>, bin_count>;

// A real discrete Fourier transform of 960 points by FFmpeg's av_tx, without
// normalisation either way. Each owner has its own: a transform context
// keeps scratch of its own and is not shared between threads.
class RealTransform {
public:
    RealTransform();
    ~RealTransform();
    RealTransform(RealTransform const&) = delete;
    RealTransform& operator=(RealTransform const&) = delete;

    void forward(std::span<float const, window_size> input, Spectrum& output);
    // Reads `input` only; the transform's own copy is overwritten.
    void inverse(Spectrum const& input, std::span<float, window_size> output);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The 22 band values of the correlation of two spectra, triangular weights
// over the RNNoise band edges, the first and last band doubled.
std::array<float, band_count> band_correlation(Spectrum const& a, Spectrum const& b);
std::array<float, band_count> band_energy(Spectrum const& a);
// Band values to the 481 bins (bins 400 and above zero).
std::array<float, bin_count> spread_bands(std::array<float, band_count> const& bands);
std::array<float, band_count> dct22(std::array<float, band_count> const& values);

class RnnDenoiser {
public:
    explicit RnnDenoiser(RnnNetwork network);

    // Exactly 480 samples in and out (a programming error otherwise).
    // Returns the voice probability, 0 for a silent frame.
    float process_frame(std::span<float> output, std::span<float const> input);

    // For tests: what the last frame left behind.
    std::array<float, feature_count> const& features() const { return m_features; }
    std::size_t cepstral_ring_index() const { return m_ring_index; }
    std::array<std::array<float, band_count>, 8> const& cepstral_ring() const { return m_ring; }
    RecurrentStates const& states() const { return m_states; }
    std::uint32_t last_period() const { return m_pitch.last_period(); }

private:
    // Returns whether the frame is silent.
    bool analyse_frame();
    void enhance_harmonics(std::array<float, band_count> const& gains);

    RnnNetwork m_network;
    RecurrentStates m_states;
    PitchTracker m_pitch;
    Spectrum m_x {};
    Spectrum m_p {};
    std::array<float, pitch_buffer_size> m_pitch_buffer {};
    std::array<std::array<float, band_count>, 8> m_ring {};
    std::size_t m_ring_index { 0 };
    float m_highpass_m0 { 0.0f };
    float m_highpass_m1 { 0.0f };
    std::array<float, frame_size> m_synthesis {};
    std::array<float, window_size> m_scratch {};
    std::array<float, band_count> m_ex {};
    std::array<float, band_count> m_ep {};
    std::array<float, band_count> m_exp {};
    std::array<float, feature_count> m_features {};
    std::array<float, band_count> m_smoothed {};
    RealTransform m_transform;
};

}
