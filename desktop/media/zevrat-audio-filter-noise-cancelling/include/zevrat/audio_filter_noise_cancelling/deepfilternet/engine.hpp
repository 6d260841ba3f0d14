#pragma once

// The deep-filter engine of the noise filter: one 480-frame block of the
// filter's input per call, run through one frame of the deep filter and
// mixed with the unprocessed signal by the strength. The model is built on
// the first call from the shared cache, or from `deepfilternet.tar.gz` when
// the cache is still empty; a failed load leaves the engine without a model
// and the next call tries again. Each engine runs its own copy.
//
// The enhanced block lags the input by fft_size - hop_size + conv_lookahead
// x hop_size samples (1440 with the shipped configuration), the dry part of
// the mix by one block; the reported position is the one of the block read.

#include <zevrat/audio_filter_noise_cancelling/deepfilternet/model.hpp>
#include <zevrat/audio_filter_noise_cancelling/model_slot.hpp>

#include <zevrat/audio_filter/buffer.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

// Holds the model exactly as the set-up made it; it is never run.
using DeepFilterNetModelCache = ModelSlot<DeepFilterNetModel>;

inline constexpr std::size_t block_frames = 480;

// The options the engine builds its model with: one channel, no attenuation
// limit, stages from -10 dB (30 dB for the mask, 20 dB for the deep filter),
// the mask's mean over channels, no post filter.
DeepFilterNetRunOptions stream_run_options();

// Reads, unpacks and sets up the model at `path`.
Result<DeepFilterNetModel> load_model(std::filesystem::path const& path);

struct DeepFilterNetEngine {
    DeepFilterNetEngine(std::filesystem::path path, std::shared_ptr<DeepFilterNetModelCache> cache)
        : model_path(std::move(path))
        , model_cache(std::move(cache))
    {
    }

    std::optional<DeepFilterNetModel> model;
    std::filesystem::path model_path;
    std::shared_ptr<DeepFilterNetModelCache> model_cache;
    std::array<float, 2 * block_frames> input_block {};
    std::array<float, 2 * block_frames> previous_block {};
};

// One block: reads up to 480 frames of `input` and writes 480 enhanced
// samples (zeros after a short read's last frame go through the model too),
// returning the position of the block read and how many frames it held;
// End and the input's errors come back with the destination untouched.
// Errors: "deepfilternet only supports mono audio (currently)" for other
// channel counts, "Buffer is too small. Requested 480 samples, ..." before
// anything is read, "Poisoned lock", the model file's and the set-up's.
Result<audio_filter::Read> process(DeepFilterNetEngine& engine, audio_filter::AudioBlockBuffer& input,
    std::uint64_t channels, std::span<float> destination, float strength);

}
