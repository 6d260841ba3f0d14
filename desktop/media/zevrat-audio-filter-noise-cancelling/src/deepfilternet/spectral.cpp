/*
 * Turns audio hops into spectra and back through a windowed, overlapping real transform, and
 * derives features from the spectra. A state comes from create, after which init_mean_norm and
 * init_unit_norm seed the running averages; until then the feature methods skip normalisation. For
 * each hop, frame_analysis yields a spectrum that erb_features and complex_features can read and
 * that apply_band_gains and post_filter can alter, and frame_synthesis returns one hop of audio.
 * Both frame functions use m_buffer as scratch and keep overlap memory in the state, so hops must
 * come in order and one state must not serve two threads at once.
 */
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/spectral.hpp>

#include <zevrat/base/check.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

namespace {

    constexpr float erb_scale = 9.265f;
    constexpr float erb_corner = 228.84552f;

    float freq_to_erb(float hz)
    {
        return erb_scale * std::log1p(hz / erb_corner);
    }
    float erb_to_freq(float erb)
    {
        return erb_corner * (std::exp(erb / erb_scale) - 1.0f);
    }

}

// Splits the spectrum into consecutive bands whose edges are evenly spaced on the ERB scale,
// narrow at the bottom and wide at the top. A non-empty result adds up to fft_size / 2 + 1 bins;
// bands at the end may be zero wide when the minimum does not fit.
std::vector<std::uint64_t> erb_band_widths(
    std::uint64_t sr, std::uint64_t fft_size, std::uint64_t nb_erb, std::uint64_t min_nb_erb_freqs)
{
    std::vector<std::uint64_t> widths;
    if (nb_erb == 0 || fft_size == 0)
        return widths;
    auto const nyquist = static_cast<float>(sr / 2);
    float const bin_width = static_cast<float>(sr) / static_cast<float>(fft_size);
    float const step = freq_to_erb(nyquist) / static_cast<float>(nb_erb);
    auto const minimum = static_cast<std::int64_t>(min_nb_erb_freqs);
    std::int64_t previous_edge = 0;
    std::int64_t carry = 0;
    for (std::uint64_t i = 1; i <= nb_erb; ++i) {
        float const quotient = erb_to_freq(static_cast<float>(i) * step) / bin_width;
        // With sr 0 the quotient is 0 / 0, a NaN, which fails the comparison and becomes edge 0
        // instead of reaching the integer cast.
        std::int64_t const edge = quotient > 0.0f ? static_cast<std::int64_t>(std::round(quotient)) : 0;
        // Bins given to earlier bands in advance come off this one. With minimum 2 and edges 1, 3
        // and 6 the counts are 1, 1 and 2: the first two are raised to 2 and carry 1 each, the
        // third pays it back, and 2 + 2 + 2 ends on edge 6 again.
        std::int64_t const count = edge - previous_edge - carry;
        if (count < minimum) {
            widths.push_back(static_cast<std::uint64_t>(minimum));
            carry = minimum - count;
        } else {
            widths.push_back(static_cast<std::uint64_t>(count));
            carry = 0;
        }
        previous_edge = edge;
    }
    widths.back() += 1; // The Nyquist bin.
    auto const wanted = static_cast<std::int64_t>(fft_size / 2 + 1);
    std::int64_t total = 0;
    for (auto width : widths)
        total += static_cast<std::int64_t>(width);
    // What the other bands leave for the last one. For sr 48000, fft_size 8, 4 bands and minimum 2
    // the widths are 2, 2, 2, 3 against 5 wanted, so this is -1 and they end as 2, 2, 1, 0.
    auto const last = static_cast<std::int64_t>(widths.back()) + wanted - total;
    // Bands pushed past the Nyquist bin by the minimum width: the last band
    // shrinks, and when even that is not enough the ones before it too, so
    // that no band reaches past the spectrum.
    if (last >= 0) {
        widths.back() = static_cast<std::uint64_t>(last);
    } else {
        widths.back() = 0;
        std::int64_t excess = -last;
        for (auto it = widths.rbegin() + 1; excess > 0 && it != widths.rend(); ++it) {
            auto const taken = std::min<std::int64_t>(excess, static_cast<std::int64_t>(*it));
            *it -= static_cast<std::uint64_t>(taken);
            excess -= taken;
        }
    }
    return widths;
}

