#include "ffmpeg.hpp"

#include <zevrat/sample/serialization.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace zevrat::decode::ffmpeg {

namespace {

    // A decoded RGBA picture that owns its frame.
    class DecodedVideoSample final : public sample::VideoSample {
    public:
        DecodedVideoSample(sample::Time time, avbind::frame::Video frame)
            : m_time(time)
            , m_frame(std::move(frame))
        {
        }
        std::uint32_t width() const override { return m_frame.width(); }
        std::uint32_t height() const override { return m_frame.height(); }
        sample::Time time() const override { return m_time; }
        sample::VideoSampleView view() const override
        {
            AVFrame const* raw = m_frame.raw();
            auto const row = static_cast<std::uint32_t>(raw->linesize[0]);
            std::span<std::byte const> data(
                reinterpret_cast<std::byte const*>(raw->data[0]), std::size_t(row) * m_frame.height());
            return { sample::video_format::RGBA {}, { sample::VideoSamplePlane { data, row } } };
        }
        std::optional<sample::VideoSampleSharedData> shared() const override { return std::nullopt; }

    private:
        sample::Time m_time;
        avbind::frame::Video m_frame;
    };

    // Truncated, saturating; NaN and negative sizes give 0.
    std::uint32_t scaled(std::uint32_t size, float scale)
    {
        float const value = static_cast<float>(size) / scale;
        if (!(value > 0.0f))
            return 0;
        if (value >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
            return std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(value);
    }

}

Result<std::optional<Received>> take_frame(avbind::codec::decoder::Opened& codec, avbind::frame::Frame& frame,
    avbind::Rational time_base, char const* medium, double seek_target)
{
    auto got = codec.receive_frame(frame);
    if (!got) {
        if (got.error().is(avbind::ErrorKind::Eof))
            return std::optional<Received>(Drained {});
        if (got.error().is(avbind::ErrorKind::Again))
            return std::optional<Received>(Skipped {});
        return zevrat::Error(std::move(got).error());
    }
    if (frame.pts() == AV_NOPTS_VALUE)
        return Error(fmt::format("No PTS for {} frame", medium));
    if (time_base.numerator == 0)
        return Error(fmt::format("No time base for {} frame", medium));
    double const seconds = static_cast<double>(frame.pts()) * static_cast<double>(time_base.numerator)
        / static_cast<double>(time_base.denominator);
    if (seek_target > seconds)
        return std::optional<Received>(Skipped {});
    return std::optional<Received>();
}

Result<sample::Time> frame_time(std::int64_t pts, avbind::Rational time_base)
{
    // pts counts in numerator/denominator: the sample counts in
    // 1/denominator, pts times the numerator of them.
    std::int64_t value = 0;
    if (__builtin_mul_overflow(pts, static_cast<std::int64_t>(time_base.numerator), &value))
        return Error(fmt::format("A frame at {} x {}/{} s is out of range", pts, time_base.numerator,
            time_base.denominator));
    return sample::Time { value, time_base.denominator };
}

Result<std::optional<VideoPart>> VideoPart::open(avbind::format::Input const& input, VideoDecoderOptions const& options,
    std::shared_ptr<shared_pool::ProducerPool const> pool)
{
    auto stream = input.best(avbind::MediaType::Video);
    if (!stream)
        return std::optional<VideoPart>();
    bool const rgba = std::any_of(options.formats.begin(), options.formats.end(),
        [](auto const& format) { return std::holds_alternative<sample::video_format::RGBA>(format); });
    if (!rgba)
        return Error("Unsupported video format. Avbind decoder only supports RGBA");

    ZV_TRY(auto context, avbind::codec::Context::from_stream(input, stream->index()));
    ZV_TRY(auto codec, std::move(context).decoder().video());
    avbind::scaling::Definition const source { codec.format(), codec.width(), codec.height() };
    avbind::scaling::Definition const target { avbind::Pixel::RGBA, scaled(codec.width(), options.scale),
        scaled(codec.height(), options.scale) };
    ZV_TRY(auto scaler, avbind::scaling::Context::get(source, target, avbind::scaling::bilinear));
    avbind::frame::VideoPool pictures(target.format, target.width, target.height);
    return std::optional<VideoPart>(VideoPart { stream->index(), stream_time_base(*stream), std::move(codec),
        std::move(pool), std::move(scaler), std::move(pictures) });
}

Result<Received> VideoPart::receive(double seek_target)
{
    auto decoded = avbind::frame::Video::empty();
    ZV_TRY(auto early, take_frame(codec, decoded, time_base, "video", seek_target));
    if (early)
        return std::move(*early);

    ZV_TRY(auto const time, frame_time(decoded.pts(), time_base));
    if (pool) {
        ZV_TRY(auto made, convert_into_pool(decoded, time));
        return Received(DecoderOutput(output::Video { std::move(made) }));
    }
    // A picture's worth of memory freshly taken from the system costs more
    // in page faults than the conversion that fills it: the buffers of the
    // samples that have gone are taken again.
    auto converted = pictures.get();
    ZV_TRY_VOID(scaler.run(decoded, converted));
    sample::VideoSamplePtr made = std::make_shared<DecodedVideoSample>(time, std::move(converted));
    return Received(DecoderOutput(output::Video { std::move(made) }));
}

Result<sample::VideoSamplePtr> VideoPart::convert_into_pool(avbind::frame::Video const& decoded, sample::Time time)
{
    // The picture is converted straight into a buffer of the pool, rows and
    // first pixel aligned as the scaler's vector code likes them, rather than
    // into a frame of its own and then copied.
    constexpr std::uint64_t alignment = 64;
    std::uint32_t const width = scaler.output().width;
    std::uint32_t const height = scaler.output().height;
    std::uint64_t const row = (std::uint64_t(width) * 4 + alignment - 1) / alignment * alignment;
    std::uint64_t const size = row * height;
    if (size == 0 || row > std::numeric_limits<std::uint32_t>::max() || size > std::numeric_limits<std::uint32_t>::max())
        return Error(fmt::format("Unable to convert a video frame of {}x{}", width, height));
    ZV_TRY(auto buffer, pool->allocate(size + alignment - 1));
    auto payload = buffer->data_mut();
    auto const address = reinterpret_cast<std::uintptr_t>(payload.data());
    auto const offset = static_cast<std::uint32_t>((alignment - address % alignment) % alignment);
    auto picture = std::span(reinterpret_cast<std::uint8_t*>(payload.data()) + offset, size);
    ZV_TRY_VOID(scaler.run_into(decoded, picture, static_cast<std::uint32_t>(row)));
    std::vector<sample::VideoSamplePacketSharedDataPlane> planes {
        { offset, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(row) }
    };
    return sample::video::over_shared_buffer(
        width, height, time, sample::video_format::RGBA {}, std::move(planes), std::move(buffer));
}

}
