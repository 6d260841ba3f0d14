/*
 * Wraps audio samples as packed float FFmpeg frames and translates FFmpeg sample formats and
 * channel layouts into the sample types. Wrapping stores a pointer to the values plus sizes
 * derived from their count, so no audio is copied. The two translations back keep no state and
 * return an error for input they do not accept.
 */
#include <zevrat/sample_avbind/sample_avbind.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>

namespace zevrat::sample_avbind::audio {

avbind::frame::Audio to_frame(sample::AudioSample const& sample)
{
    auto frame = avbind::frame::Audio::empty();
    AVFrame* raw = frame.raw();
    auto const values = sample.values();
    auto const channels = static_cast<std::int64_t>(sample::channel_count(sample.channel_layout()));
    auto const count = static_cast<std::int64_t>(values.size());

    // The frame only points at the values: FFmpeg's buffer fields stay empty
    // so nothing of the sample is ever freed or written through the frame.
    raw->data[0] = reinterpret_cast<std::uint8_t*>(const_cast<float*>(values.data()));
    raw->extended_data = raw->data;
    // Covers all the values, a partial last frame included: 961 stereo values give 3844 bytes
    // here, while the 480 samples below take 3840.
    raw->linesize[0] = static_cast<int>(count * static_cast<std::int64_t>(sizeof(float)));
    raw->nb_samples = channels > 0 ? static_cast<int>(count / channels) : 0;
    raw->format = avbind::to_ffmpeg(avbind::Sample::packed(avbind::Sample::Kind::F32));
    raw->sample_rate = static_cast<int>(sample.sample_rate());
    auto const layout = default_channel_layout(static_cast<int>(channels));
    // The frame needs its own copy, since `layout` is destroyed when this function returns.
    av_channel_layout_copy(&raw->ch_layout, &layout.raw());
    return frame;
}

avbind::ChannelLayout default_channel_layout(int channels)
{
    return avbind::ChannelLayout::default_for(channels);
}

Result<sample::AudioSampleFormat> format_from_avbind(avbind::Sample format)
{
    // Packing must match as well as kind: planar F32 is refused because sample values are
    // interleaved.
    if (format == avbind::Sample::packed(avbind::Sample::Kind::F32))
        return sample::AudioSampleFormat { sample::PackedF32 {} };
    return Error("Unsupported format");
}

Result<sample::AudioSampleChannelLayout> channel_layout_from_avbind(avbind::ChannelLayout const& layout)
{
    int const count = layout.channels();
    // Must come before the unsigned cast below, which would turn a negative count into a huge one.
    if (count <= 0)
        return Error(fmt::format("Unsupported channel layout: {}", count));
    if (count == 1)
        return sample::AudioSampleChannelLayout { sample::channel_layout::Mono {} };
    if (count == 2)
        return sample::AudioSampleChannelLayout { sample::channel_layout::Stereo {} };
    return sample::AudioSampleChannelLayout { sample::channel_layout::Custom { static_cast<std::uint32_t>(count) } };
}

}