struct DeepFilterNetSpectralState::Transforms {
    explicit Transforms(std::uint64_t fft_size)
    {
        // Neither direction is normalised, so a forward and inverse pair multiplies by fft_size;
        // m_wnorm makes up for it.
        float const unit = 1.0f;
        // Only allocation can fail for a positive length; like any failed
        // allocation it ends the process.
        ZV_CHECK(
            av_tx_init(&forward, &forward_fn, AV_TX_FLOAT_RDFT, 0, static_cast<int>(fft_size), &unit, AV_TX_UNALIGNED)
            == 0);
        ZV_CHECK(
            av_tx_init(&inverse, &inverse_fn, AV_TX_FLOAT_RDFT, 1, static_cast<int>(fft_size), &unit, AV_TX_UNALIGNED)
            == 0);
    }
    ~Transforms()
    {
        av_tx_uninit(&forward);
        av_tx_uninit(&inverse);
    }
    Transforms(Transforms const&) = delete;
    Transforms& operator=(Transforms const&) = delete;

    AVTXContext* forward { nullptr };
    av_tx_fn forward_fn { nullptr };
    AVTXContext* inverse { nullptr };
    av_tx_fn inverse_fn { nullptr };
};

Result<DeepFilterNetSpectralState> DeepFilterNetSpectralState::create(std::uint64_t sr, std::uint64_t fft_size,
    std::uint64_t hop_size, std::uint64_t nb_erb, std::uint64_t min_nb_erb_freqs)
{
    // The frame functions address the last hop_size entries of memories that hold fft_size -
    // hop_size samples, so these must be at least one hop long.
    if (hop_size * 2 > fft_size)
        return Error("assertion failed: hop_size * 2 <= fft_size");
    // Beyond what the transform takes, or nothing to transform or group.
    if (hop_size == 0 || fft_size % 2 != 0 || fft_size > (1u << 20) || nb_erb == 0 || nb_erb > fft_size / 2 + 1)
        return Error(fmt::format(
            "Unsupported spectral layout: fft_size {}, hop_size {}, nb_erb {}", fft_size, hop_size, nb_erb));
    DeepFilterNetSpectralState state;
    state.m_sr = sr;
    state.m_fft_size = fft_size;
    state.m_hop_size = hop_size;
    state.m_transforms = std::make_unique<Transforms>(fft_size);
    state.m_analysis_memory.assign(fft_size - hop_size, 0.0f);
    state.m_synthesis_memory.assign(fft_size - hop_size, 0.0f);
    state.m_erb_widths = erb_band_widths(sr, fft_size, nb_erb, min_nb_erb_freqs);
    state.m_window.resize(fft_size);
    double const half = static_cast<double>(fft_size / 2);
    for (std::size_t i = 0; i < fft_size; ++i) {
        // The squares of s at i and i + half add up to 1, and so do the squared window values.
        // Applying the window in analysis and again in synthesis therefore overlaps to a constant
        // gain when the hop divides fft_size / 2.
        double const s = std::sin(std::numbers::pi / 2.0 * (static_cast<double>(i) + 0.5) / half);
        state.m_window[i] = static_cast<float>(std::sin(std::numbers::pi / 2.0 * s * s));
    }
    float const f = static_cast<float>(fft_size);
    // With fft_size 960 and hop 480 this is 1 / 960, which cancels the gain of the transform pair;
    // with hop 240 it is 1 / 1920, as twice as many windows overlap.
    state.m_wnorm = 1.0f / (f * f / (2.0f * static_cast<float>(hop_size)));
    state.m_buffer.assign(fft_size, 0.0f);
    state.m_spectrum_scratch.assign(fft_size / 2 + 1, Complex {});
    return state;
}

// Builds transforms of its own, since those cannot be copied, and takes over averages and overlap
// memories, so the copy continues the stream from the same point.
DeepFilterNetSpectralState::DeepFilterNetSpectralState(DeepFilterNetSpectralState const& other)
    : m_sr(other.m_sr)
    , m_fft_size(other.m_fft_size)
    , m_hop_size(other.m_hop_size)
    , m_transforms(other.m_transforms ? std::make_unique<Transforms>(other.m_fft_size) : nullptr)
    , m_erb_widths(other.m_erb_widths)
    , m_analysis_memory(other.m_analysis_memory)
    , m_synthesis_memory(other.m_synthesis_memory)
    , m_window(other.m_window)
    , m_wnorm(other.m_wnorm)
    , m_mean_norm_state(other.m_mean_norm_state)
    , m_unit_norm_state(other.m_unit_norm_state)
    , m_buffer(other.m_buffer)
    , m_spectrum_scratch(other.m_spectrum_scratch)
{
}

