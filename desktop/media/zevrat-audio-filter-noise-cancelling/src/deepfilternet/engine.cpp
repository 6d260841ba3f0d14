/*
 * Runs the deep filter on a stream block by block: it loads the model on first use, reads one
 * input block, has the model enhance it and blends the result with older input. The engine carries
 * the model's state and the previous input block from call to call, so calls must follow stream
 * order.
 */
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/engine.hpp>

#include "../file_bytes.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

// At 100 dB the model sets no attenuation gain, so mixing with the input is left to process(). The
// factor 0.02 has no effect while the post filter is off.
DeepFilterNetRunOptions stream_run_options()
{
    DeepFilterNetRunOptions options;
    options.channels = 1;
    options.post_filter_factor = 0.02f;
    options.attenuation_limit_db = 100.0f;
    options.lsnr_min_db = -10.0f;
    options.lsnr_max_erb_db = 30.0f;
    options.lsnr_max_df_db = 20.0f;
    options.mask_reduction = MaskReduction::Mean;
    options.post_filter_enabled = false;
    return options;
}

Result<DeepFilterNetModel> load_model(std::filesystem::path const& path)
{
    ZV_TRY(auto bytes, read_whole_file(path));
    ZV_TRY(auto archive, DeepFilterNetArchive::load(std::as_bytes(std::span(bytes))));
    return DeepFilterNetModel::create(std::move(archive), stream_run_options());
}

Result<audio_filter::Read> process(DeepFilterNetEngine& engine, audio_filter::AudioBlockBuffer& input,
    std::uint64_t channels, std::span<float> destination, float strength)
{
    if (channels != 1)
        return Error("deepfilternet only supports mono audio (currently)");
    std::size_t const samples = block_frames * channels;
    if (destination.size() < samples)
        return Error(fmt::format(
            "Buffer is too small. Requested {} samples, but buffer only has size {}", samples, destination.size()));

    // Loading comes before the input read, so a failed load consumes no audio and leaves the
    // engine without a model for the next try.
    if (!engine.model) {
        ZV_TRY(auto model, engine.model_cache->get_or_load([&] { return load_model(engine.model_path); }));
        engine.model = std::move(model);
    }

    ZV_TRY(auto read, input.read(block_frames, channels, std::span(engine.input_block).first(samples)));
    if (std::holds_alternative<audio_filter::End>(read))
        return read;
    auto const frames = std::get<audio_filter::Samples>(read).frames;
    // After a short read of 200 frames, samples 200 to 479 may still hold the last block, so they
    // are zeroed.
    std::fill(engine.input_block.begin() + static_cast<std::ptrdiff_t>(frames * channels),
        engine.input_block.begin() + static_cast<std::ptrdiff_t>(samples), 0.0f);

    // One channel: the block's samples are the noisy array's one row.
    std::array<float, 2 * block_frames> enhanced {};
    ZV_TRY_VOID(
        engine.model->process_frame(std::span(engine.input_block).first(samples), std::span(enhanced).first(samples)));
    // The model wrote to a local array, so its failure leaves the destination untouched.
    std::copy_n(enhanced.begin(), samples, destination.begin());
    if (strength < 0.99f) {
        // At strength 0.8 an enhanced 0.5 and an earlier input of 0.1 give 0.4 + 0.02 = 0.42.
        for (std::size_t i = 0; i < samples; ++i)
            destination[i] = strength * destination[i] + (1.0f - strength) * engine.previous_block[i];
    }
    // Must follow the mix, which still needs the older block.
    engine.previous_block = engine.input_block;
    return read;
}

}
