#include "ffmpeg.hpp"

#include <fmt/format.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace zevrat::decode::ffmpeg {

namespace {

    constexpr avbind::Sample packed_f32 = avbind::Sample::packed(avbind::Sample::Kind::F32);

    // Packed float audio that owns its frame.
    class DecodedAudioSample final : public sample::AudioSample {
    public:
        DecodedAudioSample(sample::Time time, avbind::frame::Audio frame)
            : m_time(time)
            , m_frame(std::move(frame))
        {
        }
        std::uint32_t sample_rate() const override { return static_cast<std::uint32_t>(m_frame.rate()); }
        sample::AudioSampleChannelLayout channel_layout() const override
        {
            int const channels = m_frame.channels();
            if (channels == 1)
                return sample::channel_layout::Mono {};
            if (channels == 2)
                return sample::channel_layout::Stereo {};
            return sample::channel_layout::Custom { static_cast<std::uint32_t>(std::max(channels, 0)) };
        }
        sample::Time time() const override { return m_time; }
        std::uint64_t samples() const override { return static_cast<std::uint64_t>(m_frame.samples()); }
        std::span<float const> values() const override
        {
            auto const count
                = static_cast<std::size_t>(m_frame.samples()) * static_cast<std::size_t>(m_frame.channels());
            return { reinterpret_cast<float const*>(m_frame.raw()->data[0]), count };
        }
        std::optional<sample::SharedBufferRef> shared_ref() const override { return std::nullopt; }

    private:
        sample::Time m_time;
        avbind::frame::Audio m_frame;
    };

    avbind::ChannelLayout output_layout(sample::AudioSampleChannelLayout const& layout)
    {
        return avbind::ChannelLayout::default_for(static_cast<int>(sample::channel_count(layout)));
    }

}

int output_capacity(int samples, std::uint32_t input_rate, std::uint32_t output_rate)
{
    double const ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
    if (ratio < 1.0)
        return samples;
    double const wanted = ratio * samples + 10.0;
    if (!(wanted < static_cast<double>(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return static_cast<int>(wanted);
}

Result<std::optional<AudioPart>> AudioPart::open(avbind::format::Input const& input, AudioDecoderOptions const& options)
{
    auto stream = input.best(avbind::MediaType::Audio);
    if (!stream)
        return std::optional<AudioPart>();
    ZV_TRY(auto context, avbind::codec::Context::from_stream(input, stream->index()));
    ZV_TRY(auto codec, std::move(context).decoder().audio());
    ZV_TRY(auto resampler,
        avbind::resampling::Context::get(
            { codec.format(), codec.channel_layout(), static_cast<std::uint32_t>(codec.rate()) },
            { packed_f32, output_layout(options.channel_layout), options.sample_rate }));
    return std::optional<AudioPart>(AudioPart { std::move(resampler), stream->index(), stream_time_base(*stream),
        std::move(codec), 0, !options.keep_source_timestamps });
}

Result<void> AudioPart::restart()
{
    codec.flush();
    ZV_TRY(auto fresh, avbind::resampling::Context::get(resampler.input(), resampler.output()));
    resampler = std::move(fresh);
    next_pts = 0;
    return {};
}

Result<Received> AudioPart::receive(double seek_target)
{
    auto decoded = avbind::frame::Audio::empty();
    ZV_TRY(auto early, take_frame(codec, decoded, time_base, "audio", seek_target));
    if (early)
        return std::move(*early);

    auto const input_rate = resampler.input().rate;
    auto const output_rate = resampler.output().rate;
    auto converted = avbind::frame::Audio::create(resampler.output().format,
        output_capacity(decoded.samples(), input_rate, output_rate), resampler.output().layout);
    converted.set_rate(static_cast<int>(output_rate));
    auto resampled = resampler.run(decoded, converted);
    if (!resampled)
        return zevrat::Error(std::move(resampled).error()).context("Failed to resample audio frame");

    auto const needed = static_cast<std::size_t>(converted.samples()) * static_cast<std::size_t>(converted.channels());
    if (converted.samples() > 0 && converted.plane(0).size() < needed * sizeof(float))
        return Error("Audio data is too short");

    // The frame's pts counts in the stream's time base: 1/input rate in WAV
    // and MP4, but 1/1000 in Matroska, for one.
    std::int64_t pts = av_rescale_q(decoded.pts(), { time_base.numerator, time_base.denominator },
        { 1, static_cast<int>(output_rate) });
    if (snap_timestamps && next_pts - pts > 0 && next_pts - pts < 2)
        pts = next_pts;
    next_pts = pts + converted.samples();
    sample::AudioSamplePtr made = std::make_shared<DecodedAudioSample>(
        sample::Time { pts, static_cast<std::int32_t>(output_rate) }, std::move(converted));
    return Received(DecoderOutput(output::Audio { std::move(made) }));
}

}
