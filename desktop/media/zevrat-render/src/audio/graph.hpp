#pragma once

// The chain one media file's sound is read through: the decoder, the noise
// filter, the volume filter. Each link is an `AudioSource`; the renderer
// reads and seeks the last one and the calls run down to the decoder.

#include <zevrat/audio_filter/buffer.hpp>
#include <zevrat/audio_filter_volume/volume.hpp>
#include <zevrat/decode/decoder.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace zevrat::render::audio {

// Where a noise engine's model lies; none for the built-in default.
struct NoiseModel {
    std::optional<std::filesystem::path> path;
};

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

// The noise-cancelling link. Until the noise engines land it passes the sound
// through in blocks of 1024 frames, keeping the strength (clamped to 0..1)
// and the engine choice it is given.
class NoiseCancellingAudioFilter final : public audio_filter::AudioSource {
public:
    NoiseCancellingAudioFilter(NoiseModel deep_filter, NoiseModel recurrent, std::shared_ptr<audio_filter::AudioSource> source)
        : m_deep_filter(std::move(deep_filter))
        , m_recurrent(std::move(recurrent))
        , m_buffer(std::move(source))
    {
    }

    void set_strength(float strength);
    // true: the recurrent-network engine; false: the deep-filter engine.
    void set_engine(bool recurrent) { m_recurrent_engine = recurrent; }
    float strength() const { return m_strength; }
    bool recurrent_engine() const { return m_recurrent_engine; }

    Result<void> seek(std::int64_t position) override { return m_buffer.seek(position); }
    Result<audio_filter::Read> read(std::uint64_t channels, std::span<float> destination) override;

private:
    NoiseModel m_deep_filter;
    NoiseModel m_recurrent;
    audio_filter::AudioBlockBuffer m_buffer;
    float m_strength { 1.0f };
    bool m_recurrent_engine { false };
};

struct AudioGraph {
    std::shared_ptr<NoiseCancellingAudioFilter> noise;
    std::shared_ptr<audio_filter_volume::VolumeAudioFilter> volume; // the reader
};

// The chain over `path` at 48 kHz: the decoder's error when the file cannot
// be opened.
Result<AudioGraph> create_graph(std::filesystem::path const& path, sample::AudioSampleChannelLayout layout,
    NoiseModel const& deep_filter, NoiseModel const& recurrent);

}
