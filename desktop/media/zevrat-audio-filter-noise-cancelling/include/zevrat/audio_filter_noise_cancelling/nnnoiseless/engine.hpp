#pragma once

// The RNN engine of the noise filter: one 480-frame frame of the filter's
// input per call, denoised by the stream's RnnDenoiser and mixed with the
// input by the strength. The network is loaded on the first call from the
// shared slot, or from the weight file when the slot is still empty; a failed
// load leaves the engine unloaded and the next call tries again.
//
// The output lags the input by one frame: the samples written by a call are
// the denoised audio of the frame before the one it read, mixed (below a
// strength of 0.99) with that earlier input frame, while the reported
// position is the one of the frame read. The first call's output is the
// overlap of silence with the first frame; the last (partial) frame of a
// stream is never emitted, since its call returns End.

#include <zevrat/audio_filter_noise_cancelling/model_slot.hpp>
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/denoiser.hpp>
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/network.hpp>

#include <zevrat/audio_filter/buffer.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

using RnnModelSlot = ModelSlot<RnnNetwork>;

// The whole file at `path`, parsed; "Could not load model from bytes" when it
// is not a weight file, the read's error when it cannot be read.
Result<RnnNetwork> load_network(std::filesystem::path const& path);

struct NnNoiseless {
    NnNoiseless(std::filesystem::path path, std::shared_ptr<RnnModelSlot> slot)
        : model_path(std::move(path))
        , model_slot(std::move(slot))
    {
    }

    std::filesystem::path model_path;
    std::optional<RnnNetwork> network;
    std::shared_ptr<RnnModelSlot> model_slot;
    std::unique_ptr<RnnDenoiser> denoiser;
    std::array<float, frame_size> input_frame {};
    std::array<float, frame_size> previous_input {};
    std::array<float, frame_size> scaled_input {};
    std::array<float, frame_size> output_frame {};
};

// One frame: reads up to 480 frames of `input` and writes 480 samples to
// `destination`, returning the position of the frame read and how many input
// frames it held; End and the input's errors come back before anything is
// processed. A destination of fewer than 480 samples is refused before
// anything is read. `channels` must be 1 (a programming error otherwise).
Result<audio_filter::Read> process(NnNoiseless& engine, audio_filter::AudioBlockBuffer& input, std::uint64_t channels,
    std::span<float> destination, float strength);

}
