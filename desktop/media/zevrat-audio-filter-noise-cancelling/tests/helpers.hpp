#pragma once

// What the noise filter's tests share: an upstream over a vector of samples,
// the test signal, the high-pass the denoiser applies, and signal-to-noise
// ratios.

#include <zevrat/audio_filter/buffer.hpp>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace zevrat::audio_filter_noise_cancelling::testing_helpers {

inline std::vector<std::uint8_t> read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline std::vector<float> read_floats(std::filesystem::path const& path)
{
    auto const bytes = read_bytes(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Interleaved samples handed out in blocks of at most 1000 frames; seeks
// anywhere inside.
class VectorSource final : public audio_filter::AudioSource {
public:
    VectorSource(std::vector<float> samples, std::uint64_t channels = 1)
        : m_samples(std::move(samples))
        , m_channels(channels)
    {
    }
    Result<void> seek(std::int64_t position) override
    {
        m_position = static_cast<std::size_t>(position);
        return {};
    }
    Result<audio_filter::Read> read(std::uint64_t channels, std::span<float> destination) override
    {
        std::size_t const frames_total = m_samples.size() / m_channels;
        if (m_position >= frames_total)
            return audio_filter::Read { audio_filter::End {} };
        std::size_t const frames = std::min({ std::size_t { 1000 }, frames_total - m_position, destination.size() / channels });
        std::copy_n(m_samples.begin() + static_cast<std::ptrdiff_t>(m_position * m_channels), frames * m_channels,
            destination.begin());
        auto const start = static_cast<std::int64_t>(m_position);
        m_position += frames;
        return audio_filter::Read { audio_filter::Samples { start, frames } };
    }

private:
    std::vector<float> m_samples;
    std::uint64_t m_channels;
    std::size_t m_position { 0 };
};

// Three tones, the highest one swelling and fading three times a second,
// all well below 20 kHz (the denoiser drops what lies above) at 48 kHz.
inline std::vector<float> test_signal(std::size_t frames)
{
    std::vector<float> values(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double const t = static_cast<double>(i) / 48000.0;
        values[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t)
            + 0.05 * std::sin(2 * M_PI * 9000 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
    }
    return values;
}

// The denoiser's input high-pass, on any scale (it is linear).
inline std::vector<float> high_passed(std::vector<float> const& input)
{
    std::vector<float> out(input.size());
    double m0 = 0.0, m1 = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        double const x = input[i];
        double const y = x + m0;
        m0 = m1 + static_cast<double>(1.99599f) * y - 2.0 * x;
        m1 = x - static_cast<double>(0.996f) * y;
        out[i] = static_cast<float>(y);
    }
    return out;
}

// 10 log10 of the reference's energy over the difference's, over
// [from, to) of `got` against `reference` shifted by `delay`.
inline double snr_db(std::vector<float> const& got, std::vector<float> const& reference, std::size_t delay,
    std::size_t from, std::size_t to)
{
    double signal = 0.0, error = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        double const r = reference[i - delay];
        signal += r * r;
        error += (got[i] - r) * (got[i] - r);
    }
    return 10.0 * std::log10(signal / std::max(error, 1e-30));
}

inline double rms(std::vector<float> const& values, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(values[i]) * values[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

}
