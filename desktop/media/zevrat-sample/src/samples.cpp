/*
 * Gives samples their text, peak and layout helpers, the variants that own their data, and thin
 * wrappers that change only a sample's time. The base class methods work through the virtual
 * accessors, so a description or a peak comes out the same way for owned, shared and wrapped
 * samples. A wrapper keeps the inner sample alive and forwards the other accessors to it, so
 * retiming copies no pixels or audio values.
 */
#include <zevrat/sample/samples.hpp>

#include <zevrat/json/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

namespace zevrat::sample {

char const* format_name(VideoSampleFormat const& format)
{
    // Indexed by the variant's position, so the names must stay in the order of the format's
    // alternatives. NV12, at index 2, gives the third name, and an alternative without a name here
    // would read past the array.
    static constexpr char const* names[] = { "BGRA", "RGBA", "NV12" };
    return names[format.index()];
}

std::size_t plane_count(VideoSampleFormat const& format)
{
    return std::holds_alternative<video_format::NV12>(format) ? 2 : 1;
}

std::uint32_t channel_count(AudioSampleChannelLayout const& layout)
{
    if (std::holds_alternative<channel_layout::Mono>(layout))
        return 1;
    if (std::holds_alternative<channel_layout::Stereo>(layout))
        return 2;
    // The last layout left. A further alternative would make std::get throw, and a Custom count of
    // 0 is passed on as it is.
    return std::get<channel_layout::Custom>(layout).channels;
}

std::string VideoSample::description() const
{
    auto v = view();
    std::string planes;
    for (std::size_t i = 0; i < v.planes.size(); ++i)
        planes += fmt::format("{}VideoSamplePlane {{ data.len(): {}, bytes_per_row: {} }}", i ? ", " : "",
            v.planes[i].data.size(), v.planes[i].bytes_per_row);
    return fmt::format("VideoSample: width={}, height={}, time={}, format={}, planes=[{}]", width(), height(),
        json::debug_text(time()), format_name(v.format), planes);
}

void VideoSample::print() const
{
    // The newline is joined first so that the whole line goes out in one write.
    auto line = description() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

float AudioSample::peak() const
{
    float peak = 0.0f;
    for (float value : values()) {
        float magnitude = std::fabs(value);
        if (magnitude > peak) // false for NaN, which is thereby skipped
            peak = magnitude;
    }
    return peak;
}

OwnedVideoSample::OwnedVideoSample(
    std::uint32_t width, std::uint32_t height, Time time, VideoSampleFormat format, std::vector<Plane> planes)
    : m_width(width)
    , m_height(height)
    , m_time(time)
    , m_format(format)
    , m_planes(std::move(planes))
{
}

VideoSampleView OwnedVideoSample::view() const
{
    // The view points into m_planes, so it must not outlive this sample.
    VideoSampleView v { m_format, {} };
    for (auto const& plane : m_planes)
        v.planes.push_back({ plane.data, plane.bytes_per_row });
    return v;
}

OwnedAudioSample::OwnedAudioSample(
    std::uint32_t sample_rate, AudioSampleChannelLayout layout, Time time, std::vector<float> values)
    : m_sample_rate(sample_rate)
    , m_layout(layout)
    , m_time(time)
    , m_values(std::move(values))
{
}

std::uint64_t OwnedAudioSample::samples() const
{
    auto channels = channel_count(m_layout);
    // Counts frames, not single values: 960 stereo values are 480 samples, and an incomplete last
    // frame is dropped. A Custom layout of 0 channels gives 0 instead of a division by zero.
    return channels ? m_values.size() / channels : 0;
}

namespace {

    class RetimedVideoSample final : public VideoSample {
    public:
        RetimedVideoSample(VideoSamplePtr inner, Time time)
            : m_inner(std::move(inner))
            , m_time(time)
        {
        }
        std::uint32_t width() const override { return m_inner->width(); }
        std::uint32_t height() const override { return m_inner->height(); }
        Time time() const override { return m_time; }
        VideoSampleView view() const override { return m_inner->view(); }
        // Forwarding this lets a retimed shared frame still travel by reference, with the new time
        // beside it.
        std::optional<VideoSampleSharedData> shared() const override { return m_inner->shared(); }

    private:
        VideoSamplePtr m_inner;
        Time m_time;
    };

    class RetimedAudioSample final : public AudioSample {
    public:
        RetimedAudioSample(AudioSamplePtr inner, Time time)
            : m_inner(std::move(inner))
            , m_time(time)
        {
        }
        std::uint32_t sample_rate() const override { return m_inner->sample_rate(); }
        AudioSampleChannelLayout channel_layout() const override { return m_inner->channel_layout(); }
        Time time() const override { return m_time; }
        std::uint64_t samples() const override { return m_inner->samples(); }
        std::span<float const> values() const override { return m_inner->values(); }
        std::optional<SharedBufferRef> shared_ref() const override { return m_inner->shared_ref(); }

    private:
        AudioSamplePtr m_inner;
        Time m_time;
    };

}

VideoSamplePtr video::with_time(VideoSamplePtr sample, Time time)
{
    return std::make_shared<RetimedVideoSample>(std::move(sample), time);
}

AudioSamplePtr audio::with_time(AudioSamplePtr sample, Time time)
{
    return std::make_shared<RetimedAudioSample>(std::move(sample), time);
}

}
