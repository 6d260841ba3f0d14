#pragma once

// The chain one media file's sound is read through: the decoder, the noise
// filter (or, without noise models, a link that passes the sound through as
// the filter does at strength 0), the volume filter. Each link is an
// `AudioSource`; the renderer reads and seeks the last one and the calls run
// down to the decoder.

#include <zevrat/audio_filter/buffer.hpp>
#include <zevrat/audio_filter_noise_cancelling/noise_cancelling.hpp>
#include <zevrat/audio_filter_volume/volume.hpp>
#include <zevrat/decode/decoder.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace zevrat::render::audio {

// The decoder's sound, resampled to `sample_rate`; video in the file is
// decoded and dropped.
class AudioGraphSource final : public audio_filter::AudioSource {
public:
    // The decoder's error when the file cannot be opened.
    static Result<std::shared_ptr<AudioGraphSource>> create(
        std::filesystem::path const& path, std::uint32_t sample_rate, sample::AudioSampleChannelLayout layout);

    Result<void> seek(std::int64_t position) override;
    // One decoded block. "Sample is larger than buffer" when it does not fit
    // the destination.
    Result<audio_filter::Read> read(std::uint64_t channels, std::span<float> destination) override;

    AudioGraphSource(std::unique_ptr<decode::Decoder> decoder, std::uint32_t sample_rate)
        : m_decoder(std::move(decoder))
        , m_sample_rate(sample_rate)
    {
    }

private:
    std::unique_ptr<decode::Decoder> m_decoder;
    std::uint32_t m_sample_rate;
};

// The middle link of a chain without noise models: the decoder's sound in
// reads of 1024 frames, exactly what the noise filter hands on below its
// threshold.
class UnfilteredAudioSource final : public audio_filter::AudioSource {
public:
    explicit UnfilteredAudioSource(std::shared_ptr<audio_filter::AudioSource> upstream)
        : m_input(std::move(upstream))
    {
    }
    Result<void> seek(std::int64_t position) override { return m_input.seek(position); }
    Result<audio_filter::Read> read(std::uint64_t channels, std::span<float> destination) override;

private:
    audio_filter::AudioBlockBuffer m_input;
};

struct AudioGraph {
    // None without noise models.
    std::shared_ptr<audio_filter_noise_cancelling::NoiseCancellingAudioFilter> noise;
    std::shared_ptr<audio_filter_volume::VolumeAudioFilter> volume; // the reader
};

// The chain over `path` at 48 kHz, its noise filter sharing the renderer's
// models (no noise filter when `models` is null): the decoder's error when
// the file cannot be opened.
Result<AudioGraph> create_graph(std::filesystem::path const& path, sample::AudioSampleChannelLayout layout,
    audio_filter_noise_cancelling::NoiseCancellingModels const* models);

}
