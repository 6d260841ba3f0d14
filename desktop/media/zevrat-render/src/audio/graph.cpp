/*
 * Builds the chain a media file's sound is pulled through and adapts the decoder to its first
 * link. Positions travel as sample indices: seek turns an index into seconds for the decoder, and
 * read hands back each block's start as an index. A caller reads and seeks the volume filter,
 * which pulls from the links before it.
 */
#include "audio/graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zevrat::render::audio {

Result<std::shared_ptr<AudioGraphSource>> AudioGraphSource::create(
    std::filesystem::path const& path, std::uint32_t sample_rate, sample::AudioSampleChannelLayout layout)
{
    decode::DecoderOptions options;
    options.path = path;
    options.audio.channel_layout = layout;
    options.audio.sample_rate = sample_rate;
    options.audio.keep_source_timestamps = false;
    ZV_TRY(auto decoder, decode::create_decoder(std::move(options)));
    return std::make_shared<AudioGraphSource>(std::move(decoder), sample_rate);
}

Result<void> AudioGraphSource::seek(std::int64_t position)
{
    // The decoder seeks in seconds: position 24000 at 48000 Hz is 0.5.
    return m_decoder->seek(static_cast<double>(position) / m_sample_rate);
}

Result<audio_filter::Read> AudioGraphSource::read(std::uint64_t channels, std::span<float> destination)
{
    for (;;) {
        ZV_TRY(auto output, m_decoder->read());
        // Video output carries no sound, so the loop goes on until audio or the end arrives.
        if (std::holds_alternative<decode::output::Video>(output))
            continue;
        if (std::holds_alternative<decode::output::End>(output))
            return audio_filter::Read { audio_filter::End {} };
        auto const& sample = *std::get<decode::output::Audio>(output).sample;
        auto const time = sample.time();
        // time.value is passed on below as a frame index, which holds only when the timescale
        // equals the sample rate.
        if (time.timescale != static_cast<std::int32_t>(m_sample_rate))
            return Error(fmt::format(
                "Received sample with unexpected timescale. Received: {}, expected: {}", time.timescale, m_sample_rate));
        auto const values = sample.values();
        if (values.size() > destination.size())
            return Error("Sample is larger than buffer");
        std::ranges::copy(values, destination.begin());
        // 2048 values in two channels are 1024 frames. The max keeps a channel count of zero from
        // dividing by zero.
        return audio_filter::Read { audio_filter::Samples { time.value, values.size() / std::max<std::uint64_t>(channels, 1) } };
    }
}

Result<audio_filter::Read> UnfilteredAudioSource::read(std::uint64_t channels, std::span<float> destination)
{
    return m_input.read(1024, channels, destination);
}

Result<AudioGraph> create_graph(std::filesystem::path const& path, sample::AudioSampleChannelLayout layout,
    audio_filter_noise_cancelling::NoiseCancellingModels const* models)
{
    ZV_TRY(auto source, AudioGraphSource::create(path, 48000, layout));
    if (!models) {
        auto unfiltered = std::make_shared<UnfilteredAudioSource>(std::move(source));
        return AudioGraph { nullptr, std::make_shared<audio_filter_volume::VolumeAudioFilter>(std::move(unfiltered)) };
    }
    auto noise
        = std::make_shared<audio_filter_noise_cancelling::NoiseCancellingAudioFilter>(*models, std::move(source));
    // The filter is copied here, not moved, because the graph keeps its own handle: strength and
    // mode are set through it while the volume filter reads from the same object.
    auto volume = std::make_shared<audio_filter_volume::VolumeAudioFilter>(noise);
    return AudioGraph { std::move(noise), std::move(volume) };
}

}
