/*
 * Denoises mono audio one frame at a time with a recurrent network and blends the result with the
 * unprocessed signal. The network comes from a slot on first use, the denoiser is built from it,
 * and the engine keeps both for later calls. A call that gets samples scales them, runs the
 * denoiser, and stores the raw frame for the next call's blend.
 */
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/engine.hpp>

#include "../file_bytes.hpp"

#include <zevrat/base/check.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

Result<RnnNetwork> load_network(std::filesystem::path const& path)
{
    ZV_TRY(auto bytes, read_whole_file(path));
    auto network = RnnNetwork::parse(bytes);
    if (!network)
        return Error("Could not load model from bytes");
    return std::move(*network);
}

Result<audio_filter::Read> process(NnNoiseless& engine, audio_filter::AudioBlockBuffer& input, std::uint64_t channels,
    std::span<float> destination, float strength)
{
    ZV_CHECK(channels == 1 && "nnnoiseless only supports mono audio (currently)");
    if (destination.size() < frame_size)
        return Error(fmt::format(
            "Buffer is too small. Requested {} samples, but buffer only has size {}", frame_size, destination.size()));

    if (!engine.network) {
        ZV_TRY(auto network, engine.model_slot->get_or_load([&] { return load_network(engine.model_path); }));
        // A failed load returns before this assignment, so the engine stays without a network and
        // the next call tries again.
        engine.network = std::move(network);
    }
    if (!engine.denoiser)
        engine.denoiser = std::make_unique<RnnDenoiser>(*engine.network);

    ZV_TRY(auto read, input.read(frame_size, 1, engine.input_frame));
    if (std::holds_alternative<audio_filter::End>(read))
        return read;
    auto const samples = std::get<audio_filter::Samples>(read);
    // The denoiser takes a full frame, so the part past a short read is silenced; after 100
    // samples, indices from 100 up become 0.
    std::fill(engine.input_frame.begin() + static_cast<std::ptrdiff_t>(samples.frames), engine.input_frame.end(), 0.0f);

    for (std::size_t i = 0; i < frame_size; ++i)
        engine.scaled_input[i] = engine.input_frame[i] * 32767.0f;
    // The voice probability is not used.
    (void)engine.denoiser->process_frame(engine.output_frame, engine.scaled_input);
    for (std::size_t i = 0; i < frame_size; ++i)
        destination[i] = engine.output_frame[i] / 32767.0f;
    // Both the denoised audio and `previous_input` are the frame before the
    // one just read, so the mix lines up.
    if (strength < 0.99f)
        for (std::size_t i = 0; i < frame_size; ++i)
            destination[i] = strength * destination[i] + (1.0f - strength) * engine.previous_input[i];
    // This must follow the blend, which still needs the older frame.
    engine.previous_input = engine.input_frame;
    return read;
}

}
