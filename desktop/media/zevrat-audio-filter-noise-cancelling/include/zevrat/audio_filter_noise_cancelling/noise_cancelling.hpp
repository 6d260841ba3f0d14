#pragma once

// The noise-cancelling link of a clip's audio chain: mono 48 kHz audio in,
// cleaned audio out, mixed back with the input by a strength between 0 and
// 1. Below a strength of 0.05 the audio passes through untouched in reads of
// 1024 frames. Above it the selected engine runs, one 480-frame frame per
// read: the recurrent-network engine (`nnnoiseless`, selected when made) or
// the deep-filter engine. The engines' delays are not compensated: the RNN
// engine's audio comes out 480 frames after the positions it reports, the
// deep filter's 1440 frames with the shipped configuration.
//
// Models are read on the first read that needs them, and every filter made
// from copies of one `NoiseCancellingModels` shares each loaded model: a
// model file is read once per record (again only after a failed attempt),
// and further engines copy the parsed model.
//
// A filter is used by one thread at a time; an operation that starts while
// another one of the same filter runs is a programming error and stops the
// process.

#include <zevrat/audio_filter_noise_cancelling/deepfilternet/engine.hpp>
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/engine.hpp>

#include <zevrat/audio_filter/buffer.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

namespace zevrat::audio_filter_noise_cancelling {

// The model files of both engines and their shared slots. A copy shares the
// slots.
struct NoiseCancellingModels {
    std::filesystem::path deepfilternet_path;
    std::shared_ptr<deepfilternet::DeepFilterNetModelCache> deepfilternet_model;
    std::filesystem::path nnnoiseless_path;
    std::shared_ptr<nnnoiseless::RnnModelSlot> nnnoiseless_model;
};

// A missing path becomes the file's place in the library's source folder,
// `desktop/media/zevrat-audio-filter-noise-cancelling/models/<file>`, relative
// to the working directory. Logs both paths; opens no file; never fails.
NoiseCancellingModels model_paths(
    std::optional<std::filesystem::path> deepfilternet_path, std::optional<std::filesystem::path> nnnoiseless_path);

class NoiseCancellingAudioFilter final : public audio_filter::AudioSource {
public:
    // Strength 0, the RNN engine, nothing loaded. Opens no file.
    NoiseCancellingAudioFilter(
        NoiseCancellingModels const& models, std::shared_ptr<audio_filter::AudioSource> upstream);

    // Values outside 0..1 (and NaN, as 0) are clamped with a warning.
    void set_strength(float strength);
    // true: the RNN engine, false: the deep filter, from the next read on.
    // Neither engine's state is reset.
    void set_use_nnnoiseless(bool use_nnnoiseless);
    float strength() const { return m_strength; }
    bool use_nnnoiseless() const { return m_use_nnnoiseless; }

    // Seeks the input; the engines keep their histories.
    Result<void> seek(std::int64_t position) override;
    // Pass-through (strength below 0.05 or more than one channel): up to
    // 1024 frames, the input's result unchanged. Denoising: one frame of 480
    // samples; a destination of fewer than 480 samples fails before anything
    // is read. Engine failures (the model file's read error, "Could not load
    // model from bytes", the deep filter's archive and set-up errors,
    // "Poisoned lock") leave the filter usable: the next read tries again.
    Result<audio_filter::Read> read(std::uint64_t channels, std::span<float> destination) override;

    // For tests: the RNN engine's state.
    nnnoiseless::NnNoiseless const& nnnoiseless_engine() const { return m_nnnoiseless; }
    deepfilternet::DeepFilterNetEngine const& deepfilternet_engine() const { return m_deepfilternet; }

private:
    class Exclusive;

    Result<audio_filter::Read> pass_through(std::uint64_t channels, std::span<float> destination);

    std::atomic<bool> m_busy { false };
    deepfilternet::DeepFilterNetEngine m_deepfilternet;
    nnnoiseless::NnNoiseless m_nnnoiseless;
    audio_filter::AudioBlockBuffer m_input;
    float m_strength { 0.0f };
    bool m_use_nnnoiseless { true };
};

}