DeepFilterNetSpectralState& DeepFilterNetSpectralState::operator=(DeepFilterNetSpectralState const& other)
{
    if (this != &other) {
        // Copying first leaves *this unchanged if an allocation throws.
        DeepFilterNetSpectralState copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DeepFilterNetSpectralState::DeepFilterNetSpectralState(DeepFilterNetSpectralState&&) noexcept = default;
DeepFilterNetSpectralState& DeepFilterNetSpectralState::operator=(DeepFilterNetSpectralState&&) noexcept = default;
DeepFilterNetSpectralState::~DeepFilterNetSpectralState() = default;

// Starts the averages on a line from -60 dB in the first band to -90 dB in the last; calling it
// again resets them.
void DeepFilterNetSpectralState::init_mean_norm()
{
    auto const bands = m_erb_widths.size();
    m_mean_norm_state.resize(bands);
    for (std::size_t i = 0; i < bands; ++i)
        m_mean_norm_state[i]
            = bands > 1 ? -60.0f - static_cast<float>(i) * 30.0f / static_cast<float>(bands - 1) : -60.0f;
}

// Runs from 0.001 at the first bin to 0.0001 at the last. nb_df also limits how many bins
// complex_features normalises.
void DeepFilterNetSpectralState::init_unit_norm(std::size_t nb_df)
{
    m_unit_norm_state.resize(nb_df);
    for (std::size_t i = 0; i < nb_df; ++i)
        m_unit_norm_state[i]
            = nb_df > 1 ? 0.001f - static_cast<float>(i) * 0.0009f / static_cast<float>(nb_df - 1) : 0.001f;
}

void DeepFilterNetSpectralState::erb_features(std::span<Complex const> spectrum, float alpha, std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    std::size_t bin = 0;
    for (std::size_t b = 0; b < m_erb_widths.size() && b < out.size(); ++b) {
        auto const width = static_cast<std::size_t>(m_erb_widths[b]);
        // A zero-width band reads no bin, so its infinite k goes unused and the band ends at -100
        // dB before normalisation.
        float const k = 1.0f / static_cast<float>(width);
        for (std::size_t j = 0; j < width && bin < spectrum.size(); ++j, ++bin)
            out[b] += std::norm(spectrum[bin]) * k;
    }
    for (auto& value : out)
        value = 10.0f * std::log10(value + 1e-10f);
    for (std::size_t b = 0; b < out.size() && b < m_mean_norm_state.size(); ++b) {
        float& s = m_mean_norm_state[b];
        // The mean takes in the current frame before it is subtracted. With alpha 0.99, s -60 and
        // a value of -50, s becomes -59.9 and the output 9.9 / 40 = 0.2475.
        s = out[b] * (1.0f - alpha) + s * alpha;
        out[b] = (out[b] - s) / 40.0f;
    }
}

void DeepFilterNetSpectralState::complex_features(
    std::span<Complex const> spectrum, float alpha, std::span<Complex> out)
{
    ZV_CHECK(spectrum.size() >= out.size());
    std::copy_n(spectrum.begin(), out.size(), out.begin());
    for (std::size_t i = 0; i < out.size() && i < m_unit_norm_state.size(); ++i) {
        float& s = m_unit_norm_state[i];
        // Averages the magnitude, but the division uses its square root: alpha 0.99, s 0.001 and
        // magnitude 0.01 give s 0.00109 and a result of about 0.30.
        s = std::abs(out[i]) * (1.0f - alpha) + s * alpha;
        out[i] /= std::sqrt(s);
    }
}

void frame_analysis(std::span<float const> input, std::span<Complex> spectrum, DeepFilterNetSpectralState& state)
{
    auto const fft_size = static_cast<std::size_t>(state.m_fft_size);
    auto const hop = static_cast<std::size_t>(state.m_hop_size);
    auto const split = fft_size - hop;
    // A short input is padded with zeros below; samples beyond one hop are ignored.
    auto const given = std::min(input.size(), hop);
    ZV_CHECK(spectrum.size() >= fft_size / 2 + 1);
    auto& buffer = state.m_buffer;
    auto& memory = state.m_analysis_memory;
    for (std::size_t i = 0; i < split; ++i)
        buffer[i] = memory[i] * state.m_window[i];
    for (std::size_t i = 0; i < hop; ++i)
        buffer[split + i] = i < given ? input[i] * state.m_window[split + i] : 0.0f;
    // Raw samples are kept because each meets another part of the window in the next frame. A
    // memory of exactly one hop is replaced whole below and needs no shift.
    if (memory.size() > hop)
        std::rotate(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(hop), memory.end());
    auto const tail = memory.end() - static_cast<std::ptrdiff_t>(hop);
    std::copy_n(input.begin(), given, tail);
    std::fill(tail + static_cast<std::ptrdiff_t>(given), memory.end(), 0.0f);

    auto& transforms = *state.m_transforms;
    transforms.forward_fn(transforms.forward, spectrum.data(), buffer.data(), sizeof(float));
    for (std::size_t k = 0; k < fft_size / 2 + 1; ++k)
        spectrum[k] *= state.m_wnorm;
}

// Returns the oldest hop of the frame, so audio lags the input by fft_size - hop_size samples. The
// contents of spectrum are not preserved, as the inverse transform may overwrite its input.
void frame_synthesis(std::span<Complex> spectrum, std::span<float> output, DeepFilterNetSpectralState& state)
{
    auto const fft_size = static_cast<std::size_t>(state.m_fft_size);
    auto const hop = static_cast<std::size_t>(state.m_hop_size);
    ZV_CHECK(spectrum.size() >= fft_size / 2 + 1 && output.size() >= hop);
    auto& buffer = state.m_buffer;
    auto& transforms = *state.m_transforms;
    // The real inverse takes the imaginary parts of the first and the last
    // bin as zero.
    transforms.inverse_fn(transforms.inverse, buffer.data(), spectrum.data(), sizeof(Complex));
    for (std::size_t i = 0; i < fft_size; ++i)
        buffer[i] *= state.m_window[i];
    auto& memory = state.m_synthesis_memory;
    for (std::size_t i = 0; i < hop; ++i)
        output[i] = buffer[i] + memory[i];
    // Moves the samples just sent out to the end, where they are overwritten. With fft_size 960
    // and hop 240, buffer 240 to 719 is added to the first 480 entries and buffer 720 to 959
    // replaces the last 240.
    if (memory.size() > hop)
        std::rotate(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(hop), memory.end());
    auto const split = memory.size() - hop;
    for (std::size_t i = 0; i < split; ++i)
        memory[i] += buffer[hop + i];
    std::copy(
        buffer.end() - static_cast<std::ptrdiff_t>(hop), buffer.end(), memory.end() - static_cast<std::ptrdiff_t>(hop));
}

// Each gain applies flat across its band; bins past the last band stay as they are.
void apply_band_gains(std::span<Complex> spectrum, std::span<float const> gains, std::span<std::uint64_t const> widths)
{
    std::size_t bin = 0;
    for (std::size_t b = 0; b < gains.size() && b < widths.size(); ++b) {
        for (std::uint64_t j = 0; j < widths[b] && bin < spectrum.size(); ++j, ++bin)
            spectrum[bin] *= gains[b];
    }
}

void post_filter(std::span<Complex const> noisy, std::span<Complex> enhanced, float beta)
{
    constexpr float pi = std::numbers::pi_v<float>;
    // Works on whole groups of four: of 481 bins, the last is left unchanged.
    std::size_t const n = std::min(noisy.size(), enhanced.size()) / 4 * 4;
    for (std::size_t i = 0; i < n; ++i) {
        float const noisy_magnitude = std::hypot(noisy[i].real(), noisy[i].imag());
        float const enhanced_magnitude = std::hypot(enhanced[i].real(), enhanced[i].imag());
        float g = enhanced_magnitude / (noisy_magnitude + 1e-12f);
        // The floor keeps the divisions by g_sin and g finite when the enhanced bin is zero.
        g = std::isnan(g) ? 1.0f : std::max(std::min(g, 1.0f), 1e-12f);
        float const g_sin = g * std::sin(g * pi / 2.0f);
        float const ratio = g / g_sin;
        // g cancels out, and ratio is 1 / sin(g * pi / 2). For beta 0.02 a g of 1 gives factor 1,
        // 0.5 gives about 0.98 and 0.1 about 0.56, so strongly attenuated bins are pushed down
        // further.
        float const factor = ((1.0f + beta) * g / (1.0f + beta * ratio * ratio)) / g;
        enhanced[i] *= factor;
    }
}

}
